// Test support of the programs' reconnection behind dialogs: what each dialog that talks to its
// server on its own shows while the connection is down and does once it is back, checked the
// same way in the console's and the network manager's tests, and the server-side fixture
// those dialogs open on.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QRect>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

#include "corvans/testing/server_client.h"
#include "libbase/testing/report_capture.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_netdisk.h"
#include "libkrlui/drx_netsharedlg.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_clientlogdlg.h"
#include "libpanes/drx_clientpreviewdlg.h"
#include "libpanes/drx_clientprocessdlg.h"
#include "libpanes/drx_syncclusterconfigdlg.h"
#include "libpanes/drx_syncclusteroptionsdlg.h"
#include "libpanes/drx_syncconfiglistdlg.h"
#include "libpanes/drx_synclogdlg.h"
#include "libpanes/drx_syncnetusedlg.h"

namespace drx_test {

// What a dialog says of a request while the window brings its connection to `where`
// ("<host>:<port>") back, after the request's own text; and its status line meanwhile.
inline std::string BeingRestored(const std::string& where) {
  return "\n\nThe connection to Corvantile Server @ " + where +
         " was lost and is being restored.\nTry again when it is back.";
}
inline constexpr const char* kLostStatus = "Connection to Corvantile Server lost - reconnecting ...";

// The last box shown, as "kind|text".
inline std::string LastBox(const RecordingUiServices& ui) {
  for (auto it = ui.calls.rbegin(); it != ui.calls.rend(); ++it) {
    if (it->kind != "Dialog") return it->kind + "|" + it->text;
  }
  return "";
}

// On the server of `client`: the command "Alpha" (a tree of two files under `base`), the
// command "Beta" and the report of its run, the saved configuration "Before changes", the
// network share "//srv/docs" (not connected) and a finished preview scan of Alpha; Alpha's id
// (0 after a test failure).
inline u32 AddPreviewedCommand(DRX_CorvantileInterface* client, const std::string& base) {
  corvans_test::MakeTree(base + "/src", 2);
  std::string failure;
  const u32 id = corvans_test::AddPairCommand(client, "Alpha", base + "/src", base + "/dst", &failure);
  EXPECT_TRUE(failure.empty()) << failure;
  const u32 beta = corvans_test::AddPairCommand(client, "Beta", base + "/src", base + "/beta", &failure);
  EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_EQ(client->StartCommand(beta, 1, 1), 1);
  tagDRX_SYNC_COMMAND_STATUS ran{};
  EXPECT_NE(corvans_test::WaitRunEnd(client, beta, &ran), 0xFFFFFFFFu);
  EXPECT_EQ(client->SaveConfig("Before changes"), 1);
  DRX_NetShareList shares;
  auto* share = new DRX_NetShareInfo;
  EXPECT_EQ(share->SetShareName("//srv/docs"), 1);
  EXPECT_EQ(shares.AddShare(share), 1);
  EXPECT_EQ(client->SetNetShareList(&shares), 1);
  EXPECT_EQ(client->StartCommand(id, 0, 1), 1);
  tagDRX_SYNC_COMMAND_STATUS status{};
  EXPECT_NE(corvans_test::WaitRunEnd(client, id, &status), 0xFFFFFFFFu);
  return failure.empty() ? id : 0;
}

// One dialog's checks: while its server is away (it says so), and once it is back (it works on
// the new connection).
struct ReconnectCheck {
  const char* dialog;
  std::function<void(QDialog*)> whileDown;
  std::function<void(QDialog*)> afterBack;
};

inline void ExpectStatusLine(DRX_StatusLabel* line, const std::string& text) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return line->GetText().toStdString() == text; }, 30000))
      << "the status line says \"" << line->GetText().toStdString() << "\", not \"" << text << "\"";
}
inline void ExpectStatusLineLeaves(DRX_StatusLabel* line, const std::string& text) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return line->GetText().toStdString() != text; }, 30000))
      << "the status line still says \"" << text << "\"";
}

