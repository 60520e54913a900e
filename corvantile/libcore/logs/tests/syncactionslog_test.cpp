// Tests of the sync actions log: the file of a command's series, text, CSV and pending lines of
// every action kind, hostile file and command names, buffering and flushing, rotation through
// Flush, a write that fails (the 50,000-line cap and its drop counter), a planted link, and
// lines added from several threads.

#include "libcore/logs/syncactionslog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_path.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/synccommand.h"
#include "libcore/run/syncaction.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_pathhash.h"

namespace fs = std::filesystem;

namespace {

// The line builders open to the tests.
class TestLog : public DRX_SyncLog {
 public:
  using DRX_SyncLog::BuildActionStringCsv;
  using DRX_SyncLog::BuildActionStringText;
};

// A "%-Ns " column of the text line.
std::string Col(const std::string& text, size_t width) {
  // Text wider than the column is not cut, it only gets the one separating space; the size test
  // also keeps the unsigned subtraction from wrapping. Col("READY", 8) gives READY, three padding
  // spaces and the separator, 9 characters.
  return text + std::string(text.size() < width ? width - text.size() : 0, ' ') + " ";
}

// The text line without "<id, 8 digits> YYYY/MM/DD HH:MM:SS ", after checking that prefix.
std::string TextBody(const std::string& line, const char* id) {
  // The 29 characters are 8 digits and a space (9), the date and a space (20), the time and a
  // space (29). The date starts at 9, so its slashes stand at 13 and 16; the time starts at 20, so
  // its colons stand at 22 and 25.
  EXPECT_GE(line.size(), 29u);
  // EXPECT_GE records a failure but does not stop the function, so a short line must leave here
  // before the indexing and substr(29) below run past its end.
  if (line.size() < 29) return "";
  EXPECT_EQ(line.substr(0, 9), std::string(id) + " ");
  EXPECT_EQ(line[13], '/');
  EXPECT_EQ(line[16], '/');
  EXPECT_EQ(line[22], ':');
  EXPECT_EQ(line[25], ':');
  EXPECT_EQ(line[28], ' ');
  return line.substr(29);
}

// The CSV line without "<id>,YYYY/MM/DD,HH:MM:SS,".
std::string CsvBody(const std::string& line, const char* id) {
  // The CSV id is not padded with zeros, so the prefix length follows from the id: action 7 gives
  // "7,", two characters, where the text form needs nine.
  std::string head = std::string(id) + ",";
  EXPECT_EQ(line.substr(0, head.size()), head);
  // After the id come 10 characters of date, a comma, 8 of time and a comma: 20 in all, with the
  // commas at offsets 10 and 19.
  if (line.size() < head.size() + 20) return "";
  EXPECT_EQ(line[head.size() + 10], ',');
  EXPECT_EQ(line[head.size() + 19], ',');
  return line.substr(head.size() + 20);
}

// A file that cannot be opened gives no lines. Only the newline is removed, so a raw carriage
// return would stay in the line and fail a comparison; a last line without its newline still
// counts as a line.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Each test gets its own directory, command, path table and log. Init is left to the tests, which
// first set the name, mode, format or advanced options they need and then open the log.
class SyncLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(command_.SetName("My Job"), 1);
    ASSERT_EQ(command_.SetSyncLogDirectory(dir_.c_str()), 1);
    Options(DRX_LOG_MODE_PER_RUN, DRX_SYNC_LOG_FORMAT_TEXT, 10);
    // Actions carry these ids instead of directory names, so the builders must be given the same
    // path table to turn them back into text.
    src_ = paths_.GetPathId("/src");
    dst_ = paths_.GetPathId("/dst");
    root_ = paths_.GetPathId("/");
  }
  void Options(u32 mode, u32 format, u32 history) {
    DRX_LogOptions* options = command_.GetSyncLogOptions();
    options->SetMode(mode);
    options->SetFormat(format);
    options->SetHistory(history);
  }
  // A failed ASSERT in a helper returns from the helper only; the calling test goes on with the
  // failure recorded.
  void Advanced(const char* name, int value) { ASSERT_TRUE(user_.GetAdvancedOptions()->AddField(name, value)); }

  // The two sizes differ so that a line shows which side it was built from: 1536 (source) prints
  // as "1.50 KB", 100 (destination) as "100 Bytes". A caller's name must outlive the action;
  // string literals do.
  tagDRX_SYNC_ACTION Action(i32 type, i32 exists = 0, i32 zip = 0, const char* name = "f.txt") {
    tagDRX_SYNC_ACTION action;
    DRX_ClearSyncAction(&action);
    action.id = 7;
    action.type = type;
    action.srcDirId = src_;
    action.dstDirId = dst_;
    action.dstExists = exists;
    action.zipFlag = zip;
    action.name = const_cast<char*>(name);
    action.srcSize = 1536;
    action.dstSize = 100;
    return action;
  }

  // The action is taken by value so that a test can pass a temporary and the log still gets an
  // address. The times show up as "1.50 Sec" and "2.25 MB/Sec" in the kinds that copy a file.
  int Add(tagDRX_SYNC_ACTION action, const char* result = "READY") {
    return log_.AddAction(&command_, &paths_, &action, 1.5, 2.25, result);
  }

  // The order of these members matters: dir_ is initialised from tree_ and command_ from user_,
  // and destruction runs in reverse, so the log and the command go before the configuration and
  // the directory.
  drx_test::TempTree tree_;
  const std::string dir_ = tree_.Root();
  KRL_MgmConfigUser user_{nullptr, nullptr};
  DRX_SyncCommand command_{&user_};
  KRL_PathHash paths_;
  TestLog log_;
  u32 src_ = 0, dst_ = 0, root_ = 0;
};

