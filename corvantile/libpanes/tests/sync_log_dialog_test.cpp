// The sync log and sync report dialogs. Against the real server: an empty log, then two real
// runs (one clean, one with a file error) shown newest first with their totals and banner,
// the failed run's report opened by a double click, both dialogs' saves in every offered
// format read back by real readers, and a save that cannot be written. The status tables of
// both dialogs on a hand-made index and report.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QMenu>
#include <QTreeWidget>

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvans/testing/server_client.h"
#include "libbase/drx_text.h"
#include "libbase/testing/pdf_test_util.h"
#include "libbase/testing/process_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/reports/syncreport.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_processlog.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/console_server.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_reportformats.h"
#include "libpanes/drx_synclogdlg.h"
#include "libpanes/drx_syncreportdlg.h"

namespace sync_log_dialog_test {

namespace fs = std::filesystem;

// The texts of a list's rows, one vector per row (columns 1 on).
std::vector<std::vector<std::string>> Rows(QTreeWidget* list) {
  std::vector<std::vector<std::string>> rows;
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    std::vector<std::string> texts;
    // Column 0 is left out, so index n of a row's vector is column n + 1 of the widget: rows[0][1]
    // is what text(2) returns.
    for (int column = 1; column < list->columnCount(); ++column) {
      texts.push_back(list->topLevelItem(row)->text(column).toStdString());
    }
    rows.push_back(texts);
  }
  return rows;
}

// The whole text must match, including the trailing " ..."; the result is null when no entry has
// it, so the caller checks before triggering.
QAction* MenuEntry(QMenu* menu, const char* text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == QString::fromUtf8(text)) return action;
  }
  return nullptr;
}

// Title and text are joined by "|", so that comparing one vector checks the number, the order and
// the wording of the boxes of one kind.
std::vector<std::string> BoxTexts(const drx_test::RecordingUiServices& ui, const char* kind) {
  std::vector<std::string> texts;
  for (const drx_test::UiCall& call : ui.Calls(kind)) texts.push_back(call.title + "|" + call.text);
  return texts;
}

class SyncLogServer : public drx_test::ConsoleServerTest {
 protected:
  void SetUp() override {
    ConsoleServerTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // login would go on against a server that may not be running.
    if (HasFatalFailure()) return;
    client_ = Login();
    ASSERT_NE(client_, nullptr);
    config_ = std::make_unique<KRL_Config>(KRL_PRODUCT_SERVER);
    // The user object receives the addresses of config_ and params_. Both are declared before it,
    // so they are destroyed after it.
    user_ = std::make_unique<DRX_SyncConfigUser>(config_.get(), &params_);
  }

  // Adds a mirror command over the trees and runs it to its end; its final status.
  u32 Run(const std::string& name, const std::string& src, const std::string& dst) {
    std::string failure;
    // This function returns a value, so the ASSERT macros, which return void, cannot be used. A
    // failure is recorded and the code carries on to the wait.
    const u32 id = corvans_test::AddPairCommand(client_.get(), name, src, dst, &failure);
    EXPECT_NE(id, DRX_INVALID_ID) << failure;
    EXPECT_EQ(client_->StartCommand(id, 1, 1), 1) << name;
    tagDRX_SYNC_COMMAND_STATUS status;
    // The caller treats 0xFFFFFFFF as a run that did not end in time; other values are the task
    // status the run finished with.
    return corvans_test::WaitRunEnd(client_.get(), id, &status, 120000);
  }

