// The sync history dialog on a history fetched from the scripted agent (GetCommandHistory):
// the chart selector and the six charts (the chart's head is the newest task), the task list
// and totals, the Save menu's seven reports and three images, failed writes told in a box,
// and the history task dialog's property rows.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/process_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/tests/history_fixtures.h"
#include "libkrl/krl_config.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/drx_linechart.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_synchistorydlg.h"
#include "libpanes/drx_synchistorytaskdlg.h"

namespace history_dialog_test {

using json = nlohmann::json;

// A name with characters a file name cannot hold: the window shows it, report names do not.
constexpr const char* kCommandName = "Docs: a/b";
// As a double this is exact: between 2^63 and 2^64 doubles lie 2048 apart, and 4096 is a multiple
// of that. Read as a signed 64-bit number it would turn negative, which the free space chart would
// show.
constexpr u64 kHugeFree = (u64{1} << 63) + 4096;  // above 2^63 bytes

// Three kept tasks of five runs (the history keeps three), oldest first; the middle one is a
// pending task (14), a status no list text names.
struct TaskValues {
  // The status is a code: 1 and 22 have a text in the task list, 14 has none and shows as INV.
  u32 status;
  u32 totalFiles;
  // Space is in bytes: 5u << 20 shows as 5.00 MB.
  u64 totalSpace;
  u32 syncFiles;
  u64 syncSpace;
  u32 errors;
  u64 freeSpace;
};
// Within the three kept rows no column repeats a value, so a chart or row that reads the wrong
// task or the wrong field does not match by chance.
constexpr TaskValues kRuns[] = {
    {1, 100, 1000, 1, 10, 0, 50},  // dropped
    {1, 200, 2000, 2, 20, 0, 60},  // dropped
    {22, 300, 3u << 20, 30, 3u << 10, 2, 7ull << 30},
    {14, 310, 4u << 20, 40, 4u << 10, 0, 8ull << 30},
    {1, 320, 5u << 20, 50, 5u << 10, 1, kHugeFree},
};

// Gives each test a history that has passed through the server's answer and back, as the dialog's
// caller would get it, instead of one built in place. The UI services record boxes and file
// questions and give scripted answers, so no test waits for a user.
class HistoryDialog : public ::testing::Test {
 protected:
  // Builds the history in `source`, serves it as the agent's answer and fetches it into
  // `history_`. A failed ASSERT here makes gtest skip the test body, so the tests can rely on
  // three tasks being there.
  void SetUp() override {
    command_.SetName(kCommandName);
    // The id 7 is shared by the history, its runs and the fetch below, and it appears again in the
    // title of the task dialog.
    DRX_SyncHistoryCmd source;
    source.SetCommandId(7);
    u16 day = 1;
    for (const TaskValues& values : kRuns) {
      DRX_SyncRunSummary run =
          history_testing::MakeRun(7, 3, values.syncFiles, values.syncSpace, values.errors);
      // These four are not among MakeRun's arguments, so they are set before the run goes into the
      // history.
      run.TaskStatus = values.status;
      run.TotalFiles = values.totalFiles;
      run.TotalSpace = values.totalSpace;
      run.FreeSpace = values.freeSpace;
      ASSERT_EQ(source.Update(run), 1);
      // The run just added is the tail. A fixed clock keeps the expected labels independent of the
      // time of the test: day 5 gets hour 13 and day 3 gets hour 11. The cast is needed because
      // the u16 sum is promoted to int.
      history_testing::SetTaskClock(source.GetTaskList()->GetTail()->GetData(), day, static_cast<u16>(8 + day));
      ++day;
    }
    // The dialog's caller fetches the history from the server.
    server_.script.SetAnswer("GetCommandHistory", [&source](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      // The history is written into the record that the outputs already hold; if it is not there
      // the answer is 0. The lambda borrows the local `source`, so the fetch has to happen before
      // SetUp returns.
      DRX_ConfigObj* record = nullptr;
      return outputs->GetField("ErrorsObj", &record) ? source.Serialize(record) : 0;
    });
    ASSERT_EQ(server_.Start(), 1);
    auto client = server_.Connect();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->GetCommandHistory(7, &history_), 1);
    // Two of the five runs must be gone by now; the tests index tasks 0 to 2 without checking
    // again.
    ASSERT_EQ(history_.GetTaskCount(), 3u);
  }