TEST_F(SyncLogTest, InitNamesTheCommandsFileAndRefusesAMissingDirectory) {
  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  std::string file = log_.GetLogFile();
  std::string prefix = dir_ + "/corvantile_log_my_job_";
  ASSERT_EQ(file.substr(0, prefix.size()), prefix);
  // A per-run stamp is 15 characters: 8 of date, an underscore and 6 of time. The extension must
  // follow directly, which the next check reads from the same offset.
  EXPECT_EQ(DRX_IsLogStamp(DRX_LOG_MODE_PER_RUN, file.substr(prefix.size(), 15)), 1);
  EXPECT_EQ(file.substr(prefix.size() + 15), ".txt");
  EXPECT_EQ(log_.GetHistory(), 10u);

  // Per month in CSV: "YYYYMM" and ".csv".
  Options(DRX_LOG_MODE_PER_MONTH, DRX_SYNC_LOG_FORMAT_CSV, 3);
  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  file = log_.GetLogFile();
  EXPECT_EQ(file.size(), prefix.size() + 6 + 4);
  EXPECT_EQ(file.substr(file.size() - 4), ".csv");

  DRX_ReportCapture reports;
  // The setter accepts a directory that does not exist; it is Init that checks for it and reports.
  ASSERT_EQ(command_.SetSyncLogDirectory((dir_ + "/missing").c_str()), 1);
  EXPECT_EQ(log_.Init(&user_, &command_), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "The specified sync log directory does not exist - " + dir_ + "/missing"));
  // A failed Init leaves the log closed: lines are refused, not written to the old file.
  EXPECT_EQ(Add(Action(1)), 0);
  EXPECT_EQ(log_.GetBufferedLines(), 0u);
}

TEST_F(SyncLogTest, AddActionBeforeInitFailsAtOnce) {
  DRX_ReportCapture reports;
  EXPECT_EQ(Add(Action(1)), 0);
  EXPECT_EQ(Add(Action(1)), 0);
  EXPECT_EQ(log_.GetBufferedLines(), 0u);
  EXPECT_EQ(reports.Records().size(), 1u);  // reported once, not once per line
  // The refused lines were not buffered, so this Flush succeeds although the log was never opened.
  EXPECT_EQ(log_.Flush(1), 1);              // nothing to write
}

// One action and its three expected forms. `exists` chooses between Create and Update for types 1
// and 2, and `both` names the pass, with the both-names option off or on, in which such a row is
// built.
struct LineCase {
  i32 type;
  i32 exists;
  i32 zip;
  bool both;
  std::string text;     // after the date and time
  std::string csv;      // after the date and time
  std::string pending;  // the whole line
};

