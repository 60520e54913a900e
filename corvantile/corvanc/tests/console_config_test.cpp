// The console's configuration actions: a backup of a real server's configuration restored
// onto the server, refused backups that change nothing, the dialog launchers holding the
// update lock, and the console's GUI state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDialog>
#include <QMessageBox>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_synccmdview.h"
#include "corvanc/tests/console_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/userconfigfile.h"

namespace console_config_test {

using Slot = void (DRX_CorvantileCln::*)();

// The command names of the window's list, in order.
std::vector<std::string> ListedNames(DRX_CorvantileCln* window) {
  std::vector<std::string> names;
  DRX_SyncCmdView* view = window->GetCommandView();
  for (int i = 0; i < view->topLevelItemCount(); ++i) names.push_back(DRX_SyncCmdView::GetRowCommandName(view->topLevelItem(i)));
  return names;
}

// Runs on a real server with the window connected to it. The helpers queue the user's answers in
// ui_ before they call a window action, because the action asks for them while it runs.
class ConsoleConfigServer : public drx_test::ConsoleServerWindowTest {
 protected:
  void SetUp() override {
    ConsoleServerWindowTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // next line would go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    if (window_->GetCommandView() == nullptr) window_->CreateCommandView();
  }
  // The server's command names, read by a client of its own.
  std::vector<std::string> ServerNames() {
    std::vector<std::string> names;
    // A separate login makes the answer the server's own state, not the copy the window holds.
    auto client = Login();
    DRX_ConfigObj* handed = nullptr;
    u32 statusId = 0;
    if (client == nullptr || !client->GetCommandStatusList(&statusId, &handed) || handed == nullptr) {
      // ASSERT_* cannot be used in a function that returns a value; the failure is recorded and
      // the caller gets an empty list.
      ADD_FAILURE() << "the server's command list cannot be read";
      return names;
    }
    // The list handed out is owned here and freed on return.
    std::unique_ptr<DRX_ConfigObj> list(handed);
    for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
      std::string name;
      // IsRecord() has to come first, since the cast is valid for records only. Fields without a
      // "Name" are skipped.
      if (field->IsRecord() && static_cast<DRX_ConfigObj*>(field)->GetField("Name", &name)) names.push_back(name);
    }
    return names;
  }
  u32 AddCommand(const char* name) {
    u32 id = 0;
    EXPECT_EQ(window_->GetInterface()->AddCommand(name, &id), 1) << name;
    return id;
  }
  // Backs the server's configuration up into `file` through the File menu's action.
  void Backup(const std::string& file) {
    ui_.fileNames.push_back(QString::fromStdString(file));
    window_->BackupConfiguration();
  }
  // Answers the warning with Ok, then the file chooser with `file`; both must be queued before the
  // action starts.
  void RestoreFrom(const std::string& file) {
    ui_.buttons.push_back(QMessageBox::Ok);
    ui_.fileNames.push_back(QString::fromStdString(file));
    window_->RestoreConfiguration();
  }
};

TEST_F(ConsoleConfigServer, BackupRestoredOntoTheServer) {
  AddCommand("Alpha");
  // The non-ASCII name must survive the way into the file and back to the server.
  const u32 beta = AddCommand("Beta – β");
  const std::string file = root_.Scratch("backups") + "/server backup.tdx";
  Backup(file);
  const auto chooser = ui_.Calls("SaveFile");
  ASSERT_EQ(chooser.size(), 1u);
  EXPECT_EQ(chooser[0].title, "Backup Server Configuration");
  EXPECT_TRUE(chooser[0].text.ends_with("/Corvantile Server Config.tdx")) << chooser[0].text;
  ASSERT_EQ(ui_.Calls("Information").size(), 1u);
  EXPECT_EQ(ui_.Calls("Information")[0].text, "Product configuration exported.");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The server changes after the backup.
  ASSERT_EQ(window_->GetInterface()->DeleteCommand(beta), 1);
  AddCommand("Later");
  // Proves that the server now differs from the backup; otherwise the check after the restore
  // could pass with nothing restored.
  ASSERT_EQ(ServerNames(), (std::vector<std::string>{"Alpha", "Later"}));

  // Drops the backup's own "Information" call, so that the count of one below belongs to the
  // restore.
  ui_.calls.clear();
  RestoreFrom(file);
  const auto question = ui_.Calls("Warning");
  ASSERT_EQ(question.size(), 1u);
  EXPECT_EQ(question[0].text, "The current server configuration will be lost.\nAre you sure you want to continue?");
  EXPECT_EQ(question[0].buttons, int(QMessageBox::Ok | QMessageBox::Cancel));
  ASSERT_EQ(ui_.Calls("OpenFile").size(), 1u);
  EXPECT_EQ(ui_.Calls("OpenFile")[0].title, "Restore Server Configuration");
  ASSERT_EQ(ui_.Calls("Information").size(), 1u);
  EXPECT_EQ(ui_.Calls("Information")[0].text, "Server configuration imported.");
  // The restore replaces and does not merge: Beta is back and "Later" is gone, on the server and
  // in the window's list.
  EXPECT_EQ(ServerNames(), (std::vector<std::string>{"Alpha", "Beta – β"}));
  EXPECT_EQ(ListedNames(window_.get()), (std::vector<std::string>{"Alpha", "Beta – β"}));

  // Cancel at the question reads nothing and sends nothing.
  ui_.calls.clear();
  ui_.buttons.push_back(QMessageBox::Cancel);
  window_->RestoreConfiguration();
  EXPECT_TRUE(ui_.Calls("OpenFile").empty());
}

