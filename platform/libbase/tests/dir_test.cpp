// Directory walks and file information: byte order of names, walk options and masks,
// symlinks reported as links, links that would loop reported as link files, and errors that
// fail a listing instead of making it look empty (only a missing entry is "absent").

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"

namespace {

using drx_test::TempTree;

struct Seen {
  std::string name;
  u32 isDirectory;
  u32 isLink;
};

// Collects the entries of one walk.
struct Walk {
  std::vector<Seen> seen;
  std::vector<tagDRX_DIR_ENTRY> entries;
  int stopAfter = -1;  // stop the walk with error 4242 after this many entries
};

int Record(tagDRX_DIR_ENTRY* entry, u32* error, void* param1, void* param2) {
  Walk* walk = static_cast<Walk*>(param1);
  EXPECT_EQ(param2, static_cast<void*>(walk));
  walk->seen.push_back({entry->name, entry->isDirectory, entry->isLink});
  walk->entries.push_back(*entry);
  if (walk->stopAfter >= 0 && static_cast<int>(walk->seen.size()) >= walk->stopAfter) {
    *error = 4242;
    return 0;
  }
  return 1;
}

std::vector<std::string> WalkNames(const Walk& walk) {
  std::vector<std::string> names;
  for (const Seen& s : walk.seen) names.push_back(s.name);
  return names;
}

int Parse(const std::string& path, const char* mask, u32 options, Walk* walk, u32* error, u32 depth = 0) {
  return DRX_ParseDirEx(path.c_str(), mask, options, depth, error, Record, walk, walk);
}

constexpr u32 kAll = DRX_PARSE_FILES | DRX_PARSE_DIRECTORIES | DRX_PARSE_SYSTEM_FILES;

TEST(ParseDirTest, EntriesComeInByteOrderOfNames) {
  TempTree tree;
  // Created out of order; upper case before lower case, UTF-8 after ASCII, dot-files kept.
  // Any byte a name can hold: "\xFF" is not UTF-8 and sorts last.
  for (const char* name : {"b", "\xFF", "\xC3\xA9t\xC3\xA9", "a.txt", "B", ".hidden", "_u", "a"}) tree.File(name, "x");
  tree.Dir("Adir");
  tree.Dir("zdir");
  Walk walk;
  u32 error = 1;
  ASSERT_EQ(Parse(tree.Root(), "*", kAll, &walk, &error), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  const std::vector<std::string> expected = {".hidden", "Adir", "B",      "_u",
                                             "a",       "a.txt", "b", "zdir", "\xC3\xA9t\xC3\xA9", "\xFF"};
  EXPECT_EQ(WalkNames(walk), expected);

  DRX_Dir dir;
  ASSERT_EQ(dir.Parse(tree.Root().c_str(), "*", &error), 1);
  std::vector<std::string> listed;
  for (const DRX_DirItem& item : dir) listed.push_back(item.name);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(dir.GetItem(1)->kind, DRX_DIR_KIND_DIRECTORY);
  EXPECT_EQ(dir.GetItem(1)->path, tree.Root() + "/Adir");
  EXPECT_EQ(dir.GetItem(0)->attributes & DRX_FILE_ATTRIBUTE_HIDDEN, DRX_FILE_ATTRIBUTE_HIDDEN);
}

TEST(ParseDirTest, OptionsAndMasksSelectEntries) {
  TempTree tree;
  tree.File("a.txt", "1");
  tree.File("b.log", "22");
  tree.File("c.TXT", "333");
  tree.Dir("sub.dir");
  ASSERT_EQ(mkfifo(tree.Path("pipe.txt").c_str(), 0600), 0);
  struct Case {
    const char* mask;
    u32 options;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*", kAll, {"a.txt", "b.log", "c.TXT", "pipe.txt", "sub.dir"}},
      {"*", DRX_PARSE_FILES | DRX_PARSE_DIRECTORIES, {"a.txt", "b.log", "c.TXT", "sub.dir"}},  // the engine's 20
      {"*", DRX_PARSE_FILES, {"a.txt", "b.log", "c.TXT"}},
      {"*", DRX_PARSE_DIRECTORIES, {"sub.dir"}},
      {"*.txt", kAll, {"a.txt", "pipe.txt", "sub.dir"}},  // case-sensitive; directories always
      {"*.txt;*.log", DRX_PARSE_FILES, {"a.txt", "b.log"}},
      {"*.*", DRX_PARSE_FILES, {"a.txt", "b.log", "c.TXT"}},
      {nullptr, DRX_PARSE_FILES, {"a.txt", "b.log", "c.TXT"}},
      {"?.log", DRX_PARSE_FILES, {"b.log"}},
  };
  for (const Case& c : cases) {
    Walk walk;
    u32 error = 0;
    ASSERT_EQ(Parse(tree.Root(), c.mask, c.options, &walk, &error), 1);
    EXPECT_EQ(WalkNames(walk), c.names) << (c.mask ? c.mask : "(null)") << " options " << c.options;
  }
  // Entries carry what the engine compares, and the depth the caller passed.
  Walk walk;
  u32 error = 0;
  ASSERT_TRUE(drx_test::SetTimes(tree.Path("b.log"), 130000000000000000ull, 131000000000000000ull));
  ASSERT_EQ(Parse(tree.Root(), "b.log", DRX_PARSE_FILES, &walk, &error, 7), 1);
  ASSERT_EQ(walk.entries.size(), 1u);
  EXPECT_EQ(walk.entries[0].size, 2u);
  EXPECT_EQ(walk.entries[0].modificationTime, 131000000000000000ull);
  EXPECT_EQ(walk.entries[0].accessTime, 130000000000000000ull);
  EXPECT_EQ(walk.entries[0].depth, 7u);
  EXPECT_STREQ(walk.entries[0].directory, tree.Root().c_str());
  EXPECT_TRUE(S_ISREG(walk.entries[0].extAttributes));
}

TEST(ParseDirTest, SymlinksAreReportedAsLinks) {
  TempTree tree;
  TempTree outside;
  outside.File("target.txt", "0123456789");
  outside.Dir("targetdir");
  tree.Link("dirlink", outside.Path("targetdir"));
  tree.Link("dangling", tree.Path("nothing-here"));
  tree.Link("filelink", outside.Path("target.txt"));
  Walk walk;
  u32 error = 0;
  ASSERT_EQ(Parse(tree.Root(), "*", kAll, &walk, &error), 1);
  ASSERT_EQ(walk.seen.size(), 3u);
  // A link to a directory looks like a directory (so a walk that does not follow links
  // passes it over) and is marked as a link; every other link is a link "file".
  EXPECT_EQ(walk.seen[0].name, "dangling");
  EXPECT_EQ(walk.seen[0].isDirectory, 0u);
  EXPECT_EQ(walk.seen[0].isLink, 1u);
  EXPECT_EQ(walk.seen[1].name, "dirlink");
  EXPECT_EQ(walk.seen[1].isDirectory, 1u);
  EXPECT_EQ(walk.seen[1].isLink, 1u);
  EXPECT_EQ(walk.entries[1].attributes, static_cast<u32>(DRX_FILE_ATTRIBUTE_REPARSE_POINT | DRX_FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(walk.seen[2].name, "filelink");
  EXPECT_EQ(walk.seen[2].isLink, 1u);
  EXPECT_EQ(walk.entries[2].attributes & DRX_FILE_ATTRIBUTE_REPARSE_POINT, DRX_FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(walk.entries[2].size, outside.Path("target.txt").size());  // the link's own size

  // DRX_Dir lists every link as a file, so nothing emptying directories goes through one.
  DRX_Dir dir;
  ASSERT_EQ(dir.Parse(tree.Root().c_str(), "*", 0, 2, 0, &error), 1);
  ASSERT_EQ(dir.GetCount(), 3u);
  for (const DRX_DirItem& item : dir) {
    EXPECT_EQ(item.kind, DRX_DIR_KIND_FILE) << item.name;
    EXPECT_EQ(item.isLink, 1u) << item.name;
  }
}

TEST(ParseDirTest, LinksBackIntoTheWalkAreLinkFiles) {
  TempTree tree;
  tree.Dir("a/inner");
  tree.Dir("b");
  tree.Link("a/up", "..");          // the walk's parent
  tree.Link("a/self", ".");         // the listed directory itself
  tree.Link("a/toroot", "/");       // an ancestor far up
  tree.Link("a/sibling", "../b");   // not on the path: may be followed
  tree.Link("b/back", "../a");      // a cycle through two links
  Walk walk;
  u32 error = 0;
  ASSERT_EQ(Parse(tree.Path("a"), "*", kAll, &walk, &error), 1);
  EXPECT_EQ(WalkNames(walk), (std::vector<std::string>{"inner", "self", "sibling", "toroot", "up"}));
  for (const Seen& s : walk.seen) {
    // Only what lies off the walk's path may be entered.
    const bool enterable = s.name == "inner" || s.name == "sibling";
    EXPECT_EQ(s.isDirectory, enterable ? 1u : 0u) << s.name;
    EXPECT_EQ(s.isLink, s.name == "inner" ? 0u : 1u) << s.name;
  }
  EXPECT_EQ(walk.entries[1].attributes & DRX_FILE_ATTRIBUTE_DIRECTORY, 0u);

  // Entering a/sibling (= b): its link back to a is on the walk's path now.
  Walk through;
  ASSERT_EQ(Parse(tree.Path("a/sibling"), "*", kAll, &through, &error), 1);
  ASSERT_EQ(WalkNames(through), (std::vector<std::string>{"back"}));
  EXPECT_EQ(through.seen[0].isDirectory, 0u);
  // Listed on its own, b's link to a is an ordinary directory link.
  Walk plain;
  ASSERT_EQ(Parse(tree.Path("b"), "*", kAll, &plain, &error), 1);
  EXPECT_EQ(WalkNames(plain), (std::vector<std::string>{"back"}));
  EXPECT_EQ(plain.seen[0].isDirectory, 1u);
}

TEST(ParseDirTest, ErrorsFailTheListingInsteadOfEmptyingIt) {
  TempTree tree;
  tree.File("file", "x");
  tree.Dir("locked");
  tree.File("locked/inside.txt", "x");
  tree.Dir("noexec");
  tree.File("noexec/inside.txt", "x");
  ASSERT_EQ(chmod(tree.Path("locked").c_str(), 0), 0);
  ASSERT_EQ(chmod(tree.Path("noexec").c_str(), 0444), 0);  // names readable, entries not
  drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
  if (!drop.Effective()) GTEST_SKIP() << "cannot drop the permission override";
  struct Case {
    std::string path;
    u32 error;
  };
  const Case cases[] = {
      {tree.Path("missing"), DRX_ERR_NOT_FOUND},       // the only "absent"
      {tree.Path("locked"), DRX_ERR_OPEN_REFUSED},     // EACCES at open
      {tree.Path("noexec"), DRX_ERR_OPEN_REFUSED},     // EACCES on the entries
      {tree.Path("file"), ENOTDIR},                    // an error, not "absent"
  };
  for (const Case& c : cases) {
    Walk walk;
    u32 error = 0;
    EXPECT_EQ(Parse(c.path, "*", kAll, &walk, &error), 0) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_TRUE(walk.seen.empty()) << c.path;
    DRX_Dir dir;
    EXPECT_EQ(dir.Parse(c.path.c_str(), "*", &error), 0) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

TEST(ParseDirTest, CallbackStopsTheWalk) {
  TempTree tree;
  for (const char* name : {"a", "b", "c", "d"}) tree.File(name);
  Walk walk;
  walk.stopAfter = 2;
  u32 error = 0;
  EXPECT_EQ(Parse(tree.Root(), "*", kAll, &walk, &error), 0);
  EXPECT_EQ(error, 4242u);
  EXPECT_EQ(WalkNames(walk), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(DRX_ParseDirEx(tree.Root().c_str(), "*", kAll, 0, &error, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(error, DRX_ERR_INVALID_ARGUMENT);
}

TEST(ParseDirTest, PartialMarkIsReadOnRequest) {
  TempTree tree;
  const std::string marked = tree.File("marked", "x");
  tree.File("plain", "x");
  if (setxattr(marked.c_str(), DRX_PARTIAL_MARK_NAME, "1", 1, 0) != 0) GTEST_SKIP() << "no user xattrs here";
  Walk without;
  Walk with;
  u32 error = 0;
  ASSERT_EQ(Parse(tree.Root(), "*", DRX_PARSE_FILES, &without, &error), 1);
  ASSERT_EQ(Parse(tree.Root(), "*", DRX_PARSE_FILES | DRX_PARSE_PARTIAL_MARK, &with, &error), 1);
  EXPECT_EQ(without.entries[0].isPartial, 0u);
  EXPECT_EQ(with.entries[0].isPartial, 1u);
  EXPECT_EQ(with.entries[1].isPartial, 0u);

  tagDRX_FILE_INFO info;
  ASSERT_EQ(DRX_GetFileInfo(marked.c_str(), DRX_FILEINFO_BASIC, &info, &error), 1);
  EXPECT_EQ(info.isPartial, 0u);
  ASSERT_EQ(DRX_GetFileInfo(marked.c_str(), DRX_FILEINFO_BASIC | DRX_FILEINFO_PARTIAL, &info, &error), 1);
  EXPECT_EQ(info.isPartial, 1u);
}

TEST(FileInfoTest, DescribesTheEntryItself) {
  TempTree tree;
  const std::string file = tree.File("data.bin", std::string(1000, 'x'));
  const std::string link = tree.Link("link", file);
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  ASSERT_TRUE(drx_test::SetTimes(file, 132000000000000000ull, 132500000012345670ull));
  tagDRX_FILE_INFO info;
  u32 error = 1;
  ASSERT_EQ(DRX_GetFileInfo(file.c_str(), DRX_FILEINFO_BASIC, &info, &error), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  EXPECT_EQ(info.size, 1000u);
  EXPECT_EQ(info.modificationTime, 132500000012345670ull);
  EXPECT_EQ(info.modificationTimeNs, 132500000012345670ull * 100);
  EXPECT_EQ(info.attributes, static_cast<u32>(DRX_FILE_ATTRIBUTE_READONLY));
  // The full-resolution time keeps the nanoseconds that the 100-ns scale rounds away, in the
  // file's information and in a walk's entry alike.
  const struct timespec exact[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), exact, 0), 0);
  ASSERT_EQ(DRX_GetFileInfo(file.c_str(), DRX_FILEINFO_BASIC, &info, &error), 1);
  EXPECT_EQ(info.modificationTimeNs, DRX_AbsTimeNsFromTimespec(exact[1]));
  EXPECT_EQ(info.modificationTimeNs % 100, 89u);
  Walk walk;
  ASSERT_EQ(Parse(tree.Root(), "data.bin", DRX_PARSE_FILES, &walk, &error), 1);
  ASSERT_EQ(walk.entries.size(), 1u);
  EXPECT_EQ(walk.entries[0].modificationTimeNs, info.modificationTimeNs);
  EXPECT_EQ(info.isLink, 0u);
  EXPECT_NE(info.creationTime, 0u);

  ASSERT_EQ(DRX_GetFileInfo(link.c_str(), DRX_FILEINFO_BASIC, &info, &error), 1);
  EXPECT_EQ(info.isLink, 1u);
  EXPECT_EQ(info.size, file.size());
  EXPECT_TRUE(info.linkTarget.empty());
  ASSERT_EQ(DRX_GetFileInfoEx(link.c_str(), DRX_FILEINFO_BASIC, &info, &error), 1);
  EXPECT_EQ(info.linkTarget, file);

  ASSERT_EQ(DRX_GetFileInfo(tree.Root().c_str(), DRX_FILEINFO_BASIC, &info, &error), 1);
  EXPECT_EQ(info.isDirectory, 1u);
  EXPECT_EQ(info.attributes & DRX_FILE_ATTRIBUTE_DIRECTORY, DRX_FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FileInfoTest, OnlyAMissingEntryIsAbsent) {
  TempTree tree;
  tree.File("file", "x");
  tree.Dir("closed");
  tree.File("closed/inside", "x");
  ASSERT_EQ(chmod(tree.Path("closed").c_str(), 0), 0);
  drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
  if (!drop.Effective()) GTEST_SKIP() << "cannot drop the permission override";
  struct Case {
    std::string path;
    u32 error;
  };
  const Case cases[] = {
      {tree.Path("missing"), DRX_ERR_NOT_FOUND},
      {tree.Path("closed/inside"), DRX_ERR_OPEN_REFUSED},
      {tree.Path("file/child"), ENOTDIR},
      {tree.Path(std::string(300, 'n')), DRX_ERR_PATH_TOO_LONG},
      {"", DRX_ERR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    tagDRX_FILE_INFO info;
    u32 error = 0;
    EXPECT_EQ(DRX_GetFileInfo(c.path.c_str(), DRX_FILEINFO_BASIC, &info, &error), 0) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

}  // namespace