// The preview's status line at the dialog's default width (a picture of it is kept): its text
// shows whole within the line's box, which ends before the Save button.
inline void ExpectStatusLineWithinToolBar(DRX_ClientPreviewDlg* preview) {
  EXPECT_EQ(SaveScreenshot(preview, "reconnect", "preview_list_gone"), 1);
  DRX_StatusLabel* line = preview->GetStatusBanner();
  EXPECT_LE(line->geometry().right(), preview->GetToolButton("Save")->geometry().left())
      << "the status line reaches under the Save button";
  const QLabel* text = line->GetTextLabel();
  const QRect room = text->contentsRect();
  const QRect needed = text->fontMetrics().boundingRect(
      room, static_cast<int>(text->alignment()) | (text->wordWrap() ? Qt::TextWordWrap : 0), text->text());
  EXPECT_TRUE(room.contains(needed)) << "the status line's text is cut: it needs " << needed.width() << "x"
                                     << needed.height() << ", it has " << room.width() << "x" << room.height();
}

// The current row of a dialog's list: its first.
inline void SelectFirst(QTreeWidget* list) {
  ASSERT_GT(list->topLevelItemCount(), 0);
  list->setCurrentItem(list->topLevelItem(0));
  list->topLevelItem(0)->setSelected(true);
}

