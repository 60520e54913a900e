// The saved-configuration and the cluster options dialogs against two real servers on
// loopback (A: the fixture's, B: a second one with a data root of its own): the saved
// configurations' operations, and copies from A to B with the state file of a stateful
// pair, through a private temporary directory that must be gone afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QSpinBox>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "corvans/tasks/taskmanager.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/commandlist.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/krl_valuecombo.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/console_server.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_configcopyjob.h"
#include "libpanes/drx_syncclusteroptionsdlg.h"
#include "libpanes/drx_syncconfiglistdlg.h"

namespace config_copy_test {

namespace fs = std::filesystem;

// A configuration as a client reads it.
struct ReadConfig {
  KRL_Config config{KRL_PRODUCT_SERVER};
  DRX_SyncConfigUser user{&config, nullptr};
  std::set<std::string> Commands() {
    std::set<std::string> names;
    for (auto* item = user.GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      names.insert(item->GetData()->GetName());
    }
    return names;
  }
};

class ConfigCopy : public drx_test::ConsoleServerTest {
 protected:
  void SetUp() override {
    ConsoleServerTest::SetUp();
    if (HasFatalFailure()) return;
    PreparePartner();
    if (HasFatalFailure()) return;
    StartPartner();
    if (HasFatalFailure()) return;
    // The copies' private directories are made here, so the test sees what is left.
    const char* earlier = getenv("TMPDIR");
    if (earlier != nullptr) earlier_tmp_ = earlier;
    tmp_ = root_.Scratch("tmp");
    setenv("TMPDIR", tmp_.c_str(), 1);
    a_ = Login();
    b_ = corvans_test::LoginClient(port2_);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }
  void TearDown() override {
    if (earlier_tmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", earlier_tmp_.c_str(), 1);
    }
    ConsoleServerTest::TearDown();
  }

  std::string B() const { return "127.0.0.1:" + std::to_string(port2_); }

  // A's command "Stateful" (one two-way pair with saved state) run once; the content of the
  // pair's state file on A.
  std::string RunStatefulCommand() {
    const std::string src = root_.Scratch("stateful_src"), dst = root_.Scratch("stateful_dst");
    corvans_test::MakeTree(src, 2);
    u32 id = 0;
    DRX_SyncCommand command(nullptr);
    if (!a_->AddCommand("Stateful", &id) || !a_->GetCommand(id, &command) || !command.ClearPairList() ||
        !command.AddSyncPair(src.c_str(), dst.c_str(), DRX_SYNC_MODE_TWO_WAY_STATE, nullptr) ||
        !a_->SetCommand(id, &command) || !a_->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW)) {
      ADD_FAILURE() << "the stateful command";
      return "";
    }
    tagDRX_SYNC_COMMAND_STATUS run;
    EXPECT_EQ(corvans_test::WaitRunEnd(a_.get(), id, &run), DRX_PROCESS_COMPLETED);
    u32 state = 0;
    std::string path;
    EXPECT_TRUE(a_->GetStateFileName(id, 0, &state, &path));
    EXPECT_EQ(state, 1u) << path;
    const std::string content = drx_test::ReadAll(path);
    EXPECT_FALSE(content.empty());
    return content;
  }

  // Answers the next entry dialog with these texts (entries not given keep theirs) and
  // accepts it; *offered gets what its first entry held.
  void ScriptEntries(std::vector<std::string> texts, QString* offered = nullptr) {
    ui_.dialogs.push_back([texts, offered](QDialog* raw) {
      auto* dialog = static_cast<KRL_EntryDialogBase*>(raw);
      if (offered != nullptr) *offered = dialog->GetEntry(0)->text();
      for (size_t i = 0; i < texts.size(); ++i) dialog->GetEntry(static_cast<int>(i))->setText(QString::fromStdString(texts[i]));
      return int(QDialog::Accepted);
    });
  }
  // Answers the destination's login dialog with the server account and `password`.
  void ScriptLogin(const std::string& password, QString* offered = nullptr) {
    ui_.dialogs.push_back([password, offered](QDialog* raw) {
      auto* dialog = static_cast<DRX_EntryDlg*>(raw);
      EXPECT_EQ(raw->windowTitle(), QString::fromUtf8(DRX_COPY_LOGIN_TITLE));
      EXPECT_EQ(dialog->GetEntry(1)->echoMode(), QLineEdit::Password);
      if (offered != nullptr) *offered = dialog->GetEntry(0)->text();
      dialog->GetEntry(1)->setText(QString::fromStdString(password));
      return int(QDialog::Accepted);
    });
  }

