// Tests of DRX_ProcessOp and DRX_ProcessLog: masking and bounded texts, errors added from
// several threads, the record form, the text and CSV reports and the process log report.

#include "libkrl/krl_processlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_file.h"
#include "libbase/testing/fs_test_util.h"

namespace {

// Fills logs through AddError and AddWarning and reads them back in two ways: through the linked
// operation list, and through report files parsed line by line. Operations walks that list from
// head to tail, so ops[i] is the entry added as number i; the pointers still belong to the log and
// must not be used after it is cleared, reloaded or destroyed. The log stamps entries with the
// current date and time, so expected lines are built from the entries' own stamps and not from a
// second look at the clock. The fixture at the end adds three awkward errors before its report
// cases run.
std::vector<DRX_ProcessOp*> Operations(DRX_ProcessLog* log) {
  std::vector<DRX_ProcessOp*> ops;
  for (auto* item = log->GetOperationList()->GetHead(); item != nullptr; item = item->GetNext()) {
    ops.push_back(item->GetData());
  }
  return ops;
}

TEST(ProcessOpTest, NamesAreMaskedOnRequestAndEmptyTextsReadEmpty) {
  DRX_ProcessOp op;
  EXPECT_STREQ(op.GetName(), "");
  EXPECT_STREQ(op.GetDescription(), "");
  ASSERT_EQ(op.SetName("abc-1", 1), 1);
  EXPECT_STREQ(op.GetName(), "XXX-1");
  // The bytes C3 A9 are one UTF-8 letter. Masking works on single ASCII letters, so Z and z become
  // X while both bytes stay, and the name remains valid UTF-8.
  ASSERT_EQ(op.SetName("Zz/\xC3\xA9.9", 1), 1);
  EXPECT_STREQ(op.GetName(), "XX/\xC3\xA9.9");  // only ASCII letters are masked
  ASSERT_EQ(op.SetName("abc-1", 0), 1);
  EXPECT_STREQ(op.GetName(), "abc-1");
  // An empty name is a success and replaces the earlier one, so a stale name cannot linger.
  EXPECT_EQ(op.SetName("", 1), 1);
  EXPECT_STREQ(op.GetName(), "");
  // A text is set first so that the null call has something to clear.
  op.SetDescription("Cannot Delete File (x)");
  EXPECT_EQ(op.SetDescription(nullptr), 1);
  EXPECT_STREQ(op.GetDescription(), "");
}

TEST(ProcessOpTest, FixedFieldsAndLongTextsAreCut) {
  DRX_ProcessOp op;
  op.SetDate("2026/12/14 and more");
  // The date field keeps 11 characters: the ten of the date and the space after it.
  EXPECT_STREQ(op.GetDate(), "2026/12/14 ");
  op.SetTime(nullptr);
  EXPECT_STREQ(op.GetTime(), "");
  op.SetDescription(std::string(1000, 'd').c_str());
  // One character of the limit goes to the terminating zero. The input lengths of 1000 and 5000
  // must stay above the two limits, or nothing would be cut.
  EXPECT_EQ(std::string(op.GetDescription()).size(), DRX_MAX_NAME - 1);
  op.SetName(std::string(5000, 'n').c_str());
  EXPECT_EQ(std::string(op.GetName()).size(), DRX_MAX_PATH - 1);
}

TEST(ProcessLogTest, AddErrorFormatsOnlyTheCallersFormat) {
  DRX_ProcessLog log(nullptr, nullptr);
  ASSERT_TRUE(log.IsValid());
  // The object is outside text: its % signs must stay as they are.
  ASSERT_EQ(log.AddError("/data/%s%n", "Cannot Delete File (%s)", "Permission denied"), 1);
  // A null object is stored as an empty name, and the error is still listed and counted.
  ASSERT_EQ(log.AddError(nullptr, "Cannot Parse Directory (%s)", "x"), 1);
  EXPECT_EQ(log.GetErrorCount(), 2u);
  auto ops = Operations(&log);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_STREQ(ops[0]->GetName(), "/data/%s%n");
  EXPECT_STREQ(ops[0]->GetDescription(), "Cannot Delete File (Permission denied)");
  // The stamp depends on the clock, so its length is checked and not its value.
  EXPECT_EQ(std::string(ops[0]->GetDate()).size(), 10u);  // YYYY/MM/DD
  EXPECT_EQ(std::string(ops[0]->GetTime()).size(), 8u);   // HH:MM:SS
  EXPECT_STREQ(ops[1]->GetName(), "");

  EXPECT_EQ(log.Clear(), 1);
  EXPECT_EQ(log.GetErrorCount(), 0u);
  EXPECT_EQ(log.GetOperationList()->Count(), 0u);
}

TEST(ProcessLogTest, ThreadsAddErrorsWithoutLosingAny) {
  DRX_ProcessLog log(nullptr, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The counter t is captured by value because the loop changes it while the threads run; the
    // log can be captured by reference because the threads are joined before it goes out of scope.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 300; ++i) log.AddError("/p", "worker %d error %d", t, i);
    });
  }
  // Joining comes before the counts are read, so the 4 * 300 = 1200 additions are finished by
  // then.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(log.GetErrorCount(), 1200u);
  EXPECT_EQ(log.GetOperationList()->Count(), 1200u);
}

