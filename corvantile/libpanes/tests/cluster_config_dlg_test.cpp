// The cluster configuration dialogs: the status panels' texts, the advanced settings dialog on
// its own, and the configuration dialog against a real server (its saved configurations, its
// cluster settings, its cluster manager and its discovery answer).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimerEvent>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libcore/config/clusterconfig.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/console_server.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_syncclusterconfigdlg.h"
#include "libpanes/drx_syncclusterconfigexdlg.h"

namespace cluster_config_dlg_test {

using Texts = std::array<std::string, DRX_CLUSTER_STATUS_PANELS>;

// The cases pin how the panels depend on one another. The enabled flag decides between bare
// captions and values. With it set, the server state picks the time shown: offline (0) takes the
// offline time, while online (1) and the unknown code 9 take the online time. A chosen time of 0
// reads as Pending.
TEST(ClusterPanels, CaptionsWhileDisabledAndEachValueWhileEnabled) {
  // The status is initialised by position: enabled flag, cluster state, server state, online time,
  // offline time, error count. Both times are in milliseconds. A state of 1 reads Normal or
  // Online, 0 reads Backup or Offline, 10 reads Pending, and other codes appear as ERR with their
  // number.
  struct Case {
    const char* name;
    DRX_ClusterStatusInfo status;
    Texts texts;
  };
  // 90061000 ms is 90061 s, which is 86400 + 3600 + 60 + 1 and so 1d 01:01:01; below one day the
  // day part is left out, as 61000 ms gives 00:01:01. The last error count is the largest u32 and
  // must not print as -1.
  const Case cases[] = {
      {"disabled: bare captions whatever the manager says", {0, 1, 1, 5000, 0, 3},
       {"Status:", "Server:", "Time:", "Errors:"}},
      {"normal, online: the online time", {1, 1, 1, 90061000, 7000, 0},
       {"Status: Normal", "Server: Online", "Time: 1d 01:01:01", "Errors: 0"}},
      {"backup, offline: the offline time", {1, 0, 0, 9000, 61000, 2},
       {"Status: Backup", "Server: Offline", "Time: 00:01:01", "Errors: 2"}},
      {"pending, no time yet", {1, 10, 10, 0, 0, 0},
       {"Status: Pending", "Server: Pending", "Time: Pending", "Errors: 0"}},
      {"offline with no offline time is pending though online time ran", {1, 1, 0, 5000, 0, 0},
       {"Status: Normal", "Server: Offline", "Time: Pending", "Errors: 0"}},
      {"unknown codes: each panel its own code", {1, 7, 9, 1000, 0, 4294967295u},
       {"Status: ERR:7", "Server: ERR:9", "Time: 00:00:01", "Errors: 4294967295"}},
  };
  // The four texts are compared as one array, so the case name in the message is what tells which
  // row of the table failed.
  for (const Case& c : cases) EXPECT_EQ(DRX_FormatClusterPanels(c.status), c.texts) << c.name;
}

// The advanced dialog alone, on a record of its own.
class ClusterOptionsDlg : public ::testing::Test {
 protected:
  // The declaration order matters: user_ is built from the addresses of config_ and params_, so
  // both stand before it and outlive it.
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
  // The tests hand this object to no dialog, yet read the dialogs' messages from its calls. It has
  // to live as long as the dialogs under test.
  drx_test::RecordingUiServices ui_;
};

// A round trip: one record fills the dialog, the dialog is changed by hand in one row, and a
// second, separate record is read back. Values in the second record can therefore only come from
// the dialog or from its own defaults.
TEST_F(ClusterOptionsDlg, FillAndReadKeepEveryAdvancedSetting) {
  DRX_SyncClusterConfig in(&config_, &user_);
  in.SetSwitchOverMode(DRX_CLUSTER_ADD_COMMANDS);
  in.SetMonitorPortNumber(4711);
  in.SetExecuteCustomCommand(1);
  in.SetCustomCommand("ping -c1 primary");
  in.SetEmailAddress("ops@example.org");  // kept though not ticked
  in.SetDisableIfBackupActive(1);
  in.SetBackupServerName("backup.example.org");

  DRX_SyncClusterConfigExDlg dialog(nullptr);
  ASSERT_EQ(dialog.FillDialog(&in), 1);
  using Row = DRX_SyncClusterConfigExDlg::TextRow;
  // FillDialog has to set the enabled state as well as the texts: the ticked command row is
  // editable, while the e-mail row is disabled even though it holds an address.
  EXPECT_TRUE(dialog.GetEdit(Row::kCustomCommand)->isEnabled());
  EXPECT_FALSE(dialog.GetEdit(Row::kNotifications)->isEnabled());
  // click() toggles the box as a user would, so the edit must be enabled by the box's signal and
  // not by another fill.
  dialog.GetCheckBox(Row::kErrorLog)->click();
  EXPECT_TRUE(dialog.GetEdit(Row::kErrorLog)->isEnabled()) << "a ticked box enables its text";
  dialog.GetEdit(Row::kErrorLog)->setText(QStringLiteral("/var/log/cluster"));
  ASSERT_TRUE(drx_test::SaveScreenshot(&dialog, "cluster", "cluster_options"));

  DRX_SyncClusterConfig out(&config_, &user_);
  // Preset to the mode the dialog does not hold. The source record keeps its default switch-back
  // mode, so finding REPLACE_CONFIG afterwards shows that GetConfig wrote the field and did not
  // just leave it alone.
  out.SetSwitchBackMode(DRX_CLUSTER_ADD_COMMANDS);
  ASSERT_EQ(dialog.GetConfig(&out), 1);
  EXPECT_EQ(out.GetSwitchOverMode(), DRX_CLUSTER_ADD_COMMANDS);
  EXPECT_EQ(out.GetSwitchBackMode(), DRX_CLUSTER_REPLACE_CONFIG);
  EXPECT_EQ(out.GetMonitorPortNumber(), 4711);
  EXPECT_EQ(out.GetExecuteCustomCommand(), 1);
  EXPECT_STREQ(out.GetCustomCommand(), "ping -c1 primary");
  // The tick and the text travel separately: the address survives the round trip although
  // notifications stay off.
  EXPECT_EQ(out.GetSendNotifications(), 0);
  EXPECT_STREQ(out.GetEmailAddress(), "ops@example.org");
  EXPECT_EQ(out.GetSaveErrorLog(), 1);
  EXPECT_STREQ(out.GetLogDirectory(), "/var/log/cluster");
  EXPECT_EQ(out.GetDisableIfBackupActive(), 1);
  EXPECT_STREQ(out.GetBackupServerName(), "backup.example.org");
}

// Accept checks two things: a ticked row needs a text, reported as Information, and a text must
// fit its record field whether ticked or not, reported as Warning. Either refusal leaves the
// dialog unaccepted.
TEST_F(ClusterOptionsDlg, TickedRowWithoutTextAndTooLongTextAreRefused) {
  using Row = DRX_SyncClusterConfigExDlg::TextRow;
  struct Case {
    Row row;
    const char* refusal;
  };
  const Case cases[] = {
      {Row::kCustomCommand, "Please, enter a custom command to execute.\n"},
      {Row::kNotifications, "Please, enter an e-mail address to send notifications to.\n"},
      {Row::kErrorLog, "Please, enter a directory to save log files in.\n"},
      {Row::kBackupServer, "Please, enter a backup server host name.\n"},
  };
  for (const Case& c : cases) {
    // The recorder is shared by all passes, so it is emptied first; otherwise the count of one
    // call would fail from the second row on.
    ui_.calls.clear();
    // A new dialog for each row keeps the earlier ticks out, so the refusal can only concern the
    // row under test.
    DRX_SyncClusterConfigExDlg dialog(nullptr);
    dialog.GetCheckBox(c.row)->setChecked(true);
    dialog.Accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted) << c.refusal;
    ASSERT_EQ(ui_.calls.size(), 1u) << c.refusal;
    EXPECT_EQ(ui_.calls[0].kind, "Information");
    EXPECT_EQ(ui_.calls[0].title, "Message");
    EXPECT_EQ(ui_.calls[0].text, c.refusal);
  }

