// The command-line tool base: what the parser accepts and refuses (a table of command lines),
// the positions list, copies, the typed and bounded option lookups, and the console display of
// a process (progress steps, the run's end, results and errors).

#include "cmdtool.h"

#include <gtest/gtest.h>

#include "libkrl/krl_command.h"
#include "libkrl/krl_processlog.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the command-line tool base through a minimal subclass, without starting a real tool. The
// parser tests go through Parse, which builds an argument vector and hides printed output, and
// Options, which reads the resulting record back as ordered pairs. The lookup tests then query a
// parsed tool for numbers, texts and bounded values. The console tests capture standard output and
// compare it with the expected text, using FakeProcess as a scripted process that DoProcess can
// poll and stop.
class TestTool : public DRX_CmdTool {
 public:
  TestTool() : DRX_CmdTool("corvantile") {}
  int Execute(int, char**) override { return 1; }
};

// Runs the parser on arguments (the program name is added in front).
int Parse(DRX_CmdTool* tool, std::vector<std::string> args, DRX_List<u32>* positions = nullptr) {
  // The arguments are taken by value, so this insertion does not touch the caller's list. It must
  // come before argv is built, because argv points into these strings and an insertion can move
  // them.
  args.insert(args.begin(), "corvantile");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // Ends the vector as a real argv ends; args.size() below does not count this null.
  argv.push_back(nullptr);
  // Keeps whatever the parser prints for refused lines out of the test log; the captured text is
  // dropped.
  testing::internal::CaptureStdout();
  const int result = tool->ParseCommandLine(static_cast<int>(args.size()), argv.data(), positions);
  testing::internal::GetCapturedStdout();
  return result;
}

// The record as (word, value) pairs in order.
std::vector<std::pair<std::string, std::string>> Options(DRX_CmdTool* tool) {
  // Reading by index keeps the order of the record, so a comparison of two results also fails when
  // the same options are stored in another order.
  std::vector<std::pair<std::string, std::string>> out;
  DRX_ConfigObj* options = tool->GetOptions();
  for (u32 i = 0; i < options->GetFieldCount(); ++i) {
    DRX_Field* field = nullptr;
    EXPECT_EQ(options->GetFieldByIndex(i, &field), 1);
    std::string value;
    options->GetField(field->GetName(), &value);
    out.emplace_back(field->GetName(), value);
  }
  return out;
}

// For a refused line the options stay empty and are not compared; the test then requires an empty
// record instead.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  int ok;
  std::vector<std::pair<std::string, std::string>> options;  // when ok
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. It prints the case name in place of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class CommandLineParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParsing, FillsTheOptionsRecordOrRefuses) {
  const ParseCase& c = GetParam();
  TestTool tool;
  // A refused command line leaves nothing of an earlier parse behind.
  ASSERT_EQ(Parse(&tool, {"-old", "x"}), 1);
  EXPECT_EQ(Parse(&tool, c.args), c.ok);
  if (c.ok) {
    EXPECT_EQ(Options(&tool), c.options);
  } else {
    EXPECT_EQ(tool.GetOptions()->GetFieldCount(), 0u);
  }
}

