// Tests of the file layer under the copies: the one temporary-name rule, rooted resolution
// that never leaves its root (a directory swapped for a link through the fault seam and for
// real), the OFD locks that DRX_File, DRX_FileLock and the copies share, the intent file of
// in-place writes with its recovery, and the server's own log and report files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>


#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_copyfile.h"
#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_file.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_filelock.h"
#include "libbase/drx_intentfile.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_system.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;
namespace fs = std::filesystem;

TEST(TempName, OneRuleMakesAndRecognisesHiddenRandomNamesWithinNameMax) {
  const std::string name = DRX_MakeTempName("report.txt");
  EXPECT_EQ(name[0], '.');
  EXPECT_EQ(DRX_IsTempName(name), 1);
  EXPECT_NE(name, DRX_MakeTempName("report.txt"));
  EXPECT_NE(name.find("report.txt"), std::string::npos);
  // A long name is shortened in the temporary only, never inside a UTF-8 character.
  std::string longName;
  while (longName.size() < 255) longName += "\xC3\xA9";  // é
  const std::string shortened = DRX_MakeTempName(longName.substr(0, 254));
  EXPECT_LE(shortened.size(), 255u);
  EXPECT_EQ(DRX_IsTempName(shortened), 1);
  const size_t tilde = shortened.find('~', 4);
  const std::string kept = shortened.substr(tilde + 1, shortened.size() - tilde - 1 - 11);
  EXPECT_EQ(kept.size() % 2, 0u);
  // A library writer's own temporary beside the one it was handed (libzip's ".XXXXXX") is
  // one too, and a long name leaves room for that suffix.
  EXPECT_EQ(DRX_IsTempName(name + ".a1B2c3"), 1);
  EXPECT_EQ(DRX_IsTempName(shortened + ".Zz09aA"), 1);
  EXPECT_LE(shortened.size() + DRX_TEMP_WRITER_SUFFIX, 255u);
  // Users' names that merely look alike are not temporaries.
  for (const char* users : {"a.corvantile", ".corvantile", ".cv~123~x.corvantile", ".cv~zzzzzzzzzzzz~x.corvantile",
                            ".cv~0123456789ab~x.corvantile.bak", ".cv~0123456789ab~x.corvantile.ab-cd1",
                            ".cv~0123456789ab~x.corvantileXabcdef", "report.txt.a1b2c3"}) {
    EXPECT_EQ(DRX_IsTempName(users), 0) << users;
  }
}

class RootedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tree.Dir("root");
    outside = tree.Dir("outside");
    tree.Dir("root/sub");
    ASSERT_TRUE(rooted.Open(root.c_str(), 0));
  }
  void TearDown() override { DRX_DisarmFaults(); }
  // Replaces root/sub with a link to the directory outside.
  void SwapSubForLink() {
    fs::rename(root + "/sub", tree.Path("moved"));
    fs::create_directory_symlink(outside, root + "/sub");
  }

  TempTree tree;
  std::string root;
  std::string outside;
  DRX_RootedTree rooted;
};

TEST_F(RootedTest, ALinkInThePathIsAnErrorAndNothingOutsideIsCreatedOrDeleted) {
  tree.File("outside/victim", "keep");
  const std::string sub = root + "/sub";
  struct Op {
    const char* name;
    std::function<int(u32*)> run;
  };
  const Op ops[] = {
      {"create directory", [&](u32* e) { return rooted.CreateDirectory((sub + "/new/deeper").c_str(), 0777, e); }},
      {"delete file", [&](u32* e) { return rooted.DeleteFile((sub + "/victim").c_str(), e); }},
      {"delete directory", [&](u32* e) { return rooted.DeleteDirectory((sub + "/x").c_str(), e); }},
      {"set time", [&](u32* e) { return rooted.SetModificationTime((sub + "/victim").c_str(), 0, e); }},
      {"copy", [&](u32* e) {
         tree.File("src", "data");
         u8 buffer[4096];
         DRX_CopyFileSpec spec;
         const std::string source = tree.Path("src");
         const std::string dest = sub + "/copied";
         spec.source = source.c_str();
         spec.dest = dest.c_str();
         spec.tree = &rooted;
         spec.buffer = buffer;
         spec.bufferSize = sizeof(buffer);
         DRX_CopyFileResult result;
         const int ok = DRX_CopyFileReplace(spec, &result);
         *e = result.error;
         return ok;
       }},
  };
  // Swapped for real before the call, and through the seam at the moment of resolution.
  for (const bool seam : {false, true}) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(op.name) + (seam ? " (seam)" : ""));
      fs::remove(root + "/sub");
      fs::remove_all(tree.Path("moved"));
      fs::create_directory(root + "/sub");
      rooted.Open(root.c_str(), 0);  // nothing cached from the last case
      if (seam) {
        DRX_ArmFault(DRX_FaultPoint::kResolve, 0, 0, 1, [this] { SwapSubForLink(); });
      } else {
        SwapSubForLink();
      }
      u32 error = 0;
      EXPECT_EQ(op.run(&error), 0);
      EXPECT_EQ(error, static_cast<u32>(DRX_ERR_PATH_LINK));
      DRX_DisarmFaults();
      EXPECT_EQ(ReadAll(outside + "/victim"), "keep");
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"victim"});
    }
  }
}

