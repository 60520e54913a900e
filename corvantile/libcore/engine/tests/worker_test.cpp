// Tests of the copy worker on real temporary trees: content, times and permission bits,
// both directions, symlinks recreated (never written through), OFD locks of other openers,
// retries that never remove an untouched destination, bit-level resyncs, error limits
// ending the run, the partial mark while a file is written, stop and pause, and the stop
// marker. The manager is replaced by a small host that records what the worker hands back.

#include "libcore/engine/worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"
#include "libbase/drx_zip.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/engine/scanner.h"
#include "libcore/engine/syncmanager.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_pathhash.h"
#include "libkrl/krl_processlog.h"
#include "libkrl/krl_secret.h"
#include "libcore/engine/tests/test_hosts.h"
#include "libcore/engine/tests/versions_test_util.h"

namespace {

using drx_test::ReadAll;
using drx_test::TemporaryIn;
using drx_test::TempTree;

using FakeWorkHost = drx_test::WorkTestHost;

struct FileStat {
  bool exists = false;
  struct stat st {};
};

FileStat Lstat(const std::string& path) {
  FileStat result;
  result.exists = lstat(path.c_str(), &result.st) == 0;
  return result;
}

std::string LinkText(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer));
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// An OFD lock of another opener on the whole file; the descriptor holds it until closed.
class OtherOpenerLock {
 public:
  OtherOpenerLock(const std::string& path, short type) {
    fd_ = open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~OtherOpenerLock() {
    if (fd_ >= 0) close(fd_);
  }
  OtherOpenerLock(const OtherOpenerLock&) = delete;
  OtherOpenerLock& operator=(const OtherOpenerLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree.Root().empty());
    ASSERT_EQ(pool.Init(), 1);
    src = tree.Dir("src");
    dst = tree.Dir("dst");
    srcId = host.paths.GetPathId(src.c_str());
    dstId = host.paths.GetPathId(dst.c_str());
    ASSERT_TRUE(pair.SetSource(src.c_str()));
    ASSERT_TRUE(pair.SetDest(dst.c_str()));
    ASSERT_EQ(command.SetBufferSize(4096), 1);
  }

  u32 DirId(const std::string& path) {
    std::lock_guard<std::mutex> lock(host.mutex);
    return host.paths.GetPathId(path.c_str());
  }

  tagDRX_SYNC_ACTION* Action(i32 type, const std::string& name, u64 size = 0) {
    tagDRX_SYNC_ACTION* action = pool.AllocAction();
    action->type = type;
    action->selected = 1;
    action->srcDirId = srcId;
    action->dstDirId = dstId;
    action->pair = &pair;
    action->name = pool.AllocName(name.c_str(), static_cast<u32>(name.size()));
    action->srcSize = size;
    action->dstSize = size;
    // What the scan would have seen: the target that exists, and whether the file read is a link.
    const bool toDest = type != DRX_SYNC_ACTION_COPY_TO_SRC;
    tagDRX_FILE_INFO info;
    if (DRX_GetFileInfo(((toDest ? dst : src) + "/" + name).c_str(), DRX_FILEINFO_BASIC, &info, nullptr)) {
      action->dstExists = 1;
      (toDest ? action->dstSize : action->srcSize) = info.size;
      (toDest ? action->dstTime : action->srcTime) = info.modificationTime;
    }
    if (DRX_GetFileInfo(((toDest ? src : dst) + "/" + name).c_str(), DRX_FILEINFO_BASIC, &info, nullptr)) {
      action->linkFlag = info.isLink != 0 ? 1 : 0;
    }
    return action;
  }

  std::unique_ptr<DRX_SyncWorker> MakeWorker() {
    auto worker = std::make_unique<DRX_SyncWorker>(&host, &command, &queue, &pause, &abort, &log);
    EXPECT_EQ(worker->IsValid(), 1);
    return worker;
  }

  // Runs one worker over the actions and a stop marker; returns once its loop has ended.
  void Run(const std::vector<tagDRX_SYNC_ACTION*>& actions) {
    auto worker = MakeWorker();
    ASSERT_EQ(worker->Start(), 1);
    for (tagDRX_SYNC_ACTION* action : actions) ASSERT_EQ(queue.Push(action), 1);
    ASSERT_EQ(queue.Push(pool.AllocStopMarker()), 1);
    ASSERT_EQ(worker->Wait(20000), DRX_WAIT_SIGNALED);
    EXPECT_EQ(worker->GetStatus(), DRX_WORKER_ENDED);
    worker->Stop();
  }

  // "name: description" of every process-log error.
  std::vector<std::string> Errors() {
    std::vector<std::string> out;
    for (auto* item = log.GetOperationList()->GetHead(); item != nullptr; item = item->GetNext()) {
      out.push_back(std::string(item->GetData()->GetName()) + ": " + item->GetData()->GetDescription());
    }
    return out;
  }

  TempTree tree;
  FakeWorkHost host;
  DRX_SyncCommand command{nullptr};
  DRX_SyncActionQueue queue{DRX_SYNC_PROCESS_QUEUE};
  DRX_Event pause{1, 1};
  DRX_Event abort{1, 0};
  DRX_ProcessLog log{nullptr, nullptr};
  DRX_SyncActionPool pool;
  std::string src;
  std::string dst;
  DRX_SyncPair pair;  // the actions' pair: roots src and dst
  u32 srcId = DRX_INVALID_ID;
  u32 dstId = DRX_INVALID_ID;
};

// The time of a destination from before the run.
const u64 kPreviousCopyTime = DRX_AbsTimeFromTimespec({1234567890, 0});

std::string Bytes(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return data;
}

// ---- content, times, permission bits ----

struct CopyCase {
  const char* label;
  i32 type;           // 1: source to destination, 2: destination to source
  size_t size;
  const char* existing;  // content already at the target, or null
  u32 copyMode;
  u32 lfThreshold;
};