  // "Docs" copies three files (600 bytes); then "Blocked" copies "b.dat" but cannot create
  // "sub/a.dat": "sub" is a regular file in the destination.
  void RunTwoCommands() {
    const std::string src = root_.Scratch("docs_src");
    // The byte count is asserted because the tests build on it: 600 bytes here and the 6 bytes of
    // "b.dat" make the 606 of the log's total.
    ASSERT_EQ(corvans_test::MakeTree(src, 3), 600u);
    ASSERT_EQ(Run("Docs", src, root_.Scratch("docs_dst")), 1u) << "the clean run";
    const std::string src2 = root_.Scratch("blocked_src"), dst2 = root_.Scratch("blocked_dst");
    fs::create_directories(src2 + "/sub");
    fs::create_directories(dst2);
    // The sizes differ on purpose of the check: "alpha" has 5 bytes and "bravo!" has 6, so a
    // copied total of 6 shows which of the two files got through.
    std::ofstream(src2 + "/sub/a.dat") << "alpha";
    std::ofstream(src2 + "/b.dat") << "bravo!";
    std::ofstream(dst2 + "/sub") << "in the way";
    // The status is kept in the fixture so that a test can print it when the text in the status
    // column is wrong.
    blocked_status_ = Run("Blocked", src2, dst2);
    ASSERT_NE(blocked_status_, 0xFFFFFFFFu) << "the run with the error did not end";
  }

  // Saves through each menu entry in turn into `out`: the menu holds exactly these entries,
  // each proposes "<user dir>/<prefix><date-time>.<extension>" and ends in the "Message" box.
  struct Entry {
    const char* text;
    const char* file;
  };
  // The recorded calls are cleared first, so the boxes counted at the end belong to this menu. The
  // ASSERTs leave this helper alone and not the calling test, which continues with the failure
  // recorded.
  void SaveThroughMenu(QMenu* menu, const std::vector<Entry>& entries, const std::string& out, const std::string& prefix) {
    ui_.calls.clear();
    // Comparing the sizes catches an extra entry, which looking up the expected texts one by one
    // would not notice.
    ASSERT_EQ(menu->actions().size(), static_cast<qsizetype>(entries.size()));
    for (const Entry& e : entries) {
      SCOPED_TRACE(e.text);
      QAction* action = MenuEntry(menu, e.text);
      ASSERT_NE(action, nullptr);
      // The answer must be queued before the trigger, since the chooser is asked and the save is
      // finished before trigger returns.
      ui_.fileNames.push_back(QString::fromStdString(out + "/" + e.file));
      action->trigger();
      // Calls accumulate over the loop, so the last chooser call is the one this entry made.
      const std::string proposed = ui_.Calls("SaveFile").back().text;
      EXPECT_EQ(proposed.rfind(DRX_GetUserStartDir() + "/" + prefix, 0), 0u) << proposed;
      EXPECT_TRUE(proposed.ends_with(fs::path(e.file).extension().string())) << proposed;
    }
    // One box is expected for each entry, so six saves from the log's menu must give six equal
    // texts, with no error box among the calls.
    EXPECT_EQ(BoxTexts(ui_, "Information"),
              std::vector<std::string>(entries.size(), "Message|Operation Successfully Completed"));
    EXPECT_TRUE(ui_.Calls("Critical").empty());
  }

  std::unique_ptr<DRX_CorvantileInterface> client_;
  DRX_ConfigObj params_;
  std::unique_ptr<KRL_Config> config_;
  std::unique_ptr<DRX_SyncConfigUser> user_;
  drx_test::RecordingUiServices ui_;
  u32 blocked_status_ = 0;
};