// Type 1 shows the source size and type 2 the destination size, as the copy runs the other way;
// the deletes 5 and 6 show the size on the side they delete from. The pending form has no date,
// result or speed, gives sizes in plain bytes and leaves the size out for directories and
// attributes.
std::vector<LineCase> LineCases() {
  const std::string ready = Col("READY", 8);
  const std::string copy = Col("1.50 Sec", 12) + Col("2.25 MB/Sec", 14);
  // Directory and attribute actions have no size, time or speed; file deletes have a size but no
  // time or speed, hence the shorter na2.
  const std::string na3 = Col("NA", 12) + Col("NA", 12) + Col("NA", 14);
  const std::string na2 = Col("NA", 12) + Col("NA", 14);
  return {
      {1, 0, 0, false, ready + Col("Create File", 18) + Col("1.50 KB", 12) + copy + "/dst/f.txt",
       "READY,Create File,1536,1.50,2.25,/dst/f.txt", "00000007 CREATE-FILE 1536 /dst/f.txt"},
      {1, 1, 1, true, ready + Col("Update File", 18) + Col("1.50 KB", 12) + copy + "/src/f.txt.zip --> /dst/f.txt.zip",
       "READY,Update File,1536,1.50,2.25,/src/f.txt.zip,/dst/f.txt.zip",
       "00000007 UPDATE-FILE 1536 /src/f.txt.zip --> /dst/f.txt.zip"},
      {2, 1, 1, true, ready + Col("Update File", 18) + Col("100 Bytes", 12) + copy + "/dst/f.txt.zip --> /src/f.txt",
       "READY,Update File,100,1.50,2.25,/dst/f.txt.zip,/src/f.txt",
       "00000007 UPDATE-FILE 100 /dst/f.txt.zip --> /src/f.txt"},
      {2, 0, 0, false, ready + Col("Create File", 18) + Col("100 Bytes", 12) + copy + "/src/f.txt",
       "READY,Create File,100,1.50,2.25,/src/f.txt", "00000007 CREATE-FILE 100 /src/f.txt"},
      {3, 0, 0, false, ready + Col("Create Directory", 18) + na3 + "/src", "READY,Create Directory,NA,NA,NA,/src",
       "00000007 CREATE-DIR /src"},
      {4, 0, 0, true, ready + Col("Create Directory", 18) + na3 + "/dst", "READY,Create Directory,NA,NA,NA,/dst",
       "00000007 CREATE-DIR /dst"},
      {5, 0, 1, false, ready + Col("Delete File", 18) + Col("1.50 KB", 12) + na2 + "/src/f.txt",
       "READY,Delete File,1536,NA,NA,/src/f.txt", "00000007 DELETE-FILE 1536 /src/f.txt"},
      {6, 0, 0, true, ready + Col("Delete File", 18) + Col("100 Bytes", 12) + na2 + "/dst/f.txt",
       "READY,Delete File,100,NA,NA,/dst/f.txt", "00000007 DELETE-FILE 100 /dst/f.txt"},
      {7, 0, 0, false, ready + Col("Delete Directory", 18) + na3 + "/src", "READY,Delete Directory,NA,NA,NA,/src",
       "00000007 DELETE-DIR /src"},
      {8, 0, 0, false, ready + Col("Delete Directory", 18) + na3 + "/dst", "READY,Delete Directory,NA,NA,NA,/dst",
       "00000007 DELETE-DIR /dst"},
      {9, 1, 1, false, ready + Col("Update Attributes", 18) + na3 + "/dst/f.txt.zip",
       "READY,Update Attributes,NA,NA,NA,/dst/f.txt.zip", "00000007 UPDATE-ATTR /dst/f.txt.zip"},
  };
}