TEST_F(RootedTest, WorksBelowTheRootAndOnlyThere) {
  u32 error = 0;
  EXPECT_TRUE(rooted.CreateDirectory((root + "/a/b/c").c_str(), 0777, &error));
  EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
  tree.File("root/a/b/f", "x");
  EXPECT_TRUE(rooted.SetModificationTime((root + "/a/b/f").c_str(), 0, &error));
  struct stat st {};
  ASSERT_EQ(stat((root + "/a/b/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 0);
  EXPECT_TRUE(rooted.DeleteFile((root + "/a/b/f").c_str(), &error));
  EXPECT_TRUE(rooted.DeleteDirectory((root + "/a/b/c").c_str(), &error));
  // A path that is not below the root is refused, whatever it names.
  tree.File("outside/f", "keep");
  EXPECT_FALSE(rooted.DeleteFile((outside + "/f").c_str(), &error));
  EXPECT_FALSE(rooted.DeleteFile((root + "/../outside/f").c_str(), &error));
  EXPECT_EQ(ReadAll(outside + "/f"), "keep");
  // A link or a file where a directory is to go is never followed and stays: it came after
  // the scan that planned the deletion.
  fs::create_symlink(outside, root + "/link");
  tree.File("root/file", "mine");
  for (const char* name : {"/link", "/file"}) {
    SCOPED_TRACE(name);
    error = 0;
    EXPECT_FALSE(rooted.DeleteDirectory((root + name).c_str(), &error));
    EXPECT_EQ(error, DRX_ERR_DEST_CHANGED);
  }
  EXPECT_TRUE(fs::is_symlink(root + "/link"));
  EXPECT_EQ(ReadAll(root + "/file"), "mine");
  EXPECT_EQ(ReadAll(outside + "/f"), "keep");
}

// A deletion looks at the file on the resolved directory just before the unlink: a file
// edited or replaced since the scan stays, whatever changed (content with a new time, size,
// the file itself with the same size and time, its kind). An inode the scan did not know
// is not compared.
TEST_F(RootedTest, ADeletionTakesOnlyTheFileTheScanSaw) {
  const std::string path = root + "/sub/f";
  auto setTime = [](const std::string& file, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
  };
  struct Case {
    const char* name;
    std::function<void()> edit;  // run through the seam, between the scan and the look
    bool knowInode;
    u32 expected;  // the error; 0: deleted
  };
  const Case cases[] = {
      {"unchanged", [] {}, true, 0},
      {"same size, new time", [&] { tree.File("root/sub/f", "DATA"); setTime(path, 1650000001); }, true,
       DRX_ERR_DEST_CHANGED},
      {"other size, same time", [&] { tree.File("root/sub/f", "data+"); setTime(path, 1650000000); }, true,
       DRX_ERR_DEST_CHANGED},
      {"replaced, same size and time",
       [&] {
         tree.File("root/sub/g", "DATA");
         setTime(root + "/sub/g", 1650000000);
         fs::rename(root + "/sub/g", path);
       },
       true, DRX_ERR_DEST_CHANGED},
      {"replaced, inode not known",
       [&] {
         tree.File("root/sub/g", "DATA");
         setTime(root + "/sub/g", 1650000000);
         fs::rename(root + "/sub/g", path);
       },
       false, 0},
      {"a link now", [&] { fs::remove(path); fs::create_symlink("data", path); }, true, DRX_ERR_DEST_CHANGED},
      {"a directory now", [&] { fs::remove(path); fs::create_directory(path); }, true, DRX_ERR_DEST_CHANGED},
      {"gone", [&] { fs::remove(path); }, true, DRX_ERR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    tree.File("root/sub/f", "data");
    setTime(path, 1650000000);
    tagDRX_FILE_INFO info;
    ASSERT_TRUE(DRX_GetFileInfo(path.c_str(), DRX_FILEINFO_BASIC, &info, nullptr));
    tagDRX_SCANNED_FILE scanned;
    scanned.size = info.size;
    scanned.modificationTime = info.modificationTime;
    scanned.inode = c.knowInode ? info.inode : 0;
    DRX_ArmFault(DRX_FaultPoint::kDeleteCheck, 0, 0, 1, c.edit);
    u32 error = 0;
    EXPECT_EQ(rooted.DeleteFileIfUnchanged(path.c_str(), scanned, &error), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(DRX_GetFaultHits(DRX_FaultPoint::kDeleteCheck), 1u);
    DRX_DisarmFaults();
    const bool kept = c.expected == DRX_ERR_DEST_CHANGED;
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), kept);
  }
}

// Permission bits alone: set on the file the scan saw, through its descriptor; a link at the
// name (never followed), a file changed or replaced since, and bits the file system refuses
// (the seam answers EPERM as FAT does to the file's owner) change nothing.
TEST_F(RootedTest, PermissionBitsAloneChangeOnlyTheFileTheScanSaw) {
  const std::string path = root + "/sub/f";
  const std::string target = tree.File("outside/target", "outside");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  tagDRX_FILE_INFO source;
  source.mode = S_IFREG | 0600;
  source.uid = geteuid();
  source.gid = getegid();
  struct Case {
    const char* name;
    std::function<void()> edit;  // between the scan and the change
    u32 flags;
    int fault;     // errno of the seam, 0 for none
    u32 expected;  // the error; 0: done
    u32 mode;      // the bits at the path afterwards (a link's target's for a link)
  };
  const Case cases[] = {
      {"unchanged", [] {}, DRX_META_ATTR, 0, 0, 0600},
      {"without ATTR or PERM", [] {}, DRX_META_TIME, 0, 0, 0644},
      {"a link now", [&] { fs::remove(path); fs::create_symlink(target, path); }, DRX_META_PERM, 0,
       DRX_ERR_DEST_CHANGED, 0644},
      {"replaced, same size", [&] { fs::remove(path); tree.File("root/sub/f", "data"); }, DRX_META_ATTR, 0,
       DRX_ERR_DEST_CHANGED, 0644},
      {"a file system without modes", [] {}, DRX_META_ATTR, EPERM, DRX_ERR_NOT_SUPPORTED, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    tree.File("root/sub/f", "data");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    tagDRX_FILE_INFO info;
    ASSERT_TRUE(DRX_GetFileInfo(path.c_str(), DRX_FILEINFO_BASIC, &info, nullptr));
    tagDRX_SCANNED_FILE scanned;
    scanned.size = info.size;
    scanned.modificationTime = info.modificationTime;
    scanned.inode = info.inode;
    c.edit();
    if (c.fault != 0) DRX_ArmFaultOn(DRX_FaultPoint::kSetMode, path, c.fault);
    u32 error = 0;
    int done = 0;
    EXPECT_EQ(rooted.SetModeIfUnchanged(path.c_str(), scanned, source, c.flags, &error, &done), c.expected == 0 ? 1 : 0);
    DRX_DisarmFaults();
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(done, c.expected == 0 && c.mode == 0600 ? 1 : 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

// FAT, exFAT and FUSE make inode numbers up; CIFS does without server inode numbers.
TEST(InodeNumbers, KeptByMostFileSystemsAndTheMountTableSaysForCifs) {
  const struct {
    u64 type;
    const char* options;
    int stable;
  } rows[] = {
      {0xEF53, "", 1},            {0x01021994, "", 1},          {0x4d44, "", 0},
      {0x2011BAB0, "", 0},        {0x65735546, "", 0},          {0xFF534D42, "rw,vers=3.0,serverino", 1},
      {0xFF534D42, "rw,noserverino,vers=3.0", 0}, {0xFE534D42, "rw,vers=3.1.1,noserverino", 0},
      {0xFE534D42, "rw,noserverinos", 1},
  };
  for (const auto& row : rows) EXPECT_EQ(DRX_InodesStableOn(row.type, row.options), row.stable) << row.options;

  const std::string table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "40 22 0:53 / /mnt/share rw,relatime shared:90 - cifs //srv/share rw,vers=3.1.1,noserverino\n"
      "41 22 8:10 / /mnt/b rw - ext4 /dev/sdb rw\n";
  std::string options;
  EXPECT_TRUE(DRX_FindMountSuperOptions(table, makedev(0, 53), &options));
  EXPECT_EQ(options, "rw,vers=3.1.1,noserverino");
  EXPECT_TRUE(DRX_FindMountSuperOptions(table, makedev(8, 1), &options));
  EXPECT_EQ(options, "rw,errors=remount-ro");
  EXPECT_FALSE(DRX_FindMountSuperOptions(table, makedev(8, 2), &options));
}

// Only what an earlier writer left goes: a temporary changed since the time given (a writer
// of the running run: a library's own temporary and a link cannot be locked) stays, and so
// does an older one whose writer holds its lock.
TEST_F(RootedTest, AStaleTemporaryGoesOnlyWhenOlderAndNoWriterHoldsIt) {
  const std::string stale = tree.File("root/" + DRX_MakeTempName("a"), "x");
  const std::string busy = tree.File("root/" + DRX_MakeTempName("b"), "x");
  const std::string users = tree.File("root/c.corvantile", "x");
  const std::string link = tree.Link("root/" + DRX_MakeTempName("d"), "d-target");
  DRX_FileLock writer;
  ASSERT_TRUE(writer.Lock(busy.c_str(), nullptr));
  const u64 before = DRX_GetAbsTime() - 10 * DRX_ABS_TIME_SECOND;
  const u64 after = DRX_GetAbsTime() + 10 * DRX_ABS_TIME_SECOND;
  struct Case {
    const std::string* path;
    u64 liveSince;
    bool removed;
    u32 error;
  };
  const Case cases[] = {
      {&stale, before, false, DRX_ERR_FILE_IN_USE},  // changed since: this run's, lock or not
      {&link, before, false, DRX_ERR_FILE_IN_USE},
      {&busy, after, false, DRX_ERR_FILE_IN_USE},    // older, but its writer holds it
      {&users, after, false, DRX_ERR_INVALID_ARGUMENT},
      {&stale, after, true, DRX_ERR_NONE},
      {&link, after, true, DRX_ERR_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path + (c.liveSince == before ? " changed since" : " older"));
    u32 error = 0;
    EXPECT_EQ(rooted.RemoveStaleTemporary(c.path->c_str(), c.liveSince, &error), c.removed ? 1 : 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fs::exists(fs::symlink_status(*c.path)), !c.removed);
  }
}

// What stands in the directory `dir` (not below it: links not followed), each entry with its
// size and modification time, and its own times.
std::string Listing(const std::string& dir) {
  std::vector<std::string> lines;
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0) lines.push_back(". " + std::to_string(st.st_mtim.tv_sec));
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    lstat(entry.path().c_str(), &st);
    std::string line = entry.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec);
    if (S_ISREG(st.st_mode)) line += " " + ReadAll(entry.path().string());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// An entry opened below the root: through the directory resolved last while it still holds
// the name, through the directory now at the path once the old one has lost it, never
// through a final link nor a link on the way. A directory moved away receives nothing more;
// the root moved or exchanged receives and gives nothing more.
TEST_F(RootedTest, AnEntryIsOpenedBelowTheRootAndAReplacedDirectoryIsResolvedAgain) {
  tree.File("root/d/a", "a");
  tree.File("root/d/b", "first b");
  tree.File("outside/secret", "outside");
  tree.Link("root/d/link", outside + "/secret");
  const auto read = [this](const std::string& relative) {
    u32 error = 0;
    const int fd = rooted.OpenEntry((root + "/" + relative).c_str(), O_RDONLY, &error);
    if (fd < 0) return "error " + std::to_string(error);
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    close(fd);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  };
  EXPECT_EQ(read("d/a"), "a");
  EXPECT_EQ(read("d/link"), "error " + std::to_string(DRX_ERR_LINK_AT_NAME));
  EXPECT_EQ(read("d/missing"), "error " + std::to_string(DRX_ERR_NOT_FOUND));
  // The directory is replaced while resolved: a name only the new one has is found there.
  fs::rename(root + "/d", root + "/old");
  tree.File("root/d/c", "new c");
  EXPECT_EQ(read("d/c"), "new c");
  EXPECT_EQ(read("d/b"), "error " + std::to_string(DRX_ERR_NOT_FOUND));
  EXPECT_EQ(read("old/b"), "first b");
  // And replaced by a link: refused, never read through.
  fs::rename(root + "/d", root + "/older");
  tree.File("outside/c", "outside c");
  fs::create_directory_symlink(outside, root + "/d");
  EXPECT_EQ(read("d/c"), "error " + std::to_string(DRX_ERR_PATH_LINK));
  tagDRX_FILE_INFO info;
  u32 error = 0;
  EXPECT_FALSE(rooted.GetEntryInfo((root + "/d/c").c_str(), DRX_FILEINFO_BASIC, &info, &error));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_PATH_LINK));
  EXPECT_TRUE(rooted.GetEntryInfo((root + "/older/c").c_str(), DRX_FILEINFO_BASIC, &info, &error));
  EXPECT_EQ(info.size, 5u);

  // A directory below the root moved away between two actions (out of the root, to another
  // name inside it, or one above it) receives nothing more: the next action finds its path
  // empty, or the directory made there since. The same for a tree of watched identities,
  // which keeps the directory it resolved last until the notifications show a move.
  struct Move {
    const char* name;
    const char* dir;    // below the root, resolved by the first action
    const char* moved;  // the directory that moves: dir or one above it
    std::string to;     // where it goes
    bool remade;        // an empty directory is made at its path after the move
  };
  const Move moves[] = {
      {"out of the root", "k", "k", outside + "/k", false},
      {"to another name inside the root", "k", "k", root + "/k2", false},
      {"replaced by a new directory", "k", "k", outside + "/k-replaced", true},
      {"the directory above it", "m/k", "m", root + "/m2", false},
  };
  for (const bool watched : {false, true}) {
    for (const Move& m : moves) {
      SCOPED_TRACE(std::string(m.name) + (watched ? ", watched" : ""));
      const auto identities = std::make_shared<DRX_RootIdentities>();
      if (watched) {
        ASSERT_TRUE(identities->Watch());
      }
      DRX_RootedTree rooted;
      ASSERT_TRUE(rooted.Open(root.c_str(), 0, nullptr, nullptr, identities));
      const std::string dir = root + "/" + m.dir, movedDir = root + "/" + m.moved;
      const std::string to = m.to + std::string(m.dir).substr(std::string(m.moved).size());
      fs::remove_all(m.to);
      tree.File(dir.substr(tree.Path("").size()) + "/x", "x");
      tree.File(dir.substr(tree.Path("").size()) + "/y", "y");
      // Twice: a tree of watched identities keeps a directory asked for again.
      EXPECT_TRUE(rooted.GetEntryInfo((dir + "/x").c_str(), DRX_FILEINFO_BASIC, &info, &error));
      EXPECT_TRUE(rooted.GetEntryInfo((dir + "/x").c_str(), DRX_FILEINFO_BASIC, &info, &error));
      DRX_ArmFaultOn(DRX_FaultPoint::kBelowRoot, dir + "/y", 0, 0, 1, [&] {
        fs::rename(movedDir, m.to);
        if (m.remade) fs::create_directory(dir);
      });
      EXPECT_FALSE(rooted.DeleteFile((dir + "/y").c_str(), &error));
      EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NOT_FOUND));
      EXPECT_EQ(DRX_GetFaultHits(DRX_FaultPoint::kBelowRoot), 1u);
      DRX_DisarmFaults();
      const int made = rooted.OpenEntry((dir + "/z").c_str(), O_WRONLY | O_CREAT | O_EXCL, &error);
      EXPECT_EQ(made >= 0, m.remade);
      if (made >= 0) close(made);
      EXPECT_EQ(rooted.SetModificationTime((dir + "/x").c_str(), 0, &error), 0);
      EXPECT_TRUE(fs::exists(to + "/y")) << "deleted in the directory moved away";
      EXPECT_FALSE(fs::exists(to + "/z")) << "created in the directory moved away";
      struct stat moved {};
      EXPECT_EQ(stat((to + "/x").c_str(), &moved), 0);
      EXPECT_NE(moved.st_mtime, 0) << "a time set in the directory moved away";
      EXPECT_EQ(fs::exists(dir + "/z"), m.remade);
      fs::remove_all(dir);
    }
  }

  // The root itself is the directory its tree took first (a run's: the one the run holds).
  // Moved away, or exchanged for a link to a directory elsewhere or for another real
  // directory, between two actions, it receives nothing more and gives nothing more, on
  // either side, and nothing is done through what stands at its path now: every later action
  // of the tree, and of any tree bound to the same identities that opens the root only now,
  // is DRX_ERR_ROOT_MOVED.
  enum class Swap { kMoved, kLink, kDirectory };
  struct Case {
    const char* name;
    Swap swap;
    bool source;  // the root copies are read from (else the one written)
  };
  const Case cases[] = {
      {"destination moved away", Swap::kMoved, false},
      {"destination exchanged for a link to a directory outside", Swap::kLink, false},
      {"destination exchanged for another directory", Swap::kDirectory, false},
      {"source moved away", Swap::kMoved, true},
      {"source exchanged for a link to a directory outside", Swap::kLink, true},
      {"source exchanged for another directory", Swap::kDirectory, true},
  };
  u8 buffer[4096];
  for (const bool watched : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (watched ? ", watched" : ""));
      const TempTree t;
      const std::string src = t.Dir("src"), dst = t.Dir("dst");
      for (const char* name : {"a", "b"}) {
        t.File(std::string("src/") + name, std::string("source ") + name);
        t.File(std::string("dst/") + name, std::string("old ") + name);
      }
      // What an exchange puts at the root's path: a directory of the same shape, with its own
      // data (a link to it, or itself).
      const std::string other = t.Dir("other");
      t.File("other/a", "other a");
      t.File("other/b", "other b");
      const std::string swapped = c.source ? src : dst;
      // Where the root ends up.
      const std::string away = c.swap == Swap::kDirectory ? other : t.Path("away");
      const std::string before = Listing(other);
      const auto identities = std::make_shared<DRX_RootIdentities>();
      if (watched) {
        ASSERT_TRUE(identities->Watch());
      }
      DRX_RootedTree from, to;
      ASSERT_TRUE(from.Open(src.c_str(), 0, nullptr, nullptr, identities));
      ASSERT_TRUE(to.Open(dst.c_str(), 0, nullptr, nullptr, identities));
      const auto copy = [&](const char* name, DRX_CopyFileResult* result) {
        const std::string source = src + "/" + name, dest = dst + "/" + name;
        DRX_CopyFileSpec spec;
        spec.source = source.c_str();
        spec.sourceTree = &from;
        spec.dest = dest.c_str();
        spec.tree = &to;
        spec.buffer = buffer;
        spec.bufferSize = sizeof(buffer);
        return DRX_CopyFileReplace(spec, result);
      };
      DRX_CopyFileResult result;
      ASSERT_TRUE(copy("a", &result)) << result.error;
      const std::string beforeSwapped = Listing(swapped);
      // The next action's path meets the seam on the swapped side: the root goes before it.
      DRX_ArmFaultOn(DRX_FaultPoint::kBelowRoot, swapped + "/b", 0, 0, 1, [&] {
        if (c.swap == Swap::kMoved) {
          fs::rename(swapped, away);
          return;
        }
        if (c.swap == Swap::kLink) fs::create_directory_symlink(other, away);
        ASSERT_EQ(renameat2(AT_FDCWD, away.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE), 0) << strerror(errno);
      });
      EXPECT_FALSE(copy("b", &result));
      EXPECT_EQ(DRX_GetFaultHits(DRX_FaultPoint::kBelowRoot), 1u) << "the seam was never reached";
      DRX_DisarmFaults();
      EXPECT_EQ(result.error, static_cast<u32>(DRX_ERR_ROOT_MOVED));

      // Every step of either tree on the swapped side, and of a tree that opens it only now.
      DRX_RootedTree& side = c.source ? from : to;
      DRX_RootedTree late;
      ASSERT_TRUE(late.Open(swapped.c_str(), 0, nullptr, nullptr, identities));
      struct Step {
        const char* name;
        std::function<int(DRX_RootedTree&, u32*)> run;
      };
      const Step steps[] = {
          {"delete a file", [&](DRX_RootedTree& r, u32* e) { return r.DeleteFile((swapped + "/b").c_str(), e); }},
          {"create a directory",
           [&](DRX_RootedTree& r, u32* e) { return r.CreateDirectory((swapped + "/new").c_str(), 0777, e); }},
          {"set a time",
           [&](DRX_RootedTree& r, u32* e) { return r.SetModificationTime((swapped + "/a").c_str(), 0, e); }},
          {"read an entry", [&](DRX_RootedTree& r, u32* e) {
             const int fd = r.OpenEntry((swapped + "/b").c_str(), O_RDONLY, e);
             if (fd >= 0) close(fd);
             return fd >= 0 ? 1 : 0;
           }},
          {"open the root", [&](DRX_RootedTree& r, u32* e) {
             const int fd = r.OpenEntry(swapped.c_str(), O_RDONLY | O_DIRECTORY, e);
             if (fd >= 0) close(fd);
             return fd >= 0 ? 1 : 0;
           }},
          {"list the root", [&](DRX_RootedTree& r, u32* e) {
             DRX_DirHandle dir;
             return dir.OpenBelow(&r, swapped.c_str(), 0, e);
           }},
          {"measure the volume", [&](DRX_RootedTree& r, u32* e) {
             u64 total = 0, free = 0;
             return r.GetVolumeSpace(&total, &free, e);
           }},
          {"directory times", [&](DRX_RootedTree& r, u32* e) {
             return c.source ? to.SyncDirTimesFrom(&r, nullptr, e) : r.SyncDirTimesFrom(&from, nullptr, e);
           }},
      };
      for (DRX_RootedTree* opened : {&side, &late}) {
        for (const Step& step : steps) {
          SCOPED_TRACE(std::string(step.name) + (opened == &late ? ", a tree opened after the swap" : ""));
          u32 error = 0;
          EXPECT_EQ(step.run(*opened, &error), 0);
          EXPECT_EQ(error, static_cast<u32>(DRX_ERR_ROOT_MOVED));
        }
      }
      // Nothing reached what stands at the path now, nor the root moved away; the destination
      // holds nothing read from the other directory.
      EXPECT_EQ(Listing(c.swap == Swap::kDirectory ? swapped : other), before);
      EXPECT_EQ(Listing(away), beforeSwapped);
      const std::string written = c.source ? dst : away;
      EXPECT_EQ(ReadAll(written + "/a"), "source a");
      EXPECT_EQ(ReadAll(written + "/b"), "old b");
      EXPECT_EQ(identities->IsLost(swapped), 1);
      EXPECT_EQ(identities->IsLost(c.source ? dst : src), 0);
    }
  }
}