  // The kept task at position i, 0 the oldest.
  const TaskValues& Kept(int i) const { return kRuns[2 + i]; }
  // A separator becomes "-", so a comparison also fixes where the groups of the menu divide.
  static std::vector<std::string> MenuTexts(QMenu* menu) {
    std::vector<std::string> texts;
    for (QAction* action : menu->actions()) texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return texts;
  }
  // Returns the first entry with exactly this text. A missing one is recorded as a failure without
  // ending the test, so the caller has to check for null before using the result.
  static QAction* MenuEntry(QMenu* menu, const std::string& text) {
    for (QAction* action : menu->actions()) {
      if (action->text().toStdString() == text) return action;
    }
    ADD_FAILURE() << "no menu entry " << text;
    return nullptr;
  }

  drx_test::ProtocolServer server_;
  drx_test::RecordingUiServices ui_;
  drx_test::TempTree tree_;
  // The order of these members matters: user_ keeps to the addresses of config_ and params_, and
  // command_ to that of user_. Members are built from top to bottom and destroyed in reverse, so
  // what is pointed to exists first and goes last.
  KRL_Config config_;
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
  DRX_SyncCommand command_{&user_};
  DRX_SyncHistoryCmd history_;
};

TEST_F(HistoryDialog, SelectorOrderAndTheSixChartsNewestAtTheHead) {
  DRX_SyncHistoryDlg dialog(nullptr, &config_, &user_, &command_, &history_);
  // The window title takes the name as it is, with the colon and the slash that a file name has to
  // replace.
  EXPECT_EQ(dialog.windowTitle().toStdString(), std::string(kCommandName) + " - File Synchronization History");
  ASSERT_EQ(dialog.FillDialog(), 1);

  QTreeWidget* selector = dialog.GetChartSelector();
  std::vector<u32> modes;
  std::vector<std::string> texts;
  for (int i = 0; i < selector->topLevelItemCount(); ++i) {
    // The mode number sits in the user data of column 0 and differs from the row number: row 0 is
    // mode 4, row 5 is mode 2.
    modes.push_back(selector->topLevelItem(i)->data(0, Qt::UserRole).toUInt());
    texts.push_back(selector->topLevelItem(i)->text(1).toStdString());
  }
  EXPECT_EQ(modes, (std::vector<u32>{4, 3, 1, 0, 5, 2}));
  EXPECT_EQ(texts, (std::vector<std::string>{"Sync File Count", "Sync Disk Space", "Total File Count",
                                             "Total Disk Space", "Free Disk Space", "File Sync Errors"}));
  EXPECT_EQ(selector->currentItem(), selector->topLevelItem(0));
  EXPECT_STREQ(dialog.GetLineChart()->GetTitle(), "Sync History - Synchronized File Count");

  // What one selector row must show. `value` picks the matching field from a run, widened to u64
  // so that one signature serves counts and bytes.
  struct Chart {
    const char* title;
    u32 units;
    const char* description;
    u64 (*value)(const TaskValues&);
  };
  // Listed in the order of the selector's rows, not by mode number, because the loop uses the same
  // index for both.
  const Chart charts[] = {
      {"Sync History - Synchronized File Count", DRX_LINECHART_UNITS_FILES, "Synchronized Files",
       [](const TaskValues& v) -> u64 { return v.syncFiles; }},
      {"Sync History - Synchronized Disk Space", DRX_LINECHART_UNITS_BYTES, "Synchronized Disk Space",
       [](const TaskValues& v) -> u64 { return v.syncSpace; }},
      {"Sync History - Total File Count", DRX_LINECHART_UNITS_FILES, "Total Number Of Files",
       [](const TaskValues& v) -> u64 { return v.totalFiles; }},
      {"Sync History - Total Disk Space", DRX_LINECHART_UNITS_BYTES, "Total Disk Space",
       [](const TaskValues& v) -> u64 { return v.totalSpace; }},
      {"Sync History - Free Disk Space", DRX_LINECHART_UNITS_BYTES, "Free Disk Space",
       [](const TaskValues& v) -> u64 { return v.freeSpace; }},
      {"Sync History - Number of Sync Errors", DRX_LINECHART_UNITS_ERRORS, "File Synchronization Errors",
       [](const TaskValues& v) -> u64 { return v.errors; }},
  };
  for (int row = 0; row < 6; ++row) {
    SCOPED_TRACE(charts[row].title);
    // Selecting the row comes first: ChartSelected takes no argument and works on the current
    // item.
    selector->setCurrentItem(selector->topLevelItem(row));
    dialog.ChartSelected();
    const DRX_LineChart* chart = dialog.GetLineChart();
    EXPECT_STREQ(chart->GetTitle(), charts[row].title);
    EXPECT_EQ(chart->GetUnits(), charts[row].units);
    ASSERT_EQ(chart->GetValueCount(), 3u);
    for (u32 i = 0; i < 3; ++i) {  // head: the newest task
      // The chart runs against the order of kRuns: i = 0 compares with Kept(2), so the first chart
      // must read 50, 40, 30 synchronized files. Both sides are doubles converted from the same
      // integer, so exact equality is right.
      EXPECT_EQ(chart->GetValue(i)->value, static_cast<double>(charts[row].value(Kept(2 - i)))) << i;
    }
    // Chart labels write the date with dashes, while the task list has slashes and a separate time
    // column.
    EXPECT_EQ(chart->GetValue(0)->label, "2024-07-05 13:30:15");
    EXPECT_EQ(chart->GetValue(2)->label, "2024-07-03 11:30:15");
    EXPECT_EQ(dialog.GetChartFrame()->GetSelect()->GetText().toStdString(),
              std::string(kCommandName) + " - " + charts[row].description);
    // The widget draws the same values, oldest on the left.
    EXPECT_EQ(dialog.GetChartFrame()->GetChartWidget()->GetPoints().back().value, chart->GetValue(0)->value);
  }
  // This looks at the chart the loop left behind, the error counts, whose values from the head are
  // 1, 0 and 2.
  EXPECT_GT(dialog.GetLineChart()->GetMinimum(), -1.0);
  // Row 4 is Free Disk Space. Its newest value, 2^63 + 4096, is about 9.223e18 and so passes the
  // bound; a signed reading would give about -9.2e18.
  selector->setCurrentItem(selector->topLevelItem(4));
  dialog.ChartSelected();
  EXPECT_GT(dialog.GetLineChart()->GetValue(0)->value, 9.2e18);  // free space above 2^63 plots positive

  // A mode outside the table: zeros under the plain title.
  ASSERT_EQ(dialog.UpdateLineChart(9), 1);
  // The unknown mode is not refused, as the call returned 1; the caption is where the user learns
  // that it is invalid.
  EXPECT_STREQ(dialog.GetLineChart()->GetTitle(), "Sync History");
  EXPECT_EQ(dialog.GetLineChart()->GetValue(0)->value, 0.0);
  EXPECT_EQ(dialog.GetChartFrame()->GetSelect()->GetText().toStdString(),
            std::string(kCommandName) + " - Invalid Chart Mode");

  // Choosing a valid row must replace the zeros and the plain title, which also gives the
  // screenshot a normal chart.
  selector->setCurrentItem(selector->topLevelItem(0));
  dialog.ChartSelected();
  EXPECT_STREQ(dialog.GetLineChart()->GetTitle(), "Sync History - Synchronized File Count");
  EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "history", "history_dialog"), 1);
}

