// The command progress dialog: its controls by process status against a scripted server,
// and a real run watched from start to end (each refresh one status request, labels only at
// status changes, the speed choice both ways, "Cont" resumes, the dialog stays at the end).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimerEvent>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_tickcount.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/testing/test_agent.h"
#include "libkrl/krl_config.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/console_server.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_clientprocessdlg.h"

namespace client_process_dlg_test {

constexpr u32 kLabelMask = 162913;  // 0x27C61

// One tick of the dialog's own refresh timer.
void Tick(DRX_ClientProcessDlg* dialog) {
  QTimerEvent tick(dialog->GetTimerId());
  QCoreApplication::sendEvent(dialog, &tick);
}

std::vector<std::string> RowLabels(const DRX_ClientProcessDlg& dialog) {
  std::vector<std::string> labels;
  for (int i = 0; i < dialog.GetStatusList()->topLevelItemCount(); ++i) {
    labels.push_back(dialog.GetStatusList()->topLevelItem(i)->text(1).toStdString());
  }
  return labels;
}

// ---- against a scripted server ----

// What the scripted server answers to GetCommandStatusFull, and what it saw.
struct Scripted {
  u32 session = 1, mode = 1, status = 10, perf = 0, progress = 0xFFFFFFFFu, errors = 0;
  std::string text = "Scanning /data";
  int fail = 0;
  std::mutex mutex;
  std::vector<u32> labelMasks;  // guarded by mutex
};

void SetU32(DRX_ConfigObj* outputs, const char* name, u32 value) {
  outputs->DeleteField(name);
  outputs->AddField(name, value);
}

void ScriptServer(drx_test::ProtocolServer* server, Scripted* reply) {
  server->script.SetAnswer("GetCommandStatusFull", [reply](DRX_ConfigObj*, DRX_ConfigObj* out, DRX_NetServerAgent*) {
    if (reply->fail) return 0;
    SetU32(out, "SessionId", reply->session);
    SetU32(out, "ProcMode", reply->mode);
    SetU32(out, "ProcStatus", reply->status);
    SetU32(out, "PerfMode", reply->perf);
    SetU32(out, "Progress", reply->progress);
    SetU32(out, "ErrorCount", reply->errors);
    out->DeleteField("StatusString");
    out->AddField("StatusString", reply->text);
    DRX_ConfigObj* values = nullptr;
    out->GetField("StatusObj", &values);
    values->Clear();
    values->AddField("1", "/data/a.txt");
    values->AddField("4", "123");
    values->AddField("32", "7");
    return 1;
  });
  server->script.SetAnswer("GetCommandStatusLabelsEx", [reply](DRX_ConfigObj* in, DRX_ConfigObj* out,
                                                              DRX_NetServerAgent*) {
    u32 mask = 0;
    in->GetField("StatusMask", &mask);
    {
      std::lock_guard<std::mutex> lock(reply->mutex);
      reply->labelMasks.push_back(mask);
    }
    DRX_ConfigObj* labels = nullptr;
    out->GetField("StatusLabels", &labels);
    labels->Clear();
    labels->AddField("1 Current File", "file_current_16px.png");
    labels->AddField("32 Sync Files", "file_sync_16px.png");
    return 1;
  });
}

class ProgressDialogRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptServer(&server_, &reply_);
    ASSERT_EQ(server_.Start(), 1);
    client_ = server_.Connect();
    ASSERT_NE(client_, nullptr);
  }
  std::unique_ptr<DRX_ClientProcessDlg> Dialog(int showProgress = 0) {
    return std::make_unique<DRX_ClientProcessDlg>(nullptr, &config_, &user_, &params_, client_.get(), 3, "Backup",
                                                  showProgress);
  }
  size_t LabelRequests() {
    std::lock_guard<std::mutex> lock(reply_.mutex);
    return reply_.labelMasks.size();
  }

  drx_test::RecordingUiServices ui_;
  Scripted reply_;
  drx_test::ProtocolServer server_;
  std::unique_ptr<DRX_CorvantileInterface> client_;
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
};

