// Tests of the change monitor on temporary trees: creates, writes, deletes and renames,
// new and moved directories, links that are not followed, the change flags, overflows and
// a prompt stop. Waits are bounded polls; absence is shown with a later marker change
// (the event queue keeps order).
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libkrl/krl_fsmon.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/testing/data_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Seen {
  u32 action;
  u32 weight;
  bool directory;
  std::string path;
};

// Collects the changes of one monitor; Await polls with a deadline.
class Collector {
 public:
  static int Callback(tagDRX_FSMON_CHANGE* change, void* context) {
    auto* self = static_cast<Collector*>(context);
    std::unique_lock<std::mutex> hold(self->mutex_);
    self->gate_.wait(hold, [self] { return self->open_; });
    self->seen_.push_back({change->Action, change->Weight, change->IsDirectory != 0, change->Path});
    self->changed_.notify_all();
    return 1;
  }

  // Waits up to 10 s for a change with that action and path.
  bool Await(u32 action, const std::string& path) {
    return AwaitIf([&](const Seen& s) { return s.action == action && s.path == path; });
  }
  bool AwaitIf(const std::function<bool(const Seen&)>& match, size_t count = 1) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_until(hold, Clock::now() + std::chrono::seconds(10), [&] {
      size_t found = 0;
      for (const Seen& s : seen_) found += match(s) ? 1 : 0;
      return found >= count;
    });
  }
  size_t Count(const std::function<bool(const Seen&)>& match) {
    std::lock_guard<std::mutex> hold(mutex_);
    size_t count = 0;
    for (const Seen& s : seen_) count += match(s) ? 1 : 0;
    return count;
  }
  // Holds the monitor thread inside the callback until Open().
  void Close() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    gate_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable gate_;
  bool open_ = true;
  std::vector<Seen> seen_;
};

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

class FsmonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = temp_.Scratch("tree");
    fs::create_directories(tree_ + "/existing/deeper");
  }
  std::unique_ptr<DRX_FileSystemMonitor> StartMonitor(u32 flags = DRX_FSMON_DEFAULT_FLAGS, u32 maxWatches = 0xFFFFFFFF,
                                                      DRX_Event* event = nullptr) {
    auto monitor = std::make_unique<DRX_FileSystemMonitor>(tree_.c_str(), event, maxWatches, flags, 1, 0, 0, 0);
    EXPECT_EQ(monitor->IsValid(), 1);
    monitor->SetStopTimeout(50);
    monitor->SetWaitTimeout(0);
    EXPECT_EQ(monitor->Start(&Collector::Callback, &collector_), 1);
    return monitor;
  }

  krl_test::DataRoot temp_;
  std::string tree_;
  Collector collector_;
};

TEST_F(FsmonTest, SeesCreatesWritesRenamesAndDeletes) {
  auto monitor = StartMonitor();
  EXPECT_EQ(monitor->GetWatchCount(), 3u);  // the tree, existing, existing/deeper

  const std::string file = tree_ + "/a.txt";
  WriteFile(file, "one");
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, file));
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_MODIFIED, file));

  const std::string renamed = tree_ + "/b.txt";
  ASSERT_EQ(std::rename(file.c_str(), renamed.c_str()), 0);
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_RENAMED_OLD_NAME, file));
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_RENAMED_NEW_NAME, renamed));

  ASSERT_EQ(unlink(renamed.c_str()), 0);
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_REMOVED, renamed));

  // Directories that existed at the start are watched too.
  const std::string deep = tree_ + "/existing/deeper/c.dat";
  WriteFile(deep, "x");
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, deep));

  // Attributes (chmod) are modifications.
  auto modified = [&](const Seen& s) { return s.action == DRX_FSMON_ACTION_MODIFIED && s.path == deep; };
  ASSERT_TRUE(collector_.AwaitIf(modified));
  WriteFile(tree_ + "/marker", "m");
  ASSERT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, tree_ + "/marker"));
  const size_t writes = collector_.Count(modified);
  ASSERT_EQ(chmod(deep.c_str(), 0600), 0);
  EXPECT_TRUE(collector_.AwaitIf(modified, writes + 1));
  EXPECT_EQ(monitor->StopAll(), 1);
  EXPECT_EQ(monitor->GetWatchCount(), 0u);
}