  // 130 two-byte characters fit the edit but not the record (259 bytes): refused, never cut,
  // also in a row that is not ticked.
  ui_.calls.clear();
  DRX_SyncClusterConfigExDlg dialog(nullptr);
  // U+00E9 takes two bytes in UTF-8, so 130 of them make 260 bytes, one more than the 259 allowed.
  // A check that counted characters would let this text pass.
  dialog.GetEdit(Row::kNotifications)->setText(QString(130, QChar(0xE9)));
  dialog.Accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "Warning");
  EXPECT_EQ(ui_.calls[0].text, "The e-mail address is too long: at most 259 bytes are allowed.");

  ui_.calls.clear();
  // With no box ticked and no text entered there is nothing to refuse, so an untouched dialog is
  // accepted without a message.
  DRX_SyncClusterConfigExDlg clean(nullptr);
  clean.Accept();
  EXPECT_EQ(clean.result(), QDialog::Accepted);
  EXPECT_TRUE(ui_.calls.empty());
}

// The configuration dialog against a real server that holds the saved configurations
// "Normal" and "Backup" and watches itself (its own discovery answer on its port).
class ClusterConfigDlg : public drx_test::ConsoleServerTest {
 protected:
  void SetUp() override {
    drx_test::ConsoleServerTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
    // asked for here before the server is used.
    if (HasFatalFailure()) return;
    client_ = Login();
    ASSERT_NE(client_, nullptr);
    // These two names are what FillValid later looks up in the combos, so renaming one here means
    // changing it there too.
    ASSERT_EQ(client_->SaveConfig("Normal"), 1);
    ASSERT_EQ(client_->SaveConfig("Backup"), 1);
    // The probe for the monitored server uses the port in the stored settings. Pointing it at the
    // test server's own port lets the valid cases get an answer.
    StoreSettings([this](DRX_SyncClusterConfig* settings) { settings->SetMonitorPortNumber(port_); });
  }

