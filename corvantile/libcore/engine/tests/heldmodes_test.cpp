// A run whose user does not pass over permission bits (root without CAP_DAC_OVERRIDE here, as
// a user's own run) fills the directories whose modes would shut it out: a directory it makes
// keeps the bits it was made with until the run ends, one of its own that an earlier run left
// so is opened while the run writes into it (or lists it, on a destination), and each gets its
// mode when the run ends - done or stopped, with or without directory times, on either side.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_intentfile.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/command/keywords.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;

constexpr u32 kMirror = 0;
constexpr u32 kTwoWayAcc = 4;
constexpr u32 kSlowPerfMode = 2;  // 50 ms per action on the manager's loop

class SyncManagerHeldModesTest : public DRX_EnginePairFixture<> {
 protected:
  static u32 Mode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
  }
  static void SetMode(const std::string& path, u32 mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0) << path; }

  // A run with root's override of permission bits dropped on this thread (the run's threads
  // start from it); false when the drop cannot be made.
  u32 RunAsUser(DRX_SyncCommand* command) {
    drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
    if (!drop.Effective()) return 0xFFFFFFFFu;
    EXPECT_TRUE(RunToEnd(command));
    return run_->GetProcessStatus();
  }
};

TEST_F(SyncManagerHeldModesTest, DirectoriesWhoseModesShutTheUserOutAreFilledAndEndWithThem) {
  struct Case {
    u32 mode;
    bool fromDest;  // the tree is made on the destination and copied to the source
    bool dirTimes;
  };
  for (const Case& c : {Case{kMirror, false, false}, Case{kMirror, false, true}, Case{kTwoWayAcc, true, true}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.dirTimes ? " with directory times" : ""));
    fs::remove_all(src_);
    fs::remove_all(dst_);
    const std::string fromName = c.fromDest ? "dst" : "src";
    const std::string from = tree_.Dir(fromName);
    const std::string to = tree_.Dir(c.fromDest ? "src" : "dst");
    tree_.File(fromName + "/ro/a.txt", "a");
    tree_.File(fromName + "/ro/sub/s.txt", "s");
    SetMode(from + "/ro/sub", 0500);
    SetMode(from + "/ro", 0555);
    DRX_SyncCommand* command = AddCommand("Held " + std::to_string(c.mode) + std::to_string(c.dirTimes), c.mode,
                                          src_, dst_, [&c](DRX_SyncCommand* command) {
                                            command->SetCopyMetaData(DRX_COPY_FLAG_ATTR |
                                                                     (c.dirTimes ? DRX_COPY_FLAG_DTIME : 0u));
                                          });
    const u32 status = RunAsUser(command);
    if (status == 0xFFFFFFFFu) GTEST_SKIP() << "root's override of permissions cannot be dropped";
    EXPECT_EQ(status, DRX_PROCESS_COMPLETED) << run_->GetStatusText();
    EXPECT_TRUE(LogLines().empty()) << ::testing::PrintToString(LogLines());
    EXPECT_EQ(ReadAll(to + "/ro/a.txt"), "a");
    EXPECT_EQ(ReadAll(to + "/ro/sub/s.txt"), "s");
    EXPECT_EQ(Mode(to + "/ro"), 0555u);
    EXPECT_EQ(Mode(to + "/ro/sub"), 0500u);

    // A file added later goes into the directory the earlier run left shut.
    SetMode(from + "/ro", 0755);
    tree_.File(fromName + "/ro/b.txt", "b");
    SetMode(from + "/ro", 0555);
    EXPECT_EQ(RunAsUser(command), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
    EXPECT_TRUE(LogLines().empty()) << ::testing::PrintToString(LogLines());
    EXPECT_EQ(ReadAll(to + "/ro/b.txt"), "b");
    EXPECT_EQ(Mode(to + "/ro"), 0555u);
  }
}