  // The texts of the boxes of one kind since the last Clear.
  std::vector<std::string> Boxes(const char* kind) const {
    std::vector<std::string> texts;
    for (const drx_test::UiCall& call : ui_.Calls(kind)) texts.push_back(call.text);
    return texts;
  }
  std::string LastMessage() const {
    const std::vector<std::string> texts = Boxes("Information");
    return texts.empty() ? "" : texts.back();
  }

  // What the copies left in the temporary directory.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(tmp_)) left.push_back(entry.path().string());
    return left;
  }

  // The saved configuration `name` of B; false (a test failure) when B does not give it.
  bool ReadB(const char* name, ReadConfig* out) {
    const bool read = b_->GetSavedConfig(name, &out->config, &out->user);
    EXPECT_TRUE(read) << name;
    return read;
  }
  // The state file of "Stateful"'s pair in B's saved configuration `name` ("" when missing).
  std::string StateOnB(const char* name) {
    u32 status = 0;
    std::string path;
    if (!b_->GetConfigStateFileName(name, "Stateful", 0, &status, &path) || status != 1) return "";
    EXPECT_EQ(path.rfind(root_.Dir() + "/rootB", 0), 0u) << path;
    return drx_test::ReadAll(path);
  }

  // Selects the row of that name in the dialog's list.
  static void Select(DRX_SyncConfigListDlg& dialog, const char* name) {
    const QList<QTreeWidgetItem*> rows = dialog.GetConfigView()->findItems(QString::fromUtf8(name), Qt::MatchExactly, 3);
    ASSERT_EQ(rows.size(), 1) << name;
    dialog.GetConfigView()->setCurrentItem(rows.front());
    rows.front()->setSelected(true);
  }

  std::string tmp_, earlier_tmp_;
  std::unique_ptr<DRX_CorvantileInterface> a_, b_;
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
  drx_test::RecordingUiServices ui_;
};

using SavedConfigurations = ConfigCopy;