TEST_F(ProgressDialogRules, ControlsFollowTheProcessStatus) {
  const struct {
    u32 status, mode, errors;
    u32 banner;
    bool sync;
    const char* syncText;
    bool pause, stopAndSpeed, errorsButton;
  } cases[] = {
      {10, 1, 0, 0, true, "Sync", false, false, false},   // no task: start it
      {11, 0, 0, 4, false, "Sync", true, true, false},    // a preview scan runs
      {11, 1, 2, 4, false, "Sync", true, true, true},     // a sync runs, with errors
      {12, 1, 0, 4, true, "Cont", false, true, false},    // paused
      {14, 1, 0, 3, true, "Sync", false, false, false},   // pending
      {1, 1, 0, 1, true, "Sync", false, false, false},    // completed
      {22, 1, 5, 4, true, "Sync", false, false, true},    // completed with errors
      {24, 1, 0, 5, true, "Sync", false, false, false},   // failed
  };
  for (const auto& c : cases) {
    reply_.status = c.status;
    reply_.mode = c.mode;
    reply_.errors = c.errors;
    const size_t labelsBefore = LabelRequests();
    auto dialog = Dialog();
    ASSERT_EQ(dialog->UpdateDialog(), 1) << c.status;
    EXPECT_NE(dialog->GetTimerId(), -1);
    EXPECT_EQ(dialog->GetBanner()->GetStatusCode(), c.banner) << c.status;
    EXPECT_EQ(dialog->GetBanner()->GetText().toStdString(),
              c.status == 10 ? "Press the 'Sync' Button to Start Operation" : reply_.text)
        << c.status;
    EXPECT_EQ(dialog->GetSyncButton()->isEnabled(), c.sync) << c.status;
    EXPECT_EQ(dialog->GetSyncButton()->text().toStdString(), c.syncText) << c.status;
    EXPECT_EQ(dialog->GetPauseButton()->isEnabled(), c.pause) << c.status;
    EXPECT_EQ(dialog->GetStopButton()->isEnabled(), c.stopAndSpeed) << c.status;
    EXPECT_EQ(dialog->GetSpeedCombo()->isEnabled(), c.stopAndSpeed) << c.status;
    EXPECT_EQ(dialog->GetErrorsButton()->isEnabled(), c.errorsButton) << c.status;
    // Rows from the server's labels, in its order, with the values of the status record.
    EXPECT_EQ(LabelRequests(), labelsBefore + 1) << c.status;
    EXPECT_EQ(RowLabels(*dialog), (std::vector<std::string>{"Current File", "Sync Files"}));
    EXPECT_EQ(dialog->GetStatusList()->topLevelItem(0)->text(2).toStdString(), "/data/a.txt");
    EXPECT_EQ(dialog->GetStatusList()->topLevelItem(1)->data(0, Qt::UserRole).toUInt(), 32u);
    EXPECT_EQ(dialog->GetTotal(1)->text().toStdString(), "123");
    EXPECT_EQ(dialog->GetTotal(0)->text().toStdString(), "0");  // not in the record: unchanged
  }
  std::lock_guard<std::mutex> lock(reply_.mutex);
  for (u32 mask : reply_.labelMasks) EXPECT_EQ(mask, kLabelMask);
  EXPECT_TRUE(ui_.calls.empty());
}

TEST_F(ProgressDialogRules, RestartAsPreviewOrALostServerClosesTheDialogWithItsMessage) {
  reply_.status = 11;
  reply_.session = 5;
  auto dialog = Dialog();
  int finished = -1;
  QObject::connect(dialog.get(), &QDialog::finished, [&finished](int result) { finished = result; });
  ASSERT_EQ(dialog->UpdateDialog(), 1);
  // Keys end nothing; a new run of the command that is a sync is followed.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog.get(), &escape);
  reply_.session = 6;
  Tick(dialog.get());
  EXPECT_EQ(finished, -1);
  EXPECT_EQ(LabelRequests(), 1u) << "the status did not change";
  // Progress appears while the server reports it, also in a dialog built without the bar.
  EXPECT_TRUE(dialog->GetProgressBar()->isHidden());
  reply_.progress = 40;
  Tick(dialog.get());
  EXPECT_FALSE(dialog->GetProgressBar()->isHidden());
  EXPECT_EQ(dialog->GetProgressBar()->value(), 40);
  reply_.progress = 0xFFFFFFFFu;
  Tick(dialog.get());
  EXPECT_TRUE(dialog->GetProgressBar()->isHidden());
  EXPECT_EQ(dialog->GetProgressBar()->value(), 0);
  EXPECT_TRUE(ui_.calls.empty());

  // Restarted as a preview scan by someone else.
  reply_.session = 7;
  reply_.mode = 0;
  Tick(dialog.get());
  ASSERT_EQ(ui_.Calls("Information").size(), 1u);
  EXPECT_EQ(ui_.Calls("Information")[0].title, "Message");
  EXPECT_EQ(ui_.Calls("Information")[0].text,
            "The command was restarted in a different mode by\nthe Corvantile server or another client application.");
  EXPECT_EQ(finished, QDialog::Rejected);
  EXPECT_EQ(dialog->GetTimerId(), -1);

  // The server stops answering: the first refresh fails, no timer starts.
  reply_.fail = 1;
  auto lost = Dialog();
  EXPECT_EQ(lost->UpdateDialog(), 0);
  EXPECT_EQ(lost->GetTimerId(), -1);
  ASSERT_EQ(ui_.Calls("Critical").size(), 1u);
  EXPECT_EQ(ui_.Calls("Critical")[0].title, "Error");
  EXPECT_EQ(ui_.Calls("Critical")[0].text, "Cannot communicate with Corvantile server");
}