TEST_F(SyncLogServer, RunsNewestFirstWithTotalsBannerAndTheFailedRunsReport) {
  {
    // Before any run: no rows, zero totals, both plurals.
    DRX_SyncLogDlg empty(nullptr, config_.get(), user_.get(), client_.get());
    ASSERT_EQ(empty.FillDialog(), 1);
    EXPECT_EQ(empty.GetReportList()->topLevelItemCount(), 0);
    EXPECT_EQ(empty.GetStatusLabel()->GetStatusCode(), 3u);
    EXPECT_EQ(empty.GetStatusLabel()->GetText(), "0 File Synchronization Tasks, 0 File Synchronization Errors");
    EXPECT_EQ(empty.GetTotalLabel(0)->text(), "Sync Tasks: 0");
    // The expected size goes through the same formatter as the dialog, so the test does not depend
    // on how sizes are written.
    EXPECT_EQ(empty.GetTotalLabel(1)->text().toStdString(), "Total Data: " + DRX_FormatSize(0));
    EXPECT_EQ(empty.GetTotalLabel(2)->text(), "Total Files: 0");
    EXPECT_EQ(empty.GetTotalLabel(3)->text(), "Total Errors: 0");
  }
  RunTwoCommands();
  // An ASSERT that fails in RunTwoCommands ends that helper only; the checks below need both runs
  // in the log.
  if (HasFatalFailure()) return;

  DRX_SyncLogDlg dialog(nullptr, config_.get(), user_.get(), client_.get());
  EXPECT_EQ(dialog.windowTitle(), "File Synchronization Log");
  // Until FillDialog has run, the banner carries the window's title; the counts replace it
  // afterwards.
  EXPECT_EQ(dialog.GetStatusLabel()->GetText(), "File Synchronization Log");
  ASSERT_EQ(dialog.FillDialog(), 1);
  QTreeWidget* list = dialog.GetReportList();
  // With column 0 left out, the indexes mean: 0 start time, 1 command, 2 status, 3 errors, 4 total
  // and 5 synchronized files and size.
  const auto rows = Rows(list);
  ASSERT_EQ(rows.size(), 2u);
  // Newest first: the run with the error, then the clean run.
  EXPECT_EQ(rows[0][1], "Blocked");
  EXPECT_EQ(rows[0][2], "Completed With Errors") << blocked_status_;
  EXPECT_EQ(rows[0][3], "1");
  EXPECT_EQ(rows[1][1], "Docs");
  EXPECT_EQ(rows[1][2], "Completed");
  EXPECT_EQ(rows[1][3], "0");
  EXPECT_EQ(rows[1][4], "3 Files, " + DRX_FormatSize(600));
  EXPECT_EQ(rows[1][5], "3 Files, " + DRX_FormatSize(600));
  // The cell keeps the plural "Files" for one file, unlike the banner below, which switches to "1
  // File Synchronization Error".
  EXPECT_EQ(rows[0][5], "1 Files, " + DRX_FormatSize(6)) << "only b.dat was copied";
  const std::vector<DRX_SyncReportInfo> entries = dialog.GetReportIndex()->GetEntries();
  ASSERT_EQ(entries.size(), 2u);
  // The index stays oldest first while the list is reversed: entries[0] is "Docs" in row 1 and
  // entries[1] is "Blocked" in row 0.
  EXPECT_EQ(rows[1][0], DRX_FormatAbsTime(entries[0].GetStartTime()));
  // Each row checked by position could be tied to the wrong run, so the report id stored under the
  // user role of column 0 is compared as well.
  EXPECT_EQ(list->topLevelItem(0)->data(0, Qt::UserRole).toUInt(), entries[1].GetReportId());

  EXPECT_EQ(dialog.GetTotalLabel(0)->text(), "Sync Tasks: 2");
  // The totals add up the synchronized amounts of both runs: 600 + 6 bytes, and 3 + 1 files below.
  // The file that failed is not counted.
  EXPECT_EQ(dialog.GetTotalLabel(1)->text().toStdString(), "Total Data: " + DRX_FormatSize(606));
  EXPECT_EQ(dialog.GetTotalLabel(2)->text(), "Total Files: 4");
  EXPECT_EQ(dialog.GetTotalLabel(3)->text(), "Total Errors: 1");
  // One error in the log is enough to move the banner from code 3, seen for the empty log, to code
  // 4.
  EXPECT_EQ(dialog.GetStatusLabel()->GetStatusCode(), 4u);
  EXPECT_EQ(dialog.GetStatusLabel()->GetText(), "2 File Synchronization Tasks, 1 File Synchronization Error");
  EXPECT_TRUE(drx_test::SaveScreenshot(&dialog, "logs", "sync_log"));

  // A current row that is not selected opens nothing.
  list->setCurrentItem(list->topLevelItem(0));
  // Setting the current item also selects it, so the selection has to be cleared separately;
  // clearing it leaves the current item in place.
  list->clearSelection();
  dialog.ViewReport();
  EXPECT_TRUE(ui_.Calls("Dialog").empty());

  // A double click on the newest row opens its report.
  std::vector<std::vector<std::string>> summary, errors;
  QString title;
  u32 code = 0;
  std::string banner;
  // This handler stands in for the user while the report dialog is open. The texts are copied into
  // locals because the pointer is not used once the handler has returned. A dialog of another type
  // leaves the locals empty, and the checks below fail.
  ui_.dialogs.push_back([&](QDialog* raw) {
    auto* report = dynamic_cast<DRX_SyncReportDlg*>(raw);
    if (report == nullptr) return 0;
    title = report->windowTitle();
    code = report->GetStatusLabel()->GetStatusCode();
    banner = report->GetStatusLabel()->GetText().toStdString();
    summary = Rows(report->GetSummaryList());
    errors = Rows(report->GetErrorsList());
    EXPECT_TRUE(drx_test::SaveScreenshot(report, "logs", "sync_report"));
    return 0;
  });
  // Emitting the signal does not select a row as a real double click would, and the selection was
  // cleared above, so the row is selected by hand first.
  list->topLevelItem(0)->setSelected(true);
  Q_EMIT list->itemDoubleClicked(list->topLevelItem(0), 4);
  ASSERT_EQ(ui_.Calls("Dialog").size(), 1u);
  EXPECT_EQ(title, "Blocked");
  EXPECT_EQ(code, 4u);
  EXPECT_EQ(banner, "Sync Operation Completed With Errors");
  const std::vector<std::string> titles = {"Total Files",       "Total Disk Space",      "Synchronized Files",
                                           "Synchronized Disk Space", "File Sync Errors", "Start Time",
                                           "Stop Time",         "Process Time",          "File Sync Performance",
                                           "File Sync Command"};
  // The size is asserted before the loop, which indexes summary by the positions of titles.
  ASSERT_EQ(summary.size(), titles.size());
  for (size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(summary[i][0], titles[i]);
  // The row numbers follow titles, so row 2 is "Synchronized Files"; index 0 of a row is its title
  // and index 1 its value.
  EXPECT_EQ(summary[2][1], "1");
  EXPECT_EQ(summary[3][1], DRX_FormatSize(6));
  EXPECT_EQ(summary[4][1], "1");
  EXPECT_EQ(summary[5][1], DRX_FormatAbsTime(entries[1].GetStartTime()));
  // The speed depends on how long the run took, so the expected text is built from the value the
  // index holds for the same run.
  EXPECT_EQ(summary[8][1], DRX_Format("%.2f Files/Sec", entries[1].GetFilesPerSec()));
  EXPECT_EQ(summary[9][1], "Blocked");
  ASSERT_EQ(errors.size(), 1u);
  // Index 3 is column 4, the file of the error. Indexes 0 and 2 are columns 1 and 3, of which
  // column 3 holds the message.
  EXPECT_NE(errors[0][3].find("sub"), std::string::npos) << errors[0][3];
  EXPECT_FALSE(errors[0][0].empty());
  EXPECT_FALSE(errors[0][2].empty());
}

TEST_F(SyncLogServer, SavesInEveryOfferedFormatReadBackAndAFailedSaveIsTold) {
  RunTwoCommands();
  if (HasFatalFailure()) return;
  DRX_SyncLogDlg dialog(nullptr, config_.get(), user_.get(), client_.get());
  ASSERT_EQ(dialog.FillDialog(), 1);
  const std::string out = root_.Scratch("out");
  fs::create_directories(out);

  // The log's menu: every format of the index, in menu order.
  SaveThroughMenu(dialog.GetSaveMenu(),
                  {{"HTML Report ...", "log.html"}, {"PDF Report ...", "log.pdf"}, {"Excel Report ...", "log.xlsx"},
                   {"Text Report ...", "log.txt"}, {"CSV Report ...", "log.csv"}, {"XML Report ...", "log.xml"}},
                  out, "Corvantile File Sync Log ");
  // These three formats are searched as plain text; the CSV, PDF and Excel files are checked by
  // their cells further down.
  for (const char* file : {"log.html", "log.txt", "log.xml"}) {
    const std::string text = drx_test::ReadAll(out + "/" + file);
    EXPECT_NE(text.find("Docs"), std::string::npos) << file;
    EXPECT_NE(text.find("Blocked"), std::string::npos) << file;
  }
  pugi::xml_document xml;
  // The parse result converts to true only when the document was read without an error, so
  // malformed XML fails here.
  EXPECT_TRUE(xml.load_file((out + "/log.xml").c_str()));
  // One CSV row per run, oldest first.
  std::vector<std::string> csvRuns;
  std::istringstream csv(drx_test::ReadAll(out + "/log.csv"));
  for (std::string line; std::getline(csv, line);) {
    for (const char* name : {"Docs", "Blocked"}) {
      // The separators on both sides make this match a whole cell: a line with ", Docs," adds
      // "Docs". The names are collected in line order, so the comparison below also checks the
      // order of the runs.
      if (line.find(std::string(", ") + name + ",") != std::string::npos) csvRuns.push_back(name);
    }
  }
  EXPECT_EQ(csvRuns, (std::vector<std::string>{"Docs", "Blocked"})) << drx_test::ReadAll(out + "/log.csv");
  EXPECT_TRUE(drx_test::HasCells(drx_test::PdfCellText(out + "/log.pdf"), {"Docs", "Blocked"}));
  const std::string reader = out + "/xlsx.py";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python is started on it. The script prints a sheet row as one line with "|"
  // between the cells and nothing for an empty cell.
  std::ofstream(reader) << "import sys, openpyxl\n"
                           "book = openpyxl.load_workbook(sys.argv[1])\n"
                           "for sheet in book.worksheets:\n"
                           "    for row in sheet.iter_rows(values_only=True):\n"
                           "        print('|'.join('' if v is None else str(v) for v in row))\n";
  const std::string cells = drx_test::CommandOutput("/usr/bin/python3 '" + reader + "' '" + out + "/log.xlsx'");
  // The bars on both sides require a cell that holds exactly this name and has neighbours left and
  // right.
  EXPECT_NE(cells.find("|Docs|"), std::string::npos) << cells;
  EXPECT_NE(cells.find("|Blocked|"), std::string::npos) << cells;

  // The report of the run with the error: HTML, text, CSV.
  const u32 blockedId = dialog.GetReportIndex()->GetEntries().back().GetReportId();
  DRX_SyncReport report(config_.get(), user_.get());
  // The report is fetched before the dialog is built on its address, and it is declared earlier,
  // so it outlives the dialog.
  ASSERT_EQ(client_->GetReport(blockedId, &report), 1);
  DRX_SyncReportDlg reportDialog(nullptr, config_.get(), user_.get(), &report);
  ASSERT_EQ(reportDialog.FillDialog(), 1);
  SaveThroughMenu(reportDialog.GetSaveMenu(),
                  {{"HTML Report ...", "run.html"}, {"Text Report ...", "run.txt"}, {"CSV Report ...", "run.csv"}}, out,
                  "Corvantile File Sync Report ");
  for (const char* file : {"run.html", "run.txt", "run.csv"}) {
    const std::string text = drx_test::ReadAll(out + "/" + file);
    EXPECT_NE(text.find("Blocked"), std::string::npos) << file;
    EXPECT_NE(text.find("sub"), std::string::npos) << file << ": the error's file";
  }

  // A path through a regular file cannot be written: the writer's report stays and one
  // "Error" box names the operation; nothing else is shown.
  const std::string blocker = out + "/blocker";
  std::ofstream(blocker) << "x";
  // Clearing here drops the boxes of the successful saves, so the "Information" check below speaks
  // for the two failing saves alone.
  ui_.calls.clear();
  DRX_ReportCapture reports;
  // The assignment replaces the queue with one answer per save: the log, saved as format 0, takes
  // the first and the report, saved as format 1, takes the second.
  ui_.fileNames = {QString::fromStdString(blocker + "/log.html"), QString::fromStdString(blocker + "/run.txt")};
  EXPECT_EQ(dialog.SaveReport(0), 0);
  EXPECT_EQ(reportDialog.SaveReport(1), 0);
  EXPECT_EQ(BoxTexts(ui_, "Critical"),
            (std::vector<std::string>{"Error|Cannot save the sync log to " + blocker + "/log.html.",
                                      "Error|Cannot save the report to " + blocker + "/run.txt."}));
  EXPECT_TRUE(ui_.Calls("Information").empty());
  size_t errorReports = 0;
  for (const auto& [level, text] : reports.Records()) errorReports += level == DRX_LEVEL_ERROR ? 1 : 0;
  // The bound is a minimum because a writer may report more than once for one failed save.
  EXPECT_GE(errorReports, 2u) << "the writer's own reports";

  // Cancelled: nothing written, nothing shown. A format the dialog does not offer: reported only.
  ui_.calls.clear();
  // Both queued names are used up by now, so the chooser returns nothing and the save ends as
  // cancelled.
  EXPECT_EQ(dialog.SaveReport(1), 0);
  // Codes 5 and 14 do have rows in the format table, XML and JSON, but this dialog's menu has no
  // XML entry and the log's has no JSON entry. Each dialog therefore has to check against its own
  // formats.
  EXPECT_EQ(reportDialog.SaveReport(5), 0);
  EXPECT_EQ(dialog.SaveReport(14), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncReportDlg::SaveReport: invalid report format - 5"));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncLogDlg::SaveReport: invalid report format - 14"));
  // The single call comes from SaveReport(1); the two refused formats must return before a chooser
  // is opened.
  EXPECT_EQ(ui_.calls.size(), 1u) << "only the cancelled chooser";
}

