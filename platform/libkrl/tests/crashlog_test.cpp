// Tests of the crash log: where it goes, the line form, and whole lines from many threads.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libkrl/krl_config.h"
#include "libkrl/krl_crashlog.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/testing/data_root.h"

namespace {

// Reads the file through a stream of its own, so a test can look at the trace while the log still
// has it open. Line ends are stripped, and a path that cannot be opened gives an empty vector,
// which the callers' size checks catch.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "YYYY/MM/DD HH:MM:SS.mmm [xxxxxx] L<level> <text>": checks the fixed part and gives the text.
bool ParseLine(const std::string& line, int* level, std::string* text) {
  unsigned y, mo, d, h, mi, s, ms;
  char thread[16];
  int consumed = 0;
  // Nine conversions count: seven numbers, the thread text and the level; %n stores an offset and
  // is not counted. The blank before %n skips white space, so the offset lands on the first
  // visible character of the text.
  if (std::sscanf(line.c_str(), "%4u/%2u/%2u %2u:%2u:%2u.%3u [%6[0-9a-f]] L%d %n", &y, &mo, &d, &h, &mi, &s, &ms,
                  thread, level, &consumed) != 9) {
    return false;
  }
  // sscanf takes short numbers and skips blanks before them, so fixed columns are checked too: in
  // "2024/07/05 09:08:07.123" the separators stand at 4, 10 and 19. An unpadded month or hour
  // would shift them.
  if (line[4] != '/' || line[10] != ' ' || line[19] != '.') return false;
  *text = line.substr(static_cast<size_t>(consumed));
  return true;
}

TEST(CrashLog, WritesTimeStampedLinesIntoTheDataRoot) {
  krl_test::DataRoot root;
  KRL_Config config;
  DRX_CrashLog log;
  EXPECT_EQ(log.AddMessage(1, "%s", "dropped before Init"), 0);
  ASSERT_EQ(log.Init(&config, nullptr), 1);
  const std::string path = root.Root() + "/corvantile_crash.log";
  EXPECT_EQ(std::string(log.GetFilePath()), path);

  // The label is exactly 20 characters, so "%-20s" adds nothing and one blank follows. "Process
  // Source Dir:" has 19, hence the two blanks expected further down.
  EXPECT_EQ(log.AddMessage(1, "%-20s %s", "--- Start Operation:", "File Synchronization"), 1);
  EXPECT_EQ(log.AddMessage(0, "%-20s %s", "Process Source Dir:", "/data/a\nb"), 1);
  auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  int level = -1;
  std::string text;
  ASSERT_TRUE(ParseLine(lines[0], &level, &text)) << lines[0];
  EXPECT_EQ(level, 1);
  EXPECT_EQ(text, "--- Start Operation: File Synchronization");
  ASSERT_TRUE(ParseLine(lines[1], &level, &text)) << lines[1];
  EXPECT_EQ(level, 0);
  EXPECT_EQ(text, "Process Source Dir:  /data/a b");  // a line break never splits a line

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second Init appends to the same trace; Close drops later messages.
  DRX_CrashLog again;
  // The first log is still open here. The count of three lines below shows that this Init kept the
  // two lines already written.
  ASSERT_EQ(again.Init(path.c_str()), 1);
  EXPECT_EQ(again.AddMessage(1, "%s", "--- Stop Operation:"), 1);
  again.Close();
  EXPECT_EQ(again.IsOpen(), 0);
  EXPECT_EQ(again.AddMessage(1, "%s", "after close"), 0);
  EXPECT_EQ(ReadLines(path).size(), 3u);
}

TEST(CrashLog, UnopenableFileIsReported) {
  krl_test::DataRoot root;
  DRX_ReportCapture reports;
  DRX_CrashLog log;
  // The parent directory does not exist, so the file cannot be created. The capture has to be in
  // place before this call to see the error report.
  EXPECT_EQ(log.Init((root.Root() + "/missing-dir/crash.log").c_str()), 0);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "DRX_CrashLog::Init"));
  EXPECT_EQ(log.AddMessage(1, "%s", "x"), 0);
}

TEST(CrashLog, LinesOfManyThreadsStayWhole) {
  krl_test::DataRoot root;
  const std::string path = root.Scratch("logs") + "/trace.log";
  DRX_CrashLog log;
  ASSERT_EQ(log.Init(path.c_str()), 1);
  constexpr int kThreads = 8;
  constexpr int kMessages = 200;
  const std::string padding(300, 'x');  // long lines make torn writes visible
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The log and the padding are shared by reference and outlive the threads, which are joined
    // below; t is copied because the loop goes on changing it.
    threads.emplace_back([&log, &padding, t] {
      for (int m = 0; m < kMessages; ++m) log.AddMessage(0, "thread %d message %d %s", t, m, padding.c_str());
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> seen;
  for (const std::string& line : ReadLines(path)) {
    int level = -1;
    std::string text;
    ASSERT_TRUE(ParseLine(line, &level, &text)) << line;
    // The length test comes first: with a text shorter than the padding, the unsigned subtraction
    // would wrap.
    ASSERT_EQ(text.size() > padding.size() && text.compare(text.size() - padding.size(), padding.size(), padding) == 0,
              true);
    // Cuts the padding and the blank before it, leaving a key such as "thread 7 message 199". A
    // lost line then leaves the set short of 8 * 200 = 1600 keys.
    seen.insert(text.substr(0, text.size() - padding.size() - 1));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kMessages));
  EXPECT_EQ(seen.count("thread 7 message 199"), 1u);
}

}  // namespace
