// Whole mirror runs through the sync manager, once for every kind of copy (AUTO with small
// files, AUTO with files from LFCopyThreshold on, NATIVE, DIRECT, FAULT-TOLERANT): the
// destination tree must equal the source in bytes, modification times (with nanoseconds),
// permission bits, access ACLs and directories' default ACLs, after a first copy and after
// a resync that replaces files; and a mirror into a file system without ACLs, which only a
// copy that asks for them may notice.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <acl/libacl.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libbase/drx_dirsignature.h"
#include "libbase/drx_metadata.h"
#include "libbase/testing/acl_test_util.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/engine/syncmanager.h"
#include "libkrl/krl_processlog.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;
using drx_test::AclText;
using drx_test::RunOnRamfs;
using drx_test::SetAcl;

constexpr u32 kMirror = 0;  // SYNC-DEST
constexpr u32 kThreshold = 1048576;
constexpr const char* kUserAcl = "u::rw-,u:12345:r--,g::r--,m::r--,o::---";
constexpr const char* kDirAcl = "u::rwx,u:12345:r-x,g::r-x,g:23456:rwx,m::rwx,o::---";
constexpr const char* kChangedAcl = "u::rw-,u:4242:rw-,g::---,m::rw-,o::r--";

struct CopyCase {
  const char* name;
  u32 copyMode;
  bool large;  // files at and above LFCopyThreshold (the unbuffered path of AUTO)
};

const CopyCase kCases[] = {
    {"AutoSmall", 0, false}, {"AutoLarge", 0, true}, {"Native", 1, false},
    {"Direct", 2, false},    {"FaultTolerant", 3, false},
};