// The status columns of the log and the banner of the report, per task status.
TEST(SyncLogTables, StatusIconTextAndBannerPerTaskStatus) {
  // The icon and text are what the log's row shows for a status; the code and banner are what the
  // report dialog shows for the same status.
  struct Case {
    u32 status;
    const char* icon;
    const char* text;
    u32 code;
    const char* banner;
  };
  const Case cases[] = {
      {0, ":/images/error_16px.png", "Failed", 5, "Sync Operation Failed"},
      {24, ":/images/error_16px.png", "Failed", 5, "Sync Operation Failed"},
      {1, ":/images/ready_16px.png", "Completed", 1, "Sync Operation Completed"},
      {10, ":/images/idle_16px.png", "Idle", 7, "Sync Operation Is Pending"},
      {11, ":/images/idle_16px.png", "Active", 4, "Sync Operation In Progress"},
      {12, ":/images/idle_16px.png", "Paused", 4, "Sync Operation Paused"},
      {17, ":/images/warning_16px.png", "Canceled", 4, "Sync Operation Canceled"},
      {22, ":/images/warning_16px.png", "Completed With Errors", 4, "Sync Operation Completed With Errors"},
      {14, ":/images/idle_16px.png", "INV", 5, "Unknown Status"},
      {99, ":/images/idle_16px.png", "INV", 5, "Unknown Status"},
  };
  drx_test::TempTree tree;
  // The root is pointed at the temporary tree before the config is created, so objects built from
  // here on see that setting.
  setenv("CORVANTILE_ROOT", tree.Root().c_str(), 1);
  KRL_Config config(KRL_PRODUCT_SERVER);
  DRX_ConfigObj params;
  DRX_SyncConfigUser user(&config, &params);

  // The index as the server sends it: oldest first.
  DRX_ConfigObj record("ReportIndex");
  u32 id = 0;
  for (const Case& c : cases) {
    DRX_SyncReportInfo info;
    // The ids run from 0 and equal the positions in cases. They also name the sub-records, which
    // keeps those names distinct.
    info.SetReportId(id++);
    info.SetTaskStatus(c.status);
    info.SetCommandName(("Run " + std::to_string(c.status)).c_str());
    ASSERT_TRUE(info.Serialize(record.AddConfigObj(std::to_string(info.GetReportId()).c_str())));
  }
  // No client is needed: the index is filled straight from the record and UpdateReportsView draws
  // from it, so FillDialog is not called.
  DRX_SyncLogDlg log(nullptr, &config, &user, nullptr);
  ASSERT_EQ(log.GetReportIndex()->Deserialize(&record), 1);
  ASSERT_EQ(log.UpdateReportsView(), 1);
  QTreeWidget* list = log.GetReportList();
  ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(std::size(cases)));

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.status);
    // The list shows the index in reverse, so case 0 of the ten is in row 9 and case 9 is in row
    // 0.
    QTreeWidgetItem* row = list->topLevelItem(static_cast<int>(std::size(cases) - 1 - i));
    EXPECT_EQ(row->text(2).toStdString(), "Run " + std::to_string(c.status));
    EXPECT_EQ(row->text(3).toStdString(), c.text);
    // Icons have no comparison of their own, so both are drawn at 16 pixels and the resulting
    // images are compared.
    EXPECT_EQ(row->icon(0).pixmap(16).toImage(), QIcon(QString::fromUtf8(c.icon)).pixmap(16).toImage());

    DRX_SyncReport report(&config, &user);
    report.SetTaskStatus(c.status);
    report.SetCommandName("Bücher €");
    report.SetFilesPerSec(2.5);
    DRX_SyncReportDlg dialog(nullptr, &config, &user, &report);
    ASSERT_EQ(dialog.FillDialog(), 1);
    EXPECT_EQ(dialog.GetStatusLabel()->GetStatusCode(), c.code);
    EXPECT_EQ(dialog.GetStatusLabel()->GetText().toStdString(), c.banner);
  }
}