// The cases fix how a dash is read. After a word, "-3" and a lone "-" are values, but "-3" where a
// word is due is refused. A value that itself starts with a dash and a letter needs the equals
// form, which splits at the first "=": "-x=a=b" gives x the value "a=b". "-a=" is complete with an
// empty value, so the "-b" after it is a new word. A word takes at most one value and may appear
// once. The last two rows test both sides of the length limit, DRX_MAX_OPTION_WORD and one more.
const ParseCase kParseCases[] = {
    {"Empty", {}, 1, {}},
    {"WordsAndValues",
     {"-sync", "-source", "/a b", "-dest", "/c", "-preview"},
     1,
     {{"sync", ""}, {"source", "/a b"}, {"dest", "/c"}, {"preview", ""}}},
    {"ValueThatIsACommandWord", {"-execute", "test"}, 1, {{"execute", "test"}}},
    {"NegativeNumberIsAValue", {"-streams", "-3", "-sync"}, 1, {{"streams", "-3"}, {"sync", ""}}},
    {"LoneDashIsAValue", {"-file", "-"}, 1, {{"file", "-"}}},
    {"EmptyValue", {"-filter", "", "-sync"}, 1, {{"filter", ""}, {"sync", ""}}},
    {"EqualsFormForDashValues",
     {"-server_set_password=-secret", "-x=a=b"},
     1,
     {{"server_set_password", "-secret"}, {"x", "a=b"}}},
    {"EqualsFormTakesNoNextArgument", {"-a=", "-b"}, 1, {{"a", ""}, {"b", ""}}},
    {"WordsAreCaseSensitive", {"-DACL", "-dacl"}, 1, {{"DACL", ""}, {"dacl", ""}}},
    {"ValueWithAnyBytes", {"-name", "caf\xc3\xa9 \x01\t"}, 1, {{"name", "caf\xc3\xa9 \x01\t"}}},
    {"StrayArgument", {"stray"}, 0, {}},
    {"SecondValue", {"-source", "a", "b"}, 0, {}},
    {"StrayEmptyArgument", {""}, 0, {}},
    {"DoubleDash", {"--sync"}, 0, {}},
    {"DigitAfterDash", {"-3"}, 0, {}},
    {"BadWordCharacter", {"-sy.nc"}, 0, {}},
    {"RepeatedWord", {"-dest", "a", "-dest", "b"}, 0, {}},
    {"TooLongWord", {"-" + std::string(DRX_MAX_OPTION_WORD + 1, 'w')}, 0, {}},
    {"LongestWord", {"-" + std::string(DRX_MAX_OPTION_WORD, 'w')}, 1, {{std::string(DRX_MAX_OPTION_WORD, 'w'), ""}}},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineParsing, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// A position is the index in argv with the program name at 0, and values take up indexes too.
// "-source" is at 2 and its value at 3, so "-x=1" is at 4; it fills a single slot, which puts
// "-dest" at 5.
TEST(CmdTool, PositionsOfTheOptionWords) {
  TestTool tool;
  DRX_List<u32> positions;
  ASSERT_EQ(Parse(&tool, {"-sync", "-source", "a", "-x=1", "-dest", "b"}, &positions), 1);
  u32 position = 0;
  ASSERT_EQ(positions.Count(), 4u);
  EXPECT_EQ(positions.GetItem("sync", &position), 1);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(positions.GetItem("source", &position), 1);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(positions.GetItem("x", &position), 1);
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(positions.GetItem("dest", &position), 1);
  EXPECT_EQ(position, 5u);
}

TEST(CmdTool, CopiesCarryNameValidityAndOptions) {
  TestTool tool;
  ASSERT_EQ(Parse(&tool, {"-sync", "-source", "a"}), 1);
  TestTool copy(tool);
  EXPECT_STREQ(copy.GetToolName(), "corvantile");
  EXPECT_EQ(copy.IsValid(), 1);
  EXPECT_EQ(Options(&copy), Options(&tool));
  // The copy is independent of the original.
  ASSERT_EQ(Parse(&tool, {"-help"}), 1);
  // The original now holds only "help", so finding "sync" here shows that the copy has a record of
  // its own.
  EXPECT_EQ(copy.IsOption("sync"), 1);

  TestTool assigned;
  // Gives the target an option first, so the comparison below also shows that assignment replaces
  // the old record and does not merge into it.
  ASSERT_EQ(Parse(&assigned, {"-v"}), 1);
  assigned = copy;
  EXPECT_EQ(Options(&assigned), Options(&copy));
}

// Status 22, a run completed with errors, reads "Ready", while 0 and 24 read "Error"; this matches
// the statuses for which DoProcess succeeds and fails further down. A number without a text gives
// "INV" and not a null pointer.
TEST(CmdTool, StatusDescriptions) {
  const std::pair<u32, const char*> cases[] = {{0, "Error"},     {24, "Error"}, {1, "Ready"},   {22, "Ready"},
                                               {23, "Ready"},    {10, "Idle"},  {11, "Active"}, {12, "Paused"},
                                               {17, "Canceled"}, {2, "INV"},    {14, "INV"},    {0xFFFFFFFFu, "INV"}};
  for (const auto& [status, text] : cases) EXPECT_STREQ(DRX_CmdTool::GetStatusDescription(status), text) << status;
}

// The type of the output pointer sets the accepted range: 70000 does not fit u16, and -5 fits int
// but not u32. The 7s are markers that show a refused lookup leaves the caller's variable alone,
// which lets callers preset a default.
TEST(CmdTool, TypedLookups) {
  TestTool tool;
  ASSERT_EQ(Parse(&tool, {"-i", "3", "-port", "70000", "-d", "-5", "-flag", "-bad", "12x"}), 1);
  u32 u = 7;
  u16 port = 7;
  int i = 7;
  EXPECT_EQ(tool.GetOption("i", &u), 1);
  EXPECT_EQ(u, 3u);
  EXPECT_EQ(tool.GetOption("port", &port), 0);  // out of range
  EXPECT_EQ(port, 7);
  EXPECT_EQ(tool.GetOption("d", &i), 1);
  EXPECT_EQ(i, -5);
  // Set back from the 3 read above, so that the check after the next four refusals proves none of
  // them wrote to it.
  u = 7;
  EXPECT_EQ(tool.GetOption("d", &u), 0);
  EXPECT_EQ(tool.GetOption("flag", &u), 0);  // present without a number
  EXPECT_EQ(tool.GetOption("bad", &u), 0);
  EXPECT_EQ(tool.GetOption("missing", &u), 0);
  EXPECT_EQ(u, 7u);

  EXPECT_EQ(tool.IsOption("flag"), 1);
  EXPECT_EQ(tool.IsOption("missing"), 0);
  EXPECT_EQ(tool.IsOption(nullptr), 0);
  std::string value = "kept";
  // As a text, a word without a value is found and gives "", although the same word was refused as
  // a number above.
  EXPECT_EQ(tool.GetOption("flag", &value), 1);
  EXPECT_EQ(value, "");
  value = "kept";
  EXPECT_EQ(tool.GetOption("missing", &value), 0);
  EXPECT_EQ(value, "kept");
}

TEST(CmdTool, BoundedTextsAreCutOrRefused) {
  TestTool tool;
  // 258 ASCII bytes and a two-byte character: 260 bytes, one too many for a 260-byte buffer.
  const std::string name = std::string(258, 'n') + "\xc3\xa9";
  ASSERT_EQ(Parse(&tool, {"-name", name, "-path", std::string(4095, 'p'), "-long", std::string(4096, 'p')}), 1);

  // A text is cut on a character boundary: the two-byte character does not fit.
  std::string value;
  // The limit counts the terminator: 260 leaves 259 bytes for text. Cutting there would split the
  // two-byte character after 258 bytes, so the whole character goes.
  EXPECT_EQ(tool.GetOptionText("name", &value, DRX_MAX_NAME), 1);
  EXPECT_EQ(value, std::string(258, 'n'));

  // A name or path is never cut: a longer value is refused.
  int tooLong = 0;
  // 4095 bytes plus the terminator just fill the limit, so this is the longest value that passes;
  // "-long" has one byte more.
  EXPECT_EQ(tool.GetOptionValue("path", &value, DRX_MAX_PATH, &tooLong), 1);
  EXPECT_EQ(value.size(), 4095u);
  EXPECT_EQ(tooLong, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tool.GetOptionValue("long", &value, DRX_MAX_PATH, &tooLong), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "The value of -long is too long (at most 4095 bytes).\n");
  EXPECT_EQ(tooLong, 1);
  EXPECT_EQ(value, "");
  // A missing option also returns 0, so the flag is what tells it from a refused value. It is
  // still 1 from the call before, which shows that the lookup resets it.
  EXPECT_EQ(tool.GetOptionValue("missing", &value, DRX_MAX_PATH, &tooLong), 0);
  EXPECT_EQ(tooLong, 0);
}

// ---- console display of a process ----

TEST(CmdToolConsole, ProgressStepsRewriteTheLineInPlace) {
  // `previous` is the width of the text already on the line, `step` the exact characters to send,
  // and `width` what has to be passed as `previous` for the next step.
  struct Case {
    size_t previous;
    std::string text;
    std::string step;
    size_t width;
  };
  const Case cases[] = {
      {0, "Total: 1", "Total: 1", 8},
      {3, "abcd", "\b\b\babcd", 4},
      // A shorter text blanks what the previous one had beyond it and steps back.
      {6, "ab", "\b\b\b\b\b\bab    \b\b\b\b", 2},
      // Width counts characters, not bytes; control characters of outside texts show as "?".
      {0, "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 3},
      {0, "a\nb", "a?b", 3},
  };
  for (const Case& c : cases) {
    // A start value that no case expects, so a call that leaves the width unset fails.
    size_t width = 99;
    EXPECT_EQ(DRX_CmdTool::BuildProgressStep(c.previous, c.text, &width), c.step) << c.text;
    EXPECT_EQ(width, c.width) << c.text;
  }
  // A text longer than a console line is cut so that backspaces reach its start.
  size_t width = 0;
  DRX_CmdTool::BuildProgressStep(0, std::string(200, 'x'), &width);
  EXPECT_LT(width, 80u);
}

// A process that is active for a number of status reads, then ends with a final status.
class FakeProcess : public KRL_ProcManager {
 public:
  // activeReads counts status reads, not time: with 5, the first five reads give 11 (active) and
  // the sixth gives the end status.
  FakeProcess(int activeReads, u32 endStatus) : active_reads_(activeReads), end_status_(endStatus) {}
  int StartProcess() override { return 1; }
  int Pause() override { return 1; }
  int Continue() override { return 1; }
  // Records the call for the tests and switches to the final text. From then on the status is the
  // end status and UpdateStatusString no longer changes the text.
  int StopProcess(int cancel) override {
    ++stops_;
    stop_cancel_ = cancel;
    status_text_ = end_status_ == 1 ? "Operation Successfully Completed" : "Operation Failed";
    stopped_ = true;
    return 1;
  }
  int IsProgressReported() override { return 0; }
  u32 GetProgress() override { return 0; }
  u32 GetProcessStatus() override {
    if (stopped_) return end_status_;
    // Each read uses up one active step, so an extra status read in the caller shortens the
    // simulated run.
    return active_reads_-- > 0 ? 11 : end_status_;
  }
  const char* GetStatusString() override { return status_text_.c_str(); }
  int UpdateStatusString() override {
    // The number grows with each refresh, so the printed text reveals how often the caller asked
    // for one.
    if (!stopped_) status_text_ = "Total: " + std::to_string(++updates_) + " Files";
    return 1;
  }
  DRX_ProcessLog* GetProcessLog() override { return &log_; }
  KRL_Command* GetCommand() override { return nullptr; }
  DRX_ConfigObj* GetResults() override { return nullptr; }
  u32 GetTotalFiles() override { return 0; }
  u64 GetTotalSpace() override { return 0; }
  u32 GetSupportedStatuses() override { return 0; }
  u32 GetDefaultStatusList(u32*, u32) override { return 0; }
  const char* GetStatusName(u32) override { return "NA"; }
  const char* GetStatusIcon(u32) override { return "NA"; }
  int GetStatusValue(u32, char*, u32) override { return 0; }

  int stops_ = 0;
  // Starts at -1 so that a 0 shows StopProcess really was called with 0.
  int stop_cancel_ = -1;
  DRX_ProcessLog log_{nullptr, nullptr};

 private:
  int active_reads_;
  u32 end_status_;
  bool stopped_ = false;
  int updates_ = 0;
  std::string status_text_;
};

TEST(CmdToolConsole, DoProcessEndsTheRunAndPrintsOneFinalLineWhenNotATerminal) {
  TestTool tool;
  FakeProcess process(5, 1);
  testing::internal::CaptureStdout();  // a file: not a terminal
  EXPECT_EQ(tool.DoProcess(&process), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(process.stops_, 1);
  EXPECT_EQ(process.stop_cancel_, 0);
  EXPECT_EQ(out.find('\b'), std::string::npos) << out;
  // "Total: 1" means the text was refreshed once in spite of five active reads, and nothing was
  // printed for the steps between. The line carries that last refresh and not the completion text
  // set by StopProcess.
  EXPECT_EQ(out, "Total: 1 Files\n");
}

TEST(CmdToolConsole, DoProcessFailsForARunThatFailedAndSaysWhy) {
  for (u32 status : {0u, 24u}) {
    TestTool tool;
    FakeProcess process(2, status);
    // The error is logged before the run, so DoProcess has something to report when it ends; the
    // test looks for both the final status text and this entry.
    process.log_.AddError("/src/a.txt", "Cannot open file (ERR:%d)", 13);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tool.DoProcess(&process), 0) << status;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(process.stops_, 1);
    EXPECT_NE(out.find("Operation Failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("/src/a.txt - Cannot open file (ERR:13)\n"), std::string::npos) << out;
  }
  // Completed with errors is a run that did its work: DoProcess succeeds.
  TestTool tool;
  // With no active reads the process has already ended at the first status read, so the polling
  // loop meets a finished run.
  FakeProcess process(0, 22);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tool.DoProcess(&process), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tool.DoProcess(nullptr), 0);
}

// The indent of a nested record is taken out of the padding, so the dashes line up on both levels.
// An empty value prints the name without a dash, the tab shows as "?", and the outer record's own
// name is not printed.
TEST(CmdToolConsole, ShowResultsPrintsFieldsAndNestedRecords) {
  TestTool tool;
  DRX_ConfigObj results("Results");
  results.AddField("Total Files", "4");
  results.AddField("Empty", "");
  DRX_ConfigObj* child = results.AddConfigObj("Pair");
  child->AddField("Source", "/a\tb");
  testing::internal::CaptureStdout();
  EXPECT_EQ(tool.ShowResults(&results), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n"
            "Total Files                    - 4\n"
            "Empty\n"
            "Pair:\n"
            "  Source                       - /a?b\n");
  EXPECT_EQ(tool.ShowResults(nullptr), 0);
}

TEST(CmdToolConsole, ShowProcessErrorsListsEveryErrorOrNothing) {
  TestTool tool;
  DRX_ProcessLog log(nullptr, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tool.ShowProcessErrors(&log), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  log.AddError("/x/one", "first %s", "problem");
  // An error without a path still gets a line of its own, beginning with the separator.
  log.AddError(nullptr, "second");
  testing::internal::CaptureStdout();
  EXPECT_EQ(tool.ShowProcessErrors(&log), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 matches only at the start, so the count heading has to be the first
  // thing printed.
  EXPECT_EQ(out.rfind("\n2 Sync Errors:\n\n", 0), 0u) << out;
  EXPECT_NE(out.find(" /x/one - first problem\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" - second\n"), std::string::npos) << out;
}

}  // namespace
