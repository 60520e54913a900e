// Tests of log file series: name parts of hostile command names, stamps by mode, paths that
// must stay inside the log directory, exact series matching, and rotation that keeps exactly
// the history count without touching another command's files, links or directories.

#include "libcore/logs/logseries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "libbase/drx_text.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"

namespace fs = std::filesystem;

namespace {

struct NamePartCase {
  const char* name;
  u32 flags;
  const char* part;
};

const NamePartCase kNameParts[] = {
    {"My Job", 0, "my_job"},
    {"a", 0, "a"},
    {"a b", 0, "a_b"},
    {"M\xC3\xBCller", 0, "m\xC3\xBCller"},  // Müller: non-ASCII bytes stay
    {"M\xC3\xB6ller", 0, "m\xC3\xB6ller"},  // Möller
    {".", 0, "_"},
    {"..", 0, "__"},
    {"", 0, "_"},
    {"...", 0, "..."},
    {"x/../y", 0, "x_.._y"},
    {"/etc/passwd", 0, "_etc_passwd"},
    {"a\\b*c?d[e]f", 0, "a_b_c_d_e_f"},
    {"tab\there\nnl\r\x01\x7F", 0, "tab_here_nl___"},
    {"Nightly Backup", DRX_LOG_NAME_KEEP_CASE, "Nightly Backup"},
    {"..", DRX_LOG_NAME_KEEP_CASE, "__"},
    {"x/../Y", DRX_LOG_NAME_KEEP_CASE, "x_.._Y"},
};

TEST(LogNamePart, HostileNamesBecomeSafeParts) {
  for (const NamePartCase& c : kNameParts) {
    std::string part = DRX_MakeLogNamePart(c.name, c.flags);
    EXPECT_EQ(part, c.part) << "name: " << c.name;
    EXPECT_EQ(part.find('/'), std::string::npos);
    EXPECT_NE(part, ".");
    EXPECT_NE(part, "..");
  }
  EXPECT_NE(DRX_MakeLogNamePart("M\xC3\xBCller"), DRX_MakeLogNamePart("M\xC3\xB6ller"));
  EXPECT_NE(DRX_MakeLogNamePart("a"), DRX_MakeLogNamePart("a b"));
}

TEST(LogNamePart, LongNamesAreCutOnACharacterAndStayApart) {
  // 150 two-byte characters (300 bytes): the cut must not split one.
  std::string common;
  for (int i = 0; i < 150; ++i) common += "\xC3\xA9";
  std::string one = DRX_MakeLogNamePart(common + "1");
  std::string two = DRX_MakeLogNamePart(common + "2");
  EXPECT_LE(one.size(), DRX_LOG_NAME_PART_MAX);
  EXPECT_TRUE(DRX_IsValidUtf8(one));
  EXPECT_NE(one, two);
  ASSERT_GE(one.size(), 9u);
  EXPECT_EQ(one[one.size() - 9], '-');
  // A name at the limit is kept whole.
  std::string exact(DRX_LOG_NAME_PART_MAX, 'x');
  EXPECT_EQ(DRX_MakeLogNamePart(exact), exact);
}

TEST(LogStamp, ModesGiveTheirStampsAndRecogniseOnlyThem) {
  tagDRX_DATE date{2024, 7, 5, 0};
  tagDRX_TIME time{9, 8, 7, 0};
  const char* expected[] = {"20240705_090807", "20240705_09", "20240705", "202407"};
  for (u32 mode = 0; mode < 4; ++mode) {
    std::string stamp = DRX_MakeLogStamp(mode, date, time);
    EXPECT_EQ(stamp, expected[mode]);
    for (u32 other = 0; other < 4; ++other) EXPECT_EQ(DRX_IsLogStamp(other, stamp), other == mode ? 1 : 0);
  }
  EXPECT_EQ(DRX_MakeLogStamp(7, date, time), "");
  EXPECT_EQ(DRX_IsLogStamp(7, ""), 1);
  EXPECT_EQ(DRX_IsLogStamp(7, "2024"), 0);

  const char* refused[] = {"20241305", "20240700", "20240732", "2024070a", "20240705_24", "20240705_0960",
                           "20240705_096000", "20240705-090807", "202413", " 202407", "20240705_09080"};
  for (const char* text : refused) {
    for (u32 mode = 0; mode < 4; ++mode) EXPECT_EQ(DRX_IsLogStamp(mode, text), 0) << text;
  }
}

TEST(LogPath, StaysDirectlyInsideTheDirectory) {
  std::string path;
  EXPECT_EQ(DRX_BuildLogPath("/var/log/x", "corvantile_log_a_2024.txt", &path), 1);
  EXPECT_EQ(path, "/var/log/x/corvantile_log_a_2024.txt");
  EXPECT_EQ(DRX_BuildLogPath("/", "f.txt", &path), 1);
  EXPECT_EQ(path, "/f.txt");
  EXPECT_EQ(DRX_BuildLogPath("/var/log/x/", "f.txt", &path), 1);
  EXPECT_EQ(path, "/var/log/x/f.txt");

  const std::string refused[] = {"", ".", "..", "../f.txt", "a/b", "/f", std::string("a\0b", 3), std::string(256, 'n')};
  for (const std::string& name : refused) {
    path = "x";
    EXPECT_EQ(DRX_BuildLogPath("/var/log/x", name, &path), 0) << name;
    EXPECT_TRUE(path.empty());
  }
  EXPECT_EQ(DRX_BuildLogPath("relative/dir", "f.txt", &path), 0);
}

TEST(LogSeries, NamesAndMatchesOnlyItsOwnFiles) {
  tagDRX_DATE date{2024, 7, 5, 0};
  tagDRX_TIME time{9, 8, 7, 0};
  DRX_LogSeries a;
  ASSERT_EQ(a.Init("/logs/./sub/..", DRX_SYNC_LOG_PREFIX, "a", DRX_LOG_MODE_PER_DAY, 1), 1);
  EXPECT_EQ(a.GetDirectory(), "/logs");
  EXPECT_EQ(a.MakeFileName(date, time), "corvantile_log_a_20240705.txt");
  std::string path;
  ASSERT_EQ(a.MakeFilePath(date, time, &path), 1);
  EXPECT_EQ(path, "/logs/corvantile_log_a_20240705.txt");

  EXPECT_EQ(a.IsSeriesFile("corvantile_log_a_20240705.txt"), 1);
  EXPECT_EQ(a.IsSeriesFile("corvantile_log_a_20231231.txt"), 1);
  const char* others[] = {
      "corvantile_log_a_b_20240705.txt",   // command "a b"
      "corvantile_log_ab_20240705.txt",    // command "ab"
      "corvantile_log_a_20240705.csv",     // another format
      "corvantile_log_a_20240705.txt.bak", "corvantile_log_a_202407.txt",  // another mode
      "corvantile_log_a_20240705_09.txt", "corvantile_log_a_x20240705.txt", "corvantile_log_a_.txt",
      "corvantile_tasks_20240705.txt",     "corvantile_log_a_2024070.txt",
  };
  for (const char* name : others) EXPECT_EQ(a.IsSeriesFile(name), 0) << name;

  // Hostile names never leave the directory, whatever they hold.
  const char* hostile[] = {".", "..", "x/../y", "../../etc/cron.d/job", "a\nb", "*"};
  for (const char* name : hostile) {
    DRX_LogSeries series;
    ASSERT_EQ(series.Init("/logs", DRX_SYNC_LOG_PREFIX, name, DRX_LOG_MODE_PER_RUN, 2), 1);
    ASSERT_EQ(series.MakeFilePath(date, time, &path), 1) << name;
    EXPECT_EQ(path.rfind("/logs/corvantile_log_", 0), 0u) << path;
    EXPECT_EQ(path.find('/', 6), std::string::npos) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".csv");
  }