TEST(ProcessLogTest, ErrorsPastTheListLimitAreCountedNotListed) {
  DRX_ProcessLog log(nullptr, nullptr);
  // The last two calls go past the limit: they raise the error count, but the list keeps its size
  // and the not-listed count becomes 2.
  for (u32 i = 0; i < KRL_PROCESS_LOG_MAX_OPS + 2; ++i) log.AddError("/p", "e");
  EXPECT_EQ(log.GetErrorCount(), KRL_PROCESS_LOG_MAX_OPS + 2);
  EXPECT_EQ(log.GetOperationList()->Count(), KRL_PROCESS_LOG_MAX_OPS);
  EXPECT_EQ(log.GetNotListedCount(), 2u);
}

TEST(ProcessLogTest, RecordRoundTripKeepsOperationsAndCounts) {
  DRX_ProcessLog log(nullptr, nullptr);
  log.AddError("/a/one", "Cannot Create Directory (%s)", "No space left on device");
  log.AddError("/a/two", "Cannot Delete File (%s)", "Permission denied");
  // A warning is listed but counted nowhere, also once it crossed a record.
  log.AddWarning("/a/fifo", "Special Files Not Synchronized (%d found)", 1);
  EXPECT_EQ(log.GetErrorCount(), 2u);
  DRX_ConfigObj record("ProcessLog");
  ASSERT_EQ(log.Serialize(&record), 1);

  DRX_ProcessLog copy(nullptr, nullptr);
  // Deserialize has to replace this entry. If it appended instead, the copy would hold four
  // operations and not three.
  copy.AddError("/stale", "old");
  ASSERT_EQ(copy.Deserialize(&record), 1);
  EXPECT_EQ(copy.GetErrorCount(), 2u);
  EXPECT_EQ(copy.GetNotListedCount(), 0u);
  auto original = Operations(&log);
  auto ops = Operations(&copy);
  ASSERT_EQ(ops.size(), 3u);
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_STREQ(ops[i]->GetDate(), original[i]->GetDate());
    EXPECT_STREQ(ops[i]->GetTime(), original[i]->GetTime());
    EXPECT_STREQ(ops[i]->GetName(), original[i]->GetName());
    EXPECT_STREQ(ops[i]->GetDescription(), original[i]->GetDescription());
    EXPECT_EQ(ops[i]->IsWarning(), i == 2 ? 1 : 0) << i;
  }

  // A record without operations empties the log; a count below the list is raised to it.
  DRX_ConfigObj empty("ProcessLog");
  ASSERT_EQ(copy.Deserialize(&empty), 1);
  EXPECT_EQ(copy.GetErrorCount(), 0u);
  EXPECT_EQ(copy.GetOperationList()->Count(), 0u);
  // Replaces the stored count of 2 by 1. The record still lists two errors and a warning, so the
  // count is raised to 2 and not to 3: warnings do not take part.
  record.DeleteField("ErrorCount");
  record.AddField("ErrorCount", static_cast<u32>(1));
  ASSERT_EQ(copy.Deserialize(&record), 1);
  EXPECT_EQ(copy.GetErrorCount(), 2u);
}