// ---- against the real server ----

// The typed client, counting what the dialog asks.
class WatchingClient : public DRX_CorvantileInterface {
 public:
  int statusRequests = 0;
  std::vector<u32> statuses;    // ProcStatus of each status reply
  std::vector<u32> labelMasks;  // StatusMask of each label request
  std::vector<u32> perfModes;   // PerfMode of each SetPerfMode
  int starts = 0, resumes = 0;

  int GetCommandStatusFull(u32 id, u32* session, u32* mode, u32* status, std::string* text, u32* perf, u32* progress,
                           u32* errors, DRX_ConfigObj** values) override {
    ++statusRequests;
    const int ok =
        DRX_CorvantileInterface::GetCommandStatusFull(id, session, mode, status, text, perf, progress, errors, values);
    if (ok) statuses.push_back(*status);
    return ok;
  }
  int GetCommandStatusLabelsEx(u32 id, u32 mask, DRX_ConfigObj** labels) override {
    labelMasks.push_back(mask);
    return DRX_CorvantileInterface::GetCommandStatusLabelsEx(id, mask, labels);
  }
  int SetPerfMode(u32 id, u32 mode) override {
    perfModes.push_back(mode);
    return DRX_CorvantileInterface::SetPerfMode(id, mode);
  }
  int StartCommand(u32 id, u32 procMode, u32 startMode) override {
    ++starts;
    return DRX_CorvantileInterface::StartCommand(id, procMode, startMode);
  }
  int ResumeCommand(u32 id) override {
    ++resumes;
    return DRX_CorvantileInterface::ResumeCommand(id);
  }
};

class ProgressDialogServer : public drx_test::ConsoleServerTest {
 protected:
  // Refreshes the dialog until `done` holds; false after a minute (the failure says what
  // was awaited).
  template <class Done>
  bool TickUntil(DRX_ClientProcessDlg* dialog, Done done) {
    const u64 until = DRX_GetTickCount64() + 60000;
    while (DRX_GetTickCount64() < until) {
      Tick(dialog);
      ++refreshes_;
      if (done()) return true;
    }
    return false;
  }
  // The status changes the replies showed, counting the first reply as one.
  static size_t StatusChanges(const std::vector<u32>& statuses) {
    size_t changes = 0;
    for (size_t i = 0; i < statuses.size(); ++i) changes += i == 0 || statuses[i] != statuses[i - 1];
    return changes;
  }

  int refreshes_ = 0;  // refreshes the dialog made: UpdateDialog, ticks, buttons
};

