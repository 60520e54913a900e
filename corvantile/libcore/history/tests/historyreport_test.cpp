// History reports in every format, read back by real readers: pugixml for XML, nlohmann for
// JSON, Python's csv module (skipinitialspace) for CSV, openpyxl for XLSX and poppler's
// tools for PDF. The fixture history holds a command with a hostile name and paths, a
// command with three tasks (one failed), one without tasks and one no longer listed.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <cstdlib>
#include <memory>
#include <string>

#include "libbase/drx_stringlist.h"
#include "libbase/drx_text.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/pdf_test_util.h"
#include "libbase/testing/process_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/history.h"
#include "libcore/history/historyreport_util.h"
#include "libcore/history/tests/history_fixtures.h"
#include "libkrl/krl_config.h"

namespace {

using drx_test::CommandOutput;
using drx_test::ReadAll;
using history_testing::MakeRun;
using history_testing::SetTaskClock;
using json = nlohmann::json;

const std::string kHostile = "Q\"uo'te, <script>x & co";  // a listed name holds no "/"
// The comma, the line break and the angle brackets each mean something in one of the formats: a
// new CSV field, a new line in text, a tag in HTML and XML.
const std::string kHostileSource = "/src/a,b\n<c>";
const std::string kHostileDest = "/dst/\"d\"";
const std::string kTitle = "All \"commands\" <b>, back\\slash";
// No command is listed under this id, so a history recorded for it has no name to show. The tables
// of all commands give it as "NA", and it gets no details.
constexpr u32 kGoneId = 99;

// The JSON of the fixture's histories (all commands without details, and the hostile
// command's own report), as the reports have always been laid out: tab indents, one member
// a line, every value a string.
constexpr const char* kAllSummariesJson =
    "{\n"
    "\t\"title\": \"All \\\"commands\\\" <b>, back\\\\slash\",\n"
    "\t\"generator\": \"Corvantile v18.4.16\",\n"
    "\t\"sync_commands\": \"4\",\n"
    "\t\"commands\": [\n"
    "\t\t{\n"
    "\t\t\t\"sync_command\": \"Beta\",\n"
    "\t\t\t\"source_dir\": \"/src/beta\",\n"
    "\t\t\t\"destination_dir\": \"/dst/beta\",\n"
    "\t\t\t\"total_sync_tasks\": \"3\",\n"
    "\t\t\t\"total_sync_files\": \"18\",\n"
    "\t\t\t\"total_sync_space\": \"18874368\",\n"
    "\t\t\t\"last_sync_time\": \"03/Jul/2024 11:30:15\",\n"
    "\t\t\t\"free_disk_space\": \"94489280512\",\n"
    "\t\t\t\"sync_errors\": \"3\"\n"
    "\t\t},\n"
    "\t\t{\n"
    "\t\t\t\"sync_command\": \"Q\\\"uo'te, <script>x & co\",\n"
    "\t\t\t\"source_dir\": \"/src/a,b\\n<c>\",\n"
    "\t\t\t\"destination_dir\": \"/dst/\\\"d\\\"\",\n"
    "\t\t\t\"total_sync_tasks\": \"1\",\n"
    "\t\t\t\"total_sync_files\": \"1\",\n"
    "\t\t\t\"total_sync_space\": \"100\",\n"
    "\t\t\t\"last_sync_time\": \"04/Jul/2024 12:30:15\",\n"
    "\t\t\t\"free_disk_space\": \"0\",\n"
    "\t\t\t\"sync_errors\": \"0\"\n"
    "\t\t},\n"
    "\t\t{\n"
    "\t\t\t\"sync_command\": \"Idle\",\n"
    "\t\t\t\"source_dir\": \"/src/idle\",\n"
    "\t\t\t\"destination_dir\": \"/dst/idle\",\n"
    "\t\t\t\"total_sync_tasks\": \"4\",\n"
    "\t\t\t\"total_sync_files\": \"0\",\n"
    "\t\t\t\"total_sync_space\": \"0\",\n"
    "\t\t\t\"sync_errors\": \"0\"\n"
    "\t\t}\n"
    "\t]\n"
    "}\n";
// A command's own report has the summary members at the top level, followed by its tasks. The
// total files, total space and free space are 0 because the fixture sets them for Beta's runs
// only.
constexpr const char* kHostileCommandJson =
    "{\n"
    "\t\"title\": \"File Synchronization History\",\n"
    "\t\"generator\": \"Corvantile v18.4.16\",\n"
    "\t\"sync_command\": \"Q\\\"uo'te, <script>x & co\",\n"
    "\t\"source_dir\": \"/src/a,b\\n<c>\",\n"
    "\t\"destination_dir\": \"/dst/\\\"d\\\"\",\n"
    "\t\"total_sync_tasks\": \"1\",\n"
    "\t\"total_sync_files\": \"1\",\n"
    "\t\"total_sync_space\": \"100\",\n"
    "\t\"last_sync_time\": \"04/Jul/2024 12:30:15\",\n"
    "\t\"free_disk_space\": \"0\",\n"
    "\t\"sync_errors\": \"0\",\n"
    "\t\"sync_tasks\": [\n"
    "\t\t{\n"
    "\t\t\t\"date\": \"2024/07/04\",\n"
    "\t\t\t\"time\": \"12:30:15\",\n"
    "\t\t\t\"status\": \"Completed\",\n"
    "\t\t\t\"total_files\": \"0\",\n"
    "\t\t\t\"total_space\": \"0\",\n"
    "\t\t\t\"sync_files\": \"1\",\n"
    "\t\t\t\"sync_space\": \"100\",\n"
    "\t\t\t\"free_disk_space\": \"0\",\n"
    "\t\t\t\"process_time\": \"00:00:00\",\n"
    "\t\t\t\"sync_errors\": \"0\"\n"
    "\t\t}\n"
    "\t]\n"
    "}\n";

// Python readers; each prints JSON.
constexpr const char* kCsvReader = R"(
import csv, json, sys
with open(sys.argv[1], newline='') as f:
    print(json.dumps([row for row in csv.reader(f, skipinitialspace=True)]))
)";
// Prints an object that maps each sheet's title to its rows. The rows start at cell A1 and empty
// cells come out as null, so the index [5][1] in a test means cell B6.
constexpr const char* kXlsxReader = R"(
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({ws.title: [[c for c in row] for row in ws.iter_rows(values_only=True)] for ws in book.worksheets}))
)";