TEST_F(WorkerTest, CopiesContentTimesAndPermissionBits) {
  const CopyCase cases[] = {
      {"empty", 1, 0, nullptr, DRX_COPY_MODE_DIRECT, 0},
      {"one block", 1, 100, nullptr, DRX_COPY_MODE_DIRECT, 0},
      {"several blocks and a tail", 1, 3 * 4096 + 17, nullptr, DRX_COPY_MODE_DIRECT, 0},
      {"longer target cut to size", 1, 10, "a much longer old content", DRX_COPY_MODE_DIRECT, 0},
      {"auto, large file", 1, 5000, nullptr, DRX_COPY_MODE_AUTO, 1024},
      {"towards the source", 2, 4096, "old", DRX_COPY_MODE_DIRECT, 0},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.label);
    host.released.clear();
    host.syncSpace = 0;
    ASSERT_EQ(command.SetCopyMode(c.copyMode), 1);
    command.SetLFCopyThreshold(c.lfThreshold);
    const std::string name = std::string("f ") + c.label;
    const std::string& from = c.type == 1 ? src : dst;
    const std::string& to = c.type == 1 ? dst : src;
    const std::string data = Bytes(c.size);
    const std::string sourcePath = tree.File((from == src ? "src/" : "dst/") + name, data);
    const std::string targetPath = to + "/" + name;
    if (c.existing != nullptr) tree.File((to == src ? "src/" : "dst/") + name, c.existing);
    ASSERT_EQ(chmod(sourcePath.c_str(), 0660), 0);
    const struct timespec times[2] = {{1000000000, 123456789}, {1500000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, sourcePath.c_str(), times, 0), 0);

    Run({Action(c.type, name, c.size)});

    EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{name, 1}}));
    const FileStat target = Lstat(targetPath);  // before reading it moves the access time
    EXPECT_EQ(ReadAll(targetPath), data);
    ASSERT_TRUE(target.exists);
    EXPECT_TRUE(S_ISREG(target.st.st_mode));
    EXPECT_EQ(target.st.st_mode & 07777, 0660u);
    EXPECT_EQ(target.st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(target.st.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(target.st.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(host.syncSpace.load(), c.size);
    EXPECT_EQ(ReadAll(sourcePath), data);
    EXPECT_TRUE(Errors().empty());
  }
  EXPECT_EQ(host.syncFiles, 6u);
}

TEST_F(WorkerTest, CreatesAMissingDestinationDirectory) {
  tree.File("src/deep/file", "content");
  const u32 srcDeep = DirId(src + "/deep");
  const u32 dstDeep = DirId(dst + "/deep/er");
  tagDRX_SYNC_ACTION* action = Action(DRX_SYNC_ACTION_COPY_TO_DST, "file", 7);
  action->srcDirId = srcDeep;
  action->dstDirId = dstDeep;
  Run({action});
  EXPECT_EQ(ReadAll(dst + "/deep/er/file"), "content");
  EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{"file", 1}}));
}

TEST_F(WorkerTest, ReplacesAReadOnlyDestinationOfOurs) {
  tree.File("src/ro", "new");
  const std::string target = tree.File("dst/ro", "old and read-only");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(chmod((src + "/ro").c_str(), 0640), 0);
  // The worker's thread inherits the dropped capabilities: permissions apply as to anyone.
  drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
  ASSERT_TRUE(drop.Effective());
  Run({Action(1, "ro", 3)});
  EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{"ro", 1}}));
  EXPECT_EQ(Lstat(target).st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadAll(target), "new");
}

// User attributes come with every copy, also from a read-only source without the override
// capabilities, and a replaced file's own ones go.
TEST_F(WorkerTest, UserAttributesComeWithTheCopyAndAReplacedFilesOwnGo) {
  const std::string probe = tree.File("probe");
  if (setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user xattrs here";
  struct Case {
    const char* name;
    mode_t mode;
    const char* sourceValue;  // user.k of the source, or none
    bool replaced;            // a destination with user.old exists
  };
  const Case cases[] = {
      {"read-only new", 0444, "v1", false},
      {"replaced", 0640, "v2", true},
      {"replaced by one without", 0640, nullptr, true},
      {"new without", 0600, nullptr, false},
  };
  std::vector<tagDRX_SYNC_ACTION*> actions;
  for (const Case& c : cases) {
    const std::string from = tree.File(std::string("src/") + c.name, c.name);
    if (c.sourceValue != nullptr) {
      ASSERT_EQ(setxattr(from.c_str(), "user.k", c.sourceValue, 2, 0), 0);
    }
    ASSERT_EQ(chmod(from.c_str(), c.mode), 0);
    if (c.replaced) {
      const std::string old = tree.File(std::string("dst/") + c.name, "old");
      ASSERT_EQ(setxattr(old.c_str(), "user.old", "x", 1, 0), 0);
    }
    actions.push_back(Action(1, c.name, std::string(c.name).size()));
  }
  {
    drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
    ASSERT_TRUE(drop.Effective());
    Run(actions);
  }
  EXPECT_TRUE(Errors().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dst + "/" + c.name;
    EXPECT_EQ(ReadAll(target), c.name);
    EXPECT_EQ(Lstat(target).st.st_mode & 07777, c.mode);
    char value[8] = {};
    const ssize_t n = getxattr(target.c_str(), "user.k", value, sizeof(value));
    EXPECT_EQ(n < 0 ? std::string() : std::string(value, static_cast<size_t>(n)),
              c.sourceValue != nullptr ? c.sourceValue : "");
    EXPECT_LT(getxattr(target.c_str(), "user.old", value, sizeof(value)), 0);
  }
}

// ---- links (never written through) ----

TEST_F(WorkerTest, SymlinksAreRecreatedAndNeverWrittenThrough) {
  tree.File("outside.txt", "outside");
  tree.File("victim.txt", "victim");
  // A link in the source becomes the same link.
  tree.Link("src/link", "../outside.txt");
  // A regular source file replaces a link standing at the destination.
  tree.File("src/file", "new content");
  tree.Link("dst/file", tree.Path("victim.txt"));
  // A link in the source replaces a regular destination file.
  tree.Link("src/was-file", "somewhere/else");
  tree.File("dst/was-file", "old");
  // A dangling link is copied as it is.
  tree.Link("src/dangling", "missing-target");

  Run({Action(1, "link"), Action(1, "file", 11), Action(1, "was-file"), Action(1, "dangling")});

  EXPECT_TRUE(S_ISLNK(Lstat(dst + "/link").st.st_mode));
  EXPECT_EQ(LinkText(dst + "/link"), "../outside.txt");
  EXPECT_EQ(ReadAll(tree.Path("outside.txt")), "outside");

  EXPECT_TRUE(S_ISREG(Lstat(dst + "/file").st.st_mode));
  EXPECT_EQ(ReadAll(dst + "/file"), "new content");
  EXPECT_EQ(ReadAll(tree.Path("victim.txt")), "victim");

  EXPECT_TRUE(S_ISLNK(Lstat(dst + "/was-file").st.st_mode));
  EXPECT_EQ(LinkText(dst + "/was-file"), "somewhere/else");
  EXPECT_EQ(LinkText(dst + "/dangling"), "missing-target");
  for (const auto& [name, ok] : host.Released()) EXPECT_EQ(ok, 1) << name;
  EXPECT_TRUE(Errors().empty());
}

// ---- locks of other openers ----

TEST_F(WorkerTest, LockHeldByAnotherOpenerIsFileInUse) {
  struct LockCase {
    const char* label;
    bool onSource;
    short type;
    bool fails;
  };
  const LockCase cases[] = {
      {"writer holds the source", true, F_WRLCK, true},
      {"reader holds the destination", false, F_RDLCK, true},
      {"writer holds the destination", false, F_WRLCK, true},
      {"reader holds the source", true, F_RDLCK, false},
  };
  char inUse[DRX_MAX_NAME];
  DRX_GetErrorDescr(DRX_ERR_FILE_IN_USE, inUse, sizeof(inUse));
  int index = 0;
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "locked" + std::to_string(index++);
    tree.File("src/" + name, "fresh");
    tree.File("dst/" + name, "keep me");
    log.Clear();
    host.released.clear();
    OtherOpenerLock lock((c.onSource ? src : dst) + "/" + name, c.type);
    ASSERT_TRUE(lock.Held());

    Run({Action(1, name, 5)});

    EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{name, c.fails ? 0 : 1}}));
    if (c.fails) {
      const std::string path = (c.onSource ? src : dst) + "/" + name;
      const char* message = c.onSource ? "Cannot Open File" : "Cannot Create File";
      EXPECT_EQ(Errors(), std::vector<std::string>{path + ": " + message + " (" + inUse + ")"});
      // The destination was never opened for writing: it stays as it was.
      EXPECT_EQ(ReadAll(dst + "/" + name), "keep me");
    } else {
      EXPECT_TRUE(Errors().empty());
      EXPECT_EQ(ReadAll(dst + "/" + name), "fresh");
    }
  }
}

