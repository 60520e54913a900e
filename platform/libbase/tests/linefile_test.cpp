// Shared line files: lookups and appends of whole lines, a missing file, a last line cut short
// by a crash, links never followed, and appends of processes side by side all kept.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_linefile.h"
#include "libbase/testing/fs_test_util.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;

// The return value says whether the search could be made, found says what it gave. Starting at -1
// keeps an output that was never written apart from "not found".
int Found(const std::string& path, const std::string& line) {
  int found = -1;
  EXPECT_EQ(DRX_FindLine(path.c_str(), line, &found), 1);
  return found;
}

TEST(LineFileTest, AddsEachLineOnceAndFindsOnlyWholeLines) {
  TempTree tree;
  const std::string path = tree.Path("lines");
  EXPECT_EQ(Found(path, "1 2 3"), 0);  // missing: no lines
  ASSERT_EQ(DRX_AddLine(path.c_str(), "1 2 3"), 1);
  ASSERT_EQ(DRX_AddLine(path.c_str(), "4 5 6"), 1);
  // Adding a line that is already there succeeds without writing, so the file below holds it once.
  ASSERT_EQ(DRX_AddLine(path.c_str(), "1 2 3"), 1);
  EXPECT_EQ(ReadAll(path), "1 2 3\n4 5 6\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Found(path, "4 5 6"), 1);
  // "1 2" begins one stored line and "5 6" ends the other, so a plain text search would wrongly
  // find both.
  EXPECT_EQ(Found(path, "1 2"), 0);
  EXPECT_EQ(Found(path, "5 6"), 0);

  u32 error = 0;
  EXPECT_EQ(DRX_AddLine(path.c_str(), "two\nlines", &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_INVALID_ARGUMENT));
}

TEST(LineFileTest, ALastLineCutShortIsEndedBeforeTheNextOne) {
  TempTree tree;
  const std::string path = tree.File("lines", "1 2 3\n4 5");
  EXPECT_EQ(Found(path, "4 5"), 1);
  // The missing newline is added first. Without it the file would end in "4 57 8 9", and both
  // lines would be lost.
  ASSERT_EQ(DRX_AddLine(path.c_str(), "7 8 9"), 1);
  EXPECT_EQ(ReadAll(path), "1 2 3\n4 5\n7 8 9\n");
}

TEST(LineFileTest, ALinkIsNeverFollowed) {
  TempTree tree;
  const std::string target = tree.File("target", "kept\n");
  const std::string link = tree.Path("lines");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  int found = 0;
  u32 error = 0;
  // The target does hold this line, so following the link would have made the call succeed.
  EXPECT_EQ(DRX_FindLine(link.c_str(), "kept", &found, &error), 0);
  EXPECT_EQ(DRX_AddLine(link.c_str(), "added", &error), 0);
  EXPECT_EQ(ReadAll(target), "kept\n");
}

TEST(LineFileTest, ProcessesSideBySideKeepEveryLine) {
  TempTree tree;
  const std::string path = tree.Path("lines");
  constexpr int kProcesses = 4;
  constexpr int kLines = 25;
  pid_t children[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    // The file does not exist yet, so the children compete in creating it as well as in appending.
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      int ok = 1;
      for (int i = 0; i < kLines; ++i) ok &= DRX_AddLine(path.c_str(), std::to_string(p) + " " + std::to_string(i));
      // _exit leaves at once. A child that returned would run the destructor of the parent's tree
      // and go on with the remaining tests.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = ReadAll(path);
  // The count of 100 newlines rules out lost and doubled lines; the lookups below then show that
  // none was mixed with another.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kProcesses * kLines);
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(Found(path, std::to_string(p) + " " + std::to_string(i)), 1);
  }
}

}  // namespace