  // A series without a name part (tasks and errors logs).
  DRX_LogSeries tasks;
  ASSERT_EQ(tasks.Init("/logs", DRX_TASKS_LOG_PREFIX, nullptr, DRX_LOG_MODE_PER_MONTH, 2), 1);
  EXPECT_EQ(tasks.MakeFileName(date, time), "corvantile_tasks_202407.csv");
  EXPECT_EQ(tasks.IsSeriesFile("corvantile_tasks_202407.csv"), 1);
  EXPECT_EQ(tasks.IsSeriesFile("corvantile_tasks_x_202407.csv"), 0);

  DRX_LogSeries bad;
  EXPECT_EQ(bad.Init("", DRX_SYNC_LOG_PREFIX, "a", 0, 1), 0);
  EXPECT_EQ(bad.Init("/logs", "sub/prefix_", "a", 0, 1), 0);
}

// A temporary log directory with files whose ages the test sets.
class LogRotation : public ::testing::Test {
 protected:
  // Creates a file whose last write lies `age` minutes in the past.
  void Make(const std::string& name, int age) {
    std::ofstream(dir_ + "/" + name) << name << "\n";
    fs::last_write_time(dir_ + "/" + name, fs::file_time_type::clock::now() - std::chrono::minutes(age));
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }
  static std::string DayFile(const char* part, int day) {
    return std::string("corvantile_log_") + part + "_202407" + (day < 10 ? "0" : "") + std::to_string(day) + ".txt";
  }

