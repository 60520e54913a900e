// Whole runs of the engine on real trees for the rules that decide what a run reports: a
// size change within the time tolerance, files the run could not synchronize (counted, and
// the run not "Successfully Completed"), special files (reported once as a warning, counted
// nowhere, the run's status untouched),
// pair roots that are no directories (the run fails with the cause), and links on both
// sides (copied and removed as links, their targets untouched).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "libbase/testing/report_capture.h"
#include "libcore/command/syncpair.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"
#include "libkrl/krl_processlog.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;

constexpr u32 kMirror = 0;
constexpr u32 kTwoWay = 3;
constexpr time_t kBase = 1650000000;  // 2022-04-15

// Sets both times of an entry itself (a link is not followed) to seconds + nanoseconds.
void SetTime(const std::string& path, time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class SyncManagerRulesTest : public DRX_EnginePairFixture<> {
 protected:
  // A file with content and a time.
  std::string File(const std::string& relative, const std::string& content, time_t seconds, long nanoseconds = 0) {
    const std::string path = tree_.File(relative, content);
    SetTime(path, seconds, nanoseconds);
    return path;
  }

  // A command with one pair (source, destination, mode) in the user configuration.
  DRX_SyncCommand* Command(u32 mode, const std::string& source = "", const std::string& dest = "") {
    return AddCommand("rules " + std::to_string(++commands_), mode, source.empty() ? src_ : source,
                      dest.empty() ? dst_ : dest);
  }

  // One streaming run to its end on a new manager (kept for its counters): the final status.
  u32 Run(DRX_SyncCommand* command) {
    EXPECT_TRUE(RunToEnd(command));
    return run_->GetProcessStatus();
  }

  int commands_ = 0;
};

TEST_F(SyncManagerRulesTest, ASizeChangeWithinTheSameSecondIsCopied) {
  // The source was rewritten within the second of the destination's copy: the times are
  // equal within the tolerance, the sizes are not.
  File("src/a.txt", "the new, longer content", kBase, 300000000);
  File("dst/a.txt", "old content", kBase, 100000000);
  EXPECT_EQ(Run(Command(kMirror)), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
  EXPECT_EQ(run_->GetSyncFiles(), 1u);
  EXPECT_EQ(ReadAll(dst_ + "/a.txt"), "the new, longer content");

  // Two ways the exact times decide: here the destination is 100 ns newer.
  File("src/b.txt", "source side", kBase);
  File("dst/b.txt", "the destination side", kBase, 100);
  EXPECT_EQ(Run(Command(kTwoWay)), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
  EXPECT_EQ(ReadAll(src_ + "/b.txt"), "the destination side");

  // Exactly the same time with other sizes cannot be decided: an error for the file,
  // nothing copied, and the run completes with errors.
  File("src/c.txt", "one side", kBase, 5);
  File("dst/c.txt", "the other side", kBase, 5);
  EXPECT_EQ(Run(Command(kTwoWay)), DRX_PROCESS_COMPLETED_WITH_ERRORS);
  EXPECT_EQ(run_->GetStatusText(), "Operation Completed With Errors");
  EXPECT_EQ(run_->GetErrorFiles(), 1u);
  EXPECT_EQ(run_->GetSyncFiles(), 0u);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "src/c.txt: Cannot Synchronize File (the two files differ in size but have the same "
                            "modification time)"}));
  EXPECT_EQ(ReadAll(src_ + "/c.txt"), "one side");
  EXPECT_EQ(ReadAll(dst_ + "/c.txt"), "the other side");
}

TEST_F(SyncManagerRulesTest, ItemsTheRunCannotSynchronizeAreCountedAndReported) {
  // Two ways, a file facing a directory of its name changes neither side.
  File("src/x", "a file", kBase);
  File("dst/x/inner.txt", "in a directory", kBase);
  File("src/ok.txt", "copied", kBase);
  EXPECT_EQ(Run(Command(kTwoWay)), DRX_PROCESS_COMPLETED_WITH_ERRORS);
  EXPECT_EQ(run_->GetStatusText(), "Operation Completed With Errors");
  EXPECT_EQ(run_->GetSyncFiles(), 1u);
  EXPECT_EQ(run_->GetErrorFiles(), 1u);
  EXPECT_EQ(run_->GetSyncErrors(), 1u);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"src/x: Cannot Synchronize File (a directory of the same name is in the destination)"}));
  EXPECT_EQ(ReadAll(dst_ + "/ok.txt"), "copied");
  EXPECT_TRUE(fs::is_directory(dst_ + "/x"));
}