  // Changes the server's cluster settings through a client of its own.
  void StoreSettings(const std::function<void(DRX_SyncClusterConfig*)>& change) {
    // Starting from the server's present record makes this a read, change and write back. Fields
    // that the callback does not touch, such as the port stored in SetUp, keep their values.
    DRX_SyncClusterConfig settings = ServerSettings();
    change(&settings);
    ASSERT_EQ(client_->SetClusterConfig(&settings), 1);
  }
  DRX_SyncClusterConfig ServerSettings() {
    DRX_SyncClusterConfig settings(&config_, &user_);
    // EXPECT is used because a fatal ASSERT cannot return from a function with a result; on
    // failure the test goes on with the record as it stands.
    EXPECT_EQ(client_->GetClusterConfig(&settings), 1);
    return settings;
  }
  u32 ServerClusterEnabled() {
    u32 enabled = 0, cluster = 0, server = 0, errors = 0;
    u64 online = 0, offline = 0;
    // The call fills six values at once. Only the enabled flag matters to the callers, the rest
    // are there to complete the argument list.
    EXPECT_EQ(client_->GetClusterStatus(&enabled, &cluster, &server, &online, &offline, &errors), 1);
    return enabled;
  }

  // A dialog on a connection of its own, filled.
  std::unique_ptr<DRX_SyncClusterConfigDlg> OpenDialog() {
    // Assigning here ends the connection of an earlier dialog, which holds only a raw pointer to
    // it. A test must therefore destroy its previous dialog before opening the next one.
    dialog_client_ = Login();
    if (dialog_client_ == nullptr) return nullptr;
    auto dialog = std::make_unique<DRX_SyncClusterConfigDlg>(nullptr, &config_, &user_, &params_, dialog_client_.get());
    if (dialog->FillDialog() != 1) {
      // ADD_FAILURE records the error without returning, which lets the function hand back null;
      // callers check for that with ASSERT_NE.
      ADD_FAILURE() << "FillDialog failed";
      return nullptr;
    }
    return dialog;
  }
  // One tick of the dialog's status timer, delivered as the event loop would.
  static void Tick(DRX_SyncClusterConfigDlg* dialog) {
    QTimerEvent event(dialog->GetTimerId());
    // sendEvent runs the handler before it returns, so the dialog's new state can be checked
    // straight after a tick without waiting for the real timer.
    QCoreApplication::sendEvent(dialog, &event);
  }
  // Fills the dialog with settings every check accepts.
  void FillValid(DRX_SyncClusterConfigDlg* dialog) {
    dialog->GetHostEdit()->setText(QStringLiteral("127.0.0.1"));
    // findText gives -1 for a missing name, which would leave the combo without a selection, so
    // this relies on the configurations saved in SetUp.
    dialog->GetBackupCombo()->setCurrentIndex(dialog->GetBackupCombo()->findText(QStringLiteral("Backup")));
    // With switch-back ticked the normal configuration becomes mandatory, which the refusal cases
    // for the normal combo depend on.
    dialog->GetSwitchBackBox()->setChecked(true);
    dialog->GetNormalCombo()->setCurrentIndex(dialog->GetNormalCombo()->findText(QStringLiteral("Normal")));
  }
  static std::vector<bool> StartStopSave(DRX_SyncClusterConfigDlg* dialog) {
    // The order is Start, Stop, Save. An idle cluster gives true, false, true and an active one
    // false, true, false.
    return {dialog->GetStartButton()->isEnabled(), dialog->GetStopButton()->isEnabled(),
            dialog->GetSaveButton()->isEnabled()};
  }

  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
  std::unique_ptr<DRX_CorvantileInterface> client_;
  std::unique_ptr<DRX_CorvantileInterface> dialog_client_;
  drx_test::RecordingUiServices ui_;
};