  drx_test::TempTree tree_;
  const std::string dir_ = tree_.Root();
};

TEST_F(LogRotation, KeepsTheNewestHistoryFilesOfItsOwnSeriesOnly) {
  // Command "a": 12 day files, day 1 oldest; the current file is day 1 itself (a file whose
  // time is off must still never be deleted right after it was written).
  for (int day = 1; day <= 12; ++day) Make(DayFile("a", day), 100 - day);
  // Neighbours that a wildcard "corvantile_log_a_*.txt" would have taken.
  for (int day = 1; day <= 3; ++day) Make(DayFile("a_b", day), 1000);
  Make("corvantile_log_ab_20240701.txt", 1000);
  Make("corvantile_log_a_20240701.csv", 1000);
  Make("corvantile_log_a_202407.txt", 1000);
  Make("outside.txt", 1000);
  // A link and a directory named like series files are never counted or touched.
  ASSERT_EQ(symlink((dir_ + "/outside.txt").c_str(), (dir_ + "/" + DayFile("a", 20)).c_str()), 0);
  fs::create_directory(dir_ + "/" + DayFile("a", 21));

  DRX_LogSeries series;
  ASSERT_EQ(series.Init(dir_.c_str(), DRX_SYNC_LOG_PREFIX, "a", DRX_LOG_MODE_PER_DAY, 1), 1);
  u32 deleted = 0;
  ASSERT_EQ(series.Trim(10, DayFile("a", 1), &deleted), 1);
  EXPECT_EQ(deleted, 2u);

  std::set<std::string> names = Names();
  // Kept: the current file and the nine newest others (days 4 to 12); gone: days 2 and 3.
  EXPECT_TRUE(names.count(DayFile("a", 1)));
  EXPECT_FALSE(names.count(DayFile("a", 2)));
  EXPECT_FALSE(names.count(DayFile("a", 3)));
  for (int day = 4; day <= 12; ++day) EXPECT_TRUE(names.count(DayFile("a", day))) << day;
  for (int day = 1; day <= 3; ++day) EXPECT_TRUE(names.count(DayFile("a_b", day)));
  for (const char* kept : {"corvantile_log_ab_20240701.txt", "corvantile_log_a_20240701.csv",
                           "corvantile_log_a_202407.txt", "outside.txt"}) {
    EXPECT_TRUE(names.count(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(dir_ + "/" + DayFile("a", 20)));
  EXPECT_TRUE(fs::is_directory(dir_ + "/" + DayFile("a", 21)));

  // At the history count nothing more goes; a history of 0 keeps the current file alone.
  ASSERT_EQ(series.Trim(10, DayFile("a", 1), &deleted), 1);
  EXPECT_EQ(deleted, 0u);
  ASSERT_EQ(series.Trim(0, DayFile("a", 12), &deleted), 1);
  EXPECT_EQ(deleted, 9u);
  names = Names();
  for (int day = 1; day <= 11; ++day) EXPECT_FALSE(names.count(DayFile("a", day))) << day;
  EXPECT_TRUE(names.count(DayFile("a", 12)));
  EXPECT_EQ(names.size(), 3u + 4u + 2u + 1u);  // "a b", the four others, link and directory, day 12
}

TEST_F(LogRotation, MissingDirectoryIsReported) {
  DRX_ReportCapture reports;
  DRX_LogSeries series;
  ASSERT_EQ(series.Init((dir_ + "/gone").c_str(), DRX_SYNC_LOG_PREFIX, "a", 0, 1), 1);
  EXPECT_EQ(series.Trim(1, "", nullptr), 0);
  EXPECT_TRUE(reports.Contains("DRX_LogSeries::Trim: Cannot read log directory"));
}

}  // namespace