TEST_F(SyncLogTest, LinesOfEveryKindInTextCsvAndPendingForm) {
  // Both names off, then on: each case is built under the option it names.
  for (bool both : {false, true}) {
    // The option is added once and not taken back, so the pass without it has to come first.
    if (both) Advanced(DRX_SYNC_LOG_OPTION_BOTH_NAMES, 1);
    ASSERT_EQ(log_.Init(&user_, &command_), 1);
    for (const LineCase& c : LineCases()) {
      // Only types 1 and 2 name two files, so only they depend on the option; rows of other types
      // run in both passes whatever their flag. The row {1, 1, 1, true} is skipped in the first
      // pass and built in the second.
      if (c.both != both && (c.type == 1 || c.type == 2)) continue;
      SCOPED_TRACE("type " + std::to_string(c.type));
      tagDRX_SYNC_ACTION action = Action(c.type, c.exists, c.zip);
      std::string line;
      ASSERT_GT(log_.BuildActionStringText(&command_, &paths_, &action, 1.5, 2.25, "READY", &line), 0u);
      EXPECT_EQ(TextBody(line, "00000007"), c.text);
      ASSERT_GT(log_.BuildActionStringCsv(&command_, &paths_, &action, 1.5, 2.25, "READY", &line), 0u);
      EXPECT_EQ(CsvBody(line, "7"), c.csv);
      EXPECT_EQ(log_.BuildPendingActionString(&paths_, &action, &line), static_cast<int>(c.pending.size()));
      EXPECT_EQ(line, c.pending);
      char buffer[200];
      EXPECT_EQ(log_.BuildPendingActionString(&paths_, &action, buffer, sizeof buffer), c.pending.size());
      EXPECT_EQ(std::string(buffer), c.pending);
      // The size includes the terminating zero. "00000007 DELETE-DIR /src" has 24 characters, so a
      // buffer of 24 is refused with 0 and an empty string, not filled with a cut line.
      EXPECT_EQ(log_.BuildPendingActionString(&paths_, &action, buffer, static_cast<u32>(c.pending.size())), 0u);
      EXPECT_STREQ(buffer, "");
    }
  }

  // A file at the root gets one "/" only; an unknown directory still gives its line.
  tagDRX_SYNC_ACTION action = Action(6);
  action.dstDirId = root_;
  std::string line;
  log_.BuildPendingActionString(&paths_, &action, &line);
  EXPECT_EQ(line, "00000007 DELETE-FILE 100 /f.txt");
  // The fixture registers only three paths, so this id has no entry and a "?" takes the place of
  // the directory.
  action.dstDirId = 999;
  log_.BuildPendingActionString(&paths_, &action, &line);
  EXPECT_EQ(line, "00000007 DELETE-FILE 100 ?/f.txt");

  // Kinds outside 1 to 9 give no line; AddAction reports them.
  DRX_ReportCapture reports;
  for (i32 type : {-1, 0, 10}) {
    tagDRX_SYNC_ACTION bad = Action(type);
    EXPECT_EQ(log_.BuildActionStringText(&command_, &paths_, &bad, 0, 0, "READY", &line), 0u);
    EXPECT_EQ(log_.BuildPendingActionString(&paths_, &bad, &line), 0);
    EXPECT_EQ(Add(bad), 0);
  }
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncLog::AddAction: BuildActionString(1) internal error"));
  EXPECT_EQ(log_.GetBufferedLines(), 0u);
}

TEST_F(SyncLogTest, HostileNamesStayOnOneLineAndInTheirField) {
  ASSERT_EQ(command_.SetName("Job, \"X\"\n"), 1);
  Advanced(DRX_SYNC_LOG_OPTION_COMMAND_NAME, 1);
  // The newline and carriage return would split a line, the comma and quotes would shift CSV
  // fields, and the percent sequences would be acted on if the text were ever used as a format
  // string. The result text below carries the same sequences.
  const char* evil = "evil\nline,\"q\"\r%s%n.txt";
  for (u32 format : {DRX_SYNC_LOG_FORMAT_TEXT, DRX_SYNC_LOG_FORMAT_CSV}) {
    Options(DRX_LOG_MODE_PER_RUN, format, 10);
    ASSERT_EQ(log_.Init(&user_, &command_), 1);
    ASSERT_EQ(Add(Action(1, 0, 0, evil), "%s%n"), 1);
    ASSERT_EQ(Add(Action(4)), 1);
    ASSERT_EQ(log_.Flush(0), 1);
    std::vector<std::string> lines = ReadLines(log_.GetLogFile());
    // ReadLines splits at each newline, so exactly two lines for two actions proves that none from
    // the names reached the file.
    ASSERT_EQ(lines.size(), 2u);
    if (format == DRX_SYNC_LOG_FORMAT_TEXT) {
      // The text form replaces the control characters with "?" and leaves commas and quotes as
      // they are, since its fields are columns.
      EXPECT_EQ(TextBody(lines[0], "00000007"), Col("Job, \"X\"?", 20) + Col("%s%n", 8) + Col("Create File", 18) +
                                                    Col("1.50 KB", 12) + Col("1.50 Sec", 12) +
                                                    Col("2.25 MB/Sec", 14) + "/dst/evil?line,\"q\"?%s%n.txt");
    } else {
      // Quoting is decided cell by cell: the command name and the path hold commas and quotes, so
      // they are enclosed and their quotes doubled, while the result text stays bare.
      EXPECT_EQ(CsvBody(lines[0], "7"),
                "\"Job, \"\"X\"\"?\",%s%n,Create File,1536,1.50,2.25,\"/dst/evil?line,\"\"q\"\"?%s%n.txt\"");
      EXPECT_EQ(CsvBody(lines[1], "7"), "\"Job, \"\"X\"\"?\",READY,Create Directory,NA,NA,NA,/dst");
    }
  }
}