// pdftotext's words without blanks and line breaks (it guesses gaps from glyph positions).
std::string PdfWords(const std::string& pdf) {
  std::string out;
  for (char c : CommandOutput("pdftotext '" + pdf + "' -")) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

// Takes its text by value in order to strip the blanks, since PdfWords has removed them from the
// other side: "Last Sync" is looked up as "LastSync". A match therefore proves the letters and
// their order, not the spacing.
bool HasWords(const std::string& words, std::string expected) {
  std::erase(expected, ' ');
  return words.find(expected) != std::string::npos;
}

// Gives each test a fresh user with three listed commands and four histories. The histories stand
// in the order Beta, hostile, unlisted, Idle, which the row indexes in the tests rely on.
class HistoryReportTest : public ::testing::Test {
 protected:
  // The commands come first because the runs need their ids, and the clocks come last because the
  // tasks must exist by then. A failed assertion here ends the set-up, and the test body is not
  // run.
  void SetUp() override {
    ASSERT_TRUE(user_.IsValid());
    beta_ = AddCommand("Beta", "/src/beta", "/dst/beta");
    hostile_ = AddCommand(kHostile, kHostileSource, kHostileDest);
    idle_ = AddCommand("Idle", "/src/idle", "/dst/idle");
    // Beta: a completed run, a failed one with 1 error, a completed one with 2 errors.
    const u32 statuses[] = {DRX_TASK_STATUS_COMPLETED, DRX_TASK_STATUS_ABORTED, DRX_TASK_STATUS_COMPLETED_WITH_ERRORS};
    for (u32 i = 0; i < 3; ++i) {
      // The three runs synchronize 5, 6 and 7 files and 3, 6 and 9 MB with 0, 1 and 2 errors. The
      // totals are thus 18 files, 18 MB or 18874368 bytes, and 3 errors, as in the JSON above.
      DRX_SyncRunSummary run = MakeRun(beta_, 10, 5 + i, (i + 1) * 3u << 20, i);
      run.TaskStatus = statuses[i];
      // Totals and free space belong to a single run, so the reports show those of the newest:
      // 1202 files, 42 MB in total, and 88 GB free, which is 94489280512 bytes.
      run.TotalFiles = 1200 + i;
      run.TotalSpace = u64{40 + i} << 20;
      run.FreeSpace = u64{90 - i} << 30;
      run.ProcessTime = 61000 + i * 1000;
      ASSERT_TRUE(History()->Update(run));
    }
    DRX_SyncRunSummary hostileRun = MakeRun(hostile_, 10, 1, 100);
    // This run sets its status as text, where Beta's runs set the numeric code.
    hostileRun.TaskStatusString = "Completed";
    ASSERT_TRUE(History()->Update(hostileRun));
    ASSERT_TRUE(History()->Update(MakeRun(kGoneId, 10, 2, 200)));
    // A history without tasks: its totals only.
    auto idle = std::make_unique<DRX_SyncHistoryCmd>();
    idle->SetCommandId(idle_);
    // Four syncs counted and no task kept: the reports must show the count 4 and yet have no last
    // sync time to give.
    idle->SetSyncCount(4);
    // The pointer is released only after the list has taken the history. If adding fails, the
    // assertion returns early and the unique_ptr still deletes it.
    ASSERT_TRUE(History()->AddItemToTail(idle.get(), idle_));
    idle.release();
    // The day runs on across all histories, so no two tasks share a clock. Beta gets the days 1 to
    // 3, the hostile command 4 and the unlisted one 5, and the hour is 8 + day: Beta's newest run
    // is at 11:30:15 on 3 July.
    u16 day = 1;
    for (auto* item = History()->GetHead(); item != nullptr; item = item->GetNext()) {
      for (auto* task = item->GetData()->GetTaskList()->GetHead(); task != nullptr; task = task->GetNext()) {
        SetTaskClock(task->GetData(), day, static_cast<u16>(8 + day));
        ++day;
      }
    }
  }

  // Uses EXPECT because the ASSERT macros need a function that returns void. If the command cannot
  // be added, the test goes on with DRX_INVALID_ID.
  u32 AddCommand(const std::string& name, const std::string& source, const std::string& dest) {
    DRX_SyncCommand command(&user_);
    EXPECT_TRUE(command.SetName(name.c_str()));
    EXPECT_TRUE(command.AddSyncPair(source.c_str(), dest.c_str(), 0, nullptr));
    u32 id = DRX_INVALID_ID;
    EXPECT_TRUE(user_.GetCommandList()->AddCommand(&command, &id)) << name;
    return id;
  }
  DRX_SyncHistory* History() { return user_.GetSyncHistory(); }
  DRX_SyncHistoryCmd* CommandHistory(u32 id) { return History()->GetCommandHistory(id); }
  // Hands out the listed command itself: a test that renames it through this pointer finds the new
  // name in the next report of all commands.
  DRX_SyncCommand* Command(u32 id) {
    DRX_SyncCommand* command = nullptr;
    EXPECT_TRUE(user_.GetCommand(id, &command));
    return command;
  }

  // Where a report goes; CORVANTILE_KEEP_REPORTS names a directory that keeps them.
  std::string Output(const std::string& name) const {
    // The same name gives the same path within a test, so a test may call this again to find a
    // report that SaveAll wrote earlier.
    const char* keep = std::getenv("CORVANTILE_KEEP_REPORTS");
    return keep != nullptr ? std::string(keep) + "/" + name : tree_.Path(name);
  }
  // Returns the path even when saving fails, which is recorded without ending the test. With
  // details at 0 the report holds the table of commands but no task lists.
  std::string SaveAll(u32 format, const std::string& name, u32 details = 1) {
    const std::string path = Output(name);
    EXPECT_TRUE(History()->SaveReport(kTitle.c_str(), format, details, path.c_str())) << name;
    return path;
  }
  json RunPython(const char* script, const std::string& file) const {
    const std::string scriptPath = tree_.File("reader.py", script);
    // The system's Python: python3-openpyxl is installed for it.
    const std::string out = CommandOutput("/usr/bin/python3 '" + scriptPath + "' '" + file + "'");
    // With exceptions turned off, output that is not JSON gives a discarded value. That is neither
    // an array nor an object, so callers check the type before they index into it.
    return json::parse(out, nullptr, false);
  }

  drx_test::TempTree tree_;
  // Must stay declared before user_, which is built with its address: members are constructed in
  // this order and destroyed in reverse, so the configuration outlives the user.
  KRL_Config config_;
  DRX_SyncConfigUser user_{&config_, nullptr};
  u32 beta_ = 0, hostile_ = 0, idle_ = 0;
};

TEST_F(HistoryReportTest, XmlOfAllCommandsParsesWithEscapedNamesAndDetails) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(SaveAll(DRX_REPORT_FORMAT_XML, "all.xml").c_str()));
  const pugi::xml_node report = doc.child("report");
  EXPECT_EQ(report.attribute("title").value(), kTitle);
  std::vector<std::string> names, lastSync;
  // The status table has a row for every history, the unlisted one included, in the order of the
  // history list. A history without tasks shows "NA" for both the date and the time.
  for (pugi::xml_node command : report.child("status").children("command")) {
    names.push_back(command.text().get());
    lastSync.push_back(command.attribute("last-sync").value());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", kHostile, "NA", "Idle"}));
  EXPECT_EQ(lastSync[0], "2024-07-03 11:30:15");
  EXPECT_EQ(lastSync[3], "NA NA");
  // Details: the listed commands only, tasks newest first.
  std::vector<std::string> detailed;
  for (pugi::xml_node command : report.children("command")) detailed.push_back(command.attribute("name").value());
  EXPECT_EQ(detailed, (std::vector<std::string>{"Beta", kHostile, "Idle"}));
  const pugi::xml_node beta = report.find_child_by_attribute("command", "name", "Beta");
  std::vector<std::string> statuses;
  for (pugi::xml_node task : beta.child("tasks").children("task")) statuses.push_back(task.text().get());
  // This is the order of the runs reversed. A task with the aborted status is shown as "Failed".
  EXPECT_EQ(statuses, (std::vector<std::string>{"Completed With Errors", "Failed", "Completed"}));
  // The lookup compares with the plain name, so it succeeds only if the quotes, brackets and
  // ampersand were escaped in the attribute and read back unchanged.
  const pugi::xml_node hostile = report.find_child_by_attribute("command", "name", kHostile.c_str());
  // The path contains a line break, which element text keeps when it is read. A raw one inside an
  // attribute would come back as a blank.
  EXPECT_EQ(std::string(hostile.child("source").text().get()), kHostileSource);
  EXPECT_EQ(std::string(hostile.child("destination").text().get()), kHostileDest);
}