TEST_F(ClusterConfigDlg, ShowsTheServersSettingsAndFollowsItsClusterStateEachTick) {
  StoreSettings([](DRX_SyncClusterConfig* settings) {
    settings->SetMonitorHostName("127.0.0.1");
    settings->SetBackupConfigName("Backup");
    settings->SetNormalConfigName("Normal");
    settings->SetEnableSwitchBack(0);
    settings->SetMonitorFrequency(5);
    settings->SetSwitchOverTime(45);
    settings->SetSwitchBackTime(120);
  });
  auto dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->windowTitle().endsWith(QStringLiteral(" - Corvantile Server Cluster Configuration")))
      << dialog->windowTitle().toStdString();
  EXPECT_EQ(dialog->GetHostEdit()->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(dialog->GetBackupCombo()->currentText(), QStringLiteral("Backup"));
  EXPECT_EQ(dialog->GetNormalCombo()->currentText(), QStringLiteral("Normal"));
  EXPECT_EQ(dialog->GetBackupCombo()->count(), 3) << "the placeholder and both saved configurations";
  // The first entry carries -1 as its data, which marks it as the placeholder and not a saved
  // configuration.
  EXPECT_EQ(dialog->GetBackupCombo()->itemData(0).toInt(), -1);
  EXPECT_FALSE(dialog->GetSwitchBackBox()->isChecked());
  EXPECT_FALSE(dialog->GetNormalCombo()->isEnabled()) << "switch-back off disables its combo and time";
  EXPECT_FALSE(dialog->GetSwitchBackSpin()->isEnabled());
  EXPECT_EQ(dialog->GetFrequencySpin()->value(), 5);
  EXPECT_EQ(dialog->GetSwitchOverSpin()->value(), 45);
  EXPECT_EQ(dialog->GetSwitchBackSpin()->value(), 120);

  // Disabled: Start and Save only, the bare captions.
  EXPECT_NE(dialog->GetTimerId(), -1) << "the status poll runs from FillDialog on";
  EXPECT_EQ(StartStopSave(dialog.get()), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(dialog->GetStatusPanel(0)->text(), QStringLiteral("Status:"));
  EXPECT_EQ(dialog->GetStatusLabel()->GetStatusCode(), 0u);
  ASSERT_TRUE(drx_test::SaveScreenshot(dialog.get(), "cluster", "cluster_config"));

  // Another client enables the cluster: the next tick shows it.
  ASSERT_EQ(client_->EnableCluster(), 1);
  Tick(dialog.get());
  EXPECT_EQ(dialog->GetTickCount(), 1u);
  EXPECT_EQ(StartStopSave(dialog.get()), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(dialog->GetStatusLabel()->GetStatusCode(), 3u);
  EXPECT_EQ(dialog->GetStatusLabel()->GetText(), QStringLiteral("Corvantile Server Cluster Is Active"));
  EXPECT_TRUE(dialog->GetStatusPanel(0)->text().startsWith(QStringLiteral("Status: ")));
  EXPECT_TRUE(dialog->GetStatusPanel(3)->text().startsWith(QStringLiteral("Errors: ")));
  ASSERT_TRUE(drx_test::SaveScreenshot(dialog.get(), "cluster", "cluster_config_active"));

  // A timer that is not the poll's changes nothing.
  QTimerEvent other(dialog->GetTimerId() + 1000);
  QCoreApplication::sendEvent(dialog.get(), &other);
  EXPECT_EQ(dialog->GetTickCount(), 1u);

  // A server that no longer answers closes the dialog and stops the poll.
  Stop();
  Tick(dialog.get());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(dialog->GetTimerId(), -1);
}

// Each case starts from a valid dialog and spoils one thing, so the message shows which check
// refused. Save and Start are both run against it, as both must refuse alike, before anything
// reaches the server.
TEST_F(ClusterConfigDlg, SaveAndStartRefuseInOrderAndStoreNothing) {
  drx_test::LoopbackPort silent(false);
  struct Case {
    const char* refusal;
    std::function<void(DRX_SyncClusterConfigDlg*)> fill;
  };
  const std::vector<Case> cases = {
      {"The monitored server host name is empty.",
       [&](DRX_SyncClusterConfigDlg* d) {
         FillValid(d);
         d->GetHostEdit()->clear();
       }},
      {"Cannot connect to the monitored server.",
       [&](DRX_SyncClusterConfigDlg* d) {
         FillValid(d);
         // The probe asks the port of the advanced settings: one where nothing answers.
         ui_.dialogs.push_back([&](QDialog* raw) {
           // Accepting the advanced dialog stores this port on the server, so the later probe goes
           // to a port where nothing answers while the host name stays valid.
           static_cast<DRX_SyncClusterConfigExDlg*>(raw)->GetPortSpin()->setValue(silent.port());
           return int(QDialog::Accepted);
         });
         d->AdvancedOptions();
       }},
      {"Please, select a backup server configuration.",
       [&](DRX_SyncClusterConfigDlg* d) {
         FillValid(d);
         d->GetBackupCombo()->setCurrentIndex(0);
       }},
      {"Please, select a normal server configuration.",
       [&](DRX_SyncClusterConfigDlg* d) {
         FillValid(d);
         d->GetNormalCombo()->setCurrentIndex(0);
       }},
      {"Normal and backup configurations are identical.\nPlease, select different product configurations.",
       [&](DRX_SyncClusterConfigDlg* d) {
         FillValid(d);
         d->GetNormalCombo()->setCurrentIndex(d->GetNormalCombo()->findText(QStringLiteral("Backup")));
       }},
  };
  ASSERT_NE(silent.port(), 0);
  for (const Case& c : cases) {
    for (const char* slot : {"Save", "Start"}) {
      // The case with the silent port leaves that port stored on the server. Without putting port_
      // back, the passes after it would be refused for the connection instead of for their own
      // fault.
      StoreSettings([this](DRX_SyncClusterConfig* settings) { settings->SetMonitorPortNumber(port_); });
      auto dialog = OpenDialog();
      ASSERT_NE(dialog, nullptr);
      c.fill(dialog.get());
      // Cleared after the fill, because filling may itself open the advanced dialog; only messages
      // from Save or Start should be counted.
      ui_.calls.clear();
      if (std::string(slot) == "Save") {
        dialog->SaveConfig();
      } else {
        dialog->StartMonitor();
      }
      ASSERT_EQ(ui_.Calls("Information").size(), 1u) << slot << ": " << c.refusal;
      EXPECT_EQ(ui_.calls.back().title, "Message");
      EXPECT_EQ(ui_.calls.back().text, c.refusal) << slot;
      // SetUp stores no host name, so an empty one shows that the refused dialog wrote nothing,
      // including in the cases where its host edit was filled.
      EXPECT_STREQ(ServerSettings().GetMonitorHostName(), "") << slot << " stored after: " << c.refusal;
      EXPECT_EQ(ServerClusterEnabled(), 0u) << slot;
      EXPECT_TRUE(dialog->GetStartButton()->isEnabled()) << slot;
    }
  }
}

TEST_F(ClusterConfigDlg, SaveStoresTheDialogsSettingsOverTheAdvancedOnes) {
  StoreSettings([](DRX_SyncClusterConfig* settings) {
    settings->SetSwitchOverMode(DRX_CLUSTER_ADD_COMMANDS);
    settings->SetExecuteCustomCommand(1);
    settings->SetCustomCommand("true");
    // A normal configuration is stored beforehand so that the empty name expected later proves
    // that Save overwrote it.
    settings->SetNormalConfigName("Normal");
  });
  auto dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  FillValid(dialog.get());
  // Without switch-back no normal configuration is needed, and none is stored.
  dialog->GetSwitchBackBox()->setChecked(false);
  // The placeholder would be refused with switch-back ticked; here it has to pass and be stored as
  // an empty name, not as the placeholder's text.
  dialog->GetNormalCombo()->setCurrentIndex(0);
  dialog->GetFrequencySpin()->setValue(7);
  dialog->GetSwitchOverSpin()->setValue(50);
  dialog->GetSwitchBackSpin()->setValue(90);
  dialog->SaveConfig();
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].title, "Message");
  EXPECT_EQ(ui_.calls[0].text, "Corvantile cluster configuration saved.");

  const DRX_SyncClusterConfig stored = ServerSettings();
  EXPECT_STREQ(stored.GetMonitorHostName(), "127.0.0.1");
  EXPECT_STREQ(stored.GetBackupConfigName(), "Backup");
  EXPECT_STREQ(stored.GetNormalConfigName(), "") << "the placeholder is no configuration name";
  EXPECT_EQ(stored.GetEnableSwitchBack(), 0);
  EXPECT_EQ(stored.GetMonitorFrequency(), 7u);
  EXPECT_EQ(stored.GetSwitchOverTime(), 50u);
  EXPECT_EQ(stored.GetSwitchBackTime(), 90u);
  EXPECT_EQ(stored.GetSwitchOverMode(), DRX_CLUSTER_ADD_COMMANDS) << "the advanced settings stay";
  EXPECT_STREQ(stored.GetCustomCommand(), "true");
  EXPECT_EQ(stored.IsClusterEnabled(), 0) << "Save does not start the cluster";
}