// ---- failures, retries, modes not built ----

TEST_F(WorkerTest, RetriesAFailedCopyAndKeepsAnUntouchedDestination) {
  char missing[DRX_MAX_NAME];
  DRX_GetErrorDescr(DRX_ERR_NOT_FOUND, missing, sizeof(missing));
  // CopyRetryCount 0 and 1 both mean one try; BLSYNC takes the same road.
  const std::pair<u32, size_t> counts[] = {{0, 1}, {1, 1}, {3, 3}};
  for (const u32 flags : {0u, DRX_COPY_FLAG_BLSYNC}) {
    command.SetCopyMetaData(flags);
    for (const auto& [retryCount, tries] : counts) {
      SCOPED_TRACE(std::to_string(flags) + " / " + std::to_string(retryCount));
      command.SetCopyRetryCount(retryCount);
      command.SetCopyRetryDelay(5);
      log.Clear();
      host.released.clear();
      host.errorFiles = 0;
      tree.File("dst/gone", "previous version");
      Run({Action(1, "gone", 10)});

      const std::string line = src + "/gone: Cannot Open File (" + missing + ")";
      EXPECT_EQ(Errors(), std::vector<std::string>(tries, line));
      EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{"gone", 0}}));
      EXPECT_EQ(host.errorFiles, 1u);
      EXPECT_EQ(ReadAll(dst + "/gone"), "previous version");
    }
  }
}

TEST_F(WorkerTest, AStopDuringTheRetryDelayEndsTheCopy) {
  command.SetCopyRetryCount(1000);
  command.SetCopyRetryDelay(60000);
  auto worker = MakeWorker();
  ASSERT_EQ(worker->Start(), 1);
  ASSERT_EQ(queue.Push(Action(1, "never", 1)), 1);
  // The first try fails at once; the worker then waits out the delay on the stop event.
  for (int i = 0; i < 4000 && log.GetErrorCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(log.GetErrorCount(), 1u);
  worker->Stop();
  EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{"never", 0}}));
  EXPECT_EQ(log.GetErrorCount(), 1u);
}

TEST_F(WorkerTest, VerificationMismatchIsRetriedAndFaultTolerantKeepsTheOldFile) {
  char mismatch[DRX_MAX_NAME];
  DRX_GetErrorDescr(DRX_ERR_VERIFY_MISMATCH, mismatch, sizeof(mismatch));
  command.SetCopyRetryCount(2);
  command.SetCopyRetryDelay(1);
  ASSERT_EQ(command.SetCopyVerifyMode(3), 1);  // CRC-64
  command.SetCopyMetaData(DRX_COPY_FLAG_VERIFY);
  const u32 modes[] = {DRX_COPY_MODE_DIRECT, DRX_COPY_MODE_FAULT_TOLERANT};
  for (const u32 mode : modes) {
    const std::string name = "verified" + std::to_string(mode);
    SCOPED_TRACE(name);
    ASSERT_EQ(command.SetCopyMode(mode), 1);
    log.Clear();
    tree.File("src/" + name, "the new data");
    tree.File("dst/" + name, "old");
    const std::string shown = dst + "/" + name;
    std::string seenByOthers;
    std::atomic<int> blocks{0};
    // The first try's copy (its temporary file) is damaged after it is written; the second
    // try is left alone.
    host.onBlock = [&]() {
      if (blocks++ != 0) return;
      seenByOthers = ReadAll(dst + "/" + name);
      const std::string written = TemporaryIn(dst);
      const int fd = open(written.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, "X", 1, 0), 1);
      close(fd);
    };
    Run({Action(1, name, 12)});
    host.onBlock = nullptr;
    EXPECT_EQ(Errors(), std::vector<std::string>{shown + ": Cannot Verify Destination File (" + mismatch + ")"});
    EXPECT_EQ(ReadAll(dst + "/" + name), "the new data");
    // Every mode writes beside the destination: others see the old file until the rename.
    EXPECT_EQ(seenByOthers, "old");
    EXPECT_EQ(TemporaryIn(dst), "");
  }
  command.SetCopyMetaData(0);
}

// ---- bit-level copy ----

// Writes `data` over the start of an existing file without cutting it.
void Overwrite(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  close(fd);
}

TEST_F(WorkerTest, BitLevelResyncWritesOnlyTheChangedBlocks) {
  // A new command's bit-level block (40960 bytes) splits each file into two halves.
  ASSERT_EQ(command.GetBlsBufferSize(), 40960u);
  command.SetCopyMetaData(DRX_COPY_FLAG_ATTR | DRX_COPY_FLAG_BLSYNC);
  const size_t size = 81920;
  const char* names[] = {"test1.txt", "test2.txt"};
  for (const char* name : names) tree.File(std::string("src/") + name, Bytes(size));

  // New files: the ordinary copy of the copy mode.
  Run({Action(1, names[0], size), Action(1, names[1], size)});
  EXPECT_EQ(host.syncSpace.load(), 2 * size);

  // The first half of each source rewritten: only that half is written again, while every
  // block counts as done of its file.
  host.syncSpace = 0;
  std::vector<tagDRX_SYNC_ACTION*> actions;
  for (const char* name : names) {
    Overwrite(src + "/" + name, std::string(40960, 'x'));
    actions.push_back(Action(1, name, size));
  }
  const ino_t inode = Lstat(dst + "/" + names[0]).st.st_ino;
  Run(actions);
  EXPECT_EQ(host.syncSpace.load(), 81920u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ReadAll(dst + "/" + names[i]), ReadAll(src + "/" + names[i]));
    EXPECT_EQ(actions[i]->srcSize, size);
  }
  EXPECT_EQ(Lstat(dst + "/" + names[0]).st.st_ino, inode);
  EXPECT_EQ(host.syncFiles, 4u);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(WorkerTest, BitLevelCutsOrGrowsTheDestinationToTheSource) {
  command.SetCopyMetaData(DRX_COPY_FLAG_BLSYNC);
  ASSERT_EQ(command.SetBlsBufferSize(4096), 1);
  const std::string data = Bytes(3 * 4096 + 7);
  struct Case {
    const char* name;
    std::string dest;
    u64 written;
  };
  const Case cases[] = {
      {"longer", data + Bytes(20000), 0},
      {"shorter", data.substr(0, 4096), 2 * 4096 + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree.File(std::string("src/") + c.name, data);
    tree.File(std::string("dst/") + c.name, c.dest);
    host.syncSpace = 0;
    Run({Action(1, c.name, data.size())});
    EXPECT_EQ(ReadAll(dst + "/" + c.name), data);
    EXPECT_EQ(host.syncSpace.load(), c.written);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(WorkerTest, InvalidActionTypeIsHandedBackAndTheWorkerGoesOn) {
  DRX_ReportCapture reports;
  tree.File("src/good", "ok");
  Run({Action(DRX_SYNC_ACTION_DELETE_DST_FILE, "bad"), Action(1, "good", 2)});
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncWorker::ThreadFunc: invalid action type - 6"));
  EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{"bad", 0}, {"good", 1}}));
  EXPECT_EQ(ReadAll(dst + "/good"), "ok");
}