TEST_F(ProgressDialogServer, WatchesARunFromStartToEndAndStaysOpen) {
  drx_test::RecordingUiServices ui;
  // 400 small files: at low speed (50 ms a file) the run lasts for many refreshes.
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  std::filesystem::create_directories(src);
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) std::ofstream(src + "/f" + std::to_string(i) + ".txt") << "file " << i;
  auto other = Login();  // another client of the same server
  ASSERT_NE(other, nullptr);
  std::string failure;
  const u32 id = corvans_test::AddPairCommand(other.get(), "Watched", src, dst, &failure);
  ASSERT_NE(id, DRX_INVALID_ID) << failure;
  {
    DRX_SyncCommand command(nullptr);
    ASSERT_EQ(other->GetCommand(id, &command), 1);
    command.SetPerfMode(2);
    ASSERT_EQ(other->SetCommand(id, &command), 1);
  }

  auto client = std::make_unique<WatchingClient>();
  u32 error = 0, login = 0, userId = 0, permissions = 0;
  ASSERT_EQ(client->Connect("127.0.0.1", port_, 30000, &error), 1) << error;
  ASSERT_EQ(client->Login(corvans_test::kServerUser, corvans_test::kServerPassword, &login, &userId, &permissions), 1);
  ASSERT_EQ(login, 1u);
  KRL_Config config(KRL_PRODUCT_SERVER);
  DRX_ConfigObj params;
  DRX_SyncConfigUser user(&config, &params);
  DRX_ClientProcessDlg dialog(nullptr, &config, &user, &params, client.get(), id, "Watched", 0);
  int finished = -1;
  QObject::connect(&dialog, &QDialog::finished, [&finished](int result) { finished = result; });

  // No task yet: Sync starts one.
  ASSERT_EQ(dialog.UpdateDialog(), 1);
  ++refreshes_;
  EXPECT_EQ(dialog.GetBanner()->GetText().toStdString(), "Press the 'Sync' Button to Start Operation");
  EXPECT_EQ(dialog.GetStatusList()->topLevelItemCount(), 0);
  ASSERT_TRUE(dialog.GetSyncButton()->isEnabled());
  dialog.GetSyncButton()->click();
  ++refreshes_;
  EXPECT_EQ(client->starts, 1);
  ASSERT_TRUE(TickUntil(&dialog, [&] { return dialog.GetPauseButton()->isEnabled(); })) << "the run never became active";
  EXPECT_EQ(RowLabels(dialog),
            (std::vector<std::string>{"Current File", "Sync Files", "Sync Space", "Process Time", "Performance",
                                      "Excluded Dirs", "Excluded Files", "Excluded Space", "Errors"}));
  // The command's low speed shown without being sent back.
  EXPECT_EQ(dialog.GetSpeedCombo()->currentIndex(), 2);
  ASSERT_TRUE(TickUntil(&dialog, [&] { return dialog.GetTotal(1)->text() != QStringLiteral("0"); }))
      << "no file counted";
  ASSERT_EQ(drx_test::SaveScreenshot(&dialog, "progress", "progress_running"), 1);

  dialog.GetPauseButton()->click();
  ++refreshes_;
  ASSERT_TRUE(TickUntil(&dialog, [&] { return dialog.GetSyncButton()->text() == QStringLiteral("Cont"); }))
      << "the run never paused";
  EXPECT_TRUE(dialog.GetSyncButton()->isEnabled());
  EXPECT_FALSE(dialog.GetPauseButton()->isEnabled());
  EXPECT_TRUE(dialog.GetStopButton()->isEnabled());
  ASSERT_EQ(drx_test::SaveScreenshot(&dialog, "progress", "progress_paused"), 1);

  // Another client changes the speed: the combo follows and nothing is sent back.
  ASSERT_EQ(other->SetPerfMode(id, 1), 1);
  ASSERT_TRUE(TickUntil(&dialog, [&] { return dialog.GetSpeedCombo()->currentIndex() == 1; }));
  EXPECT_TRUE(client->perfModes.empty());

  // "Cont" resumes the paused run; it starts nothing.
  dialog.GetSyncButton()->click();
  ++refreshes_;
  EXPECT_EQ(client->resumes, 1);
  EXPECT_EQ(client->starts, 1);
  ASSERT_TRUE(TickUntil(&dialog, [&] { return dialog.GetSyncButton()->text() == QStringLiteral("Sync"); }));

  // The user's speed goes to the server, once.
  dialog.GetSpeedCombo()->setCurrentIndex(0);
  EXPECT_EQ(client->perfModes, (std::vector<u32>{0}));

  // The run ends: the dialog shows it and stays open.
  ASSERT_TRUE(TickUntil(&dialog, [&] { return dialog.GetBanner()->GetStatusCode() == 1; }))
      << "the run did not complete: " << dialog.GetBanner()->GetText().toStdString();
  Tick(&dialog);
  ++refreshes_;
  EXPECT_EQ(finished, -1);
  EXPECT_NE(dialog.GetTimerId(), -1);
  EXPECT_TRUE(dialog.GetSyncButton()->isEnabled());
  EXPECT_FALSE(dialog.GetStopButton()->isEnabled());
  EXPECT_EQ(dialog.GetTotal(1)->text().toStdString(), std::to_string(kFiles));
  // The result reads like a running status (not greyed out), and at the dialog's minimum size
  // the list shows every row, the last one whole.
  EXPECT_TRUE(dialog.GetBanner()->isEnabled());
  EXPECT_EQ(dialog.GetBanner()->GetText().toStdString(), "Operation Successfully Completed");
  dialog.resize(dialog.minimumSize());
  ASSERT_EQ(drx_test::SaveScreenshot(&dialog, "progress", "progress_completed"), 1);
  QTreeWidget* rows = dialog.GetStatusList();
  ASSERT_EQ(rows->topLevelItemCount(), 9);
  for (int i = 0; i < rows->topLevelItemCount(); ++i) {
    const QRect row = rows->visualItemRect(rows->topLevelItem(i));
    EXPECT_TRUE(rows->viewport()->rect().contains(row)) << rows->topLevelItem(i)->text(1).toStdString();
  }
  EXPECT_TRUE(ui.calls.empty());
  size_t copied = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dst)) ++copied;
  EXPECT_EQ(copied, static_cast<size_t>(kFiles));

  // One status request per refresh; labels exactly at the status changes, with the rows' mask.
  EXPECT_EQ(client->statusRequests, refreshes_);
  EXPECT_EQ(client->labelMasks.size(), StatusChanges(client->statuses));
  for (u32 mask : client->labelMasks) EXPECT_EQ(mask, kLabelMask);
  EXPECT_GE(client->labelMasks.size(), 4u) << "idle, active, paused, active again, completed";

  dialog.GetCloseButton()->click();
  EXPECT_EQ(finished, QDialog::Rejected);
}

}  // namespace client_process_dlg_test