// Follows the buttons through both changes. After Start or Stop all three are disabled, and only
// the next tick, which reads the server's state, enables the ones that fit it.
TEST_F(ClusterConfigDlg, StartEnablesTheClusterAndStopDisablesIt) {
  auto dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  FillValid(dialog.get());
  dialog->StartMonitor();
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(ui_.calls.empty()) << ui_.calls.front().text;
  EXPECT_EQ(ServerClusterEnabled(), 1u);
  // Start stores the dialog's settings as well as enabling the cluster: SetUp stored no normal
  // name, so this one came from the dialog.
  EXPECT_STREQ(ServerSettings().GetNormalConfigName(), "Normal");
  // Start and Save go off at once; Stop comes with the next poll.
  EXPECT_EQ(StartStopSave(dialog.get()), (std::vector<bool>{false, false, false}));
  Tick(dialog.get());
  EXPECT_EQ(StartStopSave(dialog.get()), (std::vector<bool>{false, true, false}));

  dialog->StopMonitor();
  EXPECT_EQ(ServerClusterEnabled(), 0u);
  EXPECT_EQ(StartStopSave(dialog.get()), (std::vector<bool>{false, false, false}));
  Tick(dialog.get());
  EXPECT_EQ(StartStopSave(dialog.get()), (std::vector<bool>{true, false, true}));
}