TEST_F(HistoryDialog, TaskListNewestFirstAndTotalsOfEveryRun) {
  DRX_SyncHistoryDlg dialog(nullptr, &config_, &user_, &command_, &history_);
  ASSERT_EQ(dialog.FillDialog(), 1);
  QTreeWidget* list = dialog.GetTaskList();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // Reads the text of columns 1 to 7. Column 0 is left out; it carries the task id as user data.
  auto row = [list](int r) {
    std::vector<std::string> cells;
    for (int c = 1; c < 8; ++c) cells.push_back(list->topLevelItem(r)->text(c).toStdString());
    return cells;
  };
  // The units come from powers of 1024: 5 << 20 bytes are 5.00 MB, 5 << 10 are 5.00 KB, and 2^63 /
  // 2^40 is 2^23, or 8388608 TB. The extra 4096 bytes vanish in the rounding.
  EXPECT_EQ(row(0), (std::vector<std::string>{"2024/07/05", "13:30:15", "Completed", "1", "320 Files, 5.00 MB",
                                              "50 Files, 5.00 KB", "8388608.00 TB"}));
  EXPECT_EQ(row(1)[2], "INV");  // a pending task
  EXPECT_EQ(row(2)[2], "Completed With Errors");
  std::vector<u32> ids;
  for (int r = 0; r < 3; ++r) ids.push_back(list->topLevelItem(r)->data(0, Qt::UserRole).toUInt());
  std::vector<u32> expected;
  // The tail is the newest task, so walking back from it gives the order the list must have.
  for (auto* item = history_.GetTaskList()->GetTail(); item != nullptr; item = item->GetPrev()) {
    expected.push_back(item->GetData()->GetTaskId());
  }
  EXPECT_EQ(ids, expected);
  // Totals count all five runs, not only the kept three.
  EXPECT_EQ(dialog.GetTotalLabel(0)->text().toStdString(), "Total Tasks: 5");
  // The synchronized bytes of the five runs, dropped ones included: 10 + 20 + 3072 + 4096 + 5120 =
  // 12318.
  EXPECT_EQ(dialog.GetTotalLabel(1)->text().toStdString(),
            "Total Data: " + DRX_FormatSize(10 + 20 + (3u << 10) + (4u << 10) + (5u << 10)));
  // Synchronized files, not total files: 1 + 2 + 30 + 40 + 50 = 123. The errors below add up the
  // same way: 0 + 0 + 2 + 0 + 1 = 3.
  EXPECT_EQ(dialog.GetTotalLabel(2)->text().toStdString(), "Total Files: 123");
  EXPECT_EQ(dialog.GetTotalLabel(3)->text().toStdString(), "Total Errors: 3");

  // A double click on the newest task opens its dialog; a stale id is reported, nothing shown.
  std::string shownTitle;
  // One dialog is scripted, for the first click; the second click must fail before it opens
  // another.
  ui_.dialogs.push_back([&shownTitle](QDialog* d) {
    shownTitle = d->windowTitle().toStdString();
    return 1;
  });
  list->setCurrentItem(list->topLevelItem(0));
  dialog.TaskClicked();
  EXPECT_EQ(shownTitle, "Command 7 - Sync History Task");
  // Row 1 still stands for a real task, so the failure shows that the click looks the task up by
  // its stored id and not by the row's position.
  list->topLevelItem(1)->setData(0, Qt::UserRole, 999u);
  list->setCurrentItem(list->topLevelItem(1));
  DRX_ReportCapture reports;
  dialog.TaskClicked();
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncHistoryDlg::TaskClicked: invalid sync task ID - 999"));
  // Still the one dialog from the first click.
  EXPECT_EQ(ui_.Calls("Dialog").size(), 1u);
}