// ---- error limits ----

TEST_F(WorkerTest, ErrorLimitsEndTheRun) {
  struct LimitCase {
    const char* label;
    u32 maxTotal;
    u32 maxCons;
    const char* pattern;  // per action: 'f' fails (no source), 'o' copies
    u32 abortCode;        // DRX_INVALID_ID: no abort
    size_t released;
  };
  const LimitCase cases[] = {
      {"no error allowed", 0, 100, "fo", DRX_ERR_TOO_MANY_ERRORS, 1},
      {"two in a row", 10, 1, "ffo", DRX_ERR_TOO_MANY_CONS_ERRORS, 2},
      {"a success resets the run of errors", 10, 1, "fofo", DRX_INVALID_ID, 4},
      {"total exceeded", 2, 10, "fofofo", DRX_ERR_TOO_MANY_ERRORS, 5},
      {"total reached, not exceeded", 2, 10, "fofo", DRX_INVALID_ID, 4},
  };
  int index = 0;
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    host.released.clear();
    host.errorFiles = 0;
    host.consErrors = 0;
    host.abortCode = DRX_INVALID_ID;
    host.maxTotal = c.maxTotal;
    host.maxCons = c.maxCons;
    abort.Reset();
    std::vector<tagDRX_SYNC_ACTION*> actions;
    for (const char* p = c.pattern; *p != '\0'; ++p) {
      const std::string name = "limit" + std::to_string(index++);
      if (*p == 'o') tree.File("src/" + name, "x");
      actions.push_back(Action(1, name, 1));
    }
    Run(actions);
    EXPECT_EQ(host.abortCode.load(), c.abortCode);
    EXPECT_EQ(abort.Wait(0) == DRX_WAIT_SIGNALED, c.abortCode != DRX_INVALID_ID);
    EXPECT_EQ(host.Released().size(), c.released);
    // What an aborted worker left stays queued for the manager.
    queue.Reset();
  }
}

// ---- partial mark, stop, pause, stop marker, logs ----

// A new file is written with no name, so nothing of it shows until it is whole; one that
// replaces a file is written under a temporary name its writer holds locked (a scan that
// finds it leaves it).
TEST_F(WorkerTest, AFileAppearsUnderItsNameOnlyWhenCompleteAndItsTemporaryIsLocked) {
  command.SetCopyMetaData(DRX_COPY_FLAG_ATTR | DRX_COPY_FLAG_IPCF);
  struct Row {
    const char* label;
    bool replaces;
  };
  for (const Row& row : {Row{"new file", false}, Row{"replaced file", true}}) {
    SCOPED_TRACE(row.label);
    const std::string name = std::string("big-") + (row.replaces ? "old" : "new");
    tree.File("src/" + name, Bytes(5 * 4096));
    if (row.replaces) tree.File("dst/" + name, "old content");
    const std::string target = dst + "/" + name;
    std::atomic<int> seenEarly{0};
    std::atomic<int> temporaries{0};
    std::atomic<int> lockedTemporary{0};
    host.onBlock = [&]() {
      struct stat st {};
      if (stat(target.c_str(), &st) == 0 && st.st_size == 5 * 4096) seenEarly = 1;
      const std::string temp = TemporaryIn(dst);
      if (temp.empty()) return;
      ++temporaries;
      const int fd = open(temp.c_str(), O_RDONLY);
      if (fd < 0) return;
      struct flock lock {};
      lock.l_type = F_RDLCK;
      if (fcntl(fd, F_OFD_SETLK, &lock) != 0 && errno == EAGAIN) lockedTemporary = 1;
      close(fd);
    };
    Run({Action(1, name, 5 * 4096)});
    host.onBlock = nullptr;
    EXPECT_EQ(seenEarly.load(), 0);
    EXPECT_EQ(temporaries.load() > 0, row.replaces);
    EXPECT_EQ(lockedTemporary.load(), row.replaces ? 1 : 0);
    EXPECT_EQ(ReadAll(target), Bytes(5 * 4096));
    EXPECT_EQ(TemporaryIn(dst), "");
    // An ordinary copy never marks anything: the real name never holds a partial file.
    char value[8];
    EXPECT_LT(getxattr(target.c_str(), DRX_PARTIAL_MARK_NAME, value, sizeof(value)), 0);
  }
}

TEST_F(WorkerTest, StopDuringACopyRemovesTheHalfWrittenFileSilently) {
  command.SetBlockDelay(20);
  tree.File("src/slow", Bytes(64 * 4096));
  std::mutex mutex;
  std::condition_variable started;
  bool first = false;
  host.onBlock = [&]() {
    std::lock_guard<std::mutex> lock(mutex);
    first = true;
    started.notify_all();
  };
  auto worker = MakeWorker();
  ASSERT_EQ(worker->Start(), 1);
  ASSERT_EQ(queue.Push(Action(1, "slow", 64 * 4096)), 1);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(started.wait_for(lock, std::chrono::seconds(20), [&first] { return first; }));
  }
  worker->Stop();
  host.onBlock = nullptr;
  EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{"slow", 0}}));
  EXPECT_FALSE(Lstat(dst + "/slow").exists);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(WorkerTest, PausedWorkerTakesNoActionUntilContinued) {
  tree.File("src/later", "later");
  pause.Reset();
  auto worker = MakeWorker();
  ASSERT_EQ(worker->Start(), 1);
  ASSERT_EQ(queue.Push(Action(1, "later", 5)), 1);
  ASSERT_EQ(queue.Push(pool.AllocStopMarker()), 1);
  EXPECT_EQ(worker->Wait(300), DRX_WAIT_TIMEOUT);
  EXPECT_EQ(queue.GetCount(), 2u);
  EXPECT_FALSE(Lstat(dst + "/later").exists);
  pause.Set();
  ASSERT_EQ(worker->Wait(20000), DRX_WAIT_SIGNALED);
  EXPECT_EQ(ReadAll(dst + "/later"), "later");
}