TEST_F(FsmonTest, NewDirectoriesAreWatchedWithTheirContent) {
  auto monitor = StartMonitor();
  const std::string dir = tree_ + "/new";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // Made at once after the directory: seen through its watch or through the listing that
  // follows the watch.
  WriteFile(dir + "/inner.txt", "x");
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  EXPECT_TRUE(collector_.AwaitIf([&](const Seen& s) {
    return s.action == DRX_FSMON_ACTION_ADDED && s.path == dir && s.directory;
  }));
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, dir + "/inner.txt"));
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, dir + "/sub"));
  // Later changes two levels down prove the new watches.
  WriteFile(dir + "/sub/later.txt", "y");
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, dir + "/sub/later.txt"));
  // Its first write may come before the new watch (the listing then reports the file); one
  // after the file was reported is always seen as a change.
  WriteFile(dir + "/sub/later.txt", "yy");
  EXPECT_TRUE(collector_.AwaitIf([&](const Seen& s) { return s.path == dir + "/sub/later.txt" &&
                                                              s.action == DRX_FSMON_ACTION_MODIFIED; }));

  // A directory moved in from outside the tree is new to us, content included.
  const std::string outside = temp_.Scratch("outside/incoming");
  WriteFile(outside + "/carried.txt", "z");
  ASSERT_EQ(std::rename(outside.c_str(), (tree_ + "/incoming").c_str()), 0);
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_RENAMED_NEW_NAME, tree_ + "/incoming"));
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, tree_ + "/incoming/carried.txt"));
  WriteFile(tree_ + "/incoming/after.txt", "z");
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, tree_ + "/incoming/after.txt"));
}

TEST_F(FsmonTest, MovedDirectoriesKeepCorrectPaths) {
  auto monitor = StartMonitor();
  // Within the tree: later changes carry the new path.
  ASSERT_EQ(std::rename((tree_ + "/existing").c_str(), (tree_ + "/moved").c_str()), 0);
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_RENAMED_NEW_NAME, tree_ + "/moved"));
  WriteFile(tree_ + "/moved/deeper/file.txt", "x");
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, tree_ + "/moved/deeper/file.txt"));
  EXPECT_EQ(monitor->GetWatchCount(), 3u);

  // Out of the tree: no more changes from there.
  const std::string away = temp_.Scratch("away") + "/gone";
  ASSERT_EQ(std::rename((tree_ + "/moved").c_str(), away.c_str()), 0);
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_RENAMED_OLD_NAME, tree_ + "/moved"));
  WriteFile(tree_ + "/marker1", "m");  // ends the wait for a matching arrival
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, tree_ + "/marker1"));
  WriteFile(away + "/deeper/outside.txt", "x");
  WriteFile(tree_ + "/marker2", "m");
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, tree_ + "/marker2"));
  EXPECT_EQ(collector_.Count([](const Seen& s) { return s.path.find("outside.txt") != std::string::npos; }), 0u);
  EXPECT_EQ(monitor->GetWatchCount(), 1u);
}

TEST_F(FsmonTest, SymbolicLinksToDirectoriesAreNotFollowed) {
  const std::string target = temp_.Scratch("target");
  ASSERT_EQ(symlink(target.c_str(), (tree_ + "/link").c_str()), 0);
  auto monitor = StartMonitor();
  EXPECT_EQ(monitor->GetWatchCount(), 3u);
  WriteFile(target + "/through-link.txt", "x");
  WriteFile(tree_ + "/marker", "m");
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, tree_ + "/marker"));
  EXPECT_EQ(collector_.Count([](const Seen& s) { return s.path.find("through-link") != std::string::npos; }), 0u);

  // A link made later is a change of its own, not a new watch.
  ASSERT_EQ(symlink(target.c_str(), (tree_ + "/later-link").c_str()), 0);
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, tree_ + "/later-link"));
  EXPECT_EQ(monitor->GetWatchCount(), 3u);
}

TEST_F(FsmonTest, ChangeFlagsChooseWhatIsReported) {
  // File names only: writes and attribute changes are not reported, directories neither.
  auto monitor = StartMonitor(DRX_FSMON_CHANGE_FILE_NAME);
  const std::string file = tree_ + "/f.txt";
  WriteFile(file, "x");
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, file));
  WriteFile(file, "more");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(mkdir((tree_ + "/d").c_str(), 0755), 0);
  WriteFile(tree_ + "/d/in-new-dir.txt", "x");  // the new directory is still watched
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, tree_ + "/d/in-new-dir.txt"));
  EXPECT_EQ(collector_.Count([](const Seen& s) { return s.action == DRX_FSMON_ACTION_MODIFIED; }), 0u);
  EXPECT_EQ(collector_.Count([](const Seen& s) { return s.directory; }), 0u);
}

