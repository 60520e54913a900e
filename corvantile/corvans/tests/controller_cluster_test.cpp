// The controller's cluster parts in this process: the check of the backup server against a
// scripted backup on loopback (commands made passive only while its backup configuration is
// active), and the cluster manager started and stopped by the request flags.
#include <gtest/gtest.h>

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corvans/corvansctrl.h"
#include "corvans/tests/primary_probe.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/keywords.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/testing/test_agent.h"

namespace {

// Every case here works on a controller that is initialized but not started, with one command
// named job. StartBackup puts a scripted server on loopback and points the cluster settings to it,
// the case calls the controller's check directly, and CommandStatus reads what that did to job.
class ControllerClusterTest : public DRX_ServerProgramTest {
 protected:
  void SetUp() override {
    DRX_ServerProgramTest::SetUp();
    if (HasFatalFailure()) return;
    // The argv entries point into these strings, so the vector has to stay alive and unchanged
    // until Init returns.
    std::vector<std::string> words = {"corvans", "-control_port", std::to_string(port_)};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    ASSERT_EQ(controller_.Init(static_cast<int>(argv.size()), argv.data()), 1);
    DRX_SyncConfigUser* user = controller_.GetUserConfig();
    std::unique_lock<std::shared_mutex> lock(user->GetConfigLock());
    // StartBackup scripts its login with this same name and password; change them in both places
    // together.
    ASSERT_TRUE(user->SetServerUserName("cluster-admin"));
    ASSERT_TRUE(user->SetServerPassword("cluster-pw"));
    DRX_SyncCommand command(user);
    ASSERT_TRUE(command.SetName("job"));
    ASSERT_TRUE(user->GetCommandList()->AddCommand(&command, nullptr));
  }

