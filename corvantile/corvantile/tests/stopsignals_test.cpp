// Stop signals during a local run of the built program: SIGTERM, SIGHUP and SIGINT cancel the
// run as the console's cancel does (no temporary file left, the pair state as it was before),
// end the pre-sync action's process group with it, and exit with 1, 1 and 0.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "libbase/testing/process_test_util.h"
#include "libcore/command/keywords.h"
#include "libcore/command/syncpair.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_secret.h"
#include "libkrl/testing/data_root.h"
#include "corvantile/testing/program_runner.h"

namespace {

namespace fs = std::filesystem;

struct SignalCase {
  const char* name;
  int signal;
  int exitCode;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The relative names of everything below a directory.
std::set<std::string> Names(const fs::path& root) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(fs::relative(it->path(), root).string());
  }
  return names;
}

// The files below a directory with their content.
std::map<std::string, std::string> Contents(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = drx_test::ReadAll(it->path());
  }
  return files;
}

class StopSignals : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.IsValid());
    dir_ = data_.Dir();
    src_ = dir_ / "src";
    dst_ = dir_ / "dst";
    batch_ = dir_ / "batch";
    state_ = fs::path(data_.Root()) / "state";
    background_ = dir_ / "background.pid";
    group_ = dir_ / "group.pid";
    int created = 0;
    u32 error = 0;
    ASSERT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1) << error;
  }
  // A failed check must not leave the actions' processes behind on the machine.
  void TearDown() override {
    for (const int pid : started_) {
      if (pid > 0 && !drx_test::ProcessEnded(pid, 0)) kill(pid, SIGKILL);
    }
  }

  // One XML command in the batch directory: two-way with state, fault-tolerant copies in small
  // blocks, and a pre-sync action that leaves a process running in its group.
  void WriteCommand() {
    KRL_Config config{0xFFFFFFFFu};
    DRX_ConfigObj params{"Options"};
    u32 error = 0;
    ASSERT_EQ(config.Init("corvan", &error), 1);
    ASSERT_EQ(config.LoadConfig(&error), 1);
    DRX_SyncConfigUser user(&config, &params);
    ASSERT_EQ(user.Init(&config, nullptr), 1);
    ASSERT_EQ(user.LoadOrResetConfig(&config, nullptr), 1);
    DRX_SyncCommand command(&user);
    ASSERT_EQ(command.SetName("Signals"), 1);
    ASSERT_EQ(command.AddSyncPair(src_.c_str(), dst_.c_str(), DRX_SYNC_MODE_TWO_WAY_STATE, nullptr), 1);
    ASSERT_EQ(command.SetCopyMode(DRX_COPY_MODE_FAULT_TOLERANT), 1);
    ASSERT_EQ(command.SetBufferSize(64 * 1024), 1);
    const std::string action = "sleep 1000 & echo $! > '" + background_.string() + "'; echo $$ > '" +
                               group_.string() + "'";
    ASSERT_EQ(command.SetPreSyncAction(action.c_str()), 1);
    command.SetExecutePreSyncAction(1);
    fs::create_directories(batch_);
    ASSERT_EQ(command.ExportXml(&config, (batch_ / "signals.xml").c_str()), 1);
  }

  // A name below the destination that the source does not have: a temporary of a copy.
  bool HasForeignName() {
    const std::set<std::string> source = Names(src_);
    for (const std::string& name : Names(dst_)) {
      if (source.count(name) == 0) return true;
    }
    return false;
  }

  // A copy under way in process `pid`: a temporary below the destination, or a file there it
  // holds open (a new file is written with no name: "/proc/<pid>/fd" shows it as
  // "<dir>/#<inode> (deleted)").
  bool Copying(int pid) {
    if (HasForeignName()) return true;
    std::error_code error;
    const std::string below = dst_.string() + "/";
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      const std::string target = fs::read_symlink(fd.path(), error).string();
      if (!error && target.compare(0, below.size(), below) == 0) return true;
    }
    return false;
  }

  krl_test::DataRoot data_{"stopsignals"};
  fs::path dir_, src_, dst_, batch_, state_;
  fs::path background_;  // the pid of the process the pre-sync action leaves running
  fs::path group_;       // the pid of the action's shell, the leader of its group
  std::vector<int> started_;  // the processes the actions started
};

TEST_P(StopSignals, CancelTheRunCleanlyAndEndTheActionsGroup) {
  const SignalCase& c = GetParam();
  // The first run establishes the pair's state; what its action left running outlives it.
  WriteFile(src_ / "a.txt", "alpha");
  WriteCommand();
  corvantile_test::ProgramResult r = corvantile_test::RunProgram({"-batch_execute", batch_.string()}, dir_.string());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const int firstBackground = drx_test::ReadPidFile(background_.string(), 0);
  started_.push_back(firstBackground);
  ASSERT_GT(firstBackground, 0);
  EXPECT_FALSE(drx_test::ProcessEnded(firstBackground, 0));
  kill(firstBackground, SIGKILL);
  const std::map<std::string, std::string> state = Contents(state_);
  ASSERT_FALSE(state.empty());
  fs::remove(background_);
  fs::remove(group_);

  // A slow second run (-perf LOW: a pause per file and per block) with a large file first.
  WriteFile(src_ / "0_large.bin", std::string(8 << 20, 'L'));
  for (int i = 0; i < 40; ++i) WriteFile(src_ / "small" / ("f" + std::to_string(i) + ".txt"), std::string(1024, 's'));
  const corvantile_test::StartedProgram run =
      corvantile_test::StartProgram({"-batch_execute", batch_.string(), "-perf", "LOW"}, dir_.string());
  ASSERT_GT(run.pid, 0);
  const int background = drx_test::ReadPidFile(background_.string(), 20000);
  const int group = drx_test::ReadPidFile(group_.string(), 1000);
  started_.insert(started_.end(), {background, group});
  bool copying = false;
  for (int waited = 0; waited < 20000 && !copying; waited += 5) {
    copying = Copying(run.pid);
    if (!copying) usleep(5000);
  }
  // The signal, and a second one while the run cleans up: neither skips the clean-up.
  kill(run.pid, c.signal);
  usleep(2000);
  kill(run.pid, c.signal);
  r = corvantile_test::FinishProgram(run, 30000);
  ASSERT_TRUE(copying) << "no copy was seen in progress\n" << r.out << r.err;
  ASSERT_GT(background, 0);
  ASSERT_GT(group, 0);

  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  EXPECT_NE(r.out.find("Operation Canceled"), std::string::npos) << r.out;
  EXPECT_FALSE(HasForeignName()) << "a temporary file was left behind";
  EXPECT_EQ(Contents(state_), state) << "the canceled run changed the pair state";
  EXPECT_TRUE(drx_test::ProcessEnded(background)) << "the action's background process still runs";
  EXPECT_TRUE(drx_test::ProcessEnded(group)) << "the action's shell still runs";
}

const SignalCase kSignalCases[] = {
    {"Sigterm", SIGTERM, 1},
    {"Sighup", SIGHUP, 1},
    {"SigintIsTheConsolesCancel", SIGINT, 0},
};

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

}  // namespace