TEST_F(HistoryReportTest, JsonOfAllCommandsParses) {
  const json report = json::parse(ReadAll(SaveAll(DRX_REPORT_FORMAT_JSON, "all.json")), nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["title"], kTitle);
  EXPECT_EQ(report["generator"], "Corvantile v18.4.16");
  EXPECT_EQ(report["sync_commands"], "4");  // the unlisted command counts but has no entry
  // Indexing a const json array past its end is undefined, so the size is asserted before the
  // entries are used.
  ASSERT_EQ(report["commands"].size(), 3u);
  const json& beta = report["commands"][0];
  EXPECT_EQ(beta["sync_command"], "Beta");
  EXPECT_EQ(beta["last_sync_time"], "03/Jul/2024 11:30:15");
  ASSERT_EQ(beta["sync_tasks"].size(), 3u);
  // The failed run is the middle one of three, so index 1 finds it whichever way the tasks are
  // ordered.
  EXPECT_EQ(beta["sync_tasks"][1]["status"], "Failed");
  EXPECT_EQ(beta["sync_tasks"][1]["sync_errors"], "1");
  const json& hostile = report["commands"][1];
  EXPECT_EQ(hostile["sync_command"], kHostile);
  EXPECT_EQ(hostile["source_dir"], kHostileSource);
  const json& idle = report["commands"][2];
  EXPECT_EQ(idle["total_sync_tasks"], "4");
  // Without tasks the two members are left out altogether; they are not written empty.
  EXPECT_FALSE(idle.contains("last_sync_time"));
  EXPECT_FALSE(idle.contains("sync_tasks"));

  // Without details no task lists; a command's own report is a document of its own.
  const json summary = json::parse(ReadAll(SaveAll(DRX_REPORT_FORMAT_JSON, "summary.json", 0)), nullptr, false);
  ASSERT_FALSE(summary.is_discarded());
  EXPECT_FALSE(summary["commands"][0].contains("sync_tasks"));
  // Beta has tasks and Idle has none, so both shapes of a command's own document must parse. Both
  // reports go to the same path, the second replacing the first.
  for (u32 id : {beta_, idle_}) {
    const std::string path = tree_.Path("cmd.json");
    ASSERT_TRUE(CommandHistory(id)->SaveReport(&config_, &user_, Command(id), DRX_REPORT_FORMAT_JSON, 1, 1,
                                               path.c_str()));
    const json one = json::parse(ReadAll(path), nullptr, false);
    ASSERT_FALSE(one.is_discarded()) << ReadAll(path);
    EXPECT_EQ(one["title"], "File Synchronization History");
  }
}

