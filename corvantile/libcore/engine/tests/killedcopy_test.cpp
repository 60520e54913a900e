// Whole engine runs killed with SIGKILL at random moments of their copies (a child process
// runs the sync; the test kills it after it saw the destination change a random number of
// times): a large file, many small files and a bit-level resync. Whatever the moment, no file
// under its real name differs from its source unless it is older than its source; a rerun
// (mirror, update or two-way) then makes every file equal to its source and leaves no
// temporary file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "libbase/drx_faults.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libcore/notify/syncactionsctrl.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;

constexpr u32 kMirror = 0;  // SYNC-DEST
constexpr u32 kUpdate = 1;  // SYNC-UPDATE-DEST
constexpr u64 kSecond = 10000000ull;  // in 100-ns units
constexpr u64 kOld = DRX_ABS_TIME_UNIX_EPOCH + 1262304000ull * kSecond;     // 2010: the destination's old files
constexpr u64 kSource = DRX_ABS_TIME_UNIX_EPOCH + 1577836800ull * kSecond;  // 2020: the sources

std::string Bytes(size_t length, unsigned seed) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 131 + seed * 7 + i / 4096) & 0xFF);
  return data;
}

struct Scenario {
  const char* name;
  u32 copyFlags;
  u32 rerunMode;  // the mode of the run that must converge afterwards
  int kills;
};

class KilledCopyTest : public DRX_EnginePairFixture<> {
 protected:
  void SetUp() override {
    DRX_EnginePairFixture<>::SetUp();
    if (HasFatalFailure()) return;
    // Where the bit-level copy keeps its intent file.
    ASSERT_TRUE(user_->SetStateDirectory(tree_.Dir("state").c_str()));
  }

  void Put(const std::string& relative, const std::string& data, u64 time) {
    const std::string path = tree_.File(relative, data);
    ASSERT_TRUE(drx_test::SetTimes(path, time, time));
  }

  // One run to its end on this thread.
  void Run(u32 mode, u32 copyFlags, u32 blockDelay) {
    DRX_SyncCommand command(user_.get());
    ASSERT_TRUE(command.SetName("killed"));
    ASSERT_TRUE(command.AddSyncPair(src_.c_str(), dst_.c_str(), mode, nullptr));
    command.SetCopyMetaData(copyFlags);
    command.SetBufferSize(65536);
    command.SetBlsBufferSize(65536);
    command.SetBlockDelay(blockDelay);
    ASSERT_TRUE(RunToEnd(&command));
  }

  // What the destination holds: names, sizes and modification times.
  std::string DestinationState() {
    std::string state;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dst_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      struct stat st {};
      if (lstat(it->path().c_str(), &st) != 0) continue;
      state += it->path().string() + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + "\n";
    }
    return state;
  }

  // Runs the sync in a child and kills it once the destination has been seen to change
  // `changes` times (a new name, a size or a time): the kill follows the copies' own progress,
  // not the clock, so it falls inside them however slowly a loaded machine runs either
  // process. A child that ends first is not killed.
  void RunKilled(u32 copyFlags, int changes) {
    std::string last = DestinationState();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Run(kMirror, copyFlags, 2);
      _exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    int seen = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0) {
      std::string now = DestinationState();
      if (now != last) {
        last = std::move(now);
        if (++seen >= changes) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(ended, 0);
    if (ended == child) return;
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }

  // Runs the sync in a child that kills itself (SIGKILL) as it is about to make its write
  // number `write` (from 0) of copy data, wherever the scheduler puts the two processes.
  void RunKilledAtWrite(u32 copyFlags, u32 write) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DRX_ArmFault(DRX_FaultPoint::kWrite, 0, write, 1, [] { raise(SIGKILL); });
      Run(kMirror, copyFlags, 2);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }

  // Every file under its real name equals its source or is older than it. True when the
  // run was cut short (something differs or a temporary is left).
  bool ExpectNothingLooksCurrentThatIsNot() {
    bool unfinished = false;
    for (const auto& entry : fs::recursive_directory_iterator(dst_)) {
      if (!entry.is_regular_file()) continue;
      if (DRX_IsTempName(entry.path().filename().string())) {
        unfinished = true;
        continue;
      }
      const std::string relative = fs::relative(entry.path(), dst_).string();
      const std::string source = src_ + "/" + relative;
      if (ReadAll(entry.path().string()) == ReadAll(source)) continue;
      unfinished = true;
      struct stat d {}, s {};
      EXPECT_EQ(stat(entry.path().c_str(), &d), 0);
      EXPECT_EQ(stat(source.c_str(), &s), 0);
      EXPECT_LT(d.st_mtim.tv_sec, s.st_mtim.tv_sec) << relative << " differs and does not look older";
    }
    return unfinished;
  }

  void ExpectConverged() {
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src_)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_FALSE(DRX_IsTempName(entry.path().filename().string())) << entry.path();
      const std::string relative = fs::relative(entry.path(), src_).string();
      EXPECT_TRUE(ReadAll(dst_ + "/" + relative) == ReadAll(entry.path().string())) << relative << " differs";
      ++files;
    }
    EXPECT_GT(files, 0u);
    EXPECT_EQ(drx_test::TemporariesIn(dst_), std::vector<std::string>{});
  }

};

