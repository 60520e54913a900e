// The server log dialog: the level filter, "Clear" against a server that refuses it and one
// that clears, and the text report written where the user chose.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "libbase/drx_system.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/protocol/testing/test_agent.h"
#include "libkrl/krl_debuglog.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_clientlogdlg.h"

namespace client_log_dlg_test {

// One message per level, oldest first.
void FillLog(DRX_DebugLog* log) {
  log->AddMessage(DRX_LEVEL_DEBUG, "s.cpp:1", "debug message");
  log->AddMessage(DRX_LEVEL_INFO, "s.cpp:2", "information message");
  log->AddMessage(DRX_LEVEL_WARNING, "s.cpp:3", "warning message");
  log->AddMessage(DRX_LEVEL_ERROR, "s.cpp:4", "error message");
}

std::vector<std::string> Shown(const DRX_ClientLogDlg& dialog) {
  std::vector<std::string> texts;
  for (int i = 0; i < dialog.GetList()->topLevelItemCount(); ++i) {
    texts.push_back(dialog.GetList()->topLevelItem(i)->text(3).toStdString());
  }
  return texts;
}

TEST(ServerLogDialog, ThresholdPicksTheLowestLevelShownAndItsEntry) {
  DRX_DebugLog log;
  FillLog(&log);
  const std::vector<std::string> all = {"debug message", "information message", "warning message", "error message"};
  const struct {
    u32 threshold;
    int entry;  // -1: no entry has that level
    std::vector<std::string> shown;
  } cases[] = {
      {5, 0, {"error message"}},
      {3, 1, {"information message", "warning message", "error message"}},
      {0, 2, all},
      {4, -1, {"warning message", "error message"}},
  };
  for (const auto& c : cases) {
    DRX_ClientLogDlg dialog(nullptr, "Server Messages", &log, nullptr, c.threshold);
    EXPECT_EQ(dialog.GetThresholdCombo()->currentIndex(), c.entry) << c.threshold;
    EXPECT_EQ(Shown(dialog), c.shown) << c.threshold;
    // Each row carries the message's own date and time.
    ASSERT_FALSE(c.shown.empty());
    EXPECT_EQ(dialog.GetList()->topLevelItem(0)->text(1).size(), 10) << c.threshold;
    // "Show All" then also shows the debug messages.
    dialog.GetThresholdCombo()->setCurrentIndex(2);
    EXPECT_EQ(dialog.GetThreshold(), 0u);
    EXPECT_EQ(Shown(dialog), all) << c.threshold;
  }
  DRX_DebugLog empty;
  DRX_ClientLogDlg nothing(nullptr, "Server Messages", &empty, nullptr, 0);
  EXPECT_EQ(nothing.GetList()->topLevelItemCount(), 0);
}

TEST(ServerLogDialog, ClearEmptiesTheListOnlyWhenTheServerClearedItsLog) {
  drx_test::RecordingUiServices ui;
  DRX_DebugLog log;
  FillLog(&log);

  // A login without the server-configuration permission (32): the server refuses.
  drx_test::ProtocolServer refusing;
  refusing.factory.autoPermissions = 0xFFFFFFFFu & ~32u;
  ASSERT_EQ(refusing.Start(), 1);
  auto limited = refusing.Connect();
  ASSERT_NE(limited, nullptr);
  {
    DRX_ClientLogDlg dialog(nullptr, "Server Messages", &log, limited.get(), 0);
    dialog.ClearAll();
    ASSERT_EQ(ui.Calls("Critical").size(), 1u);
    EXPECT_EQ(ui.Calls("Critical")[0].title, "Error");
    EXPECT_EQ(ui.Calls("Critical")[0].text, "Cannot clear the server's message log.");
    EXPECT_EQ(refusing.script.CallCount(), 0u) << "the refused request reached the agent";
    EXPECT_EQ(dialog.GetList()->topLevelItemCount(), 4);
    EXPECT_EQ(log.GetMessageCount(), 4u);
  }

  // A login that may clear it: the server's log and then the local one.
  drx_test::ProtocolServer clearing;
  ASSERT_EQ(clearing.Start(), 1);
  auto admin = clearing.Connect();
  ASSERT_NE(admin, nullptr);
  {
    DRX_ClientLogDlg dialog(nullptr, "Server Messages", &log, admin.get(), 0);
    dialog.ClearAll();
    ASSERT_NE(clearing.script.LastCall(), nullptr);
    EXPECT_STREQ(clearing.script.LastCall()->GetName(), "ClearDebugLog");
    EXPECT_EQ(dialog.GetList()->topLevelItemCount(), 0);
    EXPECT_EQ(log.GetMessageCount(), 0u);
  }
  EXPECT_EQ(ui.Calls("Critical").size(), 1u);

  // Without a server only the local log.
  FillLog(&log);
  DRX_ClientLogDlg local(nullptr, "Messages", &log, nullptr, 0);
  local.ClearAll();
  EXPECT_EQ(local.GetList()->topLevelItemCount(), 0);
  EXPECT_EQ(log.GetMessageCount(), 0u);
}

TEST(ServerLogDialog, SaveWritesTheTextReportWhereTheUserChose) {
  drx_test::RecordingUiServices ui;
  drx_test::TempTree tree;
  DRX_DebugLog log;
  FillLog(&log);
  DRX_ClientLogDlg dialog(nullptr, "Server Messages - backup01", &log, nullptr, 3);
  ASSERT_EQ(drx_test::SaveScreenshot(&dialog, "logs", "server_log"), 1);

  const std::string path = tree.Path("messages.txt");
  ui.fileNames.push_back(QString::fromStdString(tree.Root() + "//./messages.txt"));
  dialog.SaveTextReport();
  ASSERT_EQ(ui.Calls("SaveFile").size(), 1u);
  EXPECT_EQ(ui.Calls("SaveFile")[0].title, "Save Text Report");
  // The chooser starts in the user's directory and lists text files.
  std::string home;
  ASSERT_EQ(DRX_GetUserDir(&home), 1);
  EXPECT_EQ(ui.Calls("SaveFile")[0].text, home);
  EXPECT_EQ(ui.Calls("SaveFile")[0].filter, "*.txt");
  // The whole log (the filter is the view's), one line per message, oldest first.
  const std::string report = drx_test::ReadAll(path);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(report.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u) << report;
  EXPECT_NE(lines[0].find("Debug        debug message"), std::string::npos) << lines[0];
  EXPECT_NE(lines[3].find("Error        error message"), std::string::npos) << lines[3];
  EXPECT_TRUE(ui.Calls("Critical").empty());

  // A file that cannot be written is told; a cancelled chooser writes nothing.
  const std::string missing = tree.Path("gone/messages.txt");
  ui.fileNames.push_back(QString::fromStdString(missing));
  dialog.SaveTextReport();
  ASSERT_EQ(ui.Calls("Critical").size(), 1u);
  EXPECT_EQ(ui.Calls("Critical")[0].text, "Cannot save the report file - " + missing);
  dialog.SaveTextReport();
  EXPECT_EQ(ui.Calls("SaveFile").size(), 3u);
  EXPECT_EQ(ui.Calls("Critical").size(), 1u);
}

}  // namespace client_log_dlg_test