// The lines of a report in the string-list form, joined by "\n".
std::string JoinLines(const DRX_StringList& list) {
  std::string text;
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) {
    // An item without text counts as an empty line. Each line gets its line break, the last one
    // too, which is why the expected documents end with one.
    text += item->GetData() != nullptr ? item->GetData() : "";
    text += '\n';
  }
  return text;
}

TEST_F(HistoryReportTest, JsonKeepsItsLayout) {
  DRX_StringList all;
  // Compares the text byte by byte, where the tests that parse the JSON would accept other
  // indents, another member order or numbers in place of strings. The form that fills a string
  // list is used, so no file is involved.
  ASSERT_TRUE(History()->SaveReport(kTitle.c_str(), DRX_REPORT_FORMAT_JSON, 0, &all));
  EXPECT_EQ(JoinLines(all), kAllSummariesJson);
  DRX_StringList one;
  ASSERT_TRUE(CommandHistory(hostile_)->SaveReport(&config_, &user_, Command(hostile_), DRX_REPORT_FORMAT_JSON, 1, 1,
                                                   &one));
  EXPECT_EQ(JoinLines(one), kHostileCommandJson);

  // No command: the list still opens and closes on lines of their own.
  History()->ClearAll();
  DRX_StringList none;
  ASSERT_TRUE(History()->SaveReport(kTitle.c_str(), DRX_REPORT_FORMAT_JSON, 1, &none));
  // Only the end is compared: the count is "0", and the brackets of the empty list stand on two
  // lines.
  EXPECT_TRUE(JoinLines(none).ends_with("\t\"sync_commands\": \"0\",\n\t\"commands\": [\n\t]\n}\n"))
      << JoinLines(none);
}