TEST_F(KilledCopyTest, AKilledRunNeverLeavesAFileThatLooksCurrentAndARerunConverges) {
  const Scenario scenarios[] = {
      {"large file", 0, kUpdate, 7},
      {"many files", 0, DRX_SYNC_MODE_TWO_WAY, 7},
      {"bit-level", DRX_COPY_FLAG_BLSYNC, kMirror, 6},
  };
  std::mt19937 random(20240611);
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    fs::remove_all(src_);
    fs::remove_all(dst_);
    tree_.Dir("src");
    tree_.Dir("dst");
    const std::string label = scenario.name;
    if (label == "large file") {
      Put("src/big", Bytes(4 << 20, 1), kSource);
      Put("dst/big", Bytes(3 << 20, 9), kOld);
    } else if (label == "many files") {
      for (int i = 0; i < 120; ++i) {
        const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
        Put("src/" + name, Bytes(3000 + static_cast<size_t>(i) * 17, static_cast<unsigned>(i)), kSource);
        if (i % 3 == 0) Put("dst/" + name, "old " + std::to_string(i), kOld);
      }
    } else {
      for (int i = 0; i < 2; ++i) {
        std::string data = Bytes(2 << 20, static_cast<unsigned>(i));
        Put("src/b" + std::to_string(i), data, kSource);
        for (size_t at = 0; at < data.size(); at += 3 * 65536) data[at] = static_cast<char>(data[at] ^ 0x5A);
        Put("dst/b" + std::to_string(i), data, kOld);
      }
    }
    int cutShort = 0;
    for (int kill = 0; kill < scenario.kills; ++kill) {
      // The first run kills itself at one of its first writes, so that one kill at least cuts
      // a run short however the machine schedules the processes (once a run ends whole, the
      // next ones have nothing to copy); the others are killed from outside after one to four
      // changes to the destination.
      if (kill == 0) {
        RunKilledAtWrite(scenario.copyFlags, static_cast<u32>(random() % 4));
      } else {
        RunKilled(scenario.copyFlags, static_cast<int>(random() % 4) + 1);
      }
      // A file changed in place got the time of its last write; what the killed run left in
      // its intent file gets the time 0 first thing in the next run, before it scans.
      DRX_SyncManager::RecoverInPlaceWrites(user_->GetStateDirectory());
      if (ExpectNothingLooksCurrentThatIsNot()) ++cutShort;
    }
    // Each moment follows a change the copies made: most fall inside them.
    EXPECT_GT(cutShort, 0);
    // The rerun removes what the killed runs left once it starts more than a second later.
    drx_test::WaitUntilLeftBehind(dst_);
    Run(scenario.rerunMode, scenario.copyFlags, 0);
    ExpectConverged();
  }
}

}  // namespace