// A tree that follows links takes a link on the way only while the directory it leads to,
// as opened, lies inside the limit; without the option no link is taken, whatever the limit.
TEST_F(RootedTest, FollowedLinksAreTakenOnlyInsideTheLimitCheckedWhenOpened) {
  const std::string allowed = tree.Dir("allowed");
  tree.File("allowed/f", "allowed");
  tree.File("outside/f", "outside");
  tree.Link("root/in", allowed);
  tree.Link("root/out", outside);
  tree.Link("allowed/hop", outside);  // a link inside the limit that leads on outside it
  tree.Link("root/through", allowed + "/hop");
  std::string resolvedAllowed, resolvedRoot;
  ASSERT_TRUE(DRX_ResolvePath(allowed, &resolvedAllowed));
  ASSERT_TRUE(DRX_ResolvePath(root, &resolvedRoot));
  const DRX_LinkLimit limit({resolvedAllowed, resolvedRoot});  // the tree's root lies inside, as a run's do
  struct Case {
    const char* name;
    u32 options;
    const DRX_LinkLimit* limit;
    const char* path;  // below the root
    u32 expected;      // the error; 0: read
  };
  const Case cases[] = {
      {"not followed", 0, &limit, "in/f", DRX_ERR_PATH_LINK},
      {"inside the limit", DRX_ROOTED_FOLLOW_LINKS, &limit, "in/f", 0},
      {"outside the limit", DRX_ROOTED_FOLLOW_LINKS, &limit, "out/f", DRX_ERR_LINK_OUTSIDE},
      {"unrestricted", DRX_ROOTED_FOLLOW_LINKS, nullptr, "out/f", 0},
      // What counts is the directory reached, every link on the way taken.
      {"on through a link inside", DRX_ROOTED_FOLLOW_LINKS, &limit, "through/f", DRX_ERR_LINK_OUTSIDE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DRX_RootedTree follow;
    ASSERT_TRUE(follow.Open(root.c_str(), c.options, nullptr, c.limit));
    u32 error = 0;
    const int fd = follow.OpenEntry((root + "/" + c.path).c_str(), O_RDONLY, &error);
    EXPECT_EQ(fd >= 0, c.expected == 0);
    EXPECT_EQ(error, c.expected);
    if (fd >= 0) close(fd);
    // Nothing is created through a link the tree may not take either.
    error = 0;
    const std::string made = root + "/" + std::string(c.path).substr(0, std::string(c.path).find('/')) + "/made";
    EXPECT_EQ(follow.CreateDirectory(made.c_str(), 0777, &error), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(error, c.expected);
    fs::remove(allowed + "/made");
    fs::remove(outside + "/made");
  }
  EXPECT_FALSE(fs::exists(outside + "/made"));
}

// A pair's roots may nest. A path below both a tree that follows links (a source) and one
// that does not (a destination) is reached through the one that does not, whichever root is
// longer; otherwise the longest root holds it.
TEST_F(RootedTest, WhereRootsNestTheTreeThatFollowsNoLinkHoldsThePath) {
  tree.Dir("root/inner");
  tree.Link("root/inner/away", outside);
  const std::string inner = root + "/inner";
  struct Case {
    const char* name;
    const char* outerRoot;  // "root" or "inner", with its options
    u32 outerOptions;
    const char* innerRoot;
    u32 innerOptions;
    const char* path;       // below root
    const char* holder;     // the root expected to hold it
  };
  const Case cases[] = {
      {"destination inside the source", "root", DRX_ROOTED_FOLLOW_LINKS, "inner", 0, "inner/away/f", "inner"},
      {"source inside the destination", "root", 0, "inner", DRX_ROOTED_FOLLOW_LINKS, "inner/away/f", "root"},
      {"both follow no link", "root", 0, "inner", 0, "inner/away/f", "inner"},
      {"only the outer root holds it", "root", 0, "inner", DRX_ROOTED_FOLLOW_LINKS, "sub/f", "root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DRX_RootedTrees trees;
    ASSERT_TRUE(trees.Add(root.c_str(), c.outerOptions));
    ASSERT_TRUE(trees.Add(inner.c_str(), c.innerOptions));
    DRX_RootedTree* holder = trees.Find(root + "/" + c.path);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->GetRoot(), std::string(c.holder) == "root" ? root : inner);
    if (std::string(c.path).rfind("inner/away", 0) == 0) {
      u32 error = 0;
      EXPECT_EQ(holder->CreateDirectory((root + "/" + c.path).c_str(), 0777, &error), 0);
      EXPECT_EQ(error, static_cast<u32>(DRX_ERR_PATH_LINK));
    }
  }
  EXPECT_FALSE(fs::exists(outside + "/f"));
}

// Metadata copied onto an entry below the root reach it through its directory as resolved,
// the times of a link too: the directory swapped for a link just before the times are set
// leads them nowhere.
TEST_F(RootedTest, MetadataReachTheEntryThroughItsResolvedDirectory) {
  const timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
  const timespec wanted[2] = {{1600000000, 0}, {1600000000, 0}};
  const std::string victim = tree.File("outside/new", "outside");
  ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), old, 0), 0);
  tree.Link("root/sub/new", "anywhere");
  const std::string source = tree.File("source/new", "source");
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), wanted, 0), 0);
  DRX_RootedTree sources;
  ASSERT_TRUE(sources.Open(tree.Path("source").c_str(), 0));
  DRX_ArmFaultOn(DRX_FaultPoint::kSetTimes, root + "/sub/new", 0, 0, 1, [this] { SwapSubForLink(); });
  u32 error = 0;
  EXPECT_TRUE(rooted.CopyMetaData(source.c_str(), (root + "/sub/new").c_str(), DRX_META_TIME, &error, nullptr, &sources))
      << error;
  EXPECT_EQ(DRX_GetFaultHits(DRX_FaultPoint::kSetTimes), 1u);
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec) << "the times went through the swapped directory";
  ASSERT_EQ(lstat(tree.Path("moved/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, wanted[1].tv_sec);
}

// A root is taken as configured, a link there too; but under a limit (a run's allowed roots)
// only while the directory it leads to, as opened at the tree's first use, lies inside it, for
// a tree that follows links or not: a root swapped for a link after the run checked it leads
// nowhere.
TEST_F(RootedTest, UnderALimitTheRootAsOpenedMustLieInsideIt) {
  const std::string allowed = tree.Dir("allowed");
  tree.Dir("allowed/real");
  tree.Link("allowed/linked", allowed + "/real");  // a root that is a link inside the limit
  std::string resolvedAllowed;
  ASSERT_TRUE(DRX_ResolvePath(allowed, &resolvedAllowed));
  const DRX_LinkLimit limit({resolvedAllowed});
  struct Case {
    const char* name;
    const char* root;  // below the tree
    u32 options;
    const DRX_LinkLimit* limit;
    bool swapped;  // the root is swapped for a link outside after Open
    u32 expected;
  };
  const Case cases[] = {
      {"swapped", "allowed/real", 0, &limit, true, DRX_ERR_LINK_OUTSIDE},
      {"swapped, links followed", "allowed/real", DRX_ROOTED_FOLLOW_LINKS, &limit, true, DRX_ERR_LINK_OUTSIDE},
      {"a link inside", "allowed/linked", 0, &limit, false, 0},
      {"unrestricted: the setting", "allowed/real", 0, nullptr, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rootPath = tree.Path(c.root);
    DRX_RootedTree rootedAt;
    ASSERT_TRUE(rootedAt.Open(rootPath.c_str(), c.options, nullptr, c.limit));
    if (c.swapped) {
      fs::rename(rootPath, tree.Path("swapped"));
      fs::create_directory_symlink(outside, rootPath);
    }
    u32 error = 0;
    EXPECT_EQ(rootedAt.CreateDirectory((rootPath + "/made").c_str(), 0777, &error), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(error, c.expected);
    error = 0;
    const int fd = rootedAt.OpenEntry((rootPath + "/f").c_str(), O_WRONLY | O_CREAT, &error);
    EXPECT_EQ(fd >= 0, c.expected == 0);
    EXPECT_EQ(error, c.expected);
    if (fd >= 0) close(fd);
    // A directory held open at the root to be listed (the scanner's) holds the same rule.
    DRX_DirHandle listed;
    error = 0;
    EXPECT_EQ(listed.Open(rootPath.c_str(), 0, &error, c.limit), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(listed.IsOpen(), c.expected == 0 ? 1 : 0);
    if (c.expected != 0) {
      EXPECT_FALSE(fs::exists(outside + "/made"));
      EXPECT_FALSE(fs::exists(outside + "/f"));
    }
    for (const char* made : {"/made", "/f"}) {
      fs::remove(outside + made);
      fs::remove(allowed + "/real" + made);
    }
    if (c.swapped) {
      fs::remove(rootPath);
      fs::rename(tree.Path("swapped"), rootPath);
    }
  }
}

// A root that does not exist yet is made along its checked path, never by its path: the
// existing part resolved once and checked against the limit, then walked down from "/" with
// no link followed, each missing component made in the directory just opened. A parent
// swapped for a link to a private directory before the check leads outside the limit; one
// swapped after it (the seam between the check and the walk) is refused on the way, limit or
// not; nothing is made there. What is made gets its final mode (the umask applies).
TEST_F(RootedTest, AMissingRootIsMadeAlongItsCheckedPathNeverThroughALink) {
  const std::string allowed = tree.Dir("allowed");
  tree.Dir("allowed/v6");
  tree.Dir("allowed/real");
  tree.Link("allowed/linked", allowed + "/real");  // a root's path may hold a link inside the limit
  ASSERT_EQ(chmod(outside.c_str(), 0700), 0);
  std::string resolvedAllowed;
  ASSERT_TRUE(DRX_ResolvePath(allowed, &resolvedAllowed));
  const DRX_LinkLimit limit({resolvedAllowed});
  const mode_t mask = umask(022);
  umask(mask);
  const u32 madeMode = 0751 & ~mask;
  const auto swapParent = [&] {
    fs::rename(allowed + "/v6", tree.Path("moved"));
    fs::create_directory_symlink(outside, allowed + "/v6");
  };
  struct Case {
    const char* name;
    const char* root;  // below the tree
    const DRX_LinkLimit* limit;
    DRX_FaultPoint swapAt;  // kCount: no swap
    u32 expected;
    const char* made;  // where the new root is found, below the tree
  };
  const Case cases[] = {
      {"made with its missing parent", "allowed/v6/dst/deeper", &limit, DRX_FaultPoint::kCount, 0, "allowed/v6/dst/deeper"},
      {"through a link inside the limit", "allowed/linked/dst", &limit, DRX_FaultPoint::kCount, 0, "allowed/real/dst"},
      {"parent swapped before the check", "allowed/v6/dst", &limit, DRX_FaultPoint::kBelowRoot, DRX_ERR_LINK_OUTSIDE,
       nullptr},
      {"parent swapped after the check", "allowed/v6/dst", &limit, DRX_FaultPoint::kMissingRoot, DRX_ERR_PATH_LINK,
       nullptr},
      {"parent swapped after the check, no limit", "allowed/v6/dst", nullptr, DRX_FaultPoint::kMissingRoot,
       DRX_ERR_PATH_LINK, nullptr},
      // Without a limit the root's path as it stands when checked is the setting.
      {"no limit, swapped before the check", "allowed/v6/dst", nullptr, DRX_FaultPoint::kBelowRoot, 0, "outside/dst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rootPath = tree.Path(c.root);
    DRX_RootedTree missing;
    ASSERT_TRUE(missing.Open(rootPath.c_str(), 0, nullptr, c.limit));
    if (c.swapAt != DRX_FaultPoint::kCount) DRX_ArmFaultOn(c.swapAt, rootPath, 0, 0, 1, swapParent);
    u32 error = 0;
    EXPECT_EQ(missing.CreateDirectory(rootPath.c_str(), 0751, &error), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(error, c.expected);
    if (c.swapAt != DRX_FaultPoint::kCount) {
      EXPECT_EQ(DRX_GetFaultHits(c.swapAt), 1u) << "the seam was never reached";
    }
    DRX_DisarmFaults();
    if (c.made != nullptr) {
      const std::string made = tree.Path(c.made);
      EXPECT_TRUE(fs::is_directory(made) && !fs::is_symlink(made));
      for (std::string dir = made; dir.size() > tree.Path("allowed/v6").size() && dir != tree.Path("allowed/real") &&
                                   dir != outside;
           dir = fs::path(dir).parent_path().string()) {
        struct stat st {};
        ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 07777, madeMode) << dir;
      }
      // What the tree made is its root: a file below it lands there.
      const int fd = missing.OpenEntry((rootPath + "/f").c_str(), O_WRONLY | O_CREAT, &error);
      EXPECT_GE(fd, 0) << error;
      if (fd >= 0) close(fd);
      EXPECT_TRUE(fs::exists(made + "/f"));
    } else {
      EXPECT_TRUE(fs::is_empty(outside)) << "made through the swapped link";
    }
    fs::remove_all(allowed + "/v6/dst");
    fs::remove_all(allowed + "/real/dst");
    fs::remove_all(outside + "/dst");
    if (fs::is_symlink(allowed + "/v6")) {
      fs::remove(allowed + "/v6");
      fs::rename(tree.Path("moved"), allowed + "/v6");
    }
  }

  // Its volume is measured the same way before it is made: at the deepest directory of the
  // checked path, and not at all through a link leading outside the limit.
  DRX_RootedTree unmade;
  ASSERT_TRUE(unmade.Open((allowed + "/v6/dst/deeper").c_str(), 0, nullptr, &limit));
  u64 total = 0, free = 0;
  u32 error = 0;
  EXPECT_EQ(unmade.GetVolumeSpace(&total, &free, &error), 1) << error;
  EXPECT_GT(total, 0u);
  swapParent();
  EXPECT_EQ(unmade.GetVolumeSpace(&total, &free, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_LINK_OUTSIDE));
  EXPECT_TRUE(fs::is_empty(outside));
}

// Directories a copy makes for its destination are made owner-only and given, before the
// temporary is made in them, the permission bits of their counterparts above the source:
// less the umask, or exactly with the permission flag. So the 0644 file of a 0700 source
// directory is never reachable by others through a wider copy of that directory.
TEST(CopiedDirectories, MissingDirectoriesTakeTheirCounterpartsBitsBeforeAnythingGoesIn) {
  TempTree tree;
  const DRX_FileMask mask(022);
  const std::string source = tree.File("src/outer/inner/f.txt", "data");
  ASSERT_EQ(chmod(tree.Path("src/outer").c_str(), 0775), 0);
  ASSERT_EQ(chmod(tree.Path("src/outer/inner").c_str(), 0700), 0);
  ASSERT_EQ(chmod(source.c_str(), 0644), 0);
  struct Case {
    u32 metaFlags;
    mode_t outer;
  };
  for (const Case& c : {Case{DRX_META_TIME, 0755}, Case{DRX_META_TIME | DRX_META_PERM, 0775}}) {
    SCOPED_TRACE(c.metaFlags);
    fs::remove_all(tree.Path("dst"));
    DRX_RootedTree dst;
    DRX_RootedTree src;
    ASSERT_TRUE(dst.Open(tree.Dir("dst").c_str(), 0) && src.Open(tree.Path("src").c_str(), 0));
    const std::string dest = tree.Path("dst/outer/inner/f.txt");
    std::vector<std::string> atCreate;  // the directories' modes when the temporary is made
    DRX_ArmFault(DRX_FaultPoint::kCreate, 0, 2, 1, [&] {
      for (const char* dir : {"dst/outer", "dst/outer/inner"}) {
        struct stat st {};
        atCreate.push_back(lstat(tree.Path(dir).c_str(), &st) == 0 ? std::to_string(st.st_mode & 07777) : "none");
      }
    });
    u8 buffer[4096];
    DRX_CopyFileSpec spec;
    spec.source = source.c_str();
    spec.sourceTree = &src;
    spec.dest = dest.c_str();
    spec.tree = &dst;
    spec.metaFlags = c.metaFlags;
    spec.buffer = buffer;
    spec.bufferSize = sizeof(buffer);
    DRX_CopyFileResult result;
    EXPECT_EQ(DRX_CopyFileReplace(spec, &result), 1) << result.error;
    DRX_DisarmFaults();
    EXPECT_EQ(result.metaFailedSteps, 0u);
    EXPECT_EQ(atCreate, (std::vector<std::string>{std::to_string(c.outer), std::to_string(0700)}));
    EXPECT_EQ(ReadAll(dest), "data");
  }
}

TEST(FileLocks, DrxFileAndDrxFileLockAndTheCopiesSeeOneAnother) {
  TempTree tree;
  const std::string path = tree.File("f", "data");
  DRX_FileLock lock;
  ASSERT_TRUE(lock.Lock(path.c_str(), nullptr));
  // Another descriptor of this very process is kept out.
  DRX_File reader;
  u32 error = 0;
  EXPECT_FALSE(reader.Open(path.c_str(), DRX_FILE_MODE_READ, &error));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_FILE_IN_USE));
  lock.Unlock();
  // A DRX_File that keeps others out makes the lock and a copy from it "in use".
  DRX_File exclusive;
  ASSERT_TRUE(exclusive.Open(path.c_str(), DRX_FILE_MODE_EXCLUSIVE, &error));
  EXPECT_FALSE(lock.Lock(path.c_str(), &error));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_FILE_IN_USE));
  u8 buffer[4096];
  const std::string dest = tree.Path("copy");
  DRX_CopyFileSpec spec;
  spec.source = path.c_str();
  spec.dest = dest.c_str();
  spec.buffer = buffer;
  spec.bufferSize = sizeof(buffer);
  DRX_CopyFileResult result;
  EXPECT_EQ(DRX_CopyFileReplace(spec, &result), 0);
  EXPECT_EQ(result.error, static_cast<u32>(DRX_ERR_FILE_IN_USE));
  EXPECT_FALSE(fs::exists(dest));
  exclusive.Close();
  EXPECT_EQ(DRX_CopyFileReplace(spec, &result), 1);
  EXPECT_EQ(ReadAll(dest), "data");
}

// A log or report file the server writes into a directory a user chose: only its own
// regular file (one name) is written, a new one is 0640 whatever the umask; a link or a file
// that is not its own is refused and left exactly as it was.
TEST(OwnFiles, OnlyTheServersOwnFileIsWrittenAndANewOneIs0640) {
  TempTree tree;
  const std::string dir = tree.Dir("logs");
  tree.File("elsewhere/victim", "keep\n");
  const std::string victim = tree.Path("elsewhere/victim");
  const bool root = geteuid() == 0;
  constexpr u32 kAnyError = 0xFFFFFFFF;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;  // puts something at the name
    u32 error;                                      // DRX_ERR_NONE: written; kAnyError: refused
    int renameAllowed;                              // DRX_CheckOwnFile: a rename may replace it
    bool needsRoot;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, DRX_ERR_NONE, 1, false},
      {"own file", [](const std::string& at) { std::ofstream(at) << "old\n"; }, DRX_ERR_NONE, 1, false},
      {"link to a file", [&](const std::string& at) { fs::create_symlink(victim, at); }, DRX_ERR_LINK_AT_NAME, 0, false},
      {"dangling link", [&](const std::string& at) { fs::create_symlink(victim + ".new", at); },
       DRX_ERR_LINK_AT_NAME, 0, false},
      {"second name of another file", [&](const std::string& at) { fs::create_hard_link(victim, at); },
       DRX_ERR_FOREIGN_FILE, 1, false},
      {"another user's file",
       [](const std::string& at) {
         std::ofstream(at) << "theirs\n";
         ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
       },
       DRX_ERR_FOREIGN_FILE, 0, true},
      // Refused without waiting for a reader.
      {"fifo", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, kAnyError, 0, false},
  };
  const mode_t umaskBefore = umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    const std::string at = dir + "/corvantile_tasks_.txt";
    fs::remove(at);
    c.plant(at);
    const std::string before = fs::is_symlink(at) || fs::is_fifo(at) ? "" : ReadAll(at);

    u32 checked = 99;
    EXPECT_EQ(DRX_CheckOwnFile(at.c_str(), &checked), c.renameAllowed) << checked;
    DRX_File file;
    u32 error = 99;
    const int opened = DRX_OpenOwnFile(at.c_str(), DRX_FILE_WRITE | DRX_FILE_OPEN_ALWAYS | DRX_FILE_APPEND, &file, &error);
    if (c.error != kAnyError) {
      EXPECT_EQ(error, c.error);
    }
    if (c.error == DRX_ERR_NONE) {
      ASSERT_EQ(opened, 1);
      ASSERT_TRUE(file.WriteString("line"));
      file.Close();
      EXPECT_EQ(ReadAll(at), before + "line\n");
      if (before.empty()) {
        EXPECT_EQ(fs::status(at).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
      }
    } else {
      EXPECT_EQ(opened, 0);
      if (!fs::is_symlink(at) && !fs::is_fifo(at)) {
        EXPECT_EQ(ReadAll(at), before);
      }
    }
    EXPECT_EQ(ReadAll(victim), "keep\n");
    EXPECT_FALSE(fs::exists(victim + ".new"));
  }
  umask(umaskBefore);
}

