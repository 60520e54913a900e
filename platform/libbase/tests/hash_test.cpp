// DRX_NameHashTable and DRX_IdHashTable: buckets, collisions, exact names, removal and
// ownership (tables destroy their bucket lists, never the values).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_hash.h"

TEST(NameHashTableTest, BucketIsTheUnsignedByteSumModulo256) {
  struct Case {
    const char* name;
    u32 bucket;
  };
  const Case cases[] = {
      {"a", 97},
      {"ab", 195},
      {"ba", 195},
      {"\xFF\x01", 0},           // 255 + 1 wraps
      {"\xC3\xA9", (0xC3 + 0xA9) % 256},  // bytes above 127 count as unsigned
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DRX_NameHashTable<u32>::GetBucketIndex(c.name), c.bucket) << c.name;
}

TEST(NameHashTableTest, CollidingAndCaseDifferentNamesAreToldApart) {
  DRX_NameHashTable<u32> table;
  ASSERT_EQ(table.Add(1, "ab"), 1);
  ASSERT_EQ(table.Add(2, "ba"), 1);  // same bucket
  ASSERT_EQ(table.Add(3, "A"), 1);
  ASSERT_EQ(table.Add(4, "a"), 1);
  EXPECT_EQ(table.GetBucketsInUse(), 3u);
  EXPECT_EQ(table.GetCount(), 4u);
  EXPECT_EQ(table.GetBucket(195)->Count(), 2u);

  struct Case {
    const char* name;
    int found;
    u32 value;
  };
  const Case cases[] = {{"ab", 1, 1}, {"ba", 1, 2}, {"A", 1, 3}, {"a", 1, 4}, {"aa", 0, 0}, {"b", 0, 0}};
  for (const Case& c : cases) {
    u32 value = 0;
    EXPECT_EQ(table.Lookup(c.name, &value), c.found) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  u32 untouched = 9;
  EXPECT_EQ(table.Lookup(nullptr, &untouched), 0);
  EXPECT_EQ(untouched, 9u);
  EXPECT_EQ(table.LookupItem("ba")->GetId(), DRX_INVALID_ID);
}

TEST(NameHashTableTest, AddRefusesMissingNamesAndKeepsDuplicatesInOrder) {
  DRX_NameHashTable<u32> table;
  EXPECT_EQ(table.Add(1, nullptr), 0);
  EXPECT_EQ(table.Add(1, ""), 0);
  EXPECT_EQ(table.GetBucketsInUse(), 0u);

  DRX_ListItem<u32>* first = nullptr;
  DRX_ListItem<u32>* second = nullptr;
  ASSERT_EQ(table.Add(10, "dup", &first), 1);
  ASSERT_EQ(table.Add(20, "dup", &second), 1);
  EXPECT_EQ(table.GetBucketsInUse(), 1u);
  u32 value = 0;
  ASSERT_EQ(table.Lookup("dup", &value), 1);
  EXPECT_EQ(value, 10u);  // the first added wins

  // Removing a given entry leaves the other one.
  ASSERT_EQ(table.RemoveItem(second), 1);
  EXPECT_EQ(table.RemoveItem(nullptr), 0);
  ASSERT_EQ(table.Lookup("dup", &value), 1);
  EXPECT_EQ(value, 10u);
  ASSERT_EQ(table.Remove("dup"), 1);
  EXPECT_EQ(table.Lookup("dup", &value), 0);
  EXPECT_EQ(table.Remove("dup"), 0);
  EXPECT_EQ(table.GetCount(), 0u);

  // An item of another table is not removed.
  DRX_NameHashTable<u32> other;
  DRX_ListItem<u32>* foreign = nullptr;
  ASSERT_EQ(other.Add(5, "dup", &foreign), 1);
  ASSERT_EQ(table.Add(6, "dup"), 1);
  EXPECT_EQ(table.RemoveItem(foreign), 0);
  EXPECT_EQ(other.GetCount(), 1u);
}

TEST(IdHashTableTest, IdsInOneBucketAreToldApart) {
  EXPECT_EQ(DRX_IdHashTable<u32>::GetBucketIndex(5), 5u);
  EXPECT_EQ(DRX_IdHashTable<u32>::GetBucketIndex(1029), 5u);
  EXPECT_EQ(DRX_IdHashTable<u32>::GetBucketIndex(0xFFFFFFFF), 1023u);

  DRX_IdHashTable<const char*> table;
  ASSERT_EQ(table.Add("five", 5), 1);
  ASSERT_EQ(table.Add("1029", 1029), 1);
  ASSERT_EQ(table.Add("max", 0xFFFFFFFE), 1);
  EXPECT_EQ(table.GetBucketsInUse(), 2u);

  const char* value = nullptr;
  ASSERT_EQ(table.Find(5, &value), 1);
  EXPECT_STREQ(value, "five");
  ASSERT_EQ(table.Find(1029, &value), 1);
  EXPECT_STREQ(value, "1029");
  ASSERT_EQ(table.Find(0xFFFFFFFE, &value), 1);
  EXPECT_STREQ(value, "max");
  value = "untouched";
  EXPECT_EQ(table.Find(2053, &value), 0);  // same bucket, no such id
  EXPECT_EQ(table.Find(6, &value), 0);     // empty bucket
  EXPECT_STREQ(value, "untouched");

  ASSERT_EQ(table.Remove(5), 1);
  EXPECT_EQ(table.Find(5, &value), 0);
  EXPECT_EQ(table.Find(1029, &value), 1);
  EXPECT_EQ(table.Remove(5), 0);
  EXPECT_EQ(table.Remove(7), 0);
}

TEST(HashTableTest, ClearAndDestructorNeverTouchTheValues) {
  int destroyed = 0;
  struct Counted {
    int* destroyed;
    ~Counted() { ++*destroyed; }
  };
  std::vector<std::unique_ptr<Counted>> owned;
  for (int i = 0; i < 300; ++i) owned.emplace_back(new Counted{&destroyed});
  {
    DRX_NameHashTable<Counted*> names;
    DRX_IdHashTable<Counted*> ids;
    for (u32 i = 0; i < 300; ++i) {
      ASSERT_EQ(names.Add(owned[i].get(), ("n" + std::to_string(i)).c_str()), 1);
      ASSERT_EQ(ids.Add(owned[i].get(), i * 7), 1);
    }
    EXPECT_EQ(names.GetCount(), 300u);
    EXPECT_EQ(ids.GetCount(), 300u);
    names.Clear();
    EXPECT_EQ(names.GetBucketsInUse(), 0u);
    EXPECT_EQ(names.GetBucket(0), nullptr);
    Counted* found = nullptr;
    EXPECT_EQ(names.Lookup("n1", &found), 0);
    ASSERT_EQ(names.Add(owned[0].get(), "n0"), 1);  // usable after Clear
    EXPECT_EQ(names.GetBucketsInUse(), 1u);
    ASSERT_EQ(ids.Find(7 * 299, &found), 1);
    EXPECT_EQ(found, owned[299].get());
  }
  EXPECT_EQ(destroyed, 0);
}

TEST(HashTableTest, PathTableShape) {
  // The path table's two indexes: name -> id, and id -> the name's entry.
  DRX_NameHashTable<u32> byName;
  DRX_IdHashTable<DRX_ListItem<u32>*> byId;
  const char* paths[] = {"/data/a", "/data/b", "/data/a/sub"};
  for (u32 id = 0; id < 3; ++id) {
    DRX_ListItem<u32>* entry = nullptr;
    ASSERT_EQ(byName.Add(id, paths[id], &entry), 1);
    ASSERT_EQ(byId.Add(entry, id), 1);
  }
  for (u32 id = 0; id < 3; ++id) {
    DRX_ListItem<u32>* entry = nullptr;
    ASSERT_EQ(byId.Find(id, &entry), 1);
    EXPECT_STREQ(entry->GetName(), paths[id]);
    u32 back = DRX_INVALID_ID;
    ASSERT_EQ(byName.Lookup(entry->GetName(), &back), 1);
    EXPECT_EQ(back, id);
  }
}
