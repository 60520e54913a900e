// Test fixture base for whole engine runs: a temporary tree whose "root" directory is the
// data root, the product configuration and a default user configuration (with the free-space
// check off), commands added to it, and runs to their end. Base is ::testing::Test or a
// parameterized test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/notify/syncactionsctrl.h"
#include "libcore/engine/syncmanager.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_processlog.h"
#include "libkrl/krl_secret.h"

// One run of the command on the manager, as the utility makes it: init, start, wait while it
// runs (a run still going after `limit` is stopped, which cancels it), stop. True when the
// run started and ended by itself and the stop was taken; the manager keeps the outcome.
inline bool DRX_RunToEnd(DRX_SyncManager* manager, DRX_SyncCommand* command, u32 processMode,
                         u32 previewMode = 0, std::chrono::seconds limit = std::chrono::seconds(300)) {
  if (!manager->IsValid() || !manager->Init(command, processMode, previewMode) || !manager->StartProcess()) {
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  bool ended = true;
  while (manager->GetProcessStatus() == DRX_PROCESS_RUNNING) {
    if (std::chrono::steady_clock::now() > until) {
      ended = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return manager->StopProcess(0) != 0 && ended;
}

// Every entry below a root, sorted: "d/" for a directory, "l@" for a symbolic link (never
// followed), "d/x.txt=<content>" for a file.
inline std::vector<std::string> DRX_TreeEntries(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Named as listed: a link's own name, never what it leads to.
    const std::string name = entry.path().lexically_relative(root).string();
    entries.push_back(entry.is_symlink()     ? name + "@"
                      : entry.is_directory() ? name + "/"
                                             : name + "=" + drx_test::ReadAll(entry.path().string()));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

template <typename Base = ::testing::Test>
class DRX_EngineFixture : public Base {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.Root().empty());
    setenv("CORVANTILE_ROOT", tree_.Dir("root").c_str(), 1);
    KRL_ForgetSecretKeys();
    u32 error = 0;
    ASSERT_TRUE(config_.Init("corvan", &error)) << error;
    user_ = std::make_unique<DRX_SyncConfigUser>(&config_, nullptr);
    ASSERT_TRUE(user_->IsValid());
    ASSERT_TRUE(user_->Init(&config_, nullptr));
    ASSERT_TRUE(user_->InitDefConfig(&config_));
    user_->SetCheckDiskSpace(0);
  }
  void TearDown() override {
    run_.reset();
    user_.reset();
    unsetenv("CORVANTILE_ROOT");
    KRL_ForgetSecretKeys();
  }

  // Adds a command with one pair (source, destination, sync mode), changed by `edit` first,
  // to the user configuration; returns the list's command.
  DRX_SyncCommand* AddCommand(const std::string& name, u32 mode, const std::string& source, const std::string& dest,
                              const std::function<void(DRX_SyncCommand*)>& edit = nullptr) {
    DRX_SyncCommand command(user_.get());
    EXPECT_TRUE(command.SetName(name.c_str()));
    EXPECT_TRUE(command.AddSyncPair(source.c_str(), dest.c_str(), mode, nullptr));
    if (edit) edit(&command);
    u32 id = DRX_INVALID_ID;
    EXPECT_TRUE(user_->GetCommandList()->AddCommand(&command, &id));
    DRX_SyncCommand* listed = nullptr;
    EXPECT_TRUE(user_->GetCommandList()->GetCommand(id, &listed));
    return listed;
  }

  // One run of the command to its end (DRX_RunToEnd) on a new manager, which run_ keeps for
  // its counters until the next run.
  bool RunToEnd(DRX_SyncCommand* command, u32 processMode = DRX_PROCESS_STREAM_SYNC) {
    run_ = std::make_unique<DRX_SyncManager>(&config_, user_.get(), nullptr, &run_ctrl_);
    return DRX_RunToEnd(run_.get(), command, processMode);
  }

  // The process log of the last run (run_) as "<object>: <description>", objects below
  // `base` (the tree's root when empty) relative to it.
  std::vector<std::string> LogLines(std::string base = "") {
    if (base.empty()) base = tree_.Root();
    std::vector<std::string> lines;
    DRX_ProcessLog* log = run_->GetProcessLog();
    for (auto* item = log->GetOperationList()->GetHead(); item != nullptr; item = item->GetNext()) {
      std::string object = item->GetData()->GetName();
      if (object.compare(0, base.size() + 1, base + "/") == 0) object.erase(0, base.size() + 1);
      lines.push_back(object + ": " + item->GetData()->GetDescription());
    }
    return lines;
  }

  drx_test::TempTree tree_;
  KRL_Config config_;
  std::unique_ptr<DRX_SyncConfigUser> user_;
  DRX_SyncActionsCtrl run_ctrl_;
  std::unique_ptr<DRX_SyncManager> run_;  // the manager of the last RunToEnd
};

// The same with the pair's two directories made: "src" and "dst" below the tree.
template <typename Base = ::testing::Test>
class DRX_EnginePairFixture : public DRX_EngineFixture<Base> {
 protected:
  void SetUp() override {
    DRX_EngineFixture<Base>::SetUp();
    if (this->HasFatalFailure()) return;
    src_ = this->tree_.Dir("src");
    dst_ = this->tree_.Dir("dst");
  }

  std::string src_;
  std::string dst_;
};