// The directory is the setting (a link to it is followed); one the server makes for itself
// is made with its missing parents and never entered through a link.
TEST(OwnFiles, LogDirectoriesAreMadeWhereSetAndOwnSubdirectoriesNeverThroughALink) {
  TempTree tree;
  const std::string target = tree.Dir("real");
  fs::create_directory_symlink(target, tree.Path("configured"));
  DRX_DirRef dir;
  u32 error = 0;
  ASSERT_EQ(DRX_OpenLogDirectory(tree.Path("configured").c_str(), 0, 0700, &dir, &error), 1) << error;
  DRX_File file;
  ASSERT_EQ(dir.OpenOwnFile("a.txt", DRX_FILE_WRITE | DRX_FILE_OPEN_ALWAYS, &file, &error), 1) << error;
  file.Close();
  EXPECT_TRUE(fs::exists(target + "/a.txt"));

  EXPECT_EQ(DRX_OpenLogDirectory(tree.Path("missing/deeper").c_str(), 0, 0700, &dir, &error), 0);
  ASSERT_EQ(DRX_OpenLogDirectory(tree.Path("missing/deeper").c_str(), 1, 0700, &dir, &error), 1) << error;
  EXPECT_TRUE(fs::is_directory(tree.Path("missing/deeper")));

  fs::create_directory_symlink(tree.Dir("elsewhere"), target + "/Command");
  DRX_DirRef sub;
  EXPECT_EQ(DRX_DirRef().OpenChild("x", 1, 0700, &sub, &error), 0);
  DRX_DirRef real;
  ASSERT_EQ(DRX_OpenLogDirectory(target.c_str(), 0, 0, &real, &error), 1);
  EXPECT_EQ(real.OpenChild("Command", 1, 0700, &sub, &error), 0);
  EXPECT_TRUE(fs::is_empty(tree.Path("elsewhere")));
}

