// The report writer: each format of the index and of a single report is written for a small
// index with hostile command names and read back by a real parser (pugixml for XML, Python's
// csv module and openpyxl for CSV and XLSX); refused and failed exports leave an existing
// file as it was.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_process.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/pdf_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/reports/reporter.h"
#include "libcore/reports/tests/report_fixture.h"
#include "libcore/reports/xlsxbook.h"

namespace {

using drx_test::ReadAll;

// Command names a user may give: markup, quotes, the CSV separator and a line break.
const char* const kHostile[] = {
    "Bob's \"<script>alert(1)</script>\"",
    "alpha, beta",
    "line1\nline2",
};
// Holds angle brackets, double quotes, an apostrophe and an ampersand, so a format that leaves its
// title unescaped breaks its own markup or quoting.
constexpr const char* kTitle = "Sync Log <of> \"Bob's\" & co";

// Without a line break find gives npos and substr returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Sorted, because a directory iterator gives its entries in no fixed order and the tests compare
// the result with a literal list. Subdirectories are listed as well as files.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : drx_test::fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Every export goes to a file in the fixture's temporary tree and is read back from there, either
// as raw bytes or through an outside program that parses the format on its own.
class ReporterTest : public ReportFixture {
 protected:
  // An index of three runs, oldest first, named by kHostile; the second failed with errors.
  void FillIndex(DRX_SyncReportIndex* index) {
    // The statuses run 1, 0, 22, so the three names get Completed, Failed and Completed With
    // Errors in that order. Each run carries two errors and the fixture's two synced files, which
    // is where the totals of 6 errors and 6 files in the tests come from.
    u32 status = 1;
    for (const char* name : kHostile) {
      auto report = MakeReport(name, status, {{"/x", "e1"}, {"/y", "e2"}});
      u32 id = 0;
      // A failed ASSERT returns from this helper only; the calling test goes on with a shorter
      // index. The fixture's limit of 100 reports keeps AddReport from deleting any of the three.
      ASSERT_EQ(index->AddReport(report.get(), &id), 1);
      status = status == 1 ? 0 : 22;
    }
  }

  // Runs a program whose last argument is the file it writes its findings into; returns those
  // findings ("" when it failed).
  std::string RunTool(std::vector<std::string> argv) {
    const std::string output = tree_.Path("tool.out");
    argv.push_back(output);
    std::unique_ptr<DRX_VirtualProcess> process(DRX_CreateProcess());
    u32 error = 0;
    // A program that cannot be started gives "", the same as one that fails. A test that looks for
    // the absence of a text must therefore also check that something came back.
    if (!process || !process->StartArgv(argv, nullptr, 0, &error)) return "";
    if (process->Wait(60000, 20) != 1) return "";
    // Starts as a failure, so an exit code that is never filled in does not count as success.
    u32 exitCode = 1;
    process->GetExitCode(&exitCode);
    return exitCode == 0 ? ReadAll(output) : "";
  }

  // The system's python3 (the one the Debian packages installed openpyxl for) with a script
  // whose first argument is the file to read and whose second the file it writes.
  std::string Python(const std::string& script, const std::string& input) {
    // With -c, sys.argv[0] is "-c" itself, so the script finds the input in sys.argv[1] and the
    // output path that RunTool appends in sys.argv[2].
    return RunTool({"/usr/bin/python3", "-c", script, input});
  }

  // The text poppler's pdftotext finds in a PDF.
  std::string PdfText(const std::string& pdf) { return RunTool({"/usr/bin/pdftotext", "-raw", pdf}); }