TEST_F(SavedConfigurations, AddSaveCheckLoadAndDeleteWorkOnTheServer) {
  RunStatefulCommand();
  DRX_SyncConfigListDlg dialog(nullptr, &config_, &user_, &params_, a_.get());
  ASSERT_EQ(dialog.FillDialog(), 1);
  EXPECT_TRUE(dialog.windowTitle().endsWith(QStringLiteral(" - Corvantile Server Saved Configurations")))
      << dialog.windowTitle().toStdString();
  EXPECT_EQ(dialog.GetConfigView()->topLevelItemCount(), 0);

  // Add: a new name; the same name again and an empty one are refused.
  ScriptEntries({"Cfg"});
  dialog.AddConfig();
  ASSERT_EQ(dialog.GetConfigView()->topLevelItemCount(), 1);
  QTreeWidgetItem* row = dialog.GetConfigView()->topLevelItem(0);
  EXPECT_EQ(row->text(3).toStdString(), "Cfg");
  EXPECT_FALSE(row->text(1).isEmpty());
  EXPECT_TRUE(row->data(0, Qt::UserRole).isValid());
  EXPECT_EQ(ui_.calls.size(), 1u);  // the entry dialog alone
  const struct {
    const char* name;
    const char* message;
  } refusals[] = {
      {"Cfg", "The specified configuration name is already in use.\nPlease, enter a unique configuration name."},
      {"", "Please, enter a configuration name."},
  };
  for (const auto& refusal : refusals) {
    ScriptEntries({refusal.name});
    dialog.AddConfig();
    EXPECT_EQ(LastMessage(), refusal.message);
  }
  EXPECT_EQ(dialog.GetConfigView()->topLevelItemCount(), 1);

  // Without a selection every operation on one configuration says so and asks nothing.
  dialog.GetConfigView()->clearSelection();
  dialog.GetConfigView()->setCurrentItem(nullptr);
  const struct {
    void (DRX_SyncConfigListDlg::*slot)();
    const char* message;
  } unselected[] = {
      {&DRX_SyncConfigListDlg::SaveConfig, "Please, select a configuration to save."},
      {&DRX_SyncConfigListDlg::LoadConfig, "Please, select a configuration to load."},
      {&DRX_SyncConfigListDlg::DeleteConfig, "Please, select a configuration to delete."},
      {&DRX_SyncConfigListDlg::CheckConfig, "Please, select a configuration to check."},
      {&DRX_SyncConfigListDlg::CopyConfig, "Please, select a configuration to copy."},
  };
  for (const auto& c : unselected) {
    (dialog.*c.slot)();
    EXPECT_EQ(LastMessage(), c.message);
  }
  EXPECT_TRUE(ui_.Calls("Question").empty());

  Select(dialog, "Cfg");
  ui_.buttons.push_back(QMessageBox::Yes);
  dialog.SaveConfig();
  EXPECT_EQ(LastMessage(), "Cfg - Configuration Saved");
  Select(dialog, "Cfg");
  dialog.CheckConfig();
  EXPECT_EQ(LastMessage(), "Cfg - successfully validated.\nFile system state is valid for 1 of 1 commands.");
  drx_test::SaveScreenshot(&dialog, "config", "saved_configurations");

  // Load: "No" leaves everything; "Yes" replaces A's commands and closes Accepted.
  u32 later = 0;
  ASSERT_TRUE(a_->AddCommand("Later", &later));
  Select(dialog, "Cfg");
  dialog.LoadConfig();  // the question's default answer: No
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  u32 exists = 0, status = 0;
  ASSERT_TRUE(a_->GetCommandInfoByName("Later", &later, &status));
  ui_.buttons.push_back(QMessageBox::Yes);
  dialog.LoadConfig();
  EXPECT_EQ(LastMessage(), "Cfg - Configuration Loaded");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(a_->GetCommandInfoByName("Later", &later, &status));
  EXPECT_TRUE(a_->GetCommandInfoByName("Stateful", &later, &status));

  // Delete, then a request the server refuses: one "Error" box and the report.
  ui_.buttons.push_back(QMessageBox::Yes);
  Select(dialog, "Cfg");
  dialog.DeleteConfig();
  EXPECT_EQ(LastMessage(), "Cfg - Configuration Deleted");
  EXPECT_EQ(dialog.GetConfigView()->topLevelItemCount(), 0);
  ASSERT_TRUE(a_->IsConfigExists("Cfg", &exists));
  EXPECT_EQ(exists, 0u);

  ScriptEntries({"Gone"});
  dialog.AddConfig();
  ASSERT_TRUE(a_->DeleteConfig("Gone"));  // behind the dialog's back
  Select(dialog, "Gone");
  ui_.buttons.push_back(QMessageBox::Yes);
  DRX_ReportCapture reports;
  dialog.DeleteConfig();
  const std::vector<drx_test::UiCall> errors = ui_.Calls("Critical");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Error");
  EXPECT_EQ(errors[0].text, "Cannot delete configuration - Gone");
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "Cannot delete configuration - Gone"));
}