TEST(IntentFile, LeftoverEntriesOfAKilledRunAreRecoveredOnce) {
  TempTree tree;
  const std::string state = tree.Dir("state");
  {
    DRX_IntentFile live;
    ASSERT_TRUE(live.Open(state.c_str()));
    ASSERT_TRUE(live.Add("/r", "/r/done"));
    ASSERT_TRUE(live.Add("/r", "/r/mixed"));
    live.Remove("/r/done");
    // A run still going holds its file: a recovery leaves it.
    std::vector<std::string> seen;
    EXPECT_EQ(DRX_RecoverIntentFiles(state.c_str(), [&](const std::string&, const std::string& p) { seen.push_back(p); }),
              0u);
    // What a killed run leaves: the file, not removed; simulated by copying it aside.
    for (const auto& entry : fs::directory_iterator(state)) {
      fs::copy_file(entry.path(), state + "/intent_1_left.bin");
    }
  }
  std::vector<std::pair<std::string, std::string>> seen;
  EXPECT_EQ(DRX_RecoverIntentFiles(state.c_str(),
                                   [&](const std::string& r, const std::string& p) { seen.emplace_back(r, p); }),
            1u);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"/r", "/r/mixed"}}));
  EXPECT_TRUE(fs::is_empty(state));
  EXPECT_EQ(DRX_RecoverIntentFiles(state.c_str(), [](const std::string&, const std::string&) {}), 0u);
}