  // Exports the index and returns the path even when the export failed: an ASSERT cannot be used
  // in a function that returns a value, so the failure is recorded with its format number and the
  // caller goes on. The tests use 0 for HTML, 1 for text, 2 for CSV, 5 for XML, 6 for PDF and 9
  // for XLSX.
  std::string Save(DRX_SyncReportIndex* index, u32 format, const char* name) {
    DRX_SyncReporter reporter(&config_, &user_);
    const std::string path = tree_.Path(name);
    EXPECT_EQ(reporter.SaveReport(index, kTitle, format, 0, path.c_str()), 1) << format;
    return path;
  }
};

TEST_F(ReporterTest, IndexAsHtmlEscapesEveryNameAndListsTheNewestFirst) {
  DRX_SyncReportIndex index(&config_, &user_);
  FillIndex(&index);
  const std::string html = ReadAll(Save(&index, 0, "log.html"));
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("Bob&apos;s &quot;&lt;script&gt;alert(1)&lt;/script&gt;&quot;"), std::string::npos);
  EXPECT_NE(html.find("<title>Sync Log &lt;of&gt; &quot;Bob&apos;s&quot; &amp; co</title>"), std::string::npos);
  EXPECT_NE(html.find("line1&#10;line2"), std::string::npos);
  // The order of the names is looked up from the tasks table onward, because the page title also
  // contains "Bob&apos;s" and would be found first.
  const size_t tasks = html.find("class='tasks'");
  ASSERT_NE(tasks, std::string::npos);
  EXPECT_LT(html.find("line1", tasks), html.find("alpha, beta", tasks));  // newest first
  EXPECT_LT(html.find("alpha, beta", tasks), html.find("Bob&apos;s", tasks));
  EXPECT_NE(html.find("<div class='caption'>Last 3 File Sync Tasks</div>"), std::string::npos);
  // The cell class carries the task status, here 22 of the newest run.
  EXPECT_NE(html.find("<tr class='er'><td class='st22'>"), std::string::npos);
  EXPECT_NE(html.find("<tr class='fr'><td>Total Sync Tasks</td><td>3</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<tr class='lr'><td>Total Sync Errors</td><td>6</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("tr.fr td { padding-top:\t8px; }"), std::string::npos);
}

TEST_F(ReporterTest, IndexAsXmlParsesAndGivesTheNamesBack) {
  DRX_SyncReportIndex index(&config_, &user_);
  FillIndex(&index);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(Save(&index, 5, "log.xml").c_str()));
  pugi::xml_node report = doc.child("report");
  EXPECT_STREQ(report.attribute("title").value(), kTitle);
  std::vector<std::string> commands;
  // The attribute values come back decoded. The line break in the third name survives only if it
  // was written as a character reference, since a parser turns a raw one inside an attribute into
  // a blank.
  for (pugi::xml_node task : report.child("tasks").children("task")) commands.push_back(task.attribute("command").value());
  EXPECT_EQ(commands, std::vector<std::string>(std::begin(kHostile), std::end(kHostile)));  // oldest first
  // The second run has status 0, which is written as the element's text, while its error count is
  // an attribute.
  pugi::xml_node failed = report.child("tasks").find_child_by_attribute("task", "command", "alpha, beta");
  EXPECT_STREQ(failed.text().get(), "Failed");
  EXPECT_STREQ(failed.attribute("errors").value(), "2");
}

TEST_F(ReporterTest, IndexAsCsvKeepsEachNameInOneField) {
  DRX_SyncReportIndex index(&config_, &user_);
  FillIndex(&index);
  const std::string path = Save(&index, 2, "log.csv");
  // The writer puts a blank after each comma, and without skipinitialspace the reader would not
  // see the quote behind it as an opening quote. Only rows of eight fields are kept, so a name
  // split at its comma would make nine fields and drop out of the result.
  const std::string rows = Python(
      "import csv,sys\n"
      "rows=[r for r in csv.reader(open(sys.argv[1],newline=''),skipinitialspace=True) if len(r)==8]\n"
      "open(sys.argv[2],'w').write('|'.join(r[1]+'#'+r[2] for r in rows))\n",
      path);
  EXPECT_EQ(rows, std::string(kHostile[0]) + "#Completed|" + kHostile[1] + "#Failed|line1?line2#Completed With Errors");
  const std::string text = ReadAll(path);
  // The title contains double quotes, so the whole field is quoted and each quote inside it is
  // doubled.
  EXPECT_EQ(FirstLine(text), "\"Sync Log <of> \"\"Bob's\"\" & co\"");
  EXPECT_NE(text.find("Total Sync Reports, 3\n"), std::string::npos);
}

// Command names, paths and error texts that a spreadsheet would run come out as text, in the
// index and in a single report; the times and counts the report writes stay as they are.
TEST_F(ReporterTest, CsvNeverStartsAFormula) {
  // Together with the title "-2+3" below, the name, object and description cover the four leading
  // characters =, @, + and -.
  auto report = MakeReport("=cmd|' -C calc'!A0", 22, {{"@x", "+1"}});
  DRX_SyncReportIndex index(&config_, &user_);
  u32 id = 0;
  ASSERT_EQ(index.AddReport(report.get(), &id), 1);
  const std::string indexText = ReadAll(Save(&index, 2, "formula-index.csv"));
  // The apostrophe in front makes the field text. The name has no comma or double quote, so it
  // stands unquoted between its separators.
  EXPECT_NE(indexText.find(", '=cmd|' -C calc'!A0, "), std::string::npos) << indexText;

  DRX_SyncReporter reporter(&config_, &user_);
  const std::string path = tree_.Path("formula-one.csv");
  ASSERT_EQ(reporter.SaveReport(report.get(), "-2+3", 2, 0, path.c_str()), 1);
  const std::string text = ReadAll(path);
  EXPECT_EQ(FirstLine(text), "'-2+3");
  EXPECT_NE(text.find("\nSync Command, '=cmd|' -C calc'!A0\n"), std::string::npos) << text;
  // A count written by the report itself gets no apostrophe and stays a number for the
  // spreadsheet.
  EXPECT_NE(text.find("\nSync Files, 2\n"), std::string::npos) << text;
  // An error row ends with the description and then the object, the reverse of the order in which
  // MakeReport takes them.
  EXPECT_NE(text.find(", '+1, '@x\n"), std::string::npos) << text;
}

TEST_F(ReporterTest, IndexAsTextTurnsControlCharactersIntoQuestionMarks) {
  DRX_SyncReportIndex index(&config_, &user_);
  FillIndex(&index);
  const std::string text = ReadAll(Save(&index, 1, "log.txt"));
  EXPECT_NE(text.find("line1?line2"), std::string::npos);
  // No raw line break is left after the first half of the name, so one run cannot spread over two
  // lines.
  EXPECT_EQ(text.find("line1\n"), std::string::npos);
  EXPECT_NE(text.find("Total Sync Reports: 3\nTotal Sync Files: 6\n"), std::string::npos);
  EXPECT_LT(text.find("Bob's"), text.find("alpha, beta"));  // oldest first
}

TEST_F(ReporterTest, IndexAsXlsxOpensInASpreadsheetReader) {
  DRX_SyncReportIndex index(&config_, &user_);
  FillIndex(&index);
  // Collects the filled cells of columns 2, 3 and 5 row by row, then adds the type name of the
  // last row's cell in column 5, so that the test can tell a number from digits stored as text.
  const std::string cells = Python(
      "import openpyxl,sys\n"
      "ws=openpyxl.load_workbook(sys.argv[1])['SyncLog']\n"
      "out=[str(ws.cell(row=r,column=c).value) for r in range(1,ws.max_row+1) for c in (2,3,5) "
      "if ws.cell(row=r,column=c).value is not None]\n"
      "out.append(type(ws.cell(row=ws.max_row,column=5).value).__name__)\n"
      "open(sys.argv[2],'w').write('|'.join(out))\n",
      Save(&index, 9, "log.xlsx"));
  ASSERT_FALSE(cells.empty());
  EXPECT_NE(cells.find(std::string("|") + kTitle + "|"), std::string::npos);
  EXPECT_NE(cells.find("3 - File Synchronization Tasks"), std::string::npos);
  // Unlike the CSV and text forms, a cell gives each name back unchanged, the line break included.
  for (const char* name : kHostile) EXPECT_NE(cells.find(name), std::string::npos) << name;
  EXPECT_NE(cells.find("|Total Sync Errors|6|"), std::string::npos);
  // The part after the last separator is the type name that the script appended.
  EXPECT_NE(cells.substr(cells.rfind('|') + 1), "str");  // the error count is a number
}

TEST_F(ReporterTest, IndexAsPdfHoldsTheSummaryAndEveryTask) {
  DRX_SyncReportIndex index(&config_, &user_);
  FillIndex(&index);
  // pdftotext guesses blanks from glyph positions, so blanks are not compared.
  const auto squeeze = [](std::string s) {
    std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
    return s;
  };
  const std::string text = squeeze(PdfText(Save(&index, 6, "log.pdf")));
  // PdfText gives "" when pdftotext fails; stopping here keeps that apart from a PDF with missing
  // parts.
  ASSERT_FALSE(text.empty());
  for (const char* part : {"Total Sync Tasks", "Total Sync Errors", "3 - File Synchronizatrion Tasks", "Date",
                           "Synchronized", "alpha, beta", "Completed With Errors"}) {
    EXPECT_NE(text.find(squeeze(part)), std::string::npos) << part << "\n" << text;
  }
  // The oldest run comes first, as in the other index forms but HTML.
  EXPECT_LT(text.find("Bob's"), text.find("alpha, beta"));

  // An index without entries still gets its summary, but no tasks table.
  DRX_SyncReportIndex empty(&config_, &user_);
  const std::string summary = PdfText(Save(&empty, 6, "empty.pdf"));
  EXPECT_NE(summary.find("Total Sync Tasks"), std::string::npos);
  EXPECT_EQ(summary.find("File Synchronizatrion Task"), std::string::npos);
}

// Runs of every status under long command names (an entry keeps 63 bytes of a name): each cell of the tasks table comes back
// whole from the text layer, the dates and statuses on one line, nothing shortened.
TEST_F(ReporterTest, IndexAsPdfShowsEveryCellWhole) {
  DRX_SyncReportIndex index(&config_, &user_);
  const std::pair<u32, const char*> statuses[] = {{0, "Failed"},  {1, "Completed"}, {10, "Idle"},
                                                  {11, "Active"}, {12, "Paused"},   {17, "Canceled"},
                                                  {22, "Completed With Errors"}};
  // These cells are the same for every run, as they come from the fixture's values: 3 * 1024 *
  // 1024 bytes in 12 files gives "3.00 MB, 12 Files", and 2048 bytes in 2 files gives "2.00 KB, 2
  // Files".
  std::vector<std::string> cells = {DRX_FormatAbsTime(133500000000000000ull), "3.00 MB, 12 Files", "2.00 KB, 2 Files"};
  int n = 0;
  for (const auto& [status, text] : statuses) {
    // Short and long names take turns. The long one has 59 bytes with a one-digit n, below the 63
    // an entry keeps, so a name that comes back shortened was cut by the PDF writer and not by the
    // index.
    const std::string name = n % 2 == 0 ? DRX_Format("Nightly job %d", n)
                                        : DRX_Format("/home/ann/Documents/quarterly-reports/2026/december_%d/final", n);
    auto report = MakeReport(name.c_str(), status);
    u32 id = 0;
    ASSERT_EQ(index.AddReport(report.get(), &id), 1);
    cells.insert(cells.end(), {name, text});
    ++n;
  }
  const std::string pdf = Save(&index, 6, "cells.pdf");
  EXPECT_TRUE(drx_test::HasCells(drx_test::PdfCellText(pdf), cells));
  EXPECT_FALSE(drx_test::PdfHasEllipsis(pdf));
  const std::vector<drx_test::PdfWord> words = drx_test::PdfPageWords(pdf, 1);
  // The date, the total and the longest status are the cells checked for wrapping.
  for (const std::string& cell : {cells[0], cells[1], std::string("Completed With Errors")}) {
    EXPECT_TRUE(drx_test::OnOneLine(words, cell));
  }
  // When the variable is set, the same index is exported once more into the directory it names,
  // where the file outlives the temporary tree.
  if (const char* keep = std::getenv("CORVANTILE_KEEP_REPORTS")) {
    DRX_SyncReporter reporter(&config_, &user_);
    EXPECT_EQ(reporter.SaveReport(&index, kTitle, 6, 0, (std::string(keep) + "/report-index.pdf").c_str()), 1);
  }
}

TEST_F(ReporterTest, EmptyIndexGivesTheSummaryOnly) {
  DRX_SyncReportIndex index(&config_, &user_);
  const std::string html = ReadAll(Save(&index, 0, "e.html"));
  EXPECT_NE(html.find("class='summary'"), std::string::npos);
  EXPECT_EQ(html.find("class='tasks'"), std::string::npos);
  // The text form is compared as a whole, so any extra line for an empty index fails here.
  EXPECT_EQ(ReadAll(Save(&index, 1, "e.txt")),
            std::string(kTitle) + "\n\nTotal Sync Reports: 0\nTotal Sync Files: 0\nTotal Sync Space: 0 Bytes\n"
                                  "Total Sync Errors: 0\n\n");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(Save(&index, 5, "e.xml").c_str()));
  EXPECT_TRUE(doc.child("report"));
  // The root element stays, but the tasks element is left out instead of being written empty.
  EXPECT_FALSE(doc.child("report").child("tasks"));
  const std::string cells = Python(
      "import openpyxl,sys\n"
      "ws=openpyxl.load_workbook(sys.argv[1])['SyncLog']\n"
      "open(sys.argv[2],'w').write('|'.join(str(c.value) for row in ws.iter_rows() for c in row if c.value))\n",
      Save(&index, 9, "e.xlsx"));
  EXPECT_NE(cells.find("Total Sync Tasks|0"), std::string::npos);
  // The singular is the beginning of the plural, so this rules out both forms of the caption.
  EXPECT_EQ(cells.find("File Synchronization Task"), std::string::npos);
}