TEST_F(WorkerTest, StopMarkerEndsTheWorkerAndIsNotHandedBack) {
  tree.File("src/after", "after");
  auto worker = MakeWorker();
  DRX_ConfigObj idle;
  ASSERT_EQ(worker->GetProgress(&idle), 1);
  u32 status = 0;
  ASSERT_EQ(idle.GetField("Status", &status), 1);
  EXPECT_EQ(status, DRX_WORKER_IDLE);

  ASSERT_EQ(queue.Push(pool.AllocStopMarker()), 1);
  ASSERT_EQ(queue.Push(Action(1, "after", 5)), 1);
  ASSERT_EQ(worker->Start(), 1);
  ASSERT_EQ(worker->Wait(20000), DRX_WAIT_SIGNALED);
  EXPECT_EQ(worker->GetStatus(), DRX_WORKER_ENDED);
  EXPECT_EQ(queue.GetCount(), 1u);  // the action behind the marker is left for others
  EXPECT_TRUE(host.Released().empty());
  EXPECT_FALSE(Lstat(dst + "/after").exists);
  worker->Stop();
  queue.Reset();
}

TEST_F(WorkerTest, ProgressAndActiveLinesDescribeTheCurrentFile) {
  host.logActive = 1;
  command.SetSaveSyncLog(1);
  tree.File("src/watched", "12345");
  auto worker = MakeWorker();
  ASSERT_EQ(worker->Start(), 1);
  ASSERT_EQ(queue.Push(Action(1, "watched", 5)), 1);
  ASSERT_EQ(queue.Push(pool.AllocStopMarker()), 1);
  ASSERT_EQ(worker->Wait(20000), DRX_WAIT_SIGNALED);
  DRX_ConfigObj progress;
  ASSERT_EQ(worker->GetProgress(&progress), 1);
  std::string fileName;
  u64 size = 0;
  u64 completed = 0;
  ASSERT_EQ(progress.GetField("FileName", &fileName), 1);
  ASSERT_EQ(progress.GetField("FileSize", &size), 1);
  ASSERT_EQ(progress.GetField("Completed", &completed), 1);
  EXPECT_EQ(fileName, "watched");
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(completed, 5u);
  EXPECT_EQ(host.currentFile, "watched");
  EXPECT_EQ(host.logResults, std::vector<std::string>{"ACTIVE"});
}

TEST(WorkerSetupTest, CopyKindTable) {
  struct KindCase {
    u32 mode;
    u32 flags;
    u64 size;
    int destExists;
    int isLink;
    DRX_CopyKind kind;
  };
  const KindCase cases[] = {
      {DRX_COPY_MODE_AUTO, 0, 1048575, 0, 0, DRX_CopyKind::kDirect},
      {DRX_COPY_MODE_AUTO, 0, 1048576, 0, 0, DRX_CopyKind::kUnbuffered},
      {DRX_COPY_MODE_NATIVE, 0, 1, 0, 0, DRX_CopyKind::kNative},
      {DRX_COPY_MODE_DIRECT, 0, 1 << 30, 0, 0, DRX_CopyKind::kDirect},
      {DRX_COPY_MODE_FAULT_TOLERANT, 0, 1, 1, 0, DRX_CopyKind::kFaultTolerant},
      {7, 0, 1, 0, 0, DRX_CopyKind::kDirect},
      {DRX_COPY_MODE_DIRECT, DRX_COPY_FLAG_BLSYNC, 1, 1, 0, DRX_CopyKind::kBitLevel},
      {DRX_COPY_MODE_DIRECT, DRX_COPY_FLAG_BLSYNC, 1, 0, 0, DRX_CopyKind::kDirect},
      {DRX_COPY_MODE_NATIVE, DRX_COPY_FLAG_BLSYNC, 1, 1, 1, DRX_CopyKind::kLink},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(DRX_ChooseCopyKind(c.mode, c.flags, c.size, 1048576, c.destExists, c.isLink), c.kind)
        << c.mode << " " << c.flags << " " << c.size;
    EXPECT_EQ(DRX_GetCopyKindEntry(c.kind)->kind, c.kind);
  }
}

// The copy buffers of a run's workers together: the command's sizes as long as all streams
// hold no more than the lesser of 1 GiB and a quarter of the memory, else both sizes scaled
// down by one factor in whole 4 KiB (never below 4 KiB); the bit-level blocks (two per
// stream) only with BLSYNC.
TEST(WorkerSetupTest, CopyBuffersOfARunStayWithinTheMachinesLimit) {
  constexpr u64 kMiB = 1ull << 20;
  constexpr u64 kGiB = 1ull << 30;
  constexpr u32 k64MiB = 64u << 20;
  struct BufferCase {
    const char* name;
    u32 streams;
    u32 bufferSize;
    u32 blsBufferSize;
    bool bitLevel;
    u64 memory;
    u32 buffer;  // expected sizes
    u32 bls;
    bool reduced;
  };
  const BufferCase cases[] = {
      {"a new command's sizes", 1, 0, 0, false, 16 * kGiB, DRX_DEFAULT_BUFFER_SIZE, 0, false},
      {"64 streams of 64 MiB", 64, k64MiB, k64MiB, false, 16 * kGiB, 16u << 20, 0, true},
      {"a quarter of 2 GiB", 64, k64MiB, 0, false, 2 * kGiB, 8u << 20, 0, true},
      {"the memory not known: 1 GiB", 64, k64MiB, 0, false, 0, 16u << 20, 0, true},
      {"exactly 1 GiB", 16, k64MiB, 0, false, 16 * kGiB, k64MiB, 0, false},
      {"bit-level blocks count twice", 8, k64MiB, k64MiB, true, kGiB, 11182080, 11182080, true},
      {"no bit-level blocks without BLSYNC", 8, k64MiB, k64MiB, false, 4 * kGiB, k64MiB, 0, false},
      {"small sizes kept", 64, 4096, 4096, true, 64 * kMiB, 4096, 4096, false},
      {"never below 4 KiB", 64, k64MiB, 0, false, 512 * 1024, 4096, 0, true},
      {"unsound sizes made sound", 0, 1, 0xFFFFFFFFu, true, 16 * kGiB, 4096, k64MiB, false},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DRX_CopyBufferSizes sizes = DRX_PlanCopyBuffers(c.streams, c.bufferSize, c.blsBufferSize, c.bitLevel, c.memory);
    EXPECT_EQ(sizes.bufferSize, c.buffer);
    EXPECT_EQ(sizes.blsBufferSize, c.bls);
    EXPECT_EQ(sizes.reduced, c.reduced);
    const u64 limit = c.memory == 0 ? kGiB : std::min(kGiB, c.memory / 4);
    EXPECT_EQ(sizes.limit, limit);
    const u64 streams = c.streams == 0 ? 1 : c.streams;
    EXPECT_EQ(sizes.runTotal, streams * (static_cast<u64>(c.buffer) + 2ull * c.bls));
    if (c.buffer > 4096) {
      EXPECT_LE(sizes.runTotal, limit);
    }
  }
}

