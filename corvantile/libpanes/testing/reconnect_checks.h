// Test support of the programs' reconnection behind dialogs: what each dialog that talks to its
// server on its own shows while the connection is down and does once it is back, checked the
// same way in the console's and the network manager's tests, and the server-side fixture
// those dialogs open on.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <string>
#include <vector>

#include "corvans/testing/server_client.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_clientpreviewdlg.h"
#include "libpanes/drx_clientprocessdlg.h"
#include "libpanes/drx_syncclusterconfigdlg.h"
#include "libpanes/drx_syncclusteroptionsdlg.h"
#include "libpanes/drx_syncconfiglistdlg.h"

namespace drx_test {

// What a dialog says of a request while the window brings its connection back, and its status
// line meanwhile.
inline constexpr const char* kBeingRestored =
    "\n\nThe connection to Corvantile Server was lost and is being restored.\nTry again when it is back.";
inline constexpr const char* kLostStatus = "Connection to Corvantile Server lost - reconnecting ...";

// The last box shown, as "kind|text".
inline std::string LastBox(const RecordingUiServices& ui) {
  for (auto it = ui.calls.rbegin(); it != ui.calls.rend(); ++it) {
    if (it->kind != "Dialog") return it->kind + "|" + it->text;
  }
  return "";
}

// On the server of `client`: the command "Alpha" (a tree of two files under `base`), the saved
// configuration "Before changes" and a finished preview scan of Alpha; Alpha's id (0 after a
// test failure).
inline u32 AddPreviewedCommand(DRX_CorvantileInterface* client, const std::string& base) {
  corvans_test::MakeTree(base + "/src", 2);
  std::string failure;
  const u32 id = corvans_test::AddPairCommand(client, "Alpha", base + "/src", base + "/dst", &failure);
  EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_EQ(client->SaveConfig("Before changes"), 1);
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

// The checks of the five dialogs, in the order the tests open them: the preview first (its
// server still holds the previewed list; each case restarts the server), then the saved
// configurations ("Before changes" checked), the configuration sync (Ok stores "Partner copy",
// not turned on), the cluster and the progress dialog.
inline std::vector<ReconnectCheck> ReconnectChecks(RecordingUiServices* ui) {
  const auto selectSaved = [](QDialog* dialog) {
    auto* list = static_cast<DRX_SyncConfigListDlg*>(dialog)->GetConfigView();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
  };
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
       }},
      {"saved configurations",
       [check](QDialog* dialog) {
         EXPECT_EQ(check(dialog), std::string("Critical|Cannot get saved configuration - Before changes") + kBeingRestored);
       },
       [check](QDialog* dialog) {
         const std::string box = check(dialog);
         EXPECT_EQ(box.rfind("Information|Before changes - successfully validated.", 0), 0u) << box;
       }},
      {"configuration sync",
       [ui](QDialog* dialog) {
         auto* options = static_cast<DRX_SyncClusterOptionsDlg*>(dialog);
         options->GetNameEdit()->setText(QStringLiteral("Partner copy"));
         options->GetHostEdit()->setText(QStringLiteral("127.0.0.1"));
         options->Accept();
         EXPECT_EQ(LastBox(*ui), std::string("Critical|Cannot save the configuration sync options.") + kBeingRestored);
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
  };
}

}  // namespace drx_test