TEST_F(ReporterTest, SingleReportFormatsShowStatusAndErrors) {
  DRX_SyncReporter reporter(&config_, &user_);
  struct Case {
    u32 status;
    int errors;
    const char* table_class;
    // Null means that the page must have no error section at all.
    const char* caption;
  };
  // The task status alone picks the table class. The "<" that ends each caption pins the singular
  // or plural: "Error<" does not match "Errors<".
  const Case cases[] = {
      {10, 0, "sync_status_unknown", nullptr},
      {0, 1, "sync_status_error", "1 File Synchronization Error<"},
      {22, 2, "sync_status_warning", "2 File Synchronization Errors<"},
      {1, 0, "sync_status_ready", nullptr},
  };
  for (const Case& c : cases) {
    auto report = MakeReport(kHostile[0], c.status);
    // These errors are added after MakeReport has set the error count to 0, so the number in the
    // caption has to come from the process log and not from the summary.
    for (int i = 0; i < c.errors; ++i) report->GetProcessLog()->AddError("/a,\"b\"\n<c>", "%s", "denied");
    const std::string path = tree_.Path("one.html");
    ASSERT_EQ(reporter.SaveReport(report.get(), kTitle, 0, 0, path.c_str()), 1);
    const std::string html = ReadAll(path);
    EXPECT_NE(html.find(std::string("<table class='") + c.table_class + "'"), std::string::npos) << c.status;
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<c>"), std::string::npos);
    // Without a caption the common part "Synchronization Error" is searched instead and must not
    // be found.
    EXPECT_EQ(c.caption != nullptr, html.find(c.caption != nullptr ? c.caption : "Synchronization Error") !=
                                        std::string::npos)
        << c.status;
  }

  auto report = MakeReport("cmd", 22, {{"/dir/a,b.txt", "Access \"denied\""}});
  const std::string csvPath = tree_.Path("one.csv");
  ASSERT_EQ(reporter.SaveReport(report.get(), kTitle, 2, 0, csvPath.c_str()), 1);
  // Error rows have four fields, and the last of them is the one error of this report. A path
  // split at its comma would give five fields and not be picked.
  const std::string fields = Python(
      "import csv,sys\n"
      "rows=[r for r in csv.reader(open(sys.argv[1],newline=''),skipinitialspace=True) if len(r)==4]\n"
      "open(sys.argv[2],'w').write('|'.join(rows[-1]))\n",
      csvPath);
  // Skips the first two fields, up to the second separator, and compares the description and the
  // object. If the script failed and fields is empty, npos + 1 wraps to 0 both times, so substr
  // gives "" and the comparison fails without an exception.
  EXPECT_EQ(fields.substr(fields.find('|', fields.find('|') + 1) + 1), "Access \"denied\"|/dir/a,b.txt");

  const std::string textPath = tree_.Path("one.txt");
  ASSERT_EQ(reporter.SaveReport(report.get(), "T", 1, 0, textPath.c_str()), 1);
  const std::string text = ReadAll(textPath);
  // Labels are padded to sixteen characters before the colon, so "Sync Command" gets four blanks
  // and "Sync Errors" five.
  EXPECT_NE(text.find("Sync Command    : cmd\n"), std::string::npos);
  EXPECT_NE(text.find("Sync Errors     : 1\n"), std::string::npos);
  EXPECT_NE(text.find("1 File Synchronization Error\n"), std::string::npos);
}

