// The stop-watch (monotonic, copies keep their start), the system-log line, the report line
// and the journal's: when standard error is the journal, and the lines it gets.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "libbase/drx_perf.h"
#include "libbase/drx_syslog.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"

namespace {

TEST(PerfCounterTest, MeasuresSinceTheLastStart) {
  DRX_PerfCounter counter;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double first = counter.GetTime();
  EXPECT_GE(first, 20.0);
  DRX_PerfCounter copy(counter);
  EXPECT_GE(copy.GetTime(), first);  // the copy carries the start point
  counter.Start();
  EXPECT_LT(counter.GetTime(), first);
  DRX_PerfCounter assigned;
  assigned = copy;
  EXPECT_GE(assigned.GetTime(), first);
}

TEST(SystemLogTest, WritesOneSafeLine) {
  EXPECT_EQ(DRX_BuildSystemLogText(22401, "Sync Error: failed"), "[22401] Sync Error: failed");
  EXPECT_EQ(DRX_BuildSystemLogText(1, "a\nforged line\r\x1b[1m"), "[1] a?forged line??[1m");
  EXPECT_EQ(DRX_SystemLog("Corvantile Server", 22401, DRX_LEVEL_ERROR, "test message from the unit tests"), 1);
  EXPECT_EQ(DRX_SystemLog("Corvantile Server", 22401, DRX_LEVEL_ERROR, nullptr), 0);
}

// A name a client chose cannot make a report of more than one line, whichever sink shows it.
TEST(ReportLine, ControlCharactersOfOutsideTextShowAsQuestionMarks) {
  DRX_ReportCapture reports;
  const char* name = "job\n ERR 2026/12/15 00:00:00 forged\r\x1b[2J";
  DRX_Report()(DRX_LEVEL_INFO, "Start Command: %s\n", name);
  EXPECT_EQ(reports.Texts(), std::vector<std::string>{"Start Command: job? ERR 2026/12/15 00:00:00 forged??[2J"});
}

// Standard error goes to a file while the object lives; JOURNAL_STREAM gets its old value back.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) : path_(path) {
    const char* stream = getenv("JOURNAL_STREAM");
    if (stream != nullptr) earlier_stream_ = stream;
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    if (earlier_stream_) {
      setenv("JOURNAL_STREAM", earlier_stream_->c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;
  std::string Text() const {
    std::fflush(stderr);
    return drx_test::ReadAll(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
  std::optional<std::string> earlier_stream_;
};

TEST(JournalTest, StandardErrorIsTheJournalOnlyWhenJournalStreamNamesIt) {
  drx_test::TempTree tree;
  StderrToFile err(tree.Path("err"));
  struct stat info {};
  ASSERT_EQ(fstat(2, &info), 0);
  const std::string device = std::to_string(info.st_dev), inode = std::to_string(info.st_ino);
  const struct {
    const char* what;
    std::optional<std::string> stream;
    int expected;
  } cases[] = {
      {"this standard error", device + ":" + inode, 1},
      {"not set", std::nullopt, 0},
      {"another file's inode", device + ":" + std::to_string(info.st_ino + 1), 0},
      {"another device", std::to_string(info.st_dev + 1) + ":" + inode, 0},
      {"no inode", device + ":", 0},
      {"no device", ":" + inode, 0},
      {"no colon", device + inode, 0},
      {"trailing text", device + ":" + inode + " ", 0},
      {"a sign", "+" + device + ":" + inode, 0},
  };
  for (const auto& c : cases) {
    if (c.stream) {
      setenv("JOURNAL_STREAM", c.stream->c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    EXPECT_EQ(DRX_IsStderrJournal(), c.expected) << c.what;
  }
}

// Each report is one line on standard error with the priority the journal reads from its
// prefix; control characters of outside text show as "?"; nothing is written when it is off.
TEST(JournalTest, ReportsGoToStandardErrorWithTheirPriorities) {
  drx_test::TempTree tree;
  StderrToFile err(tree.Path("err"));
  DRX_SetReportJournal(1);
  DRX_Report()(DRX_LEVEL_ERROR, "X::Y: failed - %s", "a");
  DRX_Report()(DRX_LEVEL_WARNING, "X::Y: warned");
  DRX_Report()(DRX_LEVEL_INFO, "Start Command: %s", "job\n<3>forged\x1b[2J");
  DRX_Report()(DRX_LEVEL_DEBUG, "X::Y: detail");
  DRX_SetReportJournal(0);
  DRX_Report()(DRX_LEVEL_ERROR, "X::Y: not in the journal");
  EXPECT_EQ(err.Text(), "<3>X::Y: failed - a\n<4>X::Y: warned\n<6>Start Command: job?<3>forged?[2J\n<7>X::Y: detail\n");
}

}  // namespace