struct stat Lstat(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Sets the modification time with nanoseconds that are not a multiple of 100.
void SetModified(const std::string& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string Bytes(size_t size, u32 seed) {
  std::string data(size, '\0');
  u32 x = seed * 2654435761u + 1;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return data;
}

// 1 when an operation of the run's process log has the text in its description.
bool LogHolds(DRX_ProcessLog* log, const char* text) {
  bool found = false;
  if (!log->Lock()) return false;
  for (auto* item = log->GetOperationList()->GetHead(); item != nullptr && !found; item = item->GetNext()) {
    found = item->GetData() != nullptr && std::strstr(item->GetData()->GetDescription(), text) != nullptr;
  }
  log->Unlock();
  return found;
}

class CopyTreeTest : public DRX_EnginePairFixture<::testing::TestWithParam<CopyCase>> {
 protected:
  DRX_SyncCommand* AddMirror(u32 copyFlags, const std::string& dst = "", const char* suffix = "") {
    return AddCommand(std::string(GetParam().name) + suffix, kMirror, src_, dst.empty() ? dst_ : dst,
                      [&](DRX_SyncCommand* command) {
                        EXPECT_TRUE(command->SetCopyMode(GetParam().copyMode));
                        command->SetLFCopyThreshold(kThreshold);
                        command->SetCopyMetaData(copyFlags);
                      });
  }

  void RunMirror(DRX_SyncCommand* command) {
    ASSERT_TRUE(RunToEnd(command));
    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
    EXPECT_EQ(run_->GetErrorFiles(), 0u);
    EXPECT_EQ(run_->GetSyncErrors(), 0u);
  }

  // Files of the case: a few small ones, and for the large case one of exactly the threshold
  // and one above it that ends in a partial block.
  void MakeSource() {
    const bool large = GetParam().large;
    tree_.File("src/a.txt", Bytes(large ? kThreshold : 1000, 1));
    tree_.File("src/empty", "");
    tree_.File("src/sub/run.sh", Bytes(large ? 3 * kThreshold + 1234 : 70000, 2));
    tree_.File("src/sub/deeper/secret.txt", Bytes(333, 3));
    tree_.File("src/sub/deeper/readonly.txt", Bytes(large ? kThreshold + 4096 : 4097, 4));
    tree_.Dir("src/emptydir");
    struct Mode {
      const char* path;
      mode_t mode;
    };
    for (const Mode& m : {Mode{"a.txt", 0640}, Mode{"empty", 0604}, Mode{"sub/run.sh", 0755},
                          Mode{"sub/deeper/secret.txt", 0600}, Mode{"sub/deeper/readonly.txt", 0444},
                          Mode{"sub", 0750}, Mode{"sub/deeper", 0711}, Mode{"emptydir", 0700}}) {
      ASSERT_EQ(chmod(tree_.Path("src/" + std::string(m.path)).c_str(), m.mode), 0) << m.path;
    }
    long nanoseconds = 123456789;
    for (const char* file : {"a.txt", "empty", "sub/run.sh", "sub/deeper/secret.txt", "sub/deeper/readonly.txt"}) {
      SetModified(tree_.Path("src/" + std::string(file)), 1500000000, nanoseconds);
      nanoseconds += 1001;
    }
  }

  // Compares the trees: entries, bytes, modification times, permission bits and directory
  // times through the tree comparison, then every entry's times to the nanosecond and, with
  // `acls`, its access ACL and (directories) its default ACL.
  void ExpectSameTrees(bool acls) {
    DRX_DirSignature signature(1, 1);
    std::string difference;
    u32 error = 0;
    EXPECT_EQ(signature.CompareDirectories(src_.c_str(), dst_.c_str(), &difference, &error), 1)
        << difference << " (error " << error << ")";
    std::error_code ec;
    int entries = 0;
    for (auto it = fs::recursive_directory_iterator(src_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string relative = fs::relative(it->path(), src_).string();
      const std::string from = it->path().string();
      const std::string to = dst_ + "/" + relative;
      const struct stat s = Lstat(from);
      const struct stat d = Lstat(to);
      ++entries;
      EXPECT_EQ(d.st_mode, s.st_mode) << relative;
      EXPECT_EQ(d.st_mtim.tv_sec, s.st_mtim.tv_sec) << relative;
      EXPECT_EQ(d.st_mtim.tv_nsec, s.st_mtim.tv_nsec) << relative;
      if (!acls) continue;
      EXPECT_EQ(AclText(to, ACL_TYPE_ACCESS), AclText(from, ACL_TYPE_ACCESS)) << relative;
      if (S_ISDIR(s.st_mode)) {
        EXPECT_EQ(AclText(to, ACL_TYPE_DEFAULT), AclText(from, ACL_TYPE_DEFAULT)) << relative;
      }
    }
    EXPECT_GE(entries, 8);
  }

  // Replaces files of the source with new content, permission bits and times.
  void ChangeSource() {
    tree_.File("src/a.txt", Bytes(GetParam().large ? kThreshold + 1 : 999, 5));
    tree_.File("src/sub/deeper/secret.txt", Bytes(334, 6));
    tree_.File("src/sub/added.txt", Bytes(12, 7));
    ASSERT_EQ(chmod(tree_.Path("src/a.txt").c_str(), 0604), 0);
    ASSERT_EQ(chmod(tree_.Path("src/sub/deeper/secret.txt").c_str(), 0640), 0);
    ASSERT_EQ(chmod(tree_.Path("src/sub/added.txt").c_str(), 0444), 0);
    // Later than the first copy, so the resync replaces them.
    SetModified(tree_.Path("src/a.txt"), 1600000000, 987654321);
    SetModified(tree_.Path("src/sub/deeper/secret.txt"), 1600000000, 1);
    SetModified(tree_.Path("src/sub/added.txt"), 1600000000, 999999999);
  }

};

constexpr u32 kAttr = DRX_META_ATTR;
constexpr u32 kDacl = DRX_META_DACL;
constexpr u32 kDirTimes = DRX_META_DTIME;

TEST_P(CopyTreeTest, MirrorCopiesBytesTimesAndPermissions) {
  MakeSource();
  DRX_SyncCommand* command = AddMirror(kAttr | kDirTimes);
  RunMirror(command);
  EXPECT_EQ(run_->GetSyncFiles(), 5u);
  ExpectSameTrees(false);

  ChangeSource();
  RunMirror(command);
  EXPECT_EQ(run_->GetSyncFiles(), 3u);  // two replaced, one added
  ExpectSameTrees(false);
  // Nothing of a fault-tolerant copy's temporary files stays behind.
  for (auto it = fs::recursive_directory_iterator(dst_); it != fs::recursive_directory_iterator(); ++it) {
    EXPECT_NE(it->path().extension(), ".corvantile") << it->path();
  }
}

TEST_P(CopyTreeTest, MirrorCopiesAccessAndDefaultAcls) {
  MakeSource();
  const std::string probe = tree_.File("probe", "x");
  if (!SetAcl(probe, ACL_TYPE_ACCESS, kUserAcl)) GTEST_SKIP() << "the temporary directory's file system has no ACLs";
  ASSERT_TRUE(SetAcl(tree_.Path("src/a.txt"), ACL_TYPE_ACCESS, kUserAcl));
  ASSERT_TRUE(SetAcl(tree_.Path("src/sub/run.sh"), ACL_TYPE_ACCESS, kUserAcl));
  ASSERT_TRUE(SetAcl(tree_.Path("src/sub/deeper"), ACL_TYPE_ACCESS, kDirAcl));
  ASSERT_TRUE(SetAcl(tree_.Path("src/sub/deeper"), ACL_TYPE_DEFAULT, kDirAcl));
  ASSERT_TRUE(SetAcl(tree_.Path("src/emptydir"), ACL_TYPE_DEFAULT, kUserAcl));
  // The destination's root hands its own default list to everything created in it: the
  // copies must end with the source's lists all the same.
  ASSERT_TRUE(SetAcl(dst_, ACL_TYPE_DEFAULT, kChangedAcl));

  DRX_SyncCommand* command = AddMirror(kAttr | kDacl | kDirTimes);
  RunMirror(command);
  ExpectSameTrees(true);
  EXPECT_NE(AclText(dst_ + "/sub/run.sh", ACL_TYPE_ACCESS).find("user:12345:r--"), std::string::npos);

  // A resync replaces changed files: the replacement carries the new list, also where the
  // copy writes into the existing file instead of a new one.
  ChangeSource();
  ASSERT_TRUE(SetAcl(tree_.Path("src/a.txt"), ACL_TYPE_ACCESS, kChangedAcl));
  ASSERT_TRUE(SetAcl(tree_.Path("src/sub/added.txt"), ACL_TYPE_ACCESS, kUserAcl));
  RunMirror(command);
  ExpectSameTrees(true);
}

TEST_P(CopyTreeTest, MirrorIntoAFileSystemWithoutAcls) {
  MakeSource();
  const std::string ram = tree_.Dir("ram");
  const std::string plainDest = ram + "/plain";
  const std::string aclDest = ram + "/acl";
  if (!SetAcl(tree_.Path("src/sub/run.sh"), ACL_TYPE_ACCESS, kUserAcl)) {
    GTEST_SKIP() << "the temporary directory's file system has no ACLs";
  }
  DRX_SyncCommand* plain = AddMirror(kAttr | kDirTimes, plainDest, "-plain");
  DRX_SyncCommand* withAcls = AddMirror(kAttr | kDacl | kDirTimes, aclDest, "-acl");

  const std::string outcome = RunOnRamfs(ram, [&]() -> std::string {
    std::string failures;
    auto expect = [&failures](bool ok, const std::string& what) {
      if (!ok) failures += what + "\n";
    };
    const std::string probe = ram + "/probe";
    std::ofstream(probe) << "x";
    if (SetAcl(probe, ACL_TYPE_ACCESS, kUserAcl)) return "skip: ramfs keeps ACLs here";
    DRX_DirSignature signature(1, 1);
    std::string difference;
    // Not asked for, ACLs are never missed.
    mkdir(plainDest.c_str(), 0755);
    expect(RunToEnd(plain), "plain: run");
    expect(run_->GetProcessStatus() == DRX_PROCESS_COMPLETED, "plain: status " + run_->GetStatusText());
    expect(run_->GetSyncFiles() == 5 && run_->GetErrorFiles() == 0 && run_->GetSyncErrors() == 0,
           "plain: counters");
    expect(signature.CompareDirectories(src_.c_str(), plainDest.c_str(), &difference) == 1, "plain: " + difference);
    // Asked for, the one extended list that cannot be kept is reported for its file, whose
    // copy stands; plain lists go over as permission bits.
    mkdir(aclDest.c_str(), 0755);
    expect(RunToEnd(withAcls), "acl: run");
    expect(run_->GetSyncFiles() == 5 && run_->GetErrorFiles() == 0, "acl: counters");
    expect(run_->GetSyncErrors() == 1, "acl: reports " + std::to_string(run_->GetSyncErrors()));
    expect(LogHolds(run_->GetProcessLog(), "Cannot Copy Security Attributes"), "acl: message");
    difference.clear();
    expect(signature.CompareDirectories(src_.c_str(), aclDest.c_str(), &difference) == 1, "acl: " + difference);
    return failures;
  });
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "");
}

INSTANTIATE_TEST_SUITE_P(CopyModes, CopyTreeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

}  // namespace
