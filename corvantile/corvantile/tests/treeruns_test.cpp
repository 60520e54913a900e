// The built utility on trees a run copies or deletes whole: the mask leaves what it refuses
// alone inside a directory the run deletes or creates, as at the top (and a preview says so);
// and a user who is not root (uid 65534) fills source directories whose modes shut their
// owner out (0555, 000) and finds them with those modes afterwards, run after run, also after
// a run that was killed midway.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "corvantile/testing/program_runner.h"
#include "libbase/testing/lock_holder.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"

namespace {

namespace fs = std::filesystem;
using Result = corvantile_test::ProgramResult;

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

u32 Mode(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TreeRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    int created = 0;
    u32 error = 0;
    ASSERT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1) << error;
  }

  krl_test::DataRoot data_{"treeruns"};
  const fs::path dir_ = data_.Dir();
  const fs::path src_ = dir_ / "src";
  const fs::path dst_ = dir_ / "dst";
};

// The tree of the report: a mirror with the mask "*.txt" keeps every file the mask refuses,
// in a directory it deletes as elsewhere, and copies none into a directory it creates; with
// either scan mode.
TEST_F(TreeRuns, TheMaskDecidesInsideDirectoriesARunDeletesOrCreates) {
  for (const char* scanMode : {"0", "1"}) {
    SCOPED_TRACE(std::string("scan mode ") + scanMode);
    fs::remove_all(src_);
    fs::remove_all(dst_);
    WriteFile(src_ / "docs" / "a.txt", "a");
    WriteFile(src_ / "new" / "y.txt", "y");
    WriteFile(src_ / "new" / "x.log", "x");
    WriteFile(dst_ / "docs" / "notes.log", "docs notes");
    WriteFile(dst_ / "old" / "notes.log", "old notes");
    WriteFile(dst_ / "old" / "h.txt", "h");
    WriteFile(dst_ / "top.log", "top");
    const std::vector<std::string> words = {"-source", src_.string(), "-dest", dst_.string(), "-filter", "*.txt",
                                            "-scan_mode", scanMode};

    std::vector<std::string> preview = {"-preview"};
    preview.insert(preview.end(), words.begin(), words.end());
    preview.push_back("-show_sync_actions");
    Result r = corvantile_test::RunProgram(preview, dir_.string());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Delete Destination File        - " + dst_.string() + "/old/h.txt\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "notes.log")) << r.out;
    EXPECT_FALSE(Contains(r.out, "x.log")) << r.out;

    std::vector<std::string> sync = {"-sync"};
    sync.insert(sync.end(), words.begin(), words.end());
    r = corvantile_test::RunProgram(sync, dir_.string());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Operation Successfully Completed")) << r.out;
    EXPECT_TRUE(Contains(r.out + r.err, "directory kept, it holds what this run did not delete - " + dst_.string() + "/old"))
        << r.out << r.err;
    EXPECT_EQ(drx_test::ReadAll((dst_ / "old" / "notes.log").string()), "old notes");
    EXPECT_EQ(drx_test::ReadAll((dst_ / "docs" / "notes.log").string()), "docs notes");
    EXPECT_EQ(drx_test::ReadAll((dst_ / "top.log").string()), "top");
    EXPECT_FALSE(fs::exists(dst_ / "old" / "h.txt"));
    EXPECT_EQ(drx_test::ReadAll((dst_ / "new" / "y.txt").string()), "y");
    EXPECT_FALSE(fs::exists(dst_ / "new" / "x.log"));
  }
}

// Runs of uid 65534 on its own trees and data root.
class TreeRunsOfAUser : public TreeRuns {
 protected:
  static constexpr unsigned kWait = 120000;
  static constexpr uid_t kUser = 65534;