TEST(WorkerSetupTest, InvalidWithoutItsParts) {
  DRX_ReportCapture reports;
  DRX_SyncCommand command(nullptr);
  DRX_SyncActionQueue queue(DRX_SYNC_PROCESS_QUEUE);
  DRX_Event pause(1, 1);
  DRX_Event abort(1, 0);
  FakeWorkHost host;
  EXPECT_FALSE(DRX_SyncWorker(static_cast<DRX_SyncWorkHost*>(nullptr), &command, &queue, &pause, &abort, nullptr).IsValid());
  EXPECT_FALSE(DRX_SyncWorker(&host, &command, nullptr, &pause, &abort, nullptr).IsValid());
  DRX_SyncWorker worker(&host, &command, &queue, &pause, &abort, nullptr);
  EXPECT_TRUE(worker.IsValid());
  EXPECT_EQ(worker.GetWorkerIndex(), -1);
  ASSERT_EQ(worker.Start(), 1);
  EXPECT_EQ(worker.Start(), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING, "DRX_SyncWorker::Start: Already running"));
  EXPECT_EQ(worker.Stop(), 1);
  EXPECT_EQ(worker.GetStatus(), DRX_WORKER_IDLE);
}

// ---- through the manager ----

// A whole streaming run: the worker reads the limits from the user configuration and
// counts through the manager; MaxTotalErrors 0 ends the run at the first failed copy.
TEST(WorkerManagerTest, FirstFailureEndsARunAllowingNoErrors) {
  TempTree tree;
  ASSERT_FALSE(tree.Root().empty());
  setenv("CORVANTILE_ROOT", tree.Dir("root").c_str(), 1);
  KRL_ForgetSecretKeys();
  {
    KRL_Config config;
    u32 error = 0;
    ASSERT_TRUE(config.Init("corvan", &error)) << error;
    DRX_SyncConfigUser user(&config, nullptr);
    ASSERT_TRUE(user.Init(&config, nullptr));
    ASSERT_TRUE(user.InitDefConfig(&config));
    user.SetCheckDiskSpace(0);
    user.SetMaxTotalErrors(0);
    tree.File("src/a-locked", "in use");
    tree.File("src/b-free", "free");
    DRX_SyncCommand command(&user);
    ASSERT_TRUE(command.SetName("limits"));
    ASSERT_TRUE(command.AddSyncPair(tree.Path("src").c_str(), tree.Dir("dst").c_str(), 0, nullptr));
    OtherOpenerLock lock(tree.Path("src/a-locked"), F_WRLCK);
    ASSERT_TRUE(lock.Held());

    DRX_SyncManager manager(&config, &user, nullptr, nullptr);
    ASSERT_TRUE(manager.Init(&command, DRX_PROCESS_STREAM_SYNC, 0));
    ASSERT_TRUE(manager.StartProcess());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (manager.GetProcessStatus() == DRX_PROCESS_RUNNING && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    manager.StopProcess(0);
    EXPECT_EQ(manager.GetProcessStatus(), DRX_PROCESS_ABORTED);
    EXPECT_EQ(manager.GetAbortStatusCode(), DRX_ERR_TOO_MANY_ERRORS);
    EXPECT_EQ(manager.GetErrorFiles(), 1u);
    EXPECT_FALSE(Lstat(tree.Path("dst/a-locked")).exists);
  }
  unsetenv("CORVANTILE_ROOT");
  KRL_ForgetSecretKeys();
}

}  // namespace

// ---- what the scan saw, what changed meanwhile ----