// A chosen context-menu entry (or a double click) runs its operation once: one question, one
// entry dialog or one result box, never a second round.
TEST_F(SavedConfigurations, EachMenuEntryRunsOnce) {
  DRX_SyncConfigListDlg dialog(nullptr, &config_, &user_, &params_, a_.get());
  ASSERT_EQ(dialog.FillDialog(), 1);
  ScriptEntries({"Cfg"});
  dialog.AddConfig();
  ASSERT_EQ(dialog.GetConfigView()->topLevelItemCount(), 1);
  const struct {
    const char* entry;  // null: a double click on the row
    const char* kind;   // the one call it makes, answered by the double's default (No, Cancel)
    const char* title;  // the dialog's title or the box's text (its beginning)
  } cases[] = {
      {"Add Configuration ...", "Dialog", "Add Configuration"},
      {"Save Configuration", "Question", "The selected configuration will be replaced with\nthe current configuration. Are you sure?"},
      {"Load Configuration", "Question", "The current configuration will be replaced with\nthe selected configuration. Are you sure?"},
      {"Copy Configuration ...", "Dialog", "Copy Configuration"},
      {"Check Configuration", "Information", "Cfg - successfully validated.\nFile system state is valid for "},
      {"Delete Configuration", "Question", "The selected configuration will be deleted. Are you sure?"},
      {nullptr, "Question", "The current configuration will be replaced with\nthe selected configuration. Are you sure?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry != nullptr ? c.entry : "double click");
    ui_.calls.clear();
    Select(dialog, "Cfg");
    if (c.entry != nullptr) {
      ui_.menuEntries.push_back(QString::fromUtf8(c.entry));
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
      EXPECT_EQ(dialog.ContextMenuEvent(&event), 1);
      ASSERT_EQ(ui_.Calls("Menu").size(), 1u);
      ui_.calls.erase(ui_.calls.begin());
    } else {
      dialog.ConfigDoubleClicked(dialog.GetConfigView()->topLevelItem(0), 3);
    }
    ASSERT_EQ(ui_.calls.size(), 1u) << "the second call: " << ui_.calls.back().kind << " " << ui_.calls.back().text;
    EXPECT_EQ(ui_.calls[0].kind, c.kind);
    const std::string& shown = c.kind == std::string("Dialog") ? ui_.calls[0].title : ui_.calls[0].text;
    EXPECT_EQ(shown.rfind(c.title, 0), 0u) << shown;
  }
  EXPECT_EQ(dialog.GetConfigView()->topLevelItemCount(), 1) << "every question was answered No";
}

TEST_F(SavedConfigurations, CopyCarriesTheStateToTheSecondServerOnlyWithItsAccount) {
  const std::string state = RunStatefulCommand();
  ASSERT_TRUE(a_->SaveConfig("Cfg"));
  // The saved configuration copies to a partner itself; its copy on B must not.
  ReadConfig saved;
  ASSERT_TRUE(a_->GetSavedConfig("Cfg", &saved.config, &saved.user));
  DRX_SyncClusterOptions* options = saved.user.GetClusterOptions();
  options->SetSyncConfigEnabled(1);
  ASSERT_TRUE(options->SetSyncConfigName("Partner") && options->SetSyncConfigHost("192.0.2.1"));
  ASSERT_TRUE(a_->SetSavedConfig("Cfg", &saved.user));

  DRX_SyncConfigListDlg dialog(nullptr, &config_, &user_, &params_, a_.get());
  Select(dialog, "Cfg");
  QString offeredName, offeredUser;
  ScriptEntries({B(), "Copied"}, &offeredName);
  ScriptLogin(corvans_test::kServerPassword, &offeredUser);
  dialog.CopyConfig();
  EXPECT_TRUE(offeredName.isEmpty());
  EXPECT_EQ(offeredUser.toStdString(), corvans_test::kServerUser);  // the user name of A's login
  EXPECT_TRUE(ui_.Calls("Critical").empty()) << ui_.Calls("Critical").front().text;
  EXPECT_EQ(LastMessage(), "Cfg - configuration copied to - " + B());

  ReadConfig copied;
  ASSERT_TRUE(ReadB("Copied", &copied));
  EXPECT_EQ(copied.Commands(), std::set<std::string>{"Stateful"});
  EXPECT_EQ(copied.user.GetClusterOptions()->IsSyncConfigEnabled(), 0);
  EXPECT_STREQ(copied.user.GetClusterOptions()->GetSyncConfigHost(), "");
  EXPECT_EQ(StateOnB("Copied"), state);
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();

  // A wrong password: the login's refusal in one "Error" box, nothing on B, nothing left.
  ui_.calls.clear();
  DRX_ReportCapture reports;
  Select(dialog, "Cfg");
  ScriptEntries({B(), "Refused"});
  ScriptLogin("not-the-password");
  dialog.CopyConfig();
  const std::vector<drx_test::UiCall> errors = ui_.Calls("Critical");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Error");
  EXPECT_EQ(errors[0].text, "Cannot copy the configuration 'Cfg' to - " + B() +
                                "\n\n127.0.0.1 - Corvantile Server authentication failed.\n"
                                "Please, login with a valid user name and password.");
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "127.0.0.1 - Corvantile Server authentication failed."));
  EXPECT_TRUE(ui_.Calls("Information").empty());
  u32 exists = 1;
  ASSERT_TRUE(b_->IsConfigExists("Refused", &exists));
  EXPECT_EQ(exists, 0u);
  EXPECT_TRUE(Leftovers().empty());
}

using ClusterOptions = ConfigCopy;

