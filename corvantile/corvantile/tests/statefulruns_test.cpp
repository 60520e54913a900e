// Two-way runs with saved state through the built program (`-batch_execute` of one XML
// command): a deletion on one side carries over to a file on the other only where the state
// knows that file in sync and unchanged. The rules themselves are tested in the engine's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "libbase/testing/fs_test_util.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libkrl/testing/data_root.h"
#include "corvantile/testing/program_runner.h"
#include "user_configurations.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class StatefulRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.IsValid());
    dir_ = data_.Dir();
    src_ = dir_ / "src";
    dst_ = dir_ / "dst";
    batch_ = dir_ / "batch";
    fs::create_directories(src_);
    fs::create_directories(dst_);
    const auto configurations = corvantile_test::LoadConfigurations();
    ASSERT_FALSE(HasFailure());
    DRX_SyncCommand command(configurations->user.get());
    ASSERT_EQ(command.SetName("Stateful"), 1);
    ASSERT_EQ(command.AddSyncPair(src_.c_str(), dst_.c_str(), DRX_SYNC_MODE_TWO_WAY_STATE, nullptr), 1);
    fs::create_directories(batch_);
    ASSERT_EQ(command.ExportXml(&configurations->config, (batch_ / "stateful.xml").c_str()), 1);
  }

  corvantile_test::ProgramResult Run() {
    return corvantile_test::RunProgram({"-batch_execute", batch_.string()}, dir_.string());
  }

  // Returns once the file system stamps a time later than every saved state's, so that a
  // change made now shows as made after the last run's commit.
  void PastTheLastCommit() {
    fs::file_time_type newest = fs::file_time_type::min();
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(data_.Root()) / "state")) {
      if (entry.is_regular_file()) newest = std::max(newest, entry.last_write_time());
    }
    const fs::path probe = dir_ / "clock.probe";
    do {
      std::this_thread::yield();
      WriteFile(probe, "t");
    } while (fs::last_write_time(probe) <= newest);
    fs::remove(probe);
  }

  static std::string Content(const fs::path& path) { return fs::exists(path) ? drx_test::ReadAll(path) : "(gone)"; }

  krl_test::DataRoot data_{"statefulruns"};
  fs::path dir_, src_, dst_, batch_;
};

// An old-dated different file moved over a synced path (as `mv`, `cp -p`, `tar x` or a
// restore leave it: its change time is new) while the other side deleted that path is kept
// and copied back; a synced unchanged file deleted on the other side goes.
TEST_F(StatefulRuns, AFileMovedOverAPathDeletedOnTheOtherSideIsKeptAndCopiedBack) {
  WriteFile(src_ / "moved.txt", "synced");
  WriteFile(src_ / "same.txt", "synced");
  corvantile_test::ProgramResult r = Run();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_EQ(Content(dst_ / "moved.txt"), "synced");
  PastTheLastCommit();

  WriteFile(dir_ / "restored.txt", "restored");
  fs::last_write_time(dir_ / "restored.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  fs::rename(dir_ / "restored.txt", dst_ / "moved.txt");
  fs::remove(src_ / "moved.txt");
  fs::remove(dst_ / "same.txt");
  r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Operation Successfully Completed"), std::string::npos) << r.out;
  EXPECT_EQ(Content(src_ / "moved.txt"), "restored");
  EXPECT_EQ(Content(dst_ / "moved.txt"), "restored");
  EXPECT_EQ(Content(src_ / "same.txt"), "(gone)");
  EXPECT_EQ(Content(dst_ / "same.txt"), "(gone)");
}

}  // namespace
