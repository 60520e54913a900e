// The network manager's start and end on a data root of its own, standing for the server's
// data root (a manager run as root shares it): its own configuration file never is the
// server's, and an unreadable one is kept aside before the defaults are written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvann/drx_syncnetgui.h"
#include "corvann/hosts/drx_syncnethost.h"
#include "corvann/tests/netman_test_util.h"
#include "corvantile/testing/program_runner.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/drx_clientdlgs.h"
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
  // Init with its poller started; no error box.
  void StartWindow(DRX_SyncNetGui* window) {
    ASSERT_EQ(window->Init(), 1);
    EXPECT_TRUE(ui_.Calls("Critical").empty()) << ui_.Calls("Critical").front().text;
  }
  std::string ManagerFile() const { return root_.Root() + "/corvan_network_user.tdx"; }

  krl_test::DataRoot root_{"corvann_start"};
  drx_test::RecordingUiServices ui_;
  const std::string runtime_dir_ = root_.Scratch("runtime");
  corvantile_test::ScopedVariable runtime_{"XDG_RUNTIME_DIR", runtime_dir_.c_str()};
};

// The server's own user configuration beside the manager's stays as the server wrote it. The
// data root set by CORVANTILE_ROOT stands for root's (the server's) data root.
// A first start on the configuration the install step made: the manager's own profile holds
// the four GUI options, and "Start Minimized" starts the window minimized.
TEST_F(NetManStart, TheOwnProfileHoldsTheFourGuiOptionsAndStartMinimizedTakesEffect) {
  {
    DRX_SyncNetGui first;
    StartWindow(&first);
    DRX_SyncConfigUser* user = first.GetLocalUserConfig();
    for (const char* name : {"Show Main Toolbar", "Save Last GUI Layout", "Minimize To System Tray", "Start Minimized"}) {
      EXPECT_EQ(user->IsAdvancedFlag(name), 1) << name;
    }
    ASSERT_EQ(user->SetAdvancedOption("Start Minimized", 1), 1);
  }  // saved at the end
  DRX_SyncNetGui second;
  StartWindow(&second);
  EXPECT_EQ(second.GetLocalUserConfig()->GetAdvancedOption("Start Minimized"), 1);
  ASSERT_EQ(second.InitGui(nullptr), 1);
  EXPECT_TRUE(second.isMinimized() || (second.windowState() & Qt::WindowMinimized) != 0);
}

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
    StartWindow(window.get());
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
  StartWindow(window.get());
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

namespace netman_start_test {

// The connect dialog at start-up for one host: checks the prefilled values, then Cancel or a
// new password.
std::function<int(QDialog*)> AnswerConnect(std::string host, u16 port, std::string user, const char* newPassword) {
  return [=](QDialog* shown) {
    auto* dialog = dynamic_cast<DRX_ClientConnectDlg*>(shown);
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return 0;
    const std::vector<std::string> expected = {host, std::to_string(port), user, ""};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dialog->GetEntry(i)->text().toStdString(), expected[i]) << host << " " << i;
    if (newPassword == nullptr) return static_cast<int>(QDialog::Rejected);
    dialog->GetEntry(3)->setText(QString::fromUtf8(newPassword));
    dialog->accept();
    return dialog->result();
  };
}

// Host passwords sealed with a machine key that is gone: each host is asked for again before
// the poller starts. Cancel keeps the sealed password as it was (written back unchanged) and
// leaves the host unconnected; OK takes the new password. The file is not reset.
TEST_F(NetManStart, PasswordsThatDoNotOpenAreAskedForAgain) {
  drx_test::LoopbackPort closedA(false), closedB(false);
  {
    auto window = drx_test::MakeNetWindow();
    ASSERT_EQ(window->GetManager()->AddHost("127.0.0.1", closedA.port(), "ann", "Alpha-pw1"), 1);
    ASSERT_EQ(window->GetManager()->AddHost("127.0.0.2", closedB.port(), "bob", "Beta-pw2"), 1);
    ASSERT_EQ(window->GetManager()->SaveHostList(window->GetLocalUserConfig()), 1);
    u32 error = 0;
    ASSERT_TRUE(window->GetLocalUserConfig()->SaveConfig(&error)) << error;
  }
  const std::string keyFile = root_.Root() + "/secret.key";
  const std::string oldKey = drx_test::ReadAll(keyFile);
  ASSERT_FALSE(oldKey.empty());
  ASSERT_EQ(std::remove(keyFile.c_str()), 0);
  KRL_ForgetSecretKeys();
  const std::string stored = drx_test::ReadAll(ManagerFile());

  ui_.dialogs.push_back(AnswerConnect("127.0.0.1", closedA.port(), "ann", nullptr));
  ui_.dialogs.push_back(AnswerConnect("127.0.0.2", closedB.port(), "bob", "Beta-pw3"));
  {
    auto window = std::make_unique<DRX_SyncNetGui>();
    StartWindow(window.get());
    EXPECT_TRUE(ui_.dialogs.empty()) << "both hosts were asked for";
    EXPECT_TRUE(ui_.Calls("Warning").empty()) << "the file is not reset";
    EXPECT_EQ(drx_test::ReadAll(ManagerFile()), stored) << "the file is kept as it was";
    EXPECT_TRUE(drx_test::PathsStartingWith(root_.Root(), "corvan_network_user.tdx.corrupt-").empty());
    drx_test::NetWindowDriver net(window.get());
    EXPECT_TRUE(net.WithHost("127.0.0.1", [](DRX_SyncNetHost* host) {
      EXPECT_EQ(host->IsPasswordUnopened(), 1);
      EXPECT_EQ(host->GetAutoConnect(), 0) << "a cancelled host is not connected";
    }));
    EXPECT_TRUE(net.WithHost("127.0.0.2", [](DRX_SyncNetHost* host) {
      EXPECT_EQ(host->IsPasswordUnopened(), 0);
      EXPECT_EQ(host->GetPassword(), "Beta-pw3");
      EXPECT_EQ(host->GetAutoConnect(), 1);
    }));
  }
  // The end's save wrote the cancelled host's sealed password back unchanged: the old key
  // opens it.
  {
    std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << oldKey;
  }
  KRL_ForgetSecretKeys();
  KRL_Config product;
  u32 error = 0;
  ASSERT_TRUE(product.Init("corvan", &error) && product.LoadConfig(&error));
  DRX_SyncConfigUser saved(&product, nullptr);
  ASSERT_TRUE(saved.Init(&product, DRX_SyncNetGui::kProfile));
  ASSERT_TRUE(saved.LoadConfig(&product));
  DRX_SyncNetManager manager(&product, &saved, nullptr);
  ASSERT_EQ(manager.LoadHostList(&saved), 1);
  DRX_SyncNetHost* host = nullptr;
  ASSERT_TRUE(manager.GetNetConfig()->GetHost("127.0.0.1", &host) && host != nullptr);
  EXPECT_EQ(host->GetPassword(), "Alpha-pw1");
}

}  // namespace netman_start_test