TEST_F(ReporterTest, RefusedOrFailedExportsLeaveTheExistingFileAsItWas) {
  DRX_SyncReportIndex index(&config_, &user_);
  FillIndex(&index);
  DRX_SyncReporter reporter(&config_, &user_);
  const std::string path = tree_.File("out/keep.doc", "the user's file");
  // Created before the refused calls, so that their messages can be looked up below.
  DRX_ReportCapture reports;

  auto report = MakeReport("cmd");
  EXPECT_EQ(reporter.SaveReport(report.get(), kTitle, 5, 0, path.c_str()), 0);  // XML is for the index only
  EXPECT_TRUE(reports.Contains("DRX_SyncReporter::SaveReport (SL): invalid sync log report format - 5"));
  EXPECT_EQ(reporter.SaveReport(report.get(), kTitle, 9, 0, path.c_str()), 0);
  EXPECT_EQ(reporter.SaveReport(&index, kTitle, 42, 0, path.c_str()), 0);
  EXPECT_TRUE(reports.Contains("DRX_SyncReporter::SaveReport: invalid report format - 42"));
  DRX_StringList lines;
  // A workbook is a binary file and cannot be given as lines; the list must stay empty.
  EXPECT_EQ(reporter.SaveReport(&index, kTitle, 9, 0, &lines), 0);
  EXPECT_EQ(lines.Count(), 0u);

  // A title too long for a spreadsheet cell fails the XLSX form half-way.
  const std::string hugeTitle(40000, 't');
  EXPECT_EQ(reporter.SaveReport(&index, hugeTitle.c_str(), 9, 0, path.c_str()), 0);
  // Checked after all the attempts on this path, so one comparison covers the refused formats and
  // the failed write.
  EXPECT_EQ(ReadAll(path), "the user's file");
  EXPECT_EQ(ListDir(tree_.Path("out")), std::vector<std::string>{"keep.doc"});  // no temporary left

  // A target that is a directory: nothing is written and the directory stays.
  const std::string dir = tree_.Dir("out/taken");
  // Tried with a binary and a text format; neither may replace the directory or leave a file
  // beside it.
  EXPECT_EQ(reporter.SaveReport(&index, kTitle, 9, 0, dir.c_str()), 0);
  EXPECT_EQ(reporter.SaveReport(&index, kTitle, 0, 0, dir.c_str()), 0);
  EXPECT_TRUE(drx_test::fs::is_directory(dir));
  EXPECT_EQ(ListDir(tree_.Path("out")), (std::vector<std::string>{"keep.doc", "taken"}));
}