// A command name chosen by an account, a result text and a file name a local user made: the
// CSV file is valid UTF-8, no cell starts a formula and no direction control reaches it.
TEST_F(SyncLogTest, CsvCellsNeverStartAFormulaNorCarryControls) {
  ASSERT_EQ(command_.SetName("=cmd|' -C calc'!A0"), 1);
  Advanced(DRX_SYNC_LOG_OPTION_COMMAND_NAME, 1);
  Options(DRX_LOG_MODE_PER_RUN, DRX_SYNC_LOG_FORMAT_CSV, 10);
  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  // The name holds a right-to-left override, a C1 control and two bytes that are not UTF-8. The
  // first two each become "?", and each bad byte becomes the replacement character EF BF BD; the
  // leading "-" of the result gets an apostrophe in front.
  ASSERT_EQ(Add(Action(1, 0, 0, "\xE2\x80\xAEtxt.exe\xC2\x85\xFF\xFE"), "-2+3"), 1);
  ASSERT_EQ(log_.Flush(0), 1);
  const std::vector<std::string> lines = ReadLines(log_.GetLogFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(CsvBody(lines[0], "7"),
            "'=cmd|' -C calc'!A0,'-2+3,Create File,1536,1.50,2.25,/dst/?txt.exe?\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(SyncLogTest, BufferIsWrittenAfter5000LinesOrAtOnceWithoutBuffering) {
  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  const std::string file = log_.GetLogFile();
  for (u32 i = 0; i < DRX_SYNC_LOG_FLUSH_LINES; ++i) ASSERT_EQ(Add(Action(3)), 1);
  // Init only chooses the name; the file is made by the first write. Exactly 5000 lines are still
  // held, because the write starts when the count goes above the limit.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(log_.GetBufferedLines(), DRX_SYNC_LOG_FLUSH_LINES);
  std::string one;
  tagDRX_SYNC_ACTION action = Action(3);
  // The times differ from those Add passes, but a directory line prints NA for both, so the
  // lengths agree. The extra byte per line in the next check is the newline.
  log_.BuildActionStringText(&command_, &paths_, &action, 0, 0, "READY", &one);
  EXPECT_EQ(log_.GetBufferedBytes(), static_cast<u64>(DRX_SYNC_LOG_FLUSH_LINES) * (one.size() + 1));
  ASSERT_EQ(Add(Action(3)), 1);  // the 5001st
  EXPECT_EQ(ReadLines(file).size(), DRX_SYNC_LOG_FLUSH_LINES + 1);
  EXPECT_EQ(log_.GetBufferedLines(), 0u);
  EXPECT_EQ(log_.GetBufferedBytes(), 0u);
  ASSERT_EQ(Add(Action(4)), 1);
  EXPECT_EQ(ReadLines(file).size(), DRX_SYNC_LOG_FLUSH_LINES + 1);
  ASSERT_EQ(log_.Flush(1), 1);
  EXPECT_EQ(ReadLines(file).size(), DRX_SYNC_LOG_FLUSH_LINES + 2);
  // Comparing bytes as well as lines shows that the last line ends in a newline too, which
  // ReadLines alone would not notice, and that nothing else was written.
  EXPECT_EQ(fs::file_size(file), [&] {
    u64 bytes = 0;
    for (const std::string& line : ReadLines(file)) bytes += line.size() + 1;
    return bytes;
  }());

  Advanced(DRX_SYNC_LOG_OPTION_NO_BUFFERING, 1);
  // A per-day name differs from the per-run name used above, so the counts below start from an
  // empty file.
  Options(DRX_LOG_MODE_PER_DAY, DRX_SYNC_LOG_FORMAT_TEXT, 10);
  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(Add(Action(3)), 1);
    EXPECT_EQ(ReadLines(log_.GetLogFile()).size(), static_cast<size_t>(i));
  }
}

TEST_F(SyncLogTest, RunsOfOneDayAppendToOneFile) {
  Options(DRX_LOG_MODE_PER_DAY, DRX_SYNC_LOG_FORMAT_CSV, 10);
  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  const std::string first = log_.GetLogFile();
  ASSERT_EQ(Add(Action(3)), 1);
  ASSERT_EQ(log_.Flush(1), 1);
  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  if (log_.GetLogFile() != first) GTEST_SKIP() << "the day changed between the runs";
  ASSERT_EQ(Add(Action(4)), 1);
  ASSERT_EQ(log_.Flush(1), 1);
  // Two lines for two runs means that the second appended instead of truncating, and that the CSV
  // file has no header row.
  EXPECT_EQ(ReadLines(first).size(), 2u);
}

TEST_F(SyncLogTest, FlushTrimsOnlyThisCommandsSeries) {
  ASSERT_EQ(command_.SetName("a"), 1);
  Options(DRX_LOG_MODE_PER_DAY, DRX_SYNC_LOG_FORMAT_TEXT, 3);
  auto make = [&](const std::string& name, int ageDays) {
    std::ofstream(dir_ + "/" + name) << "old\n";
    // The age is set through the last write time, which is what decides the order of deletion.
    fs::last_write_time(dir_ + "/" + name, fs::file_time_type::clock::now() - std::chrono::hours(24 * ageDays));
  };
  // Five older files of "a" (years ago, so today's file is never among them), and the files
  // of "a b" and "ab" that a wildcard would take.
  for (int i = 1; i <= 5; ++i) make("corvantile_log_a_2001010" + std::to_string(i) + ".txt", 100 - i);
  make("corvantile_log_a_b_20010101.txt", 200);
  make("corvantile_log_ab_20010101.txt", 200);

  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  ASSERT_EQ(Add(Action(3)), 1);
  ASSERT_EQ(log_.Flush(1), 1);

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
  const std::string current = DRX_GetFileName(log_.GetLogFile().c_str());
  // The history of 3 includes the current file, so two older ones stay. Their ages run from 99
  // days (0101) down to 95 (0105), which leaves 0105 and 0104.
  EXPECT_EQ(names, (std::set<std::string>{current, "corvantile_log_a_20010105.txt", "corvantile_log_a_20010104.txt",
                                          "corvantile_log_a_b_20010101.txt", "corvantile_log_ab_20010101.txt"}));
  // Flush(0) never trims.
  make("corvantile_log_a_20010101.txt", 300);
  // The file just made brings the series to four, one over the history, so a trim here would
  // delete it.
  ASSERT_EQ(Add(Action(3)), 1);
  ASSERT_EQ(log_.Flush(0), 1);
  EXPECT_TRUE(fs::exists(dir_ + "/corvantile_log_a_20010101.txt"));
}

TEST_F(SyncLogTest, FailingWritesKeepAtMost50000LinesAndCountTheRest) {
  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  const std::string file = log_.GetLogFile();
  // A directory where the file should be: every open fails until it is removed.
  ASSERT_TRUE(fs::create_directory(file));
  DRX_ReportCapture reports;
  const u32 extra = 100;
  u32 failed = 0;
  for (u32 i = 0; i < DRX_SYNC_LOG_MAX_LINES + extra; ++i) failed += Add(Action(3)) == 0 ? 1 : 0;
  EXPECT_EQ(log_.GetBufferedLines(), DRX_SYNC_LOG_MAX_LINES);
  EXPECT_EQ(log_.GetDroppedLines(), extra);
  // This is a lower bound: the 100 dropped lines must be refused, and a line that is kept may also
  // return 0 when the write it sets off fails.
  EXPECT_GE(failed, extra);

  size_t openFailures = 0, dropReports = 0;
  for (const auto& record : reports.Records()) {
    if (record.second.find("Cannot create sync log file") != std::string::npos) ++openFailures;
    if (record.second.find("dropping lines") != std::string::npos) ++dropReports;
  }
  // A broken file is retried once per 5000 lines, not once per line.
  EXPECT_GE(openFailures, 1u);
  // With 50,000 and 5000 the bound is 11 attempts for the 50,100 lines added.
  EXPECT_LE(openFailures, DRX_SYNC_LOG_MAX_LINES / DRX_SYNC_LOG_FLUSH_LINES + 1);
  EXPECT_EQ(dropReports, 1u);

  EXPECT_EQ(log_.Flush(1), 0);  // still failing: the lines stay
  EXPECT_EQ(log_.GetBufferedLines(), DRX_SYNC_LOG_MAX_LINES);

  fs::remove(file);
  // The earlier reports are cleared so that the drop count checked below can only come from the
  // Flush that succeeds.
  reports.Clear();
  ASSERT_EQ(log_.Flush(1), 1);
  EXPECT_EQ(ReadLines(file).size(), DRX_SYNC_LOG_MAX_LINES);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncLog::SaveLogFile: 100 lines were dropped while the log could "
                                           "not be written - " + file));
  EXPECT_EQ(log_.GetBufferedLines(), 0u);
  EXPECT_EQ(log_.GetDroppedLines(), extra);  // the total stays visible
}

