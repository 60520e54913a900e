// The file pool and string store behind classification results.
#include "libcore/preview/clsstore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libcore/preview/clsresults.h"

namespace {

// Checks the two stores used for classification results: a pool of file entries and a store of
// texts, both looked up by id. A pool entry is followed through allocation, lookup, freeing, reuse
// and clearing, and a result class then frees one through the pool it was given. The string store
// is filled with texts from empty to larger than a block, and the addresses noted on the way are
// compared once all are in.
TEST(ClsFilePool, HandsOutTakesBackAndReuses) {
  DRX_FilePool pool;
  const u8 data[24] = {7, 8, 9};
  DRX_FilePool::Item* a = nullptr;
  DRX_FilePool::Item* b = nullptr;
  ASSERT_EQ(pool.AllocFile(data, 40, &a), 1);
  ASSERT_EQ(pool.AllocFile(nullptr, 60, &b), 1);
  EXPECT_EQ(a->GetData()->size, 40u);
  EXPECT_EQ(a->GetData()->data[2], 9);
  EXPECT_EQ(b->GetData()->data[0], 0);
  // Without a place to return the item the call fails and takes no entry, so the used count below
  // stays at 2.
  EXPECT_EQ(pool.AllocFile(nullptr, 1, nullptr), 0);
  DRX_FilePool::Item* found = nullptr;
  ASSERT_EQ(pool.GetFile(b->GetId(), &found), 1);
  EXPECT_EQ(found, b);
  EXPECT_EQ(pool.GetUsedCount(), 2u);

  // Foreign and twice-freed items are refused and change nothing.
  tagKRL_FILE_EX outside;
  // The foreign item carries the id of a live entry, so a matching id alone must not be enough to
  // free something.
  DRX_FilePool::Item foreign(&outside, a->GetId());
  EXPECT_EQ(pool.FreeFile(&foreign), 0);
  EXPECT_EQ(pool.FreeFile(nullptr), 0);
  EXPECT_EQ(pool.FreeFile(a), 1);
  EXPECT_EQ(pool.FreeFile(a), 0);
  EXPECT_EQ(pool.GetFile(a->GetId(), nullptr), 0);
  EXPECT_EQ(pool.GetUsedCount(), 1u);
  EXPECT_EQ(pool.GetFreeCount(), 1u);

  // A freed slot is reused, fresh: old data does not leak into the new entry.
  DRX_FilePool::Item* c = nullptr;
  ASSERT_EQ(pool.AllocFile(nullptr, 5, &c), 1);
  // The slot comes back at the same address, so a pointer kept after FreeFile now refers to the
  // new entry.
  EXPECT_EQ(c, a);
  EXPECT_EQ(c->GetData()->data[2], 0);
  EXPECT_EQ(c->GetData()->size, 5u);
  EXPECT_EQ(pool.GetFreeCount(), 0u);

  EXPECT_EQ(pool.ClearAll(), 1);
  EXPECT_EQ(pool.GetUsedCount(), 0u);
  // Clearing moves entries to the free side instead of dropping them: one used and none free
  // before would give one, but both slots count, since `c` reused the first.
  EXPECT_EQ(pool.GetFreeCount(), 2u);
  EXPECT_EQ(pool.GetFile(b->GetId(), nullptr), 0);
  EXPECT_EQ(pool.FreeFile(b), 0);
}

TEST(ClsFilePool, ResultClassHandsRemovedEntryBack) {
  DRX_FilePool pool;
  DRX_ClsResultsClass cls;
  cls.SetFilePool(&pool);
  DRX_FilePool::Item* item = nullptr;
  ASSERT_EQ(pool.AllocFile(nullptr, 30, &item), 1);
  // The 30 matches the size of the pool entry, so removing it brings the total back to exactly 0.
  cls.AddFile(30);
  EXPECT_EQ(cls.RemoveFile(0, item), 1);
  EXPECT_EQ(cls.GetTotalSize(), 0u);
  EXPECT_EQ(pool.GetUsedCount(), 0u);
  EXPECT_EQ(cls.RemoveFile(0, item), 0);  // nothing counted any more: the pool is not asked
  EXPECT_EQ(pool.GetFreeCount(), 1u);
}

TEST(ClsStringStor, KeepsTextsAtStableAddresses) {
  DRX_StringStor store;
  const std::string big(100 * 1024, 'x');  // larger than a block
  struct Case {
    std::string text;
    u32 id;
    const char* at;
  };
  std::vector<Case> cases = {{"", 0, nullptr}, {"Documents", 0, nullptr}, {big, 0, nullptr}};
  for (int i = 0; i < 5000; ++i) cases.push_back({"entry-" + std::to_string(i), 0, nullptr});
  cases.push_back({"after the big ones", 0, nullptr});
  u64 bytes = 0;
  for (Case& c : cases) {
    ASSERT_EQ(store.AddString(c.text.c_str(), &c.id), 1);
    c.at = store.GetString(c.id);
    // The extra byte is the terminating zero, which the store counts as used; even the empty text
    // takes one.
    bytes += c.text.size() + 1;
  }
  for (const Case& c : cases) {
    ASSERT_EQ(store.GetString(c.id), c.at) << c.text.substr(0, 20);  // never moved
    EXPECT_EQ(std::string(c.at), c.text);
  }
  EXPECT_EQ(store.GetCount(), cases.size());
  EXPECT_EQ(store.GetUsedBytes(), bytes);
  EXPECT_GE(store.GetReservedBytes(), bytes);
  // The small texts need about 54,000 bytes together and the big one 102,401, so the slack of
  // 131,072 would be far exceeded if each text had a block of its own.
  EXPECT_LT(store.GetReservedBytes(), bytes + 2 * 64 * 1024);  // small texts share blocks

  u32 id = 99;
  EXPECT_EQ(store.AddString(nullptr, &id), 0);
  EXPECT_EQ(id, 99u);
  // The count itself is already past the last valid id.
  EXPECT_EQ(store.GetString(store.GetCount()), nullptr);
  store.Clear();
  EXPECT_EQ(store.GetCount(), 0u);
  EXPECT_EQ(store.GetUsedBytes(), 0u);
  EXPECT_EQ(store.GetString(0), nullptr);
  ASSERT_EQ(store.AddString("again", &id), 1);
  EXPECT_STREQ(store.GetString(id), "again");
}

}  // namespace