TEST_F(SyncManagerRulesTest, SpecialFilesAreReportedOnceAndCountedNowhere) {
  File("src/a.txt", "aaa", kBase);
  ASSERT_EQ(mkfifo((src_ + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dst_ + "/only_dst_fifo").c_str(), 0644), 0);
  File("dst/old/g.txt", "g", kBase);
  ASSERT_EQ(mkfifo((dst_ + "/old/kept").c_str(), 0644), 0);
  DRX_ReportCapture reports;
  EXPECT_EQ(Run(Command(kMirror)), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
  EXPECT_EQ(run_->GetTotalFiles(), 2u);  // a.txt and the deleted g.txt
  EXPECT_EQ(run_->GetSyncFiles(), 2u);
  EXPECT_EQ(run_->GetErrorFiles(), 0u);
  EXPECT_EQ(run_->GetSyncErrors(), 0u);
  // One warning entry for the special files; the directory that keeps its special file stays
  // with a warning (a directory that is not empty is never an error of its own).
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("src/fifo: Special Files Not Synchronized (3 ", 0), 0u) << lines[0];
  const std::vector<DRX_ReportCapture::Record> records = reports.Records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const DRX_ReportCapture::Record& r) {
                            return r.first == DRX_LEVEL_WARNING && r.second.find("special files are not") != std::string::npos;
                          }),
            1);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "directory kept, it holds what this run did not delete"));
  EXPECT_FALSE(fs::exists(dst_ + "/fifo"));
  EXPECT_TRUE(fs::is_fifo(dst_ + "/only_dst_fifo"));
  EXPECT_TRUE(fs::is_fifo(dst_ + "/old/kept"));
  EXPECT_FALSE(fs::exists(dst_ + "/old/g.txt"));
  EXPECT_EQ(ReadAll(dst_ + "/a.txt"), "aaa");
}

// A directory deleted on one side keeps, on the other, the files the mask leaves alone: it
// stays with a warning, run after run, and never comes back to the side that deleted it
// (two ways its refused file is no edit to copy back; the stateful mode still knows it).
TEST_F(SyncManagerRulesTest, ADirectoryKeepingARefusedFileStaysWhereItIsRunAfterRun) {
  for (const u32 mode : {kMirror, kTwoWay, 8u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    fs::remove_all(src_);
    fs::remove_all(dst_);
    File("src/old/a.txt", "a", kBase);
    File("dst/old/a.txt", "a", kBase);
    File("dst/old/notes.log", "notes", kBase);
    DRX_SyncCommand* command = Command(mode);
    command->SetUseFilter(1);
    command->SetFileFilter("*.txt");
    ASSERT_EQ(Run(command), DRX_PROCESS_COMPLETED) << run_->GetStatusText();  // in sync: the state knows old/
    fs::remove_all(src_ + "/old");
    for (int round = 0; round < 2; ++round) {
      DRX_ReportCapture reports;
      EXPECT_EQ(Run(command), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
      EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "directory kept, it holds what this run did not delete"));
      EXPECT_EQ(DRX_TreeEntries(dst_), (std::vector<std::string>{"old/", "old/notes.log=notes"})) << round;
      EXPECT_TRUE(fs::is_empty(src_)) << round;
    }
  }
}

TEST_F(SyncManagerRulesTest, ARootThatIsNoDirectoryFailsTheRunWithTheCause) {
  File("src/a.txt", "aaa", kBase);
  const std::string plain = File("plain", "not a directory", kBase);
  EXPECT_EQ(Run(Command(kMirror, src_, plain)), DRX_PROCESS_FAILED);
  EXPECT_EQ(run_->GetStatusText(), "Operation Failed");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"plain: Cannot Parse Directory (Not a directory.)"}));
  EXPECT_EQ(ReadAll(plain), "not a directory");

  // With a second pair that can be scanned the run stands, with the error.
  DRX_SyncCommand* two = Command(kMirror, src_, plain);
  ASSERT_TRUE(two->AddSyncPair(src_.c_str(), dst_.c_str(), kMirror, nullptr));
  EXPECT_EQ(Run(two), DRX_PROCESS_COMPLETED_WITH_ERRORS);
  EXPECT_EQ(ReadAll(dst_ + "/a.txt"), "aaa");
}

TEST_F(SyncManagerRulesTest, LinksOnBothSidesAreCopiedAndRemovedAsLinks) {
  const std::string outside = tree_.Dir("outside");
  File("outside/secret.txt", "keep me", kBase);
  File("src/plain.txt", "plain", kBase);
  tree_.Link("src/file_link", outside + "/secret.txt");
  tree_.Link("src/dir_link", outside);
  tree_.Link("src/relative_link", "plain.txt");
  tree_.Link("dst/old_file_link", outside + "/secret.txt");  // destination only
  tree_.Link("dst/old_dir_link", outside);
  for (const char* link : {"src/file_link", "src/dir_link", "src/relative_link", "dst/old_file_link",
                           "dst/old_dir_link"}) {
    SetTime(tree_.Path(link), kBase);
  }

  DRX_SyncCommand* command = Command(kMirror);
  ASSERT_EQ(Run(command), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
  EXPECT_EQ(run_->GetTotalFiles(), 6u);  // four in the source, two links only in the destination
  EXPECT_EQ(run_->GetSyncFiles(), 6u);
  for (const char* link : {"file_link", "dir_link", "relative_link"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(fs::is_symlink(dst_ + "/" + link));
    EXPECT_EQ(fs::read_symlink(dst_ + "/" + link), fs::read_symlink(src_ + "/" + link));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst_ + "/old_file_link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst_ + "/old_dir_link")));
  // What the links led to is untouched.
  EXPECT_EQ(ReadAll(outside + "/secret.txt"), "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

  // The links carry their own times: a second run has nothing to do.
  ASSERT_EQ(Run(command), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
  EXPECT_EQ(run_->GetTotalFiles(), 4u);
  EXPECT_EQ(run_->GetSyncFiles(), 0u);
}

}  // namespace