// The counters are set without adding a run, so the totals must come from them and not from
// counting the list. FillDialog has to succeed with no task, and the chart still gets its title
// though it has no values.
TEST_F(HistoryDialog, EmptyKeptListShowsTitleCaptionAndCounters) {
  DRX_SyncHistoryCmd empty;
  empty.SetSyncCount(4);
  empty.SetSyncErrors(2);
  DRX_SyncHistoryDlg dialog(nullptr, &config_, &user_, &command_, &empty);
  ASSERT_EQ(dialog.FillDialog(), 1);
  EXPECT_EQ(dialog.GetLineChart()->GetValueCount(), 0u);
  EXPECT_STREQ(dialog.GetLineChart()->GetTitle(), "Sync History - Synchronized File Count");
  EXPECT_EQ(dialog.GetTaskList()->topLevelItemCount(), 0);
  EXPECT_EQ(dialog.GetTotalLabel(0)->text().toStdString(), "Total Tasks: 4");
  EXPECT_EQ(dialog.GetTotalLabel(3)->text().toStdString(), "Total Errors: 2");
}

TEST_F(HistoryDialog, SaveMenuWritesSevenReportsAndThreeImages) {
  const char* home = std::getenv("HOME");
  // Copied before setenv, which may overwrite the storage getenv points to. Afterwards `home`
  // serves just to tell whether the variable was set.
  const std::string savedHome = home != nullptr ? home : "";
  // The proposed file names start in the home directory, so pointing HOME at the temporary tree
  // gives the check below a known prefix.
  ASSERT_EQ(setenv("HOME", tree_.Root().c_str(), 1), 0);
  DRX_SyncHistoryDlg dialog(nullptr, &config_, &user_, &command_, &history_);
  ASSERT_EQ(dialog.FillDialog(), 1);
  // Set before the images are written, since their size is compared with that of the chart widget
  // at the end.
  dialog.resize(820, 460);
  QMenu* menu = dialog.GetSaveMenu();
  EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"HTML Report ...", "PDF Report ...", "Excel Report ...",
                                                       "Text Report ...", "JSON Report ...", "CSV Report ...",
                                                       "XML Report ...", "-", "BMP Image ...", "JPG Image ...",
                                                       "PNG Image ..."}));
  // Each file name has a stem of one letter; the loop relies on that when it cuts the extension
  // out.
  const struct {
    const char* entry;
    const char* file;
  } entries[] = {{"HTML Report ...", "h.html"}, {"PDF Report ...", "h.pdf"},  {"Excel Report ...", "h.xlsx"},
                 {"Text Report ...", "h.txt"},  {"JSON Report ...", "h.json"}, {"CSV Report ...", "h.csv"},
                 {"XML Report ...", "h.xml"},   {"BMP Image ...", "c.bmp"},    {"JPG Image ...", "c.jpg"},
                 {"PNG Image ...", "c.png"}};
  for (const auto& e : entries) {
    // The answer has to be queued before the entry is triggered, as the file question is asked
    // during the trigger.
    ui_.fileNames.push_back(QString::fromStdString(tree_.Path(e.file)));
    QAction* action = MenuEntry(menu, e.entry);
    ASSERT_NE(action, nullptr);
    action->trigger();
    // The proposed file: the history prefix with the command's name made safe, the extension.
    const std::string proposed = ui_.calls.back().text;
    // Drops the letter and the dot: "h.html" gives "html". The proposed name was taken from the
    // latest UI call, so an error box after the file question would make the two checks below
    // fail.
    const std::string extension = std::string(e.file).substr(2);
    // rfind from position 0 tests for a prefix. The colon and the slash of "Docs: a/b" each become
    // an underscore; what stands between this prefix and the extension is left open.
    EXPECT_EQ(proposed.rfind(tree_.Root() + "/Corvantile History Docs_ a_b ", 0), 0u) << proposed;
    EXPECT_EQ(proposed.substr(proposed.size() - extension.size() - 1), "." + extension) << proposed;
  }
  if (home != nullptr) setenv("HOME", savedHome.c_str(), 1);
  // A failed write is told in a Critical box, so none means that the ten saves reported no error.
  EXPECT_TRUE(ui_.Calls("Critical").empty());

  // Inside the reports the command keeps its real name; the replaced characters concern the file
  // name alone.
  const std::string html = drx_test::ReadAll(tree_.Path("h.html"));
  EXPECT_NE(html.find("<html"), std::string::npos);
  EXPECT_NE(html.find("Docs: a/b"), std::string::npos);
  EXPECT_EQ(drx_test::ReadAll(tree_.Path("h.pdf")).rfind("%PDF", 0), 0u);
  EXPECT_NE(drx_test::ReadAll(tree_.Path("h.txt")).find("Docs: a/b"), std::string::npos);
  // With false as the last argument a parse error gives a discarded value instead of an exception,
  // which the next line turns into a test failure.
  const json report = json::parse(drx_test::ReadAll(tree_.Path("h.json")), nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["sync_command"], kCommandName);
  EXPECT_EQ(report["sync_tasks"].size(), 3u);
  // The text of status 22, which belongs to the oldest kept task, so the last row of the list has
  // reached the file.
  EXPECT_NE(drx_test::ReadAll(tree_.Path("h.csv")).find("Completed With Errors"), std::string::npos);
  pugi::xml_document xml;
  EXPECT_TRUE(xml.load_file(tree_.Path("h.xml").c_str()));
  // The workbook opens in a real reader.
  const std::string reader = tree_.File("xlsx.py",
                                        "import sys, openpyxl\n"
                                        "book = openpyxl.load_workbook(sys.argv[1])\n"
                                        "print(len(book.worksheets))\n");
  // Needs python3 with openpyxl on the machine. The script prints the number of sheets, so "1" and
  // a newline means the file was read and holds a single sheet.
  EXPECT_EQ(drx_test::CommandOutput("/usr/bin/python3 '" + reader + "' '" + tree_.Path("h.xlsx") + "'"), "1\n");
  for (const char* image : {"c.bmp", "c.jpg", "c.png"}) {
    const QImage loaded(QString::fromStdString(tree_.Path(image)));
    // QImage is null when it cannot read a file, so this proves that each format decodes, not just
    // that a file exists.
    EXPECT_FALSE(loaded.isNull()) << image;
    EXPECT_EQ(loaded.size(), dialog.GetChartFrame()->GetChartWidget()->size()) << image;
  }
}