// The report's own texts: two decimals, UTF-8 names, an error without texts, the last error in view.
TEST(SyncLogTables, ReportRowsAndErrors) {
  drx_test::TempTree tree;
  setenv("CORVANTILE_ROOT", tree.Root().c_str(), 1);
  KRL_Config config(KRL_PRODUCT_SERVER);
  DRX_ConfigObj params;
  DRX_SyncConfigUser user(&config, &params);
  DRX_SyncReport report(&config, &user);
  report.SetTaskStatus(22);
  report.SetCommandName("Bücher €");
  report.SetFilesPerSec(2.5);
  DRX_ProcessLog* log = report.GetProcessLog();
  ASSERT_NE(log, nullptr);
  // This error has neither a file nor a message. It still takes row 0, with both cells empty.
  log->AddError(nullptr, "%s", "");
  // The loop adds 59 errors, which makes 60 with the one above, and error i ends up in row i: row
  // 59 shows "/data/f59".
  for (int i = 1; i < 60; ++i) log->AddError(("/data/f" + std::to_string(i)).c_str(), "Cannot copy file");
  DRX_SyncReportDlg dialog(nullptr, &config, &user, &report);
  ASSERT_EQ(dialog.FillDialog(), 1);
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Bücher €"));
  const auto summary = Rows(dialog.GetSummaryList());
  ASSERT_EQ(summary.size(), 10u);
  EXPECT_EQ(summary[8], (std::vector<std::string>{"File Sync Performance", "2.50 Files/Sec"}));
  EXPECT_EQ(summary[9], (std::vector<std::string>{"File Sync Command", "Bücher €"}));
  QTreeWidget* errors = dialog.GetErrorsList();
  ASSERT_EQ(errors->topLevelItemCount(), 60);
  EXPECT_TRUE(errors->topLevelItem(0)->text(3).isEmpty());
  EXPECT_TRUE(errors->topLevelItem(0)->text(4).isEmpty());
  EXPECT_EQ(errors->topLevelItem(59)->text(4), "/data/f59");
  dialog.show();
  // The layout and any pending scrolling are settled only once the shown window has processed its
  // events; item positions read earlier could be stale.
  QCoreApplication::processEvents();
  const QRect shown = errors->visualItemRect(errors->topLevelItem(59));
  // The item's rectangle is in viewport coordinates, so the two can be compared directly. The
  // whole row must fit: one cut off at the lower edge fails.
  EXPECT_TRUE(errors->viewport()->rect().contains(shown)) << "the last error is in view";
}

}  // namespace sync_log_dialog_test