namespace {

void Rewrite(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string Described(u32 code) {
  char text[DRX_MAX_NAME];
  DRX_GetErrorDescr(code, text, sizeof(text));
  return text;
}


TEST_F(WorkerTest, ADestinationThatAppearedOrChangedSinceTheScanIsKeptAndReported) {
  struct Case {
    const char* name;
    bool existedAtScan;
    std::function<void(const std::string&)> meanwhile;
  };
  const Case cases[] = {
      {"appeared", false, [](const std::string& path) { Rewrite(path, "made by a user"); }},
      {"grew", true, [](const std::string& path) { Rewrite(path, "made by a user, longer"); }},
      {"touched", true, [](const std::string& path) {
         ASSERT_TRUE(drx_test::SetTimes(path, 1000000000ull * 5, 1000000000ull * 6));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    host.released.clear();
    const std::string name = std::string("scan-") + c.name;
    tree.File("src/" + name, "fresh");
    const std::string target = dst + "/" + name;
    if (c.existedAtScan) tree.File("dst/" + name, "made by a user");
    tagDRX_SYNC_ACTION* action = Action(1, name, 5);
    c.meanwhile(target);
    const std::string before = ReadAll(target);
    Run({action});
    EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{name, 0}}));
    EXPECT_EQ(Errors(), std::vector<std::string>{target + ": Destination File Changed (" +
                                                 Described(DRX_ERR_DEST_CHANGED) + ")"});
    EXPECT_EQ(ReadAll(target), before);
    EXPECT_EQ(TemporaryIn(dst), "");
  }
}

TEST_F(WorkerTest, ASourceChangedDuringItsCopyIsReportedAndItsCopyIsNotPlaced) {
  struct Case {
    const char* name;
    const char* previous;  // the destination before the run, or null
    u32 flags;
  };
  const Case cases[] = {
      {"first copy", nullptr, 0},
      {"over a previous copy", "the previous copy", 0},
      {"in place", "the previous copy", DRX_COPY_FLAG_BLSYNC},
  };
  command.SetCopyRetryCount(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    command.SetCopyMetaData(c.flags);
    const std::string name = std::string("growing ") + c.name;
    const std::string source = tree.File("src/" + name, Bytes(5 * 4096));
    const std::string target = dst + "/" + name;
    if (c.previous != nullptr) {
      tree.File("dst/" + name, c.previous);
      ASSERT_TRUE(drx_test::SetTimes(target, kPreviousCopyTime, kPreviousCopyTime));
    }
    std::atomic<int> blocks{0};
    host.onBlock = [&]() {
      if (blocks++ == 0) Rewrite(source, Bytes(6 * 4096));
    };
    Run({Action(1, name, 5 * 4096)});
    host.onBlock = nullptr;
    EXPECT_EQ(host.Released().back(), (std::pair<std::string, int>{name, 0}));
    EXPECT_EQ(Errors(), std::vector<std::string>{source + ": Source File Changed During Copy (" +
                                                 Described(DRX_ERR_SOURCE_CHANGED) + ")"});
    EXPECT_EQ(TemporaryIn(dst), "");
    const FileStat left = Lstat(target);
    if (c.flags == DRX_COPY_FLAG_BLSYNC) {
      // Written into itself: the mix looks older than any source, so the next run copies again.
      ASSERT_TRUE(left.exists);
      EXPECT_EQ(left.st.st_mtim.tv_sec, 0);
    } else if (c.previous == nullptr) {
      EXPECT_FALSE(left.exists) << "a torn first copy took the name";
    } else {
      EXPECT_EQ(ReadAll(target), c.previous);
      EXPECT_EQ(DRX_AbsTimeFromTimespec(left.st.st_mtim), kPreviousCopyTime);
    }
  }
  command.SetCopyMetaData(0);
}

// What a kept version holds: the one entry of a zipped one, the bytes of any other.
std::string VersionContent(const std::string& path) {
  DRX_ZipFile zip;
  std::vector<tagDRX_ZIP_ENTRY> entries;
  std::string data;
  if (!path.ends_with(".zip") || !zip.Open(path.c_str(), DRX_ZIP_READ) || !zip.ListEntries(&entries) ||
      entries.size() != 1 || !zip.ReadEntry(entries[0].name.c_str(), &data, 1 << 20)) {
    return ReadAll(path);
  }
  return data;
}

// CopyRetryCount 2; the source is rewritten during the first try, or during both. With a
// version of today's stamp in the store before the run, that version is there after it
// byte for byte unless a try placed the file; a try that changed the file in place and
// failed keeps both contents under names of their own.
TEST_F(WorkerTest, TheTryAfterAChangedSourcePlacesTheWholeSourceAndAFileNotReplacedKeepsNoVersion) {
  struct Case {
    const char* name;
    u32 flags;
    u32 versionsMode;
    u32 changedTries;  // 1: the second try passes; 2: every try fails
    bool earlier = false;  // a version of the same stamp is kept already
  };
  const Case cases[] = {
      {"replaced, second try", 0, 0, 1},     {"replaced, every try", 0, 0, 2},
      {"in place, second try", DRX_COPY_FLAG_BLSYNC, 0, 1}, {"in place, every try", DRX_COPY_FLAG_BLSYNC, 0, 2},
      {"moved version, second try", 0, 3, 1}, {"moved version, every try", 0, 3, 2},
      {"zipped version, second try", 0, 6, 1}, {"zipped version, every try", 0, 6, 2},
      {"moved daily version over today's, second try", 0, 1, 1, true},
      {"moved daily version over today's, every try", 0, 1, 2, true},
      {"zipped daily version over today's, second try", 0, 4, 1, true},
      {"zipped daily version over today's, every try", 0, 4, 2, true},
      {"in place, zipped daily version over today's, every try", DRX_COPY_FLAG_BLSYNC, 4, 2, true},
  };
  command.SetCopyRetryCount(2);
  command.SetCopyRetryDelay(1);
  const std::string changed = ": Source File Changed During Copy (" + Described(DRX_ERR_SOURCE_CHANGED) + ")";
  const std::string store = dst + "/" + DRX_VERSIONS_DIR_NAME;
  const std::string earlierContent = "a version kept earlier today";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    log.Clear();
    command.SetCopyMetaData(c.flags);
    command.SetVersionsMode(c.versionsMode);
    const std::string name = "case" + std::to_string(i);
    const std::string source = tree.File("src/" + name, Bytes(5 * 4096));
    const std::string target = tree.File("dst/" + name, "the previous copy");
    ASSERT_TRUE(drx_test::SetTimes(target, kPreviousCopyTime, kPreviousCopyTime));
    const std::string stamp = drx_test::TodaysStamp();
    const std::string daily = store + "/" + name + stamp + (c.versionsMode == 4 ? ".zip" : "");
    if (c.earlier) tree.File(daily.substr(tree.Root().size() + 1), earlierContent);
    tagDRX_SYNC_ACTION* action = Action(1, name, 5 * 4096);
    // Once in each of the first `changedTries` tries, at its first block: a try ends with a
    // report, so the reports count the tries.
    u32 rewrites = 0;
    host.onBlock = [&]() {
      if (rewrites < c.changedTries && rewrites == log.GetErrorCount()) {
        ++rewrites;
        Rewrite(source, Bytes((5 + rewrites) * 4096));
      }
    };
    Run({action});
    host.onBlock = nullptr;
    if (c.earlier && drx_test::TodaysStamp() != stamp) GTEST_SKIP() << "the day changed during the run";
    EXPECT_EQ(rewrites, c.changedTries);
    EXPECT_EQ(Errors(), std::vector<std::string>(c.changedTries, source + changed));
    EXPECT_EQ(TemporaryIn(dst), "");
    EXPECT_EQ(drx_test::TemporariesIn(store), std::vector<std::string>{}) << "a version was left set aside";
    const bool placed = c.changedTries == 1;
    EXPECT_EQ(host.Released().back(), (std::pair<std::string, int>{name, placed ? 1 : 0}));
    // name -> content of each version of the file.
    std::vector<std::string> versions;
    if (std::filesystem::exists(store)) {
      for (const auto& entry : std::filesystem::directory_iterator(store)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(name + "_")) versions.push_back(file + "=" + VersionContent(entry.path().string()));
      }
    }
    std::sort(versions.begin(), versions.end());
    const std::string dailyName = std::filesystem::path(daily).filename().string();
    const FileStat left = Lstat(target);
    if (placed) {
      EXPECT_TRUE(ReadAll(target) == Bytes(6 * 4096)) << "the second try did not place the whole new source";
      // One version of the file it replaced, whatever the tries before, over today's.
      EXPECT_EQ(versions.size(), c.versionsMode != 0 ? 1u : 0u);
      if (versions.size() == 1) {
        EXPECT_TRUE(versions[0].ends_with("=the previous copy")) << versions[0];
      }
      if (c.earlier) {
        EXPECT_EQ(versions, std::vector<std::string>{dailyName + "=the previous copy"});
      }
    } else if (c.flags == DRX_COPY_FLAG_BLSYNC) {
      // Written into itself: only the time 0 shows the mix, and what it held before is kept
      // under a name of its own beside today's earlier version.
      EXPECT_EQ(left.st.st_mtim.tv_sec, 0);
      if (c.earlier) {
        EXPECT_EQ(versions, (std::vector<std::string>{dailyName + "=" + earlierContent,
                                                      name + stamp + "_2.zip=the previous copy"}));
        EXPECT_EQ(ReadAll(daily), earlierContent);
      }
    } else {
      // A file no try replaced keeps no version, and is as before the run; the version kept
      // earlier today is there byte for byte.
      EXPECT_EQ(versions, c.earlier ? std::vector<std::string>{dailyName + "=" + earlierContent}
                                    : std::vector<std::string>{});
      if (c.earlier) {
        EXPECT_EQ(ReadAll(daily), earlierContent);
      }
      EXPECT_EQ(ReadAll(target), "the previous copy");
      EXPECT_EQ(DRX_AbsTimeFromTimespec(left.st.st_mtim), kPreviousCopyTime);
    }
  }
  command.SetCopyMetaData(0);
  command.SetVersionsMode(0);
}

