// DRX_NameHashTable and DRX_IdHashTable: exact names, duplicates in order, removal of first
// and later duplicates, foreign items, large tables, walking in the order added, and
// ownership (tables destroy their entries, never the values).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_hash.h"

TEST(NameHashTableTest, CollidingAndCaseDifferentNamesAreToldApart) {
  DRX_NameHashTable<u32> table;
  ASSERT_EQ(table.Add(1, "ab"), 1);
  ASSERT_EQ(table.Add(2, "ba"), 1);  // the same bytes in another order
  ASSERT_EQ(table.Add(3, "A"), 1);
  ASSERT_EQ(table.Add(4, "a"), 1);
  ASSERT_EQ(table.Add(5, "\xC3\xA9"), 1);
  EXPECT_EQ(table.GetCount(), 5u);

  struct Case {
    const char* name;
    int found;
    u32 value;
  };
  const Case cases[] = {{"ab", 1, 1}, {"ba", 1, 2},  {"A", 1, 3}, {"a", 1, 4},
                        {"\xC3\xA9", 1, 5}, {"aa", 0, 0}, {"b", 0, 0}, {"ab ", 0, 0}};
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
  EXPECT_EQ(table.GetCount(), 0u);

  DRX_ListItem<u32>* first = nullptr;
  DRX_ListItem<u32>* second = nullptr;
  DRX_ListItem<u32>* third = nullptr;
  ASSERT_EQ(table.Add(10, "dup", &first), 1);
  ASSERT_EQ(table.Add(20, "dup", &second), 1);
  ASSERT_EQ(table.Add(99, "other"), 1);
  ASSERT_EQ(table.Add(30, "dup", &third), 1);
  u32 value = 0;
  ASSERT_EQ(table.Lookup("dup", &value), 1);
  EXPECT_EQ(value, 10u);  // the first added wins

  // A later duplicate goes without changing what is found; the first one's removal hands
  // the name to the next one added.
  ASSERT_EQ(table.RemoveItem(second), 1);
  EXPECT_EQ(table.RemoveItem(nullptr), 0);
  ASSERT_EQ(table.Lookup("dup", &value), 1);
  EXPECT_EQ(value, 10u);
  ASSERT_EQ(table.Remove("dup"), 1);
  ASSERT_EQ(table.Lookup("dup", &value), 1);
  EXPECT_EQ(value, 30u);
  ASSERT_EQ(table.Remove("dup"), 1);
  EXPECT_EQ(table.Lookup("dup", &value), 0);
  EXPECT_EQ(table.Remove("dup"), 0);
  EXPECT_EQ(table.GetCount(), 1u);
  ASSERT_EQ(table.Lookup("other", &value), 1);
  EXPECT_EQ(value, 99u);

  // An item of another table is not removed, whether or not this table holds its name.
  DRX_NameHashTable<u32> other;
  DRX_ListItem<u32>* foreign = nullptr;
  ASSERT_EQ(other.Add(5, "dup", &foreign), 1);
  EXPECT_EQ(table.RemoveItem(foreign), 0);
  ASSERT_EQ(table.Add(6, "dup"), 1);
  EXPECT_EQ(table.RemoveItem(foreign), 0);
  ASSERT_EQ(table.Add(7, "dup"), 1);
  EXPECT_EQ(table.RemoveItem(foreign), 0);
  EXPECT_EQ(other.GetCount(), 1u);
  EXPECT_EQ(table.GetCount(), 3u);
}

TEST(IdHashTableTest, IdsAreToldApartAndDuplicatesKeepTheirOrder) {
  DRX_IdHashTable<const char*> table;
  ASSERT_EQ(table.Add("five", 5), 1);
  ASSERT_EQ(table.Add("1029", 1029), 1);  // the same low ten bits
  ASSERT_EQ(table.Add("max", 0xFFFFFFFE), 1);
  ASSERT_EQ(table.Add("five again", 5), 1);

  const char* value = nullptr;
  ASSERT_EQ(table.Find(5, &value), 1);
  EXPECT_STREQ(value, "five");
  ASSERT_EQ(table.Find(1029, &value), 1);
  EXPECT_STREQ(value, "1029");
  ASSERT_EQ(table.Find(0xFFFFFFFE, &value), 1);
  EXPECT_STREQ(value, "max");
  value = "untouched";
  EXPECT_EQ(table.Find(2053, &value), 0);
  EXPECT_EQ(table.Find(6, &value), 0);
  EXPECT_STREQ(value, "untouched");

  ASSERT_EQ(table.Remove(5), 1);
  ASSERT_EQ(table.Find(5, &value), 1);
  EXPECT_STREQ(value, "five again");
  ASSERT_EQ(table.Remove(5), 1);
  EXPECT_EQ(table.Find(5, &value), 0);
  EXPECT_EQ(table.Find(1029, &value), 1);
  EXPECT_EQ(table.Remove(5), 0);
  EXPECT_EQ(table.Remove(7), 0);
  EXPECT_EQ(table.GetCount(), 2u);
}

// Many paths of one shape (the old byte-sum buckets chained them up): every one is found,
// the walk gives them in the order added, and removals leave the rest findable.
TEST(HashTableTest, LargeTablesFindEveryEntryAndWalkInOrder) {
  constexpr u32 kCount = 100000;
  DRX_NameHashTable<u32> names;
  DRX_IdHashTable<u32> ids;
  std::vector<std::string> paths;
  paths.reserve(kCount);
  for (u32 i = 0; i < kCount; ++i) {
    paths.push_back("/srv/share" + std::to_string(i % 10) + "/project" + std::to_string(i));
    ASSERT_EQ(names.Add(i, paths.back().c_str()), 1);
    ASSERT_EQ(ids.Add(i, i * 3), 1);
  }
  EXPECT_EQ(names.GetCount(), kCount);
  u32 index = 0;
  for (auto* item = names.GetList().GetHead(); item != nullptr; item = item->GetNext(), ++index) {
    ASSERT_EQ(item->GetData(), index);
  }
  EXPECT_EQ(index, kCount);
  for (u32 i = 0; i < kCount; i += 2) {
    ASSERT_EQ(names.Remove(paths[i].c_str()), 1);
    ASSERT_EQ(ids.Remove(i * 3), 1);
  }
  for (u32 i = 0; i < kCount; ++i) {
    u32 value = DRX_INVALID_ID;
    ASSERT_EQ(names.Lookup(paths[i].c_str(), &value), i % 2) << paths[i];
    ASSERT_EQ(ids.Find(i * 3, &value), i % 2) << i;
    if (i % 2 == 1) {
      ASSERT_EQ(value, i);
    }
  }
  EXPECT_EQ(names.GetCount(), kCount / 2);
  EXPECT_EQ(ids.GetCount(), kCount / 2);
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
    EXPECT_EQ(names.GetCount(), 0u);
    EXPECT_EQ(names.GetList().GetHead(), nullptr);
    Counted* found = nullptr;
    EXPECT_EQ(names.Lookup("n1", &found), 0);
    ASSERT_EQ(names.Add(owned[0].get(), "n0"), 1);  // usable after Clear
    ASSERT_EQ(names.Lookup("n0", &found), 1);
    EXPECT_EQ(found, owned[0].get());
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