TEST_F(SyncLogTest, APlantedLinkIsNotFollowed) {
  Options(DRX_LOG_MODE_PER_DAY, DRX_SYNC_LOG_FORMAT_TEXT, 10);
  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  const std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "keep\n";
  // The link can be planted after Init because the name is then known and nothing has been written
  // yet.
  ASSERT_EQ(symlink(victim.c_str(), log_.GetLogFile().c_str()), 0);
  DRX_ReportCapture reports;
  // Adding succeeds since the line is only buffered; the refusal comes when Flush opens the file.
  ASSERT_EQ(Add(Action(3)), 1);
  EXPECT_EQ(log_.Flush(1), 0);
  EXPECT_EQ(ReadLines(victim), std::vector<std::string>{"keep"});
  EXPECT_TRUE(reports.Contains("DRX_SyncLog::SaveLogFile: Cannot create sync log file"));
}

TEST_F(SyncLogTest, LinesFromSeveralThreadsArriveWhole) {
  ASSERT_EQ(log_.Init(&user_, &command_), 1);
  constexpr int kThreads = 4;
  constexpr u32 kLines = 3000;  // 12,000 in all: several blocks are written under way
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    // The other captures are references, so all threads must be joined before the test leaves this
    // scope.
    threads.emplace_back([&, t] {
      tagDRX_SYNC_ACTION action = Action(5, 0, 0, "thread.txt");
      for (u32 i = 0; i < kLines; ++i) {
        // Each thread has its own block of ids, thread 3 for instance 9000 to 11999, so no two
        // lines share one.
        action.id = static_cast<u32>(t) * kLines + i;
        EXPECT_EQ(log_.AddAction(&command_, &paths_, &action, 0, 0, "READY"), 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(log_.Flush(1), 1);
  std::vector<std::string> lines = ReadLines(log_.GetLogFile());
  ASSERT_EQ(lines.size(), kThreads * kLines);
  std::set<std::string> ids;
  const std::string tail = Col("Delete File", 18) + Col("1.50 KB", 12) + Col("NA", 12) + Col("NA", 14) + "/src/thread.txt";
  for (const std::string& line : lines) {
    // Lines of different threads may come in any order, so the ids go into a set. With the line
    // count already checked, 12,000 distinct ids mean that none was lost or written twice, and the
    // fixed tail shows that no line was mixed with another.
    ids.insert(line.substr(0, 8));
    ASSERT_EQ(line.substr(line.size() - tail.size()), tail);
  }
  EXPECT_EQ(ids.size(), kThreads * kLines);
}

}  // namespace