// A destination directory that no one may enter (made so by an earlier run from a locked
// source) is listed and filled once its source is open again, and keeps its own mode.
TEST_F(SyncManagerHeldModesTest, ALockedDestinationIsFilledWhenItsSourceOpens) {
  tree_.File("src/locked/c.txt", "c");
  SetMode(src_ + "/locked", 0);
  DRX_SyncCommand* command = AddCommand("Locked", kMirror, src_, dst_,
                                        [](DRX_SyncCommand* c) { c->SetCopyMetaData(DRX_COPY_FLAG_ATTR); });
  const u32 status = RunAsUser(command);
  if (status == 0xFFFFFFFFu) GTEST_SKIP() << "root's override of permissions cannot be dropped";
  EXPECT_EQ(status, DRX_PROCESS_COMPLETED_WITH_ERRORS);  // the source cannot be listed
  EXPECT_EQ(Mode(dst_ + "/locked"), 0u);

  SetMode(src_ + "/locked", 0755);
  EXPECT_EQ(RunAsUser(command), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
  EXPECT_TRUE(LogLines().empty()) << ::testing::PrintToString(LogLines());
  EXPECT_EQ(ReadAll(dst_ + "/locked/c.txt"), "c");
  EXPECT_EQ(Mode(dst_ + "/locked"), 0u);
}

// A run stopped midway gives its directories their modes as a finished one does: one it made
// and one it opened.
TEST_F(SyncManagerHeldModesTest, AStoppedRunStillGivesItsDirectoriesTheirModes) {
  for (int i = 0; i < 40; ++i) tree_.File("src/ro/f" + std::to_string(100 + i), "f");
  SetMode(src_ + "/ro", 0555);
  DRX_SyncCommand* command = AddCommand("Stopped", kMirror, src_, dst_, [](DRX_SyncCommand* c) {
    c->SetCopyMetaData(DRX_COPY_FLAG_ATTR);
    c->SetPerfMode(kSlowPerfMode);
  });
  auto stopMidway = [&]() {
    drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
    if (!drop.Effective()) return false;
    run_ = std::make_unique<DRX_SyncManager>(&config_, user_.get(), nullptr, &run_ctrl_);
    DRX_SyncManager* m = run_.get();
    EXPECT_TRUE(m->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
    EXPECT_TRUE(m->StartProcess());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m->GetSyncFiles() < 3 && m->GetProcessStatus() == DRX_PROCESS_RUNNING &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(m->GetProcessStatus(), DRX_PROCESS_RUNNING) << "the run ended before it was stopped";
    m->SetCanceled(1);
    EXPECT_TRUE(m->StopProcess(1));
    EXPECT_EQ(m->GetProcessStatus(), DRX_PROCESS_CANCELED);
    return true;
  };
  if (!stopMidway()) GTEST_SKIP() << "root's override of permissions cannot be dropped";
  EXPECT_EQ(Mode(dst_ + "/ro"), 0555u);
  EXPECT_LT(std::distance(fs::directory_iterator(dst_ + "/ro"), fs::directory_iterator()), 40);

  command->SetPerfMode(0);
  EXPECT_EQ(RunAsUser(command), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
  EXPECT_EQ(std::distance(fs::directory_iterator(dst_ + "/ro"), fs::directory_iterator()), 40);

  SetMode(src_ + "/ro", 0755);
  for (int i = 0; i < 40; ++i) tree_.File("src/ro/g" + std::to_string(100 + i), "g");
  SetMode(src_ + "/ro", 0555);
  command->SetPerfMode(kSlowPerfMode);
  ASSERT_TRUE(stopMidway());
  EXPECT_EQ(Mode(dst_ + "/ro"), 0555u);
}

// The record of held directories is taken up only by a run that can be shut out, only from
// the run's own user, and gives bits only to directories: a record that names a file (with
// set-id bits), one of another user's, and any record at all before a root run's scan change
// nothing; the run's own record of a directory still gives it its bits.
TEST_F(SyncManagerHeldModesTest, ARecordOfHeldDirectoriesChangesOnlyTheUsersOwnDirectories) {
  const std::string state = tree_.Dir("state");
  ASSERT_TRUE(user_->SetStateDirectory(state.c_str()));
  ASSERT_EQ(chmod(state.c_str(), 0700), 0);
  const std::string file = tree_.File("elsewhere/tool", "#!/bin/sh\n");
  const std::string held = tree_.Dir("elsewhere/held");
  const std::string foreign = tree_.Dir("elsewhere/foreign");
  SetMode(file, 0755);
  SetMode(held, 0755);
  SetMode(foreign, 0755);
  // Records as a killed run leaves them: written, never cleared, held by no one.
  const auto leave = [&](const std::string& name, const std::vector<std::pair<std::string, u32>>& entries) {
    DRX_IntentFile record("dirmodes");
    ASSERT_TRUE(record.Open(state.c_str()));
    for (const auto& [path, mode] : entries) ASSERT_TRUE(record.Add(tree_.Root(), path, mode, nullptr));
    for (const auto& entry : fs::directory_iterator(state)) {
      const std::string left = entry.path().filename().string();
      if (left.starts_with("dirmodes_") && !left.ends_with("_left.bin")) fs::copy_file(entry.path(), state + "/" + name);
    }
  };
  leave("dirmodes_1_own_left.bin", {{file, 06777}, {held, 0500}});
  leave("dirmodes_2_foreign_left.bin", {{foreign, 0}});
  ASSERT_EQ(lchown((state + "/dirmodes_2_foreign_left.bin").c_str(), 65534, 65534), 0);
  tree_.File("src/a.txt", "a");
  DRX_SyncCommand* command = AddCommand("Records", kMirror, src_, dst_,
                                        [](DRX_SyncCommand* c) { c->SetCopyMetaData(DRX_COPY_FLAG_ATTR); });

  ASSERT_TRUE(RunToEnd(command));
  EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
  EXPECT_EQ(Mode(file), 0755u);
  EXPECT_EQ(Mode(held), 0755u);
  EXPECT_EQ(Mode(foreign), 0755u);

  const u32 status = RunAsUser(command);
  if (status == 0xFFFFFFFFu) GTEST_SKIP() << "root's override of permissions cannot be dropped";
  EXPECT_EQ(status, DRX_PROCESS_COMPLETED) << run_->GetStatusText();
  EXPECT_EQ(Mode(file), 0755u) << "a file never gets bits from a record";
  EXPECT_EQ(Mode(held), 0500u);
  EXPECT_EQ(Mode(foreign), 0755u) << "another user's record names nothing of this user's";
  EXPECT_TRUE(fs::exists(state + "/dirmodes_2_foreign_left.bin"));
  SetMode(held, 0755);
}

}  // namespace