TEST_F(ClusterOptions, TheThreeModesFillTheSecondServersSavedConfiguration) {
  const std::string state = RunStatefulCommand();
  // B has a command and a setting of its own.
  u32 own = 0;
  ASSERT_TRUE(b_->AddCommand("BOnly", &own));
  ReadConfig running;
  ASSERT_TRUE(b_->GetProductConfig(&running.config) && b_->GetUserConfig(&running.config, &running.user));
  running.user.SetMaxActiveTasks(7);
  ASSERT_TRUE(b_->SetUserConfig(&running.user, 0xFFFFFFFFu));

  DRX_SyncClusterOptions options;
  ASSERT_TRUE(a_->GetClusterOptions(&options));
  DRX_SyncClusterOptionsDlg dialog(nullptr, &config_, &user_, &params_, a_.get());
  ASSERT_EQ(dialog.FillDialog(&options), 1);
  EXPECT_TRUE(dialog.windowTitle().endsWith(QStringLiteral(" - Corvantile Server Sync Product Configuration")))
      << dialog.windowTitle().toStdString();
  // Off: nothing to fill in, Ok accepts.
  EXPECT_FALSE(dialog.GetSyncButton()->isEnabled());
  EXPECT_FALSE(dialog.GetHostEdit()->isEnabled());
  dialog.Accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  dialog.GetEnableBox()->click();
  EXPECT_TRUE(dialog.GetSyncButton()->isEnabled());
  const struct {
    const char* name;
    const char* host;
    const char* message;
  } refusals[] = {
      {"", "127.0.0.1", "Please, specify a destination Corvantile configuration name."},
      {"M0", "", "Please, specify a destination Corvantile Server host name."},
  };
  for (const auto& refusal : refusals) {
    dialog.GetNameEdit()->setText(QString::fromUtf8(refusal.name));
    dialog.GetHostEdit()->setText(QString::fromUtf8(refusal.host));
    dialog.SyncConfiguration();
    EXPECT_EQ(LastMessage(), refusal.message);
  }
  EXPECT_TRUE(ui_.Calls("Dialog").empty());

  // A destination that does not answer fails before any login is asked for.
  {
    drx_test::LoopbackPort silent(false);
    dialog.GetNameEdit()->setText(QStringLiteral("M0"));
    dialog.GetHostEdit()->setText(QStringLiteral("127.0.0.1"));
    dialog.GetPortSpin()->setValue(silent.port());
    dialog.SyncConfiguration();
    const std::vector<drx_test::UiCall> errors = ui_.Calls("Critical");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].text.find("Cannot connect to Corvantile server - 127.0.0.1:" + std::to_string(silent.port())),
              std::string::npos)
        << errors[0].text;
    EXPECT_TRUE(ui_.Calls("Dialog").empty());
  }

  dialog.GetPortSpin()->setValue(port2_);
  const struct {
    u32 mode;
    const char* name;
    u32 maxActiveTasks;  // 7: B's own options
  } modes[] = {{0, "M0", 0}, {1, "M1", 7}, {2, "M2", 7}};
  ReadConfig ownA;
  ASSERT_TRUE(a_->GetProductConfig(&ownA.config) && a_->GetUserConfig(&ownA.config, &ownA.user));
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    ui_.calls.clear();
    dialog.GetNameEdit()->setText(QString::fromUtf8(m.name));
    KRL_SelectComboValue(dialog.GetModeCombo(), m.mode);
    ScriptLogin(corvans_test::kServerPassword);
    dialog.SyncConfiguration();
    EXPECT_TRUE(ui_.Calls("Critical").empty()) << ui_.Calls("Critical").front().text;
    EXPECT_EQ(LastMessage(), "Corvantile Product Configuration Synchronized");
    ReadConfig copied;
    ASSERT_TRUE(ReadB(m.name, &copied));
    // Only A's commands, also where B's options are the base (mode 2 has no "M2" yet).
    EXPECT_EQ(copied.Commands(), std::set<std::string>{"Stateful"});
    EXPECT_EQ(copied.user.GetMaxActiveTasks(), m.maxActiveTasks ? m.maxActiveTasks : ownA.user.GetMaxActiveTasks());
    EXPECT_EQ(copied.user.GetClusterOptions()->IsSyncConfigEnabled(), 0);
    EXPECT_EQ(StateOnB(m.name), state);
  }
  EXPECT_NE(ownA.user.GetMaxActiveTasks(), 7u);
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
  drx_test::SaveScreenshot(&dialog, "config", "cluster_options");

  DRX_SyncClusterOptions out;
  ASSERT_EQ(dialog.GetOptions(&out), 1);
  EXPECT_EQ(out.IsSyncConfigEnabled(), 1);
  EXPECT_STREQ(out.GetSyncConfigName(), "M2");
  EXPECT_STREQ(out.GetSyncConfigHost(), "127.0.0.1");
  EXPECT_EQ(out.GetSyncConfigPort(), port2_);
  EXPECT_EQ(out.GetSyncConfigMode(), 2u);
}

}  // namespace config_copy_test