  void SetUp() override {
    if (!drx_test::CanHoldAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    data_.Use("user");
    TreeRuns::SetUp();
    fs::create_directories(src_);
    fs::create_directories(dst_);
    for (const fs::path& top : {fs::path(data_.Root()), src_, dst_}) GiveToUser(top);
  }

  // Makes the user the owner of `top` and everything below it.
  static void GiveToUser(const fs::path& top) {
    ASSERT_EQ(lchown(top.c_str(), kUser, kUser), 0) << top;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      ASSERT_EQ(lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
    }
  }
  // Starts the utility as the user.
  corvantile_test::StartedProgram Start(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", CORVANTILE_PROGRAM};
    args.insert(args.end(), words.begin(), words.end());
    return corvantile_test::StartProgram(args, data_.Scratch("out" + std::to_string(++starts_)), "/usr/bin/setpriv");
  }
  Result Sync(const std::vector<std::string>& more = {}) {
    std::vector<std::string> words = {"-sync", "-source", src_.string(), "-dest", dst_.string()};
    words.insert(words.end(), more.begin(), more.end());
    return corvantile_test::FinishProgram(Start(words), kWait);
  }
  // A source file added by root into a directory the user keeps shut.
  void AddFile(const fs::path& path, const std::string& content) {
    WriteFile(path, content);
    ASSERT_EQ(lchown(path.c_str(), kUser, kUser), 0);
  }

  int starts_ = 0;
};

TEST_F(TreeRunsOfAUser, FillsDirectoriesWhoseModesShutTheirOwnerOut) {
  WriteFile(src_ / "ro" / "a.txt", "a");
  WriteFile(src_ / "ro" / "sub" / "s.txt", "s");
  GiveToUser(src_);
  ASSERT_EQ(chmod((src_ / "ro").c_str(), 0555), 0);

  Result r = Sync();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(drx_test::ReadAll((dst_ / "ro" / "a.txt").string()), "a");
  EXPECT_EQ(drx_test::ReadAll((dst_ / "ro" / "sub" / "s.txt").string()), "s");
  EXPECT_EQ(Mode(dst_ / "ro"), 0555u);

  // A file added to the source directory later arrives in the directory left shut.
  AddFile(src_ / "ro" / "b.txt", "b");
  r = Sync();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(drx_test::ReadAll((dst_ / "ro" / "b.txt").string()), "b");
  EXPECT_EQ(Mode(dst_ / "ro"), 0555u);

  // A source directory no one may enter cannot be copied (an error), but its copy gets its
  // mode; once the source is open again the copy is listed and filled, and keeps its mode.
  WriteFile(src_ / "locked" / "c.txt", "c");
  GiveToUser(src_ / "locked");
  ASSERT_EQ(chmod((src_ / "locked").c_str(), 0), 0);
  r = Sync();
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Operation Completed With Errors")) << r.out;
  EXPECT_EQ(Mode(dst_ / "locked"), 0u);
  ASSERT_EQ(chmod((src_ / "locked").c_str(), 0755), 0);
  r = Sync();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(drx_test::ReadAll((dst_ / "locked" / "c.txt").string()), "c");
  EXPECT_EQ(Mode(dst_ / "locked"), 0u);
}

// A run killed while it fills a directory that stays as made (0700) until the run ends
// leaves it so; the next run gives it its mode and fills it.
TEST_F(TreeRunsOfAUser, ADirectoryAKilledRunLeftAsMadeGetsItsModeFromTheNextRun) {
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) WriteFile(src_ / "ro" / ("f" + std::to_string(100 + i)), "f");
  GiveToUser(src_);
  ASSERT_EQ(chmod((src_ / "ro").c_str(), 0555), 0);

  // One action every 50 ms: killed once the first files are in.
  const corvantile_test::StartedProgram slow = Start({"-sync", "-source", src_.string(), "-dest", dst_.string(), "-perf", "LOW"});
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
  const auto filled = [this] {
    std::error_code ec;
    return std::distance(fs::directory_iterator(dst_ / "ro", ec), fs::directory_iterator()) >= 2;
  };
  while (!filled() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(kill(slow.pid, SIGKILL), 0);
  const Result killed = corvantile_test::FinishProgram(slow, kWait);
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
  ASSERT_TRUE(filled());
  EXPECT_EQ(Mode(dst_ / "ro"), 0700u);

  const Result r = Sync();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(drx_test::ReadAll((dst_ / "ro" / ("f" + std::to_string(100 + i))).string()), "f") << i;
  EXPECT_EQ(Mode(dst_ / "ro"), 0555u);
}

}  // namespace