TEST_F(HistoryDialog, FailedWritesAreToldCancelAndUnknownFormatWriteNothing) {
  DRX_SyncHistoryDlg dialog(nullptr, &config_, &user_, &command_, &history_);
  ASSERT_EQ(dialog.FillDialog(), 1);
  // The directory "missing" is not created in the tree, so neither file can be opened for writing.
  const std::string report = tree_.Path("missing/h.pdf");
  const std::string image = tree_.Path("missing/c.png");
  // Used up in this order, the report first and then the image.
  ui_.fileNames = {QString::fromStdString(report), QString::fromStdString(image)};
  EXPECT_EQ(dialog.SaveReport(6), 0);
  EXPECT_EQ(dialog.SaveChartImage(DRX_CHART_IMAGE_PNG), 0);
  const std::vector<drx_test::UiCall> boxes = ui_.Calls("Critical");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_EQ(boxes[0].text, "Cannot save the report file - " + report);
  EXPECT_EQ(boxes[1].text, "Cannot save the report file - " + image);

  // Both queued names are gone, so the file question gets no name. The result is 0 as for a failed
  // write, but without a box.
  EXPECT_EQ(dialog.SaveReport(1), 0);  // cancelled
  DRX_ReportCapture reports;
  EXPECT_EQ(dialog.SaveReport(3), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncHistoryDlg::SaveReport: invalid report format - 3"));
  // Two failed writes and one cancelled question make three; the invalid format is refused before
  // a file name is asked for.
  EXPECT_EQ(ui_.Calls("SaveFile").size(), 3u);
  EXPECT_EQ(ui_.Calls("Critical").size(), 2u);
}

// ---- the task dialog ----

std::vector<std::string> PropertyRows(DRX_SyncHistoryTaskDlg& dialog) {
  std::vector<std::string> rows;
  QTreeWidget* list = dialog.GetPropertyList();
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    // Column 1 is the property's name and column 2 its value. Rows stay in list order and repeated
    // names are kept, as a task can have several directory pairs.
    rows.push_back(list->topLevelItem(i)->text(1).toStdString() + "=" + list->topLevelItem(i)->text(2).toStdString());
  }
  return rows;
}