TEST(FsmonFlags, MappingOntoInotifyEvents) {
  const u32 all = DRX_FsmonNativeMask(DRX_FSMON_DEFAULT_FLAGS);
  for (u32 bit : {IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO, IN_ATTRIB, IN_MODIFY, IN_CLOSE_WRITE}) {
    EXPECT_NE(all & bit, 0u) << bit;
  }
  EXPECT_EQ(all & IN_ACCESS, 0u);  // reading is not a change
  EXPECT_EQ(DRX_FsmonNativeMask(DRX_FSMON_CHANGE_LAST_ACCESS), static_cast<u32>(IN_ATTRIB));
  EXPECT_EQ(DRX_FsmonNativeMask(DRX_FSMON_CHANGE_SIZE), static_cast<u32>(IN_MODIFY));
  EXPECT_EQ(DRX_FsmonNativeMask(DRX_FSMON_CHANGE_CREATION), static_cast<u32>(IN_CREATE | IN_MOVED_TO));
  EXPECT_EQ(DRX_FsmonNativeMask(0), 0u);

  DRX_FileSystemMonitor monitor("/tmp", nullptr, 0xFFFFFFFF, DRX_FSMON_CHANGE_SIZE, 1, 0, 0, 0);
  EXPECT_EQ(monitor.GetNativeFlags(), static_cast<u32>(IN_MODIFY));
  monitor.SetMonitorFlags(DRX_FSMON_CHANGE_SECURITY);
  EXPECT_EQ(monitor.GetMonitorFlags(), DRX_FSMON_CHANGE_SECURITY);
  EXPECT_EQ(monitor.GetNativeFlags(), static_cast<u32>(IN_ATTRIB));
}

TEST_F(FsmonTest, WatchLimitCountsAsOverflow) {
  auto monitor = StartMonitor(DRX_FSMON_DEFAULT_FLAGS, 1);
  EXPECT_EQ(monitor->GetWatchCount(), 1u);
  EXPECT_TRUE(collector_.AwaitIf([](const Seen& s) {
    return s.action == DRX_FSMON_ACTION_OVERFLOW && s.weight == DRX_FSMON_ALL_CHANGES;
  }));
  EXPECT_EQ(monitor->GetOverflowCount(), 1u);
}

TEST_F(FsmonTest, QueueOverflowIsReportedAndWatchingGoesOn) {
  long limit = 0;
  if (FILE* in = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(in, "%ld", &limit) != 1) limit = 0;
    std::fclose(in);
  }
  if (limit <= 0 || limit > 100000) GTEST_SKIP() << "queue limit " << limit;
  auto monitor = StartMonitor(DRX_FSMON_CHANGE_FILE_NAME);
  const std::string dir = tree_ + "/flood";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/ready", "x");
  ASSERT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, dir + "/ready"));  // the directory is watched
  collector_.Close();  // the monitor thread stops at its next change
  struct Reopen {
    Collector& collector;
    ~Reopen() { collector.Open(); }
  } reopen{collector_};
  // More events than the kernel queues, plus what one read of the monitor may take.
  for (long i = 0; i <= limit + 4096; ++i) {
    int fd = open((dir + "/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  collector_.Open();
  EXPECT_TRUE(collector_.AwaitIf([](const Seen& s) { return s.action == DRX_FSMON_ACTION_OVERFLOW; }));
  WriteFile(dir + "/after-overflow", "x");
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, dir + "/after-overflow"));
}

TEST_F(FsmonTest, EventIsSetAndStopIsPrompt) {
  DRX_Event event(1, 0);
  auto monitor = StartMonitor(DRX_FSMON_DEFAULT_FLAGS, 0xFFFFFFFF, &event);
  EXPECT_EQ(monitor->GetProcessStatus(), 11u);
  WriteFile(tree_ + "/e.txt", "x");
  EXPECT_EQ(event.Wait(10000), DRX_WAIT_SIGNALED);

  const auto started = Clock::now();
  EXPECT_EQ(monitor->StopAll(), 1);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));  // about one stop time-out
  EXPECT_NE(monitor->GetProcessStatus(), 11u);
  // It can be started again.
  EXPECT_EQ(monitor->Start(&Collector::Callback, &collector_), 1);
  WriteFile(tree_ + "/restart.txt", "x");
  EXPECT_TRUE(collector_.Await(DRX_FSMON_ACTION_ADDED, tree_ + "/restart.txt"));
}

TEST(Fsmon, StartFailsForAMissingOrInvalidDirectory) {
  DRX_ReportCapture reports;
  DRX_FileSystemMonitor missing("/nonexistent/corvantile-test", nullptr, 0xFFFFFFFF, 383, 1, 0, 0, 0);
  ASSERT_EQ(missing.IsValid(), 1);
  Collector collector;
  EXPECT_EQ(missing.Start(&Collector::Callback, &collector), 0);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "/nonexistent/corvantile-test"));
  EXPECT_EQ(missing.StopAll(), 1);

  DRX_FileSystemMonitor empty("", nullptr, 0xFFFFFFFF, 383, 1, 0, 0, 0);
  EXPECT_EQ(empty.IsValid(), 0);
  EXPECT_EQ(empty.Start(&Collector::Callback, &collector), 0);
  const std::string tooLong(5000, 'a');
  DRX_FileSystemMonitor longPath(tooLong.c_str(), nullptr, 0xFFFFFFFF, 383, 1, 0, 0, 0);
  EXPECT_EQ(longPath.IsValid(), 0);
}

}  // namespace
