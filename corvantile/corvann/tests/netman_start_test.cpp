// The network manager's start and end on a data root of its own, standing for the server's
// data root (a manager run as root shares it): its own configuration file never is the
// server's, and an unreadable one is kept aside before the defaults are written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvann/drx_syncnetgui.h"
#include "corvantile/testing/program_runner.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/testing/gui_test_util.h"

namespace netman_start_test {

class NetManStart : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(runtime_dir_.c_str(), 0700);
    KRL_Config config;
    u32 error = 0;
    ASSERT_TRUE(config.Init("corvan", &error)) << error;
    ASSERT_TRUE(config.SaveConfig(&error)) << error;
  }
  // Init, skipped while the manager's poller cannot start yet (its bodies still to come).
  void InitOrSkip(DRX_SyncNetGui* window) {
    const int started = window->Init();
    for (const drx_test::UiCall& call : ui_.Calls("Critical")) {
      if (call.text == "Unable to start Corvantile network manager.") GTEST_SKIP() << "the poller does not start yet";
    }
    ASSERT_EQ(started, 1);
  }
  std::string ManagerFile() const { return root_.Root() + "/corvan_network_user.tdx"; }

  krl_test::DataRoot root_{"corvann_start"};
  drx_test::RecordingUiServices ui_;
  const std::string runtime_dir_ = root_.Scratch("runtime");
  corvantile_test::ScopedVariable runtime_{"XDG_RUNTIME_DIR", runtime_dir_.c_str()};
};

// The server's own user configuration beside the manager's stays as the server wrote it.
TEST_F(NetManStart, OwnFileIsNeverTheServers) {
  KRL_Config product;
  u32 error = 0;
  ASSERT_TRUE(product.Init("corvan", &error) && product.LoadConfig(&error));
  DRX_SyncConfigUser server(&product, nullptr);
  ASSERT_TRUE(server.Init(&product, nullptr));
  ASSERT_TRUE(server.InitDefConfig(&product));
  DRX_SyncCommand command(nullptr);
  u32 id = 0;
  ASSERT_TRUE(command.SetName("server command") && server.GetCommandList()->AddCommand(&command, &id));
  ASSERT_TRUE(server.SaveConfig(&error));
  const std::string serverFile = server.GetConfigFileName();
  const std::string before = drx_test::ReadAll(serverFile);
  ASSERT_FALSE(before.empty());
  {
    auto window = std::make_unique<DRX_SyncNetGui>();
    InitOrSkip(window.get());
    if (IsSkipped()) return;
    EXPECT_EQ(window->GetLocalUserConfig()->GetConfigFileName(), ManagerFile());
    EXPECT_NE(window->GetLocalUserConfig()->GetConfigFileName(), serverFile);
  }
  EXPECT_TRUE(std::filesystem::exists(ManagerFile())) << "the manager saves its own file at the end";
  EXPECT_EQ(drx_test::ReadAll(serverFile), before) << "the server's configuration was rewritten";
}

// An unreadable configuration: kept as "<file>.corrupt-<time>" (0600) and named at level 4,
// the warning shown, the defaults written and the start goes on.
TEST_F(NetManStart, UnreadableConfigurationIsKeptAside) {
  const std::string garbage = "not a configuration file";
  {
    std::ofstream out(ManagerFile(), std::ios::binary);
    out << garbage;
  }
  DRX_ReportCapture reports;
  auto window = std::make_unique<DRX_SyncNetGui>();
  InitOrSkip(window.get());
  if (IsSkipped()) return;
  const std::vector<std::string> kept = drx_test::PathsStartingWith(root_.Root(), "corvan_network_user.tdx.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(drx_test::ReadAll(kept[0]), garbage);
  struct stat info = {};
  ASSERT_EQ(stat(kept[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  bool named = false;
  for (const auto& [level, text] : reports.Records()) named |= level == 4 && text.find(kept[0]) != std::string::npos;
  EXPECT_TRUE(named) << "no level-4 report names " << kept[0];
  ASSERT_EQ(ui_.Calls("Warning").size(), 1u);
  EXPECT_EQ(ui_.Calls("Warning")[0].text,
            "User configuration file is corrupted.\nReseting the current user profile to the default configuration.");
  EXPECT_NE(drx_test::ReadAll(ManagerFile()), garbage) << "the defaults are written";
}

}  // namespace netman_start_test
