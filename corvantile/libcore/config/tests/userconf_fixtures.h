// Shared helpers of the command list and user configuration tests: a private data root, a
// product configuration on it, and commands with pairs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "libbase/testing/fs_test_util.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/historytask.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_secret.h"
#include "libkrl/testing/data_root.h"

namespace userconf_testing {

namespace fs = std::filesystem;

using drx_test::ReadAll;

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A command named `name` with one pair (sync mode `mode`) below /data/<name>.
inline std::unique_ptr<DRX_SyncCommand> MakeCommand(KRL_ConfigUser* options, const std::string& name, u32 mode = 0) {
  auto command = std::make_unique<DRX_SyncCommand>(options);
  EXPECT_TRUE(command->SetName(name.c_str()));
  EXPECT_TRUE(command->AddSyncPair(("/data/" + name + "/src").c_str(), ("/data/" + name + "/dst").c_str(), mode,
                                   nullptr));
  return command;
}

// A finished run of a command, for its history.
inline DRX_SyncRunSummary MakeRun(u32 id, const std::string& name) {
  DRX_SyncRunSummary run;
  run.CommandId = id;
  run.CommandName = name;
  run.HistoryTasks = 10;
  run.TaskStatus = DRX_TASK_STATUS_COMPLETED;
  run.TaskStatusString = "Completed";
  run.SyncFiles = 12;
  run.SyncSpace = 3456;
  run.SyncPairs = {{"/src", "/dst"}};
  return run;
}

// A fresh data root (CORVANTILE_ROOT) with a product configuration initialised on it and a
// user configuration whose file is "<root>/corvan_user.tdx".
class UserConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    u32 error = 0;
    ASSERT_TRUE(config_.Init("corvan", &error)) << error;
    user_ = NewUser();
  }
  void TearDown() override { user_.reset(); }

  // A user configuration on the product configuration, its file name chosen.
  std::unique_ptr<DRX_SyncConfigUser> NewUser() {
    auto user = std::make_unique<DRX_SyncConfigUser>(&config_, nullptr);
    EXPECT_TRUE(user->IsValid());
    EXPECT_TRUE(user->Init(&config_, nullptr));
    return user;
  }

  // Adds a command to the user configuration's list; returns its id.
  u32 Add(DRX_SyncConfigUser* user, const std::string& name, u32 mode = 0) {
    auto command = MakeCommand(user, name, mode);
    u32 id = DRX_INVALID_ID;
    EXPECT_TRUE(user->GetCommandList()->AddCommand(command.get(), &id)) << name;
    return id;
  }

  krl_test::DataRoot data_{"cv_userconf"};
  const std::string root_ = data_.Root();
  KRL_Config config_;
  std::unique_ptr<DRX_SyncConfigUser> user_;
};

}  // namespace userconf_testing