// The checks of the dialogs, in the order the tests open them (each test opens those of its
// program): the preview first (its server still holds the previewed list; each case restarts
// the server), then the saved configurations ("Before changes" checked), the configuration
// sync (Ok stores "Partner copy", not turned on), the cluster, the progress dialog, the sync
// log (a report opened), the network drives (Refresh), the network shares (Disconnect of the
// share, which the server answers as not connected, then OK) and the server's message console
// (Clear). `where` is the server as the boxes name it.
inline std::vector<ReconnectCheck> ReconnectChecks(RecordingUiServices* ui, const std::string& where) {
  const auto selectSaved = [](QDialog* dialog) {
    auto* list = static_cast<DRX_SyncConfigListDlg*>(dialog)->GetConfigView();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
  };
  const std::string restoring = BeingRestored(where);
  const auto check = [ui, selectSaved](QDialog* dialog) {
    selectSaved(dialog);
    static_cast<DRX_SyncConfigListDlg*>(dialog)->CheckConfig();
    return LastBox(*ui);
  };
  return {
      {"preview",
       [](QDialog* dialog) { ExpectStatusLine(static_cast<DRX_ClientPreviewDlg*>(dialog)->GetStatusBanner(), kLostStatus); },
       [](QDialog* dialog) {
         // The restarted server no longer holds the previewed list: kept to look at, no Sync.
         auto* preview = static_cast<DRX_ClientPreviewDlg*>(dialog);
         ExpectStatusLine(preview->GetStatusBanner(),
                          "The previewed actions are no longer on the server: run the preview again.");
         EXPECT_FALSE(preview->GetToolButton("Sync")->isEnabled());
         ExpectStatusLineWithinToolBar(preview);
       }},
      {"saved configurations",
       [check, restoring](QDialog* dialog) {
         EXPECT_EQ(check(dialog), "Critical|Cannot get saved configuration - Before changes" + restoring);
       },
       [check](QDialog* dialog) {
         const std::string box = check(dialog);
         EXPECT_EQ(box.rfind("Information|Before changes - successfully validated.", 0), 0u) << box;
       }},
      {"configuration sync",
       [ui, restoring](QDialog* dialog) {
         auto* options = static_cast<DRX_SyncClusterOptionsDlg*>(dialog);
         options->GetNameEdit()->setText(QStringLiteral("Partner copy"));
         options->GetHostEdit()->setText(QStringLiteral("127.0.0.1"));
         options->Accept();
         EXPECT_EQ(LastBox(*ui), "Critical|Cannot save the configuration sync options." + restoring);
       },
       [](QDialog* dialog) {
         static_cast<DRX_SyncClusterOptionsDlg*>(dialog)->Accept();
         EXPECT_EQ(dialog->result(), QDialog::Accepted) << "Ok did not store the options";
       }},
      {"cluster",
       [](QDialog* dialog) { ExpectStatusLine(static_cast<DRX_SyncClusterConfigDlg*>(dialog)->GetStatusLabel(), kLostStatus); },
       [](QDialog* dialog) {
         ExpectStatusLineLeaves(static_cast<DRX_SyncClusterConfigDlg*>(dialog)->GetStatusLabel(), kLostStatus);
       }},
      {"progress",
       [](QDialog* dialog) { ExpectStatusLine(static_cast<DRX_ClientProcessDlg*>(dialog)->GetBanner(), kLostStatus); },
       [](QDialog* dialog) { ExpectStatusLineLeaves(static_cast<DRX_ClientProcessDlg*>(dialog)->GetBanner(), kLostStatus); }},
      {"sync log",
       [ui, restoring](QDialog* dialog) {
         auto* log = static_cast<DRX_SyncLogDlg*>(dialog);
         SelectFirst(log->GetReportList());
         log->ViewReport();
         EXPECT_EQ(LastBox(*ui), "Critical|Cannot get the sync report." + restoring);
       },
       [ui](QDialog* dialog) {
         const size_t opened = ui->Calls("Dialog").size();
         static_cast<DRX_SyncLogDlg*>(dialog)->ViewReport();
         EXPECT_EQ(ui->Calls("Dialog").size(), opened + 1) << "the report was not fetched: " << LastBox(*ui);
       }},
      {"network drives",
       [ui, restoring](QDialog* dialog) {
         static_cast<DRX_SyncNetUseDlg*>(dialog)->Refresh();
         EXPECT_EQ(LastBox(*ui), "Critical|Cannot get the network connections." + restoring);
       },
       [](QDialog* dialog) {
         DRX_ReportCapture reports;
         static_cast<DRX_SyncNetUseDlg*>(dialog)->Refresh();
         EXPECT_FALSE(reports.Contains(5, "Cannot get the network connections")) << "not fetched on the new connection";
       }},
      {"network shares",
       [ui, restoring](QDialog* dialog) {
         auto* shares = static_cast<DRX_NetShareListDlg*>(dialog);
         SelectFirst(shares->GetShareList());
         shares->DisconnectShare();
         EXPECT_EQ(LastBox(*ui), "Critical|Cannot communicate with the Corvantile server." + restoring);
         // OK keeps the dialog open with the list until the server can take it.
         shares->accept();
         EXPECT_NE(shares->result(), QDialog::Accepted) << "OK closed the dialog while the server was away";
         EXPECT_EQ(LastBox(*ui), "Critical|Cannot save the network shares.\nYour changes are kept." + restoring);
       },
       [](QDialog* dialog) {
         DRX_ReportCapture reports;
         auto* shares = static_cast<DRX_NetShareListDlg*>(dialog);
         shares->DisconnectShare();
         EXPECT_TRUE(reports.Contains(5, "Cannot disconnect network share ("))
             << "the server did not answer: " << testing::PrintToString(reports.Texts());
         shares->accept();
         EXPECT_EQ(shares->result(), QDialog::Accepted) << "OK did not save the list on the new connection";
         EXPECT_FALSE(reports.Contains(5, "cannot update network shares"));
       }},
      {"server message console",
       [ui, restoring](QDialog* dialog) {
         auto* console = static_cast<DRX_ClientLogDlg*>(dialog);
         const int rows = console->GetList()->topLevelItemCount();
         console->ClearAll();
         EXPECT_EQ(LastBox(*ui), "Critical|Cannot clear the server's message log." + restoring);
         EXPECT_EQ(console->GetList()->topLevelItemCount(), rows) << "the messages went although the server kept them";
       },
       [ui](QDialog* dialog) {
         // A Clear the server did not take would show its box again.
         const size_t boxes = ui->calls.size();
         static_cast<DRX_ClientLogDlg*>(dialog)->ClearAll();
         EXPECT_EQ(ui->calls.size(), boxes) << "the server's log was not cleared: " << LastBox(*ui);
       }},
  };
}

}  // namespace drx_test