  // A backup server that answers GetClusterStatus with `enabled` and `status`.
  void StartBackup(u32 enabled, u32 status) {
    backup_ = std::make_unique<drx_test::ProtocolServer>();
    backup_->factory.autoLogin = false;
    drx_test::ScriptAccountLogin(&backup_->script, "cluster-admin", "cluster-pw", &pacer_);
    // The lambda captures by copy because it answers requests after StartBackup has returned, when
    // the parameters no longer exist.
    backup_->script.SetAnswer("GetClusterStatus", [=](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      // Removing both fields first makes the answer independent of what the outputs held before.
      outputs->DeleteField("ClusterEnabled");
      outputs->DeleteField("ClusterStatus");
      outputs->AddField("ClusterEnabled", enabled);
      outputs->AddField("ClusterStatus", status);
      return 1;
    });
    ASSERT_TRUE(backup_->Start());
    // The backup's port is read after its start, and the probe and the cluster settings both get
    // that same port.
    probe_ = std::make_unique<DRX_TestDiscoveryServer>(backup_->port());
    ASSERT_TRUE(probe_->Start());
    SetBackupPort(backup_->port());
  }
  void SetBackupPort(u16 port) {
    controller_.WithClusterConfig([port](DRX_SyncClusterConfig* settings) {
      settings->SetBackupServerName("127.0.0.1");
      settings->SetMonitorPortNumber(port);
      return 1;
    });
  }
  u32 CommandStatus() {
    DRX_SyncConfigUser* user = controller_.GetUserConfig();
    std::shared_lock<std::shared_mutex> lock(user->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    // A missing job gives 99 instead of a read through null. The status is read while the lock is
    // held, since the pointer leads into the shared configuration.
    return user->GetCommand("job", &command) ? command->GetCommandStatus() : 99;
  }

  DRX_CorvantileCtrl controller_;
  // Declared before backup_, whose script is given its address: members are destroyed in reverse
  // order, so the pacer outlives the script.
  DRX_LoginPacer pacer_{{.baseDelay = 1, .maxDelay = 2}};
  std::unique_ptr<drx_test::ProtocolServer> backup_;
  std::unique_ptr<DRX_TestDiscoveryServer> probe_;
};

TEST_F(ControllerClusterTest, CommandsGoPassiveOnlyWhileTheBackupConfigurationIsActive) {
  struct Case {
    const char* what;
    u32 enabled;
    u32 status;
    u32 commandStatus;
  };
  // The last row differs from the first only in the status and from the second only in the enabled
  // flag, so both are needed to turn job passive. It stays last because the rows share one
  // controller and nothing here sets job back to active.
  const Case cases[] = {
      {"backup running normally", 1, DRX_CLUSTER_NORMAL_ACTIVE, DRX_COMMAND_ACTIVE},
      {"cluster disabled there", 0, DRX_CLUSTER_BACKUP_ACTIVE, DRX_COMMAND_ACTIVE},
      {"backup active", 1, DRX_CLUSTER_BACKUP_ACTIVE, DRX_COMMAND_PASSIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartBackup(c.enabled, c.status);
    // A fresh capture for each row keeps a warning of one row out of the check of the next.
    DRX_ReportCapture reports;
    EXPECT_EQ(controller_.CheckBackupServer(), 1);
    EXPECT_EQ(CommandStatus(), c.commandStatus);
    EXPECT_EQ(reports.Has(DRX_LEVEL_WARNING, "Sync commands switched to the passive mode"),
              c.commandStatus == DRX_COMMAND_PASSIVE);
  }
}

TEST_F(ControllerClusterTest, ABackupThatDoesNotAnswerIsReportedAndChangesNothing) {
  // Starting and stopping a server yields a port that was just free and that this server no longer
  // listens on. The port is read before the stop.
  drx_test::ProtocolServer gone;
  ASSERT_TRUE(gone.Start());
  const u16 port = gone.port();
  gone.Stop();
  SetBackupPort(port);
  DRX_ReportCapture reports;
  EXPECT_EQ(controller_.CheckBackupServer(), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Cannot connect to the backup server - 127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(CommandStatus(), DRX_COMMAND_ACTIVE);
}

TEST_F(ControllerClusterTest, TheManagerIsKeptOnlyWhileItRuns) {
  DRX_TestDiscoveryServer primary;
  ASSERT_TRUE(primary.Start());
  // The manager starts only with configurations that are saved.
  ASSERT_TRUE(controller_.GetConfigList()->SaveConfig("backup"));
  ASSERT_TRUE(controller_.GetConfigList()->SaveConfig("normal"));
  controller_.WithClusterConfig([&](DRX_SyncClusterConfig* settings) {
    settings->SetMonitorHostName("127.0.0.1");
    settings->SetMonitorPortNumber(primary.GetPort());
    settings->SetBackupConfigName("backup");
    settings->SetNormalConfigName("normal");
    settings->SetClusterEnabled(1);
    return 1;
  });
  DRX_ReportCapture reports;
  EXPECT_EQ(controller_.StartClusterManager(), 1);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Corvantile Server Cluster Manager Started"));
  DRX_ClusterState state;
  // The return value tells whether a manager is held: 1 here, 0 after the stop, when the state is
  // not to be used.
  EXPECT_EQ(controller_.GetClusterState(&state), 1);
  EXPECT_EQ(state.cluster_status, DRX_CLUSTER_NORMAL_ACTIVE);
  EXPECT_EQ(controller_.StopClusterManager(), 1);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Corvantile Server Cluster Manager Stopped"));
  EXPECT_EQ(controller_.GetClusterState(&state), 0);

  // Disabled settings: the manager refuses to start and none is kept.
  controller_.WithClusterConfig([](DRX_SyncClusterConfig* settings) {
    settings->SetClusterEnabled(0);
    return 1;
  });
  // The start returns 1 even when the manager refuses, so only GetClusterState below shows that
  // none was kept.
  EXPECT_EQ(controller_.StartClusterManager(), 1);
  EXPECT_EQ(controller_.GetClusterState(&state), 0);
}

}  // namespace
