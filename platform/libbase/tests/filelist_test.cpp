// The file list of log rotation: files of one directory by pattern or test, sorted
// newest first, the newest kept and the rest deleted; links and directories never touched.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_filelist.h"
#include "libbase/testing/fs_test_util.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;

// Walks from the head, so comparing the result checks the list's order as well as its contents.
std::vector<std::string> Names(const DRX_FileList& list) {
  std::vector<std::string> names;
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) names.push_back(item->GetData()->GetName());
  return names;
}

// access() follows symbolic links, so a link counts as existing only while its target does.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(FileListTest, RotationKeepsTheNewestFiles) {
  TempTree tree;
  TempTree outside;
  // The link's target lies in a separate tree, so a delete that followed the link would show up
  // here.
  const std::string precious = outside.File("precious.txt", "keep");
  // Names and ages disagree on purpose: c is the newest, a the oldest.
  const std::pair<const char*, u64> files[] = {
      {"log_b.txt", 3}, {"log_a.txt", 1}, {"log_d.txt", 2}, {"log_c.txt", 5}, {"log_e.txt", 4}};
  for (const auto& [name, age] : files) {
    tree.File(name, "x");
    // Each step of age adds 10000000 to the base time, so no two files tie and the sorted order is
    // fully determined.
    ASSERT_TRUE(drx_test::SetTimes(tree.Path(name), 0, 130000000000000000ull + age * 10000000ull));
  }
  tree.File("other.dat", "x");
  tree.Dir("log_dir.txt");
  tree.Link("log_link.txt", precious);

  DRX_FileList list;
  u32 error = 1;
  ASSERT_EQ(list.Update(tree.Root().c_str(), "log_*.txt", &error), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  // Before any Sort the names come back in ascending order. log_dir.txt and log_link.txt match the
  // pattern too, yet are left out for not being plain files.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"log_a.txt", "log_b.txt", "log_c.txt", "log_d.txt", "log_e.txt"}));
  ASSERT_EQ(list.Sort(DRX_FILELIST_SORT_MODIFIED, DRX_FILELIST_DESCENDING), 1);
  EXPECT_EQ(list.GetSortField(), static_cast<u32>(DRX_FILELIST_SORT_MODIFIED));
  // By age this is 5, 4, 3, 2, 1.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"log_c.txt", "log_e.txt", "log_b.txt", "log_d.txt", "log_a.txt"}));
  DRX_FileInfo* found = nullptr;
  ASSERT_EQ(list.GetItem("log_b.txt", &found), 1);  // names follow their files
  EXPECT_STREQ(found->GetName(), "log_b.txt");

  // Dropping entries from the head only takes them off the list; their files stay on disk. That
  // spares c and e, and DeleteFiles then removes b, d and a and leaves the list empty.
  ASSERT_EQ(list.RemoveFilesFromHead(2), 1);
  ASSERT_EQ(list.DeleteFiles(&error), 1);
  EXPECT_EQ(list.Count(), 0u);
  for (const char* kept : {"log_c.txt", "log_e.txt", "other.dat", "log_dir.txt", "log_link.txt"}) {
    EXPECT_TRUE(Exists(tree.Path(kept))) << kept;
  }
  for (const char* gone : {"log_a.txt", "log_b.txt", "log_d.txt"}) EXPECT_FALSE(Exists(tree.Path(gone))) << gone;
  EXPECT_EQ(ReadAll(precious), "keep");
}

TEST(FileListTest, FiltersSortsAndFails) {
  TempTree tree;
  tree.File("small", "1");
  tree.File("large", std::string(100, 'x'));
  tree.File("medium", std::string(10, 'x'));
  DRX_FileList list;
  u32 error = 0;
  // The sizes are 1, 100 and 10, so the test drops only "small".
  ASSERT_EQ(list.Update(tree.Root().c_str(), [](const DRX_FileInfo& f) { return f.GetSize() > 5; }, &error), 1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"large", "medium"}));
  ASSERT_EQ(list.Sort(DRX_FILELIST_SORT_SIZE, DRX_FILELIST_ASCENDING), 1);
  // Name order had the larger file first, so the ascending sort has to swap the two.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"medium", "large"}));
  // An unknown sort field or direction returns 0 and leaves the current order as it was.
  EXPECT_EQ(list.Sort(9, 0), 0);
  EXPECT_EQ(list.Sort(DRX_FILELIST_SORT_NAME, 7), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"medium", "large"}));

  // A failed Update also discards the two entries from the earlier one, so no stale files remain
  // listed.
  EXPECT_EQ(list.Update(tree.Path("missing").c_str(), "*", &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