// Names with quotes, backslashes, control characters and bytes that are not UTF-8: each
// report keeps the entry, a reader gets the text back, and a malformed sequence reads as
// U+FFFD (the replacement character).
TEST_F(HistoryReportTest, JsonEscapesEveryNameAndReplacesMalformedBytes) {
  struct Case {
    std::string name;
    std::string read;
  };
  // Each byte that fits no valid sequence becomes one replacement character: two for the overlong
  // pair c0 af, three for the surrogate ed a0 80, one for the lone lead byte c3. Valid sequences
  // of two, three and four bytes pass unchanged.
  const Case cases[] = {
      {"quote \" and back\\slash /", "quote \" and back\\slash /"},
      {std::string("ctl \x01\x1f\t\r\n\b\f end"), std::string("ctl \x01\x1f\t\r\n\b\f end")},
      {"del \x7f", "del \x7f"},
      {"bad \xff\xfe end", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
      {"cut \xc3", "cut \xef\xbf\xbd"},
      {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"ok \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "ok \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    DRX_SyncCommand* command = Command(beta_);
    // The listed command is renamed in each round, while Beta's history stays tied to it by id.
    // Its own report and the report of all commands therefore both have to write the new name.
    ASSERT_TRUE(command->SetName(c.name.c_str())) << c.read;
    const std::string path = tree_.Path("escaped.json");
    ASSERT_TRUE(CommandHistory(beta_)->SaveReport(&config_, &user_, command, DRX_REPORT_FORMAT_JSON, 1, 1,
                                                  path.c_str()));
    const json one = json::parse(ReadAll(path), nullptr, false);
    ASSERT_FALSE(one.is_discarded()) << ReadAll(path);
    EXPECT_EQ(one["sync_command"], c.read) << ReadAll(path);
    // The tasks must still be there: an unusual name may not cost the entry its contents.
    EXPECT_EQ(one["sync_tasks"].size(), 3u);

    const json report = json::parse(ReadAll(SaveAll(DRX_REPORT_FORMAT_JSON, "escaped-all.json")), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    ASSERT_EQ(report["commands"].size(), 3u);
    EXPECT_EQ(report["commands"][0]["sync_command"], c.read);
  }
}

TEST_F(HistoryReportTest, CsvRowsKeepTheirColumnsForReadersThatSkipBlanks) {
  // The reader drops blanks after a comma. Without that, a quote that follows a blank would not
  // open a quoted field, and the commas inside the field would split it.
  const json rows = RunPython(kCsvReader, SaveAll(DRX_REPORT_FORMAT_CSV, "all.csv"));
  ASSERT_TRUE(rows.is_array());
  EXPECT_EQ(rows[0][0], kTitle);
  // The table of all commands: seven fields each, the counts' separators kept inside.
  for (int i = 2; i < 6; ++i) EXPECT_EQ(rows[i].size(), 7u) << rows[i].dump();
  EXPECT_EQ(rows[2][0], "Beta");
  // This is the total of Beta's newest run, 1200 + 2, with a comma as thousands separator. The
  // field must be quoted for the row to keep its seven columns.
  EXPECT_EQ(rows[2][5], "1,202 Files");
  EXPECT_EQ(rows[3][0], kHostile);
  EXPECT_EQ(rows[4][0], "NA");
  int headers = 0, taskRows = 0;
  // The header is tested first because it has ten columns like the task rows and would otherwise
  // be counted as one. The unlisted command's run adds no task row, since only listed commands get
  // details.
  for (const json& row : rows) {
    if (!row.empty() && row[0] == "Date") {
      ++headers;
      EXPECT_EQ(row.size(), 10u);
      EXPECT_EQ(row[9], "Process Time");
    } else if (row.size() == 10) {
      ++taskRows;
    } else if (row.size() == 2 && row[0] == "Source Dir" && row[1] == "/src/a,b?<c>") {
      ++headers;  // the hostile path comes back whole, its line break shown as "?"
    }
  }
  EXPECT_EQ(headers, 3);   // Beta's and the hostile command's task headers, the hostile source
  EXPECT_EQ(taskRows, 4);  // Beta's three tasks and the hostile command's one
}

// A command named as a spreadsheet formula comes out as text in both tables; the counts and
// sizes the report writes itself stay as they are.
TEST_F(HistoryReportTest, CsvNeverStartsAFormula) {
  const std::string formula = "=cmd|' -C calc'!A0";
  ASSERT_TRUE(Command(beta_)->SetName(formula.c_str()));
  const json rows = RunPython(kCsvReader, SaveAll(DRX_REPORT_FORMAT_CSV, "formula.csv"));
  ASSERT_TRUE(rows.is_array());
  // A leading apostrophe makes the name text. The comparison is exact, so the rest of the name
  // must be unchanged.
  EXPECT_EQ(rows[2][0], "'" + formula);
  EXPECT_EQ(rows[2][5], "1,202 Files");
  int titles = 0;
  for (const json& row : rows) {
    for (const json& cell : row) {
      if (cell.is_string()) {
        // Searching backwards from position 0 can match only at the start, so the result is 0
        // exactly when the cell begins with "=". An equals sign further in is allowed.
        EXPECT_NE(cell.get<std::string>().rfind('=', 0), 0u) << row.dump();
      }
    }
    // The title of the command's own section begins with the name too, so it needs the same
    // apostrophe in front, and it must appear exactly once.
    if (!row.empty() && row[0] == "'" + formula + " - Sync History") ++titles;
  }
  EXPECT_EQ(titles, 1);
}

TEST_F(HistoryReportTest, HtmlAndTextShowOutsideTextsSafely) {
  const std::string html = ReadAll(SaveAll(DRX_REPORT_FORMAT_HTML, "all.html"));
  // Searches the whole page, so neither a name nor the page's own markup may contain this bare
  // tag.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("<title>All &quot;commands&quot; &lt;b&gt;, back\\slash</title>"), std::string::npos);
  EXPECT_NE(html.find("<td>Q&quot;uo&apos;te, &lt;script&gt;x &amp; co</td>"),
            std::string::npos);
  // The caption follows the number of tasks: Beta's three give "Tasks", the hostile command's
  // single one gives "Task".
  EXPECT_NE(html.find("<div class='caption'>Last 3 File Sync Tasks</div>"), std::string::npos);
  EXPECT_NE(html.find("<div class='caption'>Last 1 File Sync Task</div>"), std::string::npos);
  EXPECT_NE(html.find("<tr class='fr'><td class='st22'>"), std::string::npos);
  EXPECT_NE(html.find("<tr class='lr'><td class='st10'><div></div></td><td>Idle</td><td>NA NA</td><td>4</td>"),
            std::string::npos);

  const std::string text = ReadAll(SaveAll(DRX_REPORT_FORMAT_TEXT, "all.txt"));
  // Plain text has no escape for a line break, so the path shows "?" in its place and the entry
  // stays on one line. The angle brackets need no change here.
  EXPECT_NE(text.find("Source Dir      : /src/a,b?<c>\n"), std::string::npos);
  EXPECT_NE(text.find("Beta                                   2024-07-03   11:30:15   3      42.00 MB"),
            std::string::npos);
  // These are the figures of Beta's newest run alone, 5 + 2 files and 3 x 3 MB, not the command's
  // totals of 18 files and 18 MB.
  EXPECT_NE(text.find("Syncronized: 7 Files, 9.00 MB"), std::string::npos);
}

TEST_F(HistoryReportTest, EmptyHistoryGivesEveryFormat) {
  History()->ClearAll();
  // The formats are given by number, so the test also holds the numbers themselves in place for
  // callers that pass or store them.
  const std::pair<u32, const char*> formats[] = {{0, "html"}, {1, "txt"},  {2, "csv"}, {5, "xml"},
                                                  {6, "pdf"}, {9, "xlsx"}, {14, "json"}};
  for (const auto& [format, extension] : formats) {
    EXPECT_FALSE(ReadAll(SaveAll(format, std::string("empty.") + extension)).empty()) << format;
  }
  const json report = json::parse(ReadAll(Output("empty.json")), nullptr, false);
  EXPECT_EQ(report["sync_commands"], "0");
  EXPECT_TRUE(report["commands"].empty());
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(Output("empty.xml").c_str()));
  const json sheets = RunPython(kXlsxReader, Output("empty.xlsx"));
  ASSERT_TRUE(sheets.is_object());
  // Without commands the workbook still has its statistics sheet with the header in the fifth row.
  // The first command would follow at index 5.
  EXPECT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets["Statistics"][4][1], "Command");
}

TEST_F(HistoryReportTest, RefusedOrFailedReportLeavesTheFileAsItWas) {
  // The file exists with known content before any call, so a report that opened or emptied it
  // before checking the format would be noticed at the end.
  const std::string path = tree_.File("report.out", "keep me");
  DRX_ReportCapture reports;
  EXPECT_FALSE(History()->SaveReport("t", 7, 1, path.c_str()));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncHistory::SaveReport: invalid report format - 7"));
  EXPECT_FALSE(CommandHistory(beta_)->SaveReport(&config_, &user_, Command(beta_), 3, 1, 1, path.c_str()));
  DRX_StringList list;
  // XLSX is a valid format for a file but is refused for a string list. The message carries "(SL)"
  // to tell this form from the other, and the list must stay empty.
  EXPECT_FALSE(History()->SaveReport("t", DRX_REPORT_FORMAT_XLSX, 1, &list));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncHistory::SaveReport (SL): invalid report format - 9"));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(ReadAll(path), "keep me");
  // Writing into a missing directory fails without leaving anything behind.
  for (u32 format : {0u, 6u, 9u}) {
    // Takes formats of three kinds, HTML, PDF and XLSX, because each has to clean up after a
    // failed write. The search for temporary files afterwards covers the whole tree.
    EXPECT_FALSE(History()->SaveReport("t", format, 1, tree_.Path("missing/r").c_str())) << format;
  }
  EXPECT_EQ(drx_test::TemporariesIn(tree_.Root()).size(), 0u);
}

TEST_F(HistoryReportTest, XlsxSheetNamesAreValidUniqueAndTitlesKeepTheName) {
  const std::string longName = "A very long command name that Excel cannot hold";
  // The names provoke one rule each. "a:b" and "a*b" hold characters that a sheet name may not
  // have and both turn into "a_b", so the second gets " (2)". Excel reserves "History" in any
  // case, so "history" gets a number too. The long name is cut to the limit of 31 characters.
  for (const std::string& name : {std::string("a:b"), std::string("a*b"), std::string("history"), longName}) {
    ASSERT_TRUE(History()->Update(MakeRun(AddCommand(name, "/s", "/d"), 5)));
  }
  const json book = RunPython(kXlsxReader, SaveAll(DRX_REPORT_FORMAT_XLSX, "all.xlsx"));
  ASSERT_TRUE(book.is_object());
  std::vector<std::string> sheets;
  for (auto it = book.begin(); it != book.end(); ++it) sheets.push_back(it.key());
  // Sorted by bytes, so capitals come before small letters. The unlisted command has no sheet,
  // though it has a row in the statistics.
  std::sort(sheets.begin(), sheets.end());
  EXPECT_EQ(sheets, (std::vector<std::string>{"A very long command name that E", "Beta", "Idle",
                                               kHostile, "Statistics", "a_b", "a_b (2)",
                                               "history (2)"}));
  // The first ten characters of the title cell are skipped. After them come " - " and the
  // command's real name, with the characters that the sheet name had to give up; the next line
  // skips these three as well, hence 13.
  EXPECT_EQ(book["a_b (2)"][0][1].get<std::string>().substr(10), " - a*b");
  EXPECT_EQ(book["A very long command name that E"][0][1].get<std::string>().substr(13), longName);
  const json& stats = book["Statistics"];
  EXPECT_EQ(stats[5][1], "Beta");
  // Compared with a number, so the cell must hold a number. The text "3" would not be equal.
  EXPECT_EQ(stats[5][3], 3);
  EXPECT_EQ(stats[7][1], "NA");
  EXPECT_EQ(stats[8][2], "NA NA");
  // Beta's sheet: summary rows, then the tasks newest first.
  const json& beta = book["Beta"];
  EXPECT_EQ(beta[2][1], "Beta - File Sync History");
  EXPECT_EQ(beta[5][1], "Source Dir");
  EXPECT_EQ(beta[5][2], "/src/beta");

  // A command's own workbook, its name not a valid sheet name.
  DRX_SyncCommand odd(&user_);
  // This command is never added to the list, so it may have a "/" in its name. Each forbidden
  // character becomes one "_", which gives "a_b_c__". The history is Beta's, which shows that the
  // sheet takes its name from the command passed in.
  ASSERT_TRUE(odd.SetName("a/b:c*?"));
  const std::string one = tree_.Path("one.xlsx");
  ASSERT_TRUE(CommandHistory(beta_)->SaveReportXls(&config_, &odd, 1, 1, one.c_str()));
  const json single = RunPython(kXlsxReader, one);
  ASSERT_TRUE(single.contains("a_b_c__"));
  EXPECT_EQ(single["a_b_c__"][0][2], "Generated By: Corvantile Server v18.4.16");
}

TEST_F(HistoryReportTest, PdfShowsTablesPiesAndLineCharts) {
  const std::string all = SaveAll(DRX_REPORT_FORMAT_PDF, "history-all.pdf");
  const std::string text = PdfWords(all);
  for (const char* expected :
       {"Last Sync", "Sync Count", "Total Number of Sync Operations", "File Synchronization Errors",
        "Beta - File Sync History", "Beta - File Sync Tasks", "Beta - Total Disk Space", "Beta - Free Disk Space",
        "Average:", "From:", "To:", "Completed With Errors", "<script>x & co"}) {
    EXPECT_TRUE(HasWords(text, expected)) << expected;
  }
  // One task draws no line chart.
  EXPECT_FALSE(HasWords(text, "<script>x & co - Total Disk Space"));
  // A page count in the output shows that pdfinfo could open and read the document.
  EXPECT_NE(CommandOutput("pdfinfo '" + all + "'").find("Pages:"), std::string::npos);

  const std::string one = Output("history-command.pdf");
  ASSERT_TRUE(CommandHistory(beta_)->SaveReport(&config_, &user_, Command(beta_), DRX_REPORT_FORMAT_PDF, 1, 1,
                                                one.c_str()));
  const std::string page = PdfWords(one);
  // Beta has three tasks, so its own report includes the line charts with their statistics.
  for (const char* expected : {"Beta - File Sync History", "Corvantile Server", "Total Sync Tasks:",
                               "First Free Space:", "Beta - Synchronized File Count", "Maximum:"}) {
    EXPECT_TRUE(HasWords(page, expected)) << expected;
  }
}

// A command with a run of every status, long paths and large totals: each cell of its task
// table and of the table of all commands comes back whole, dates, times and statuses on one
// line, nothing shortened.
TEST_F(HistoryReportTest, PdfTablesShowEveryCellWhole) {
  const std::string root = "/home/ann/Documents/accounting/quarterly-reports/2026/december/final-versions";
  const u32 id = AddCommand("Quarterly reports archive", root, "/mnt/archive" + root);
  const u32 statuses[] = {DRX_TASK_STATUS_FAILED, DRX_TASK_STATUS_COMPLETED, DRX_TASK_STATUS_IDLE,
                          DRX_TASK_STATUS_ACTIVE, DRX_TASK_STATUS_PAUSED,    DRX_TASK_STATUS_CANCELED,
                          DRX_TASK_STATUS_COMPLETED_WITH_ERRORS, DRX_TASK_STATUS_ABORTED};
  // The day runs from 10 to 17 for the eight statuses and also feeds the file count, space, errors
  // and process time. The rows therefore differ in these columns, and no row's cells can stand in
  // for another's.
  u16 day = 10;
  for (u32 status : statuses) {
    DRX_SyncRunSummary run = MakeRun(id, 20, 123456 + day, u64{day} << 30, day);
    run.TaskStatus = status;
    run.TotalFiles = 9876543;
    run.TotalSpace = u64{1234} << 30;
    run.FreeSpace = u64{987} << 30;
    run.ProcessTime = 3600000u * day + 59000;
    ASSERT_TRUE(History()->Update(run));
    // Update appends the run, so the tail is the task just made. The day serves as the hour too,
    // which works up to 23; the last run gets 17 July, 17:30:15.
    SetTaskClock(CommandHistory(id)->GetTaskList()->GetTail()->GetData(), day, static_cast<u16>(day));
    ++day;
  }
  std::vector<std::string> cells, oneLine;
  for (auto* item = CommandHistory(id)->GetTaskList()->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncHistoryTask* task = item->GetData();
    // The expected cells are built from the stored tasks with the shared formatting helpers. The
    // test therefore checks that the PDF loses no text, not how a size or a time is written.
    const std::string row[] = {task->GetDateString(),
                               task->GetTimeString(),
                               task->GetStatusString(),
                               std::to_string(task->GetErrorCount()),
                               drx_history_report::SizeAndFiles(task->GetTotalSpace(), task->GetTotalFiles()),
                               drx_history_report::SizeAndFiles(task->GetSyncSpace(), task->GetSyncFiles()),
                               DRX_FormatSize(task->GetFreeDiskSpace()),
                               DRX_FormatTime(task->GetProcessTime())};
    cells.insert(cells.end(), std::begin(row), std::end(row));
    // Only the date, the time and the status must stay on one line. For the size and file cells it
    // is enough that they come back whole.
    oneLine.insert(oneLine.end(), {row[0], row[1], row[2]});
  }
  const std::string one = Output("history-tasks.pdf");
  ASSERT_TRUE(CommandHistory(id)->SaveReport(&config_, &user_, Command(id), DRX_REPORT_FORMAT_PDF, 1, 1, one.c_str()));
  EXPECT_TRUE(drx_test::HasCells(drx_test::PdfCellText(one), cells));
  EXPECT_FALSE(drx_test::PdfHasEllipsis(one));
  // Only the words of page 1 are looked at, so all eight task rows have to fit on the first page.
  const std::vector<drx_test::PdfWord> words = drx_test::PdfPageWords(one, 1);
  for (const std::string& cell : oneLine) EXPECT_TRUE(drx_test::OnOneLine(words, cell));

  // Saved without details, so the document holds the table of commands but no task tables in which
  // the same texts could be found. The "8" is the number of runs made above.
  const std::string all = SaveAll(DRX_REPORT_FORMAT_PDF, "history-all-cells.pdf", 0);
  const std::string lastSync = "2024-07-17 17:30:15";  // the newest run's clock, as the table of commands shows it
  EXPECT_TRUE(drx_test::HasCells(drx_test::PdfCellText(all), {"Quarterly reports archive", lastSync, "8"}));
  EXPECT_TRUE(drx_test::OnOneLine(drx_test::PdfPageWords(all, 1), lastSync));
}

}  // namespace
