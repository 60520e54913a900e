// Directories held open for a walk: entries are looked up and subdirectories opened relative
// to the held descriptor (a directory renamed or replaced meanwhile is not mixed in), a link
// standing where a directory was listed is refused rather than followed, names of any bytes
// work, and the errors of one entry or of the directory are told apart from "absent".

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/testing/fs_test_util.h"

namespace {

namespace fs = std::filesystem;
using drx_test::TempTree;

int Collect(tagDRX_DIR_ENTRY* entry, u32* /*error*/, void* param1, void* /*param2*/) {
  static_cast<std::vector<std::string>*>(param1)->push_back(std::string(entry->directory) + "|" + entry->name);
  return 1;
}

std::vector<std::string> List(DRX_DirHandle& dir) {
  std::vector<std::string> seen;
  u32 error = 1;
  EXPECT_EQ(dir.Parse("*", DRX_PARSE_FILES | DRX_PARSE_DIRECTORIES, 0, &error, Collect, &seen, nullptr), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  return seen;
}

TEST(DirHandleTest, ADirectoryReplacedByALinkIsRefusedNotFollowed) {
  TempTree tree;
  tree.File("walk/sub/inner.txt", "inner");
  tree.File("walk/file.txt", "x");
  tree.File("outside/secret.txt", "secret");
  DRX_DirHandle parent;
  ASSERT_EQ(parent.Open(tree.Path("walk").c_str(), DRX_DIR_NO_FOLLOW), 1);
  ASSERT_EQ(List(parent), (std::vector<std::string>{tree.Path("walk") + "|file.txt", tree.Path("walk") + "|sub"}));

  // Listed as a directory; a link to somewhere else stands there by the time it is entered.
  fs::rename(tree.Path("walk/sub"), tree.Path("moved"));
  fs::create_directory_symlink(tree.Path("outside"), tree.Path("walk/sub"));
  DRX_DirHandle child;
  u32 error = 0;
  EXPECT_EQ(child.OpenChild(parent, "sub", DRX_DIR_NO_FOLLOW, &error), 0);
  EXPECT_EQ(error, DRX_ERR_PATH_LINK);
  EXPECT_EQ(child.IsOpen(), 0);
  EXPECT_EQ(child.Open(tree.Path("walk/sub").c_str(), DRX_DIR_NO_FOLLOW, &error), 0);
  EXPECT_EQ(error, DRX_ERR_PATH_LINK);
  // A link to a file, and a plain file, at the name: refused too, each for what it is.
  tree.Link("walk/tofile", tree.Path("walk/file.txt"));
  EXPECT_EQ(child.OpenChild(parent, "tofile", DRX_DIR_NO_FOLLOW, &error), 0);
  EXPECT_EQ(error, DRX_ERR_PATH_LINK);
  EXPECT_EQ(child.OpenChild(parent, "file.txt", DRX_DIR_NO_FOLLOW, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_DIRECTORY);

  // A walk that follows directory links (the run's setting) enters it: its path stays the
  // name the walk knows.
  ASSERT_EQ(child.OpenChild(parent, "sub", 0, &error), 1) << error;
  EXPECT_EQ(List(child), (std::vector<std::string>{tree.Path("walk/sub") + "|secret.txt"}));
}

TEST(DirHandleTest, LooksUpAndDescendsInTheDirectoryItOpened) {
  TempTree tree;
  tree.File("a/f.txt", "first");
  tree.File("a/sub/g.txt", "g");
  DRX_DirHandle dir;
  ASSERT_EQ(dir.Open(tree.Path("a").c_str(), 0), 1);
  // The path now names another directory: the handle still reaches the one it opened.
  fs::rename(tree.Path("a"), tree.Path("b"));
  tree.File("a/f.txt", "second, longer");
  tree.Dir("a/sub");

  tagDRX_FILE_INFO info;
  u32 error = 0;
  ASSERT_EQ(dir.GetEntryInfo("f.txt", DRX_FILEINFO_BASIC, &info, &error), 1) << error;
  EXPECT_EQ(info.size, 5u);
  DRX_DirHandle sub;
  ASSERT_EQ(sub.OpenChild(dir, "sub", DRX_DIR_NO_FOLLOW, &error), 1) << error;
  EXPECT_EQ(sub.GetPath(), tree.Path("a/sub"));
  EXPECT_EQ(List(sub), (std::vector<std::string>{tree.Path("a/sub") + "|g.txt"}));

  // Listing and closing: the entries come after the descriptor went.
  std::vector<std::string> seen;
  ASSERT_EQ(sub.ParseAndClose("*", DRX_PARSE_FILES, 0, &error, Collect, &seen, nullptr), 1);
  EXPECT_EQ(sub.IsOpen(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{tree.Path("a/sub") + "|g.txt"}));
  EXPECT_EQ(sub.GetEntryInfo("g.txt", DRX_FILEINFO_BASIC, &info, &error), 0);
  EXPECT_EQ(error, DRX_ERR_INVALID_ARGUMENT);
}

TEST(DirHandleTest, NamesOfAnyBytesAreListedLookedUpAndEntered) {
  TempTree tree;
  const std::vector<std::string> names = {
      "\xFF\xFE not utf-8", "new\nline", " leading space", "-dash", "back\\slash", "\x01\x1F", "\xC3\xA9t\xC3\xA9",
      "*?[glob]", std::string(255, 'n'),
  };
  tree.Dir("d");
  for (const std::string& name : names) {
    tree.File("d/" + name, name);
    tree.File("d/" + name + ".dir/inside", "in");
  }
  // 255 bytes is the longest name; its ".dir" twin was not made.
  DRX_DirHandle dir;
  ASSERT_EQ(dir.Open(tree.Path("d").c_str(), 0), 1);
  std::vector<std::string> seen;
  u32 error = 0;
  ASSERT_EQ(dir.Parse("*", DRX_PARSE_FILES, 0, &error, Collect, &seen, nullptr), 1);
  EXPECT_EQ(seen.size(), names.size());
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    tagDRX_FILE_INFO info;
    ASSERT_EQ(dir.GetEntryInfo(name.c_str(), DRX_FILEINFO_BASIC, &info, &error), 1) << error;
    EXPECT_EQ(info.size, name.size());
    if (name.size() == 255) continue;
    DRX_DirHandle child;
    ASSERT_EQ(child.OpenChild(dir, (name + ".dir").c_str(), DRX_DIR_NO_FOLLOW, &error), 1) << error;
    EXPECT_EQ(child.GetPath(), tree.Path("d/" + name + ".dir"));
    EXPECT_EQ(child.GetEntryInfo("inside", DRX_FILEINFO_BASIC, &info, &error), 1) << error;
  }
}

TEST(DirHandleTest, ErrorsOfAnEntryAndOfTheDirectory) {
  TempTree tree;
  tree.File("d/present.txt", "x");
  tree.File("plain.txt", "x");
  DRX_DirHandle dir;
  ASSERT_EQ(dir.Open(tree.Path("d").c_str(), 0), 1);
  struct Case {
    std::string name;
    int fault;  // an errno the seam gives the look-up (0: none)
    u32 error;
  };
  const Case cases[] = {
      {"missing", 0, DRX_ERR_NOT_FOUND},  // the only "absent"
      {std::string(300, 'n'), 0, DRX_ERR_PATH_TOO_LONG},
      {"present.txt/x", 0, DRX_ERR_INVALID_ARGUMENT},  // one component only
      {"present.txt", EIO, DRX_TranslateFileError(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault != 0) DRX_ArmFault(DRX_FaultPoint::kLookup, c.fault);
    tagDRX_FILE_INFO info;
    u32 error = 0;
    EXPECT_EQ(dir.GetEntryInfo(c.name.c_str(), DRX_FILEINFO_BASIC, &info, &error), 0);
    EXPECT_EQ(error, c.error);
    DRX_DisarmFaults();
  }
  // The handle is not worn by the errors: the next look-up works.
  tagDRX_FILE_INFO info;
  EXPECT_EQ(dir.GetEntryInfo("present.txt", DRX_FILEINFO_BASIC, &info, nullptr), 1);

  struct OpenCase {
    std::string path;
    u32 error;
  };
  const OpenCase opens[] = {
      {tree.Path("none"), DRX_ERR_NOT_FOUND},
      {tree.Path("plain.txt"), DRX_ERR_NOT_DIRECTORY},
      {tree.Path("plain.txt/below"), DRX_ERR_NOT_DIRECTORY},
      {"", DRX_ERR_INVALID_ARGUMENT},
  };
  for (const OpenCase& c : opens) {
    DRX_DirHandle other;
    u32 error = 0;
    EXPECT_EQ(other.Open(c.path.c_str(), 0, &error), 0) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

}  // namespace