// Another kind keeps files of its own, each entry with its number (0 too): neither recovery
// takes the other's.
TEST(IntentFile, KindsKeepTheirOwnFilesAndNumbers) {
  TempTree tree;
  const std::string state = tree.Dir("state");
  {
    DRX_IntentFile modes("dirmodes");
    DRX_IntentFile writes;
    ASSERT_TRUE(modes.Open(state.c_str()));
    ASSERT_TRUE(writes.Open(state.c_str()));
    ASSERT_TRUE(modes.Add("/r", "/r/ro", 0555, nullptr));
    ASSERT_TRUE(modes.Add("/r", "/r/locked", 0, nullptr));
    ASSERT_TRUE(writes.Add("/r", "/r/mixed"));
    for (const auto& entry : fs::directory_iterator(state)) {
      const std::string name = entry.path().filename().string();
      fs::copy_file(entry.path(), state + "/" + name.substr(0, name.find('_')) + "_1_left.bin");
    }
  }
  std::vector<std::string> seen;
  EXPECT_EQ(DRX_RecoverIntentFiles(state.c_str(), "dirmodes",
                                   [&](const std::string& r, const std::string& p, u32 value) {
                                     seen.push_back(r + " " + p + " " + std::to_string(value));
                                   }),
            2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"/r /r/locked 0", "/r /r/ro 365"}));
  seen.clear();
  EXPECT_EQ(DRX_RecoverIntentFiles(state.c_str(), [&](const std::string&, const std::string& p) { seen.push_back(p); }),
            1u);
  EXPECT_EQ(seen, std::vector<std::string>{"/r/mixed"});
  EXPECT_TRUE(fs::is_empty(state));
}

}  // namespace