TEST_F(ClusterConfigDlg, AdvancedOptionsAreStoredOnlyWhenAccepted) {
  auto dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  using Row = DRX_SyncClusterConfigExDlg::TextRow;
  // Both passes make the same edits and differ only in how the dialog ends, so a difference in the
  // stored settings comes from the result alone.
  auto change = [](QDialog* raw) {
    auto* advanced = static_cast<DRX_SyncClusterConfigExDlg*>(raw);
    advanced->GetCheckBox(Row::kNotifications)->setChecked(true);
    advanced->GetEdit(Row::kNotifications)->setText(QStringLiteral("ops@example.org"));
    advanced->GetSwitchBackModeCombo()->setCurrentIndex(1);
    return advanced;
  };
  // The queued function runs in place of the user while the advanced dialog is open, and its
  // return value serves as the dialog's result.
  ui_.dialogs.push_back([&](QDialog* raw) {
    change(raw)->reject();
    return int(QDialog::Rejected);
  });
  dialog->AdvancedOptions();
  EXPECT_EQ(ServerSettings().GetSendNotifications(), 0) << "a cancelled dialog stores nothing";

  ui_.dialogs.push_back([&](QDialog* raw) {
    auto* advanced = change(raw);
    // This goes through the dialog's own checks and returns its real result, so a refused entry
    // would show up as a dialog that was not accepted.
    advanced->Accept();
    return advanced->result();
  });
  dialog->AdvancedOptions();
  const DRX_SyncClusterConfig stored = ServerSettings();
  EXPECT_EQ(stored.GetSendNotifications(), 1);
  EXPECT_STREQ(stored.GetEmailAddress(), "ops@example.org");
  EXPECT_EQ(stored.GetSwitchBackMode(), DRX_CLUSTER_ADD_COMMANDS);
  // The port was not edited, so finding it unchanged shows that storing the accepted dialog keeps
  // the values it was filled with.
  EXPECT_EQ(stored.GetMonitorPortNumber(), port_) << "the port the advanced dialog was filled with";
}

}  // namespace cluster_config_dlg_test