TEST(HistoryTaskDialog, PropertyRowsInOrderWithTheByteRateAboveOneMBPerSecond) {
  // It is not handed to the dialogs, yet it answers the one that PropertyClicked opens at the end,
  // so it has to live as long as the test.
  drx_test::RecordingUiServices ui;
  struct Case {
    double mbPerSec;
    const char* host;
    const char* user;
    std::vector<std::string> tail;  // the rows after the Files/Sec row
  };
  // The first case sits on the limit: exactly 1.0 MB/Sec adds no second Performance row, 1.5 does.
  // The second case also shows that an empty host or user name leaves its row out instead of
  // showing it blank.
  const Case cases[] = {
      {1.0, "server1", "alice",
       {"Free Disk Space=2.00 GB", "Excluded Dirs=3", "Excluded Files=4", "Excluded Space=1.00 KB",
        "Host Name=server1", "User Name=alice", "Errors=2"}},
      {1.5, "", "",
       {"Performance=1.50 MB/Sec", "Free Disk Space=2.00 GB", "Excluded Dirs=3", "Excluded Files=4",
        "Excluded Space=1.00 KB", "Errors=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mbPerSec);
    DRX_SyncHistoryTask task;
    task.SetCommandName("Docs");
    task.SetTaskStatus(22);
    task.SetTaskStatusString("Completed With Errors");
    task.SetErrorCount(2);
    task.SetStartTime(DRX_GetAbsTime() - 610000000);
    task.SetStopTime(DRX_GetAbsTime());
    task.SetProcessTime(61000);
    task.SetFilesPerSec(12.4);
    task.SetMBPerSec(c.mbPerSec);
    task.SetFreeDiskSpace(2ull << 30);
    task.SetExcludedDirs(3);
    task.SetExcludedFiles(4);
    task.SetExcludedSpace(1024);
    task.SetHostName(c.host);
    task.SetUserName(c.user);
    task.SetTotalFiles(1200);
    task.SetSyncSpace(3ull << 20);
    // A pair is a field whose name is the source and whose value is the destination. Unlike an
    // empty host name, the empty destination of the second pair still gets its row.
    task.GetSyncPairs()->AddField("/src/one", "/dst/one");
    task.GetSyncPairs()->AddField("/src/two", "");
    DRX_SyncHistoryTaskDlg dialog(nullptr, "Docs - Sync History Task");
    // The banner's text until InitDialog gives it a task.
    EXPECT_EQ(dialog.GetBanner()->GetText().toStdString(), "Report Info");
    ASSERT_EQ(dialog.InitDialog(&task), 1);
    EXPECT_EQ(dialog.GetBanner()->GetText().toStdString(), "Docs - Completed With Errors");
    // The banner has a code of its own, different from the task's status: 22 gives 4 here, and 14
    // gives 5 further down.
    EXPECT_EQ(dialog.GetBanner()->GetStatusCode(), 4u);
    EXPECT_EQ(dialog.GetCounter(1)->text().toStdString(), "1200");
    EXPECT_EQ(dialog.GetCounter(5)->text().toStdString(), "3.00 MB");

    std::vector<std::string> rows = PropertyRows(dialog);
    // Four directory rows, two times, the process time and the file rate are the eight fixed rows.
    // The indexes and iterators below would run past the end with fewer.
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 4),
              (std::vector<std::string>{"Source Directory=/src/one", "Dest Directory=/dst/one",
                                        "Source Directory=/src/two", "Dest Directory="}));
    // The times depend on the clock when the test runs, so just the row names are checked.
    EXPECT_EQ(rows[4].rfind("Start Time=", 0), 0u);
    EXPECT_EQ(rows[5].rfind("Stop Time=", 0), 0u);
    // 61000 milliseconds are 61 seconds, or one minute and one second. The next row shows 12.4
    // files a second without its decimals.
    EXPECT_EQ(rows[6], "Process Time=00:01:01");
    EXPECT_EQ(rows[7], "Performance=12 Files/Sec");
    // Compared up to the end of the list, so a surplus row fails as well as a missing one.
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 8, rows.end()), c.tail);
    if (c.mbPerSec == 1.0) {
      EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "history", "history_task"), 1);
    }
  }

  // Without a command name the banner shows the status text; 14 is no status the list names.
  DRX_SyncHistoryTask pending;
  pending.SetTaskStatus(14);
  pending.SetTaskStatusString("Sync Operation Is Pending");
  DRX_SyncHistoryTaskDlg dialog(nullptr, "File Sync History Task");
  ASSERT_EQ(dialog.InitDialog(&pending), 1);
  // The text follows from the code 14 and not from the status string set above, which does not
  // appear.
  EXPECT_EQ(dialog.GetBanner()->GetText().toStdString(), "INV");
  EXPECT_EQ(dialog.GetBanner()->GetStatusCode(), 5u);

  // A double click shows the property in the field viewer.
  std::string viewer;
  ui.dialogs.push_back([&viewer](QDialog* d) {
    viewer = d->windowTitle().toStdString();
    return 1;
  });
  // Errors closes the list, as in both cases above. Taking the last row avoids counting which
  // optional rows this nearly empty task has.
  QTreeWidgetItem* errors = dialog.GetPropertyList()->topLevelItem(dialog.GetPropertyList()->topLevelItemCount() - 1);
  errors->setSelected(true);
  dialog.PropertyClicked(errors);
  EXPECT_EQ(viewer, "Errors");
}

}  // namespace history_dialog_test