TEST(XlsxSheetNameTest, NamesAreMadeValidAndUnique) {
  // "History (2)" is taken as well, so a second "History" has to count on to 3. The last name
  // already has the full 31 characters a sheet name may have.
  const std::vector<std::string> used = {"SyncLog", "History", "History (2)", std::string(31, 'x')};
  const std::pair<std::string, std::string> cases[] = {
      {"Plain", "Plain"},
      {"a[b]c:d*e?f/g\\h", "a_b_c_d_e_f_g_h"},
      {"'quoted'", "_quoted_"},
      {"", "Sheet"},
      {"synclog", "synclog (2)"},  // spreadsheet programs ignore case
      {"History", "History (3)"},
      {std::string(40, 'x'), std::string(27, 'x') + " (2)"},
      {std::string(30, 'a') + "\xC3\xA9\xC3\xA9", std::string(30, 'a') + "\xC3\xA9"},  // 31 characters, not bytes
  };
  // The list of used names is constant, so no case depends on the one before it.
  for (const auto& [name, expected] : cases) EXPECT_EQ(DRX_MakeXlsxSheetName(name, used), expected) << name;
}

// Mode 5 still has a description and 6 does not; a mode outside the range gives "INV" and not a
// null pointer.
TEST(ReporterNamesTest, ChartModeDescriptions) {
  EXPECT_STREQ(DRX_SyncReporter::GetChartModeDescription(0), "Total Number of Sync Operations");
  EXPECT_STREQ(DRX_SyncReporter::GetChartModeDescription(5), "File Synchronization Errors");
  EXPECT_STREQ(DRX_SyncReporter::GetChartModeDescription(6), "INV");
}