// Holds a log with three errors: a plain one, one whose texts need CSV quoting, and one with
// control characters. A further error added by a test therefore has index 3.
class ProcessLogReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.AddError("/d/plain", "Cannot Delete File (%s)", "Permission denied");
    log_.AddError("/d/a,\"b\"", "Cannot Copy (%s)", "x, y");
    log_.AddError("/d/line\nbreak\tx", "Bad \x01 text");
  }

  // Writes a report with `save` and returns the file's lines.
  std::vector<std::string> Report(int (DRX_ProcessLog::*save)(DRX_File*)) {
    std::string path = dir_ + "/report.txt";
    // The parameter type of save picks the DRX_File overload when a caller passes
    // &DRX_ProcessLog::SaveTextReport, which also exists for a path. The file is closed before it
    // is read back.
    DRX_File file;
    u32 error = 0;
    EXPECT_EQ(file.Open(path.c_str(), DRX_FILE_MODE_CREATE, &error), 1);
    EXPECT_EQ((log_.*save)(&file), 1);
    file.Close();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static std::vector<std::string> Lines(const std::string& path) {
    // getline drops the line ends, and a final newline adds no extra entry. A file that can't be
    // opened gives an empty vector.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A results record as a run leaves it, with outside text in a value.
  static void FillResults(DRX_ConfigObj* results) {
    results->AddField("Source", "/s/<i>&\nnext");
    results->AddField("Sync Files", static_cast<u32>(3));
    results->AddField("Status", "Operation Completed With Errors");
  }

  drx_test::TempTree tree_;
  // Must be declared after tree_, because members are initialized in order and this one reads the
  // tree's root.
  const std::string dir_ = tree_.Root();
  DRX_ProcessLog log_{nullptr, nullptr};
};

TEST_F(ProcessLogReportTest, TextReportHasOneLinePerErrorWithoutControlCharacters) {
  auto lines = Report(&DRX_ProcessLog::SaveTextReport);
  // The third error holds a newline in its name. It is written as '?', so three errors still give
  // three lines.
  ASSERT_EQ(lines.size(), 3u);
  auto ops = Operations(&log_);
  EXPECT_EQ(lines[0], std::string(ops[0]->GetDate()) + " " + ops[0]->GetTime() +
                          "  Cannot Delete File (Permission denied) /d/plain");
  EXPECT_NE(lines[2].find("Bad ? text"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("/d/line?break?x"), std::string::npos) << lines[2];
}

TEST_F(ProcessLogReportTest, CsvReportQuotesFieldsAsRfc4180) {
  auto lines = Report(&DRX_ProcessLog::SaveCsvReport);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Date,Time,Description,Name");
  auto ops = Operations(&log_);
  auto stamp = [&](size_t i) { return std::string(ops[i]->GetDate()) + "," + ops[i]->GetTime() + ","; };
  EXPECT_EQ(lines[1], stamp(0) + "Cannot Delete File (Permission denied),/d/plain");
  // The comma forces quotes around a field, and quotes inside it are doubled: /d/a,"b" becomes
  // "/d/a,""b""". The third error needs no quotes, as its newline and tab have already become '?'.
  EXPECT_EQ(lines[2], stamp(1) + "\"Cannot Copy (x, y)\",\"/d/a,\"\"b\"\"\"");
  EXPECT_EQ(lines[3], stamp(2) + "Bad ? text,/d/line?break?x");
}

// A path or an error text that a spreadsheet would run as a formula is marked as text.
TEST_F(ProcessLogReportTest, CsvReportNeverStartsAFormula) {
  log_.AddError("=cmd|' -C calc'!A0", "@SUM(1)");
  auto lines = Report(&DRX_ProcessLog::SaveCsvReport);
  ASSERT_EQ(lines.size(), 5u);
  auto ops = Operations(&log_);
  // Each of the two fields gets a leading apostrophe. Neither holds a comma or a double quote, so
  // they stay unquoted.
  EXPECT_EQ(lines[4], std::string(ops[3]->GetDate()) + "," + ops[3]->GetTime() + ",'@SUM(1),'=cmd|' -C calc'!A0");
}

TEST_F(ProcessLogReportTest, ReportFilesByNameReplaceTheFileOrFail) {
  std::string path = dir_ + "/errors.csv";
  { std::ofstream(path) << "old content that is longer than the report will be...\n"; }
  ASSERT_EQ(log_.SaveCsvReport(path.c_str()), 1);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Date,Time,Description,Name");
  EXPECT_EQ(log_.SaveTextReport((dir_ + "/missing/errors.txt").c_str()), 0);
  // The cast chooses the path overload; a bare nullptr would fit the DRX_File overload equally
  // well and not compile.
  EXPECT_EQ(log_.SaveTextReport(static_cast<const char*>(nullptr)), 0);
}

TEST_F(ProcessLogReportTest, ProcessLogReportAsTextHasTitleResultsSubtitleAndErrors) {
  DRX_ConfigObj results("Results");
  FillResults(&results);
  const std::string path = dir_ + "/log.txt";
  ASSERT_EQ(log_.ExportReport("Job\n<1> - File Synchronization Report", "File Synchronization Errors", 1, &results,
                              path.c_str()),
            1);
  // The error section must equal what SaveTextReport writes, so the stamps need not be known here.
  const std::vector<std::string> errors = Report(&DRX_ProcessLog::SaveTextReport);
  // The third argument, 1, selects plain text: markup stays as it is, control characters become
  // '?', and the result names are padded to 16 columns before the colon.
  std::vector<std::string> expected = {"Job?<1> - File Synchronization Report",
                                       "",
                                       "Source          : /s/<i>&?next",
                                       "Sync Files      : 3",
                                       "Status          : Operation Completed With Errors",
                                       "",
                                       "File Synchronization Errors",
                                       ""};
  expected.insert(expected.end(), errors.begin(), errors.end());
  EXPECT_EQ(Lines(path), expected);
}

TEST_F(ProcessLogReportTest, ProcessLogReportAsHtmlEscapesEveryOutsideText) {
  log_.AddError("/d/<b>&x", "Cannot Open File (%s)", "<script>");
  DRX_ConfigObj results("Results");
  FillResults(&results);
  const std::string path = dir_ + "/log.html";
  ASSERT_EQ(log_.ExportReport("<Job> - File Synchronization Report", "File Synchronization Errors", 0, &results,
                              path.c_str()),
            1);
  const std::string html = drx_test::ReadAll(path);
  auto has = [&](const std::string& part) { return html.find(part) != std::string::npos; };
  EXPECT_TRUE(has("<title>&lt;Job&gt; - File Synchronization Report</title>")) << html;
  EXPECT_TRUE(has("<div class='caption'>&lt;Job&gt; - File Synchronization Report</div>")) << html;
  // The results in record order, then the subtitle and the error table.
  const size_t source = html.find("<tr><td>Source</td><td>/s/&lt;i&gt;&amp;&#10;next</td></tr>");
  // The offsets found here are compared below to prove the order of the sections. In a value the
  // newline is written as &#10;, where the text report has '?'.
  const size_t files = html.find("<tr><td>Sync Files</td><td>3</td></tr>");
  const size_t subtitle = html.find("<div class='caption'>File Synchronization Errors</div>");
  const size_t header = html.find("<tr><th>Date</th><th>Time</th><th>Name</th><th>Description</th></tr>");
  ASSERT_NE(source, std::string::npos) << html;
  EXPECT_LT(source, files);
  EXPECT_LT(files, subtitle);
  EXPECT_LT(subtitle, header);
  // The HTML table puts the name before the description, the reverse of the CSV columns.
  EXPECT_TRUE(has("<td>/d/&lt;b&gt;&amp;x</td><td>Cannot Open File (&lt;script&gt;)</td>")) << html;
  EXPECT_TRUE(has("<td>/d/a,&quot;b&quot;</td>")) << html;
  EXPECT_FALSE(has("<b>&") || has("<script>") || has("<i>")) << html;
  EXPECT_TRUE(html.ends_with("</body>\n</html>\n")) << html;
}

TEST_F(ProcessLogReportTest, AFailedProcessLogReportLeavesTheExistingFileAsItWas) {
  const std::string path = tree_.File("reports/log.html", "previous report");
  ASSERT_EQ(chmod((dir_ + "/reports").c_str(), 0555), 0);
  {
    // A process with the file access capabilities, such as root, could write into the 0555
    // directory all the same. They are dropped for this block so that the export really fails.
    drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
    ASSERT_TRUE(drop.Effective());
    EXPECT_EQ(log_.ExportReport("t", "s", 0, nullptr, path.c_str()), 0);
  }
  EXPECT_EQ(drx_test::ReadAll(path), "previous report");
  // One entry means that the failed export left no temporary file beside the old report.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/reports"), {}), 1);
  EXPECT_EQ(log_.ExportReport("t", "s", 1, nullptr, (dir_ + "/missing/log.txt").c_str()), 0);
  EXPECT_EQ(log_.ExportReport("t", "s", 1, nullptr, ""), 0);
}

}  // namespace