TEST_F(ConsoleConfigServer, RefusedBackupChangesNothing) {
  AddCommand("Alpha");
  const std::string good = root_.Scratch("backups") + "/good.tdx";
  Backup(good);
  ASSERT_TRUE(std::filesystem::exists(good));
  // Added after the backup, so an import by mistake would show: the file holds Alpha alone, and
  // Beta would vanish.
  AddCommand("Beta");

  const struct {
    const char* what;
    u32 fileType;
    u32 productType;
  } cases[] = {
      {"another file type", 1012, KRL_PRODUCT_SERVER},
      {"another product", 1011, KRL_PRODUCT_DESKTOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DRX_ConfigObj record("ServerConfig");
    u32 error = 0;
    // Loaded afresh for each case, so the second does not inherit the first one's changed file
    // type.
    ASSERT_TRUE(record.Load(good.c_str(), &error)) << error;
    // Deleted before it is added, so the old value cannot stand beside the new one.
    record.DeleteField("FileType");
    record.AddField("FileType", c.fileType);
    record.DeleteField("ProductType");
    record.AddField("ProductType", c.productType);
    const std::string file = root_.Scratch("backups") + "/refused.tdx";
    ASSERT_TRUE(record.Save(file.c_str(), c.fileType, DRX_USER_CONFIG_EXPORT_VERSION, &error)) << error;

    // A new capture for each case keeps the previous case's report from satisfying the check.
    DRX_ReportCapture reports;
    ui_.calls.clear();
    RestoreFrom(file);
    EXPECT_TRUE(reports.Contains(5, "The specified configuration file is invalid."));
    EXPECT_TRUE(ui_.Calls("Information").empty()) << "nothing was imported";
    EXPECT_EQ(ServerNames(), (std::vector<std::string>{"Alpha", "Beta"}));
  }
}

TEST_F(ConsoleConfigServer, DialogLaunchersHoldTheUpdateLock) {
  const struct {
    Slot run;
    const char* dialog;
  } cases[] = {
      {&DRX_CorvantileCln::ManageConfigurations, "DRX_SyncConfigListDlg"},
      {&DRX_CorvantileCln::SyncProductConfiguration, "DRX_SyncClusterOptionsDlg"},
      {&DRX_CorvantileCln::ConfigureSyncCluster, "DRX_SyncClusterConfigDlg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    std::string seen;
    // Neither -1 nor the empty `seen` matches an expected value, so a launcher that opens no
    // dialog fails.
    int lockInside = -1;
    // Runs in place of the dialog's own loop, while the launcher is still active; 0 is
    // QDialog::Rejected.
    ui_.dialogs.push_back([&](QDialog* dialog) {
      seen = dialog->metaObject()->className();
      lockInside = window_->GetUpdateLockCount();
      return 0;
    });
    (window_.get()->*c.run)();
    EXPECT_EQ(seen, c.dialog);
    EXPECT_EQ(lockInside, 1);
    EXPECT_EQ(window_->GetUpdateLockCount(), 0);
    // A callback left queued would refer to `seen` and `lockInside` of a pass that has ended.
    ui_.dialogs.clear();
  }
}

TEST(ConsoleGuiState, TheLocalOptionsRuleTheMessageLimitAndTheKeptLayout) {
  // The window is declared last and so destroyed first, while the data root and the UI recorder
  // still exist.
  krl_test::DataRoot root("console_gui");
  drx_test::RecordingUiServices ui;
  auto window = drx_test::MakeConsoleWindow();
  DRX_SyncConfigUser* local = window->GetLocalUserConfig();

  local->SetMaxLogMessage(7);
  window->ApplyGuiOptions();
  EXPECT_EQ(window->GetMessageLog()->GetMaxDebugMessage(), 7u);
  local->SetMaxLogMessage(0);
  window->ApplyGuiOptions();
  EXPECT_EQ(window->GetMessageLog()->GetMaxDebugMessage(), 500u) << "0 means the default limit";

  // The layout id is kept at the end only with "Save Last GUI Layout" on.
  ASSERT_EQ(window->SetLayout(2), 1);
  local->GetAdvancedOptions()->DeleteField("Save Last GUI Layout");
  local->GetAdvancedOptions()->AddField("Save Last GUI Layout", "0");
  for (int keep : {0, 1}) {
    ASSERT_EQ(local->SetAdvancedOption("Save Last GUI Layout", keep), 1);
    // Reset in each pass: with 0 the id stays 0, with 1 SaveGuiLayout must write the window's
    // layout, 2. It returns 1 both times, so only the id tells them apart.
    local->SetLayoutId(0);
    EXPECT_EQ(window->SaveGuiLayout(), 1);
    EXPECT_EQ(local->GetLayoutId(), keep ? 2u : 0u) << "Save Last GUI Layout " << keep;
  }
}

}  // namespace console_config_test