TEST_F(WorkerTest, FailuresOfTheFileLayerLeaveNoTemporaryBehind) {
  struct Case {
    const char* name;
    DRX_FaultPoint point;
    int osError;
    bool copied;
    std::string message;  // the process log's text after the path, with the cause
    bool fresh = false;   // a new file (written with no name) instead of a replaced one
  };
  const std::string ioError = DRX_GetErrorText(static_cast<u32>(EIO));
  const Case cases[] = {
      {"disk full", DRX_FaultPoint::kWrite, ENOSPC, false,
       "Error Writing File (There is not enough space on the disk.)"},
      {"i/o error", DRX_FaultPoint::kCopyRange, EIO, false, "Error Writing File (" + ioError + ")"},
      {"interrupted", DRX_FaultPoint::kWrite, EINTR, true, ""},
      {"rename refused", DRX_FaultPoint::kRename, EIO, false, "Cannot Rename Dest File (" + ioError + ")"},
      {"new file, disk full", DRX_FaultPoint::kWrite, ENOSPC, false,
       "Error Writing File (There is not enough space on the disk.)", true},
      {"new file, naming refused", DRX_FaultPoint::kRename, EIO, false, "Cannot Rename Dest File (" + ioError + ")",
       true},
      // A kernel that names an unnamed file through its descriptor only with CAP_DAC_READ_SEARCH:
      // the /proc path names it.
      {"new file, named through /proc", DRX_FaultPoint::kNameByDescriptor, ENOENT, true, "", true},
  };
  command.SetCopyRetryCount(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    host.released.clear();
    host.abortCode = DRX_INVALID_ID;
    const std::string name = std::string("fault-") + c.name;
    tree.File("src/" + name, Bytes(3 * 4096));
    if (!c.fresh) tree.File("dst/" + name, "old");
    tagDRX_SYNC_ACTION* action = Action(1, name, 3 * 4096);
    // The second block written or copied by the kernel (its first went through); the one rename.
    const bool once = c.point == DRX_FaultPoint::kRename || c.point == DRX_FaultPoint::kNameByDescriptor;
    DRX_ArmFault(c.point, c.osError, once ? 0 : 1);
    Run({action});
    const u32 hits = DRX_GetFaultHits(c.point);
    DRX_DisarmFaults();
    if (c.point == DRX_FaultPoint::kNameByDescriptor) {
      EXPECT_EQ(hits, 1u) << "the new file was not written unnamed";
    }
    abort.Reset();  // a full disk ends the run; its stop marker stays queued
    queue.Reset();
    EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{name, c.copied ? 1 : 0}}));
    if (c.fresh && !c.copied) {
      EXPECT_FALSE(fs::exists(dst + "/" + name));
    } else {
      EXPECT_EQ(ReadAll(dst + "/" + name), c.copied ? Bytes(3 * 4096) : "old");
    }
    EXPECT_EQ(TemporaryIn(dst), "");
    if (!c.message.empty()) {
      ASSERT_EQ(Errors().size(), 1u);
      EXPECT_TRUE(Errors()[0].ends_with(": " + c.message)) << Errors()[0];
    }
    // Only a full disk ends the run, and the run's code stays the one of its class.
    EXPECT_EQ(host.abortCode.load(), c.osError == ENOSPC ? static_cast<u32>(DRX_ERR_FATAL) : DRX_INVALID_ID);
  }
}

TEST_F(WorkerTest, AReplacedFileKeepsItsOwnModeAndOwnerUnlessTheFlagsCarryTheSource) {
  tree.File("src/f", "new content");
  const std::string source = src + "/f";
  ASSERT_EQ(chmod(source.c_str(), 0600), 0);
  const std::string target = tree.File("dst/f", "old");
  ASSERT_EQ(chmod(target.c_str(), 0664), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
  }
  command.SetCopyMetaData(0);
  Run({Action(1, "f", 11)});
  EXPECT_EQ(ReadAll(target), "new content");
  FileStat kept = Lstat(target);
  EXPECT_EQ(kept.st.st_mode & 07777, 0664u);
  if (root) {
    EXPECT_EQ(kept.st.st_uid, 4321u);
    EXPECT_EQ(kept.st.st_gid, 4322u);
  }
  // With ATTR the source's bits win.
  tree.File("dst/f", "old again");
  command.SetCopyMetaData(DRX_COPY_FLAG_ATTR);
  Run({Action(1, "f", 11)});
  EXPECT_EQ(Lstat(target).st.st_mode & 07777, 0600u);
  command.SetCopyMetaData(0);
}

TEST_F(WorkerTest, ADirectorySwappedForALinkIsAnErrorAndNothingOutsideIsTouched) {
  // The pair's roots make the worker resolve every parent below them.
  const std::string outside = tree.Dir("outside");
  tree.File("src/a", "first");
  tree.File("src/sub/b", "second");
  tree.Dir("dst/sub");
  const u32 srcSub = DirId(src + "/sub");
  const u32 dstSub = DirId(dst + "/sub");
  tagDRX_SYNC_ACTION* first = Action(1, "a", 5);
  tagDRX_SYNC_ACTION* second = Action(1, "b", 6);
  second->srcDirId = srcSub;
  second->dstDirId = dstSub;
  // While the first file is copied, dst/sub becomes a link to a directory outside the pair.
  std::atomic<int> swapped{0};
  host.onBlock = [&]() {
    if (swapped.exchange(1) != 0) return;
    ASSERT_EQ(rename((dst + "/sub").c_str(), (tree.Root() + "/moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dst + "/sub").c_str()), 0);
  };
  Run({first, second});
  host.onBlock = nullptr;
  EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 0}}));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], dst + "/sub/b: Cannot Create File (" + Described(DRX_ERR_PATH_LINK) + ")");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

// A copy whose paths no pair root holds is refused, never made by its paths: without a pair,
// or with one whose roots lie elsewhere, on either side; a zip archive the same.
TEST_F(WorkerTest, APathThatNoPairRootHoldsIsRefusedNotReachedByItsPath) {
  DRX_SyncPair elsewhere;
  struct OutsideCase {
    const char* name;
    const DRX_SyncPair* pair;
    i32 zip;
    const char* logged;
  };
  const OutsideCase cases[] = {
      {"no pair", nullptr, 0, "src/f: Cannot Open File"},
      {"no pair, zip", nullptr, 1, "src/f: Cannot Open File"},
      {"a source root elsewhere", &elsewhere, 0, "src/f: Cannot Open File"},
      {"a destination root elsewhere", &elsewhere, 0, "dst/f: Cannot Create File"},
  };
  for (const OutsideCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool destElsewhere = std::string(c.logged).compare(0, 4, "dst/") == 0;
    ASSERT_TRUE(elsewhere.SetSource(destElsewhere ? src.c_str() : tree.Path("else/src").c_str()));
    ASSERT_TRUE(elsewhere.SetDest(destElsewhere ? tree.Dir("else/dst").c_str() : dst.c_str()));
    host.released.clear();
    log.Clear();
    tree.File("src/f", "data");
    tagDRX_SYNC_ACTION* action = Action(1, "f", 4);
    action->pair = const_cast<DRX_SyncPair*>(c.pair);
    action->zipFlag = c.zip;
    Run({action});
    EXPECT_EQ(host.Released(), (std::vector<std::pair<std::string, int>>{{"f", 0}}));
    EXPECT_EQ(Errors(), std::vector<std::string>{tree.Root() + "/" + c.logged + " (" + Described(DRX_ERR_PATH_LINK) + ")"});
    EXPECT_TRUE(std::filesystem::is_empty(dst)) << "written by its path";
  }
}

}  // namespace
