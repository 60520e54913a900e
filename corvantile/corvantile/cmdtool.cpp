// The command-line tool base: argument parsing into the options record and the lookups, and
// the console display of a running process (progress line, results, errors).

#include "cmdtool.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "libbase/drx_console.h"
#include "libbase/drx_signal.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_tickcount.h"
#include "libkrl/krl_command.h"
#include "libkrl/krl_processlog.h"

namespace {

bool IsWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }

// An argument that introduces an option: a dash, then a letter or "_".
bool IsOptionArgument(const char* arg) { return arg[0] == '-' && IsWordStart(arg[1]); }

}  // namespace

DRX_CmdTool::DRX_CmdTool(const char* toolName) {
  const std::string name = toolName != nullptr ? toolName : "";
  tool_name_ = name.substr(0, DRX_Utf8CutLength(name, DRX_MAX_NAME - 1));
}

DRX_CmdTool::DRX_CmdTool(const DRX_CmdTool& other)
    : DRX_Object(), tool_name_(other.tool_name_), options_(other.options_) {
  SetValid(other.IsValid() && options_.IsValid());
}

DRX_CmdTool& DRX_CmdTool::operator=(const DRX_CmdTool& other) {
  if (this == &other) return *this;
  tool_name_ = other.tool_name_;
  const int copied = options_.CopyFrom(const_cast<DRX_ConfigObj*>(&other.options_));
  SetValid(other.IsValid() && copied);
  return *this;
}

DRX_CmdTool::~DRX_CmdTool() = default;

int DRX_CmdTool::ParseCommandLine(int argc, char** argv) { return ParseCommandLine(argc, argv, nullptr); }

DRX_OptionKind DRX_CmdTool::GetOptionKind(const std::string&) const { return DRX_OptionKind::kValue; }

int DRX_CmdTool::ParseCommandLine(int argc, char** argv, DRX_List<u32>* positions) {
  options_.Clear();
  if (positions != nullptr) positions->Clear();
  // Every refusal prints its reason and leaves the record empty.
  const auto refuse = [this](const std::string& message) {
    std::printf("%s\n", message.c_str());
    options_.Clear();
    return 0;
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i] != nullptr ? argv[i] : "";
    // "--word" is no syntax of these tools, but it is meant as a word: say so, as for a
    // misspelled one.
    if (!IsOptionArgument(arg) && !(arg[0] == '-' && arg[1] == '-')) {
      return refuse(std::string("Unexpected command line argument - ") + arg);
    }
    const char* start = arg + 1;
    const char* end = start;
    while (IsWordChar(*end)) ++end;
    const std::string typed(arg, std::strcspn(arg, "="));
    if (end == start || (*end != '=' && *end != '\0')) return refuse("Unknown option - " + typed);
    std::string word(start, static_cast<size_t>(end - start));
    if (word.size() > DRX_MAX_OPTION_WORD) return refuse("Invalid option - the option word is too long.");
    const DRX_OptionKind kind = GetOptionKind(word);
    if (kind == DRX_OptionKind::kUnknown) return refuse("Unknown option - " + typed);
    const char* value = nullptr;
    if (*end == '=') {
      if (kind == DRX_OptionKind::kFlag) return refuse("The option -" + word + " takes no value.");
      value = end + 1;
    } else if (kind == DRX_OptionKind::kValue && i + 1 < argc && argv[i + 1] != nullptr &&
               !IsOptionArgument(argv[i + 1])) {
      value = argv[i + 1];
    }
    if (options_.IsFieldExists(word.c_str())) return refuse("The option -" + word + " is given more than once.");
    if (!AddOption(word, value != nullptr ? value : "", static_cast<u32>(i), positions)) {
      return refuse("Cannot store the option -" + word);
    }
    if (value != nullptr && *end != '=') ++i;  // the next argument was this word's value
  }
  return 1;
}

int DRX_CmdTool::AddOption(const std::string& word, const char* value, u32 position, DRX_List<u32>* positions) {
  if (!options_.AddField(word.c_str(), value)) return 0;
  if (positions != nullptr && !positions->AddItemToTail(position, word.c_str())) return 0;
  return 1;
}

const char* DRX_CmdTool::GetStatusDescription(u32 status) {
  switch (status) {
    case 0:
    case 24:
      return "Error";
    case 1:
    case 22:
    case 23:
      return "Ready";
    case 10:
      return "Idle";
    case 11:
      return "Active";
    case 12:
      return "Paused";
    case 17:
      return "Canceled";
    default:
      return "INV";
  }
}

int DRX_CmdTool::IsOption(const char* word) { return word != nullptr && options_.IsFieldExists(word) ? 1 : 0; }

int DRX_CmdTool::GetOption(const char* word, std::string* value) {
  if (word == nullptr || value == nullptr || !options_.IsFieldExists(word)) return 0;
  std::string text;
  options_.GetField(word, &text);  // a word without a value reads as ""
  *value = std::move(text);
  return 1;
}

int DRX_CmdTool::GetOptionText(const char* word, std::string* value, u32 size) {
  std::string text;
  if (size == 0 || !GetOption(word, &text)) return 0;
  text.resize(DRX_Utf8CutLength(text, size - 1));
  *value = std::move(text);
  return 1;
}

int DRX_CmdTool::GetOptionValue(const char* word, std::string* value, u32 size, int* tooLong) {
  if (tooLong != nullptr) *tooLong = 0;
  std::string text;
  if (value == nullptr || !GetOption(word, &text)) return 0;
  if (size == 0 || text.size() >= size) {
    std::printf("The value of -%s is too long (at most %" PRIu32 " bytes).\n", word, size > 0 ? size - 1 : 0);
    if (tooLong != nullptr) *tooLong = 1;
    value->clear();
    return 0;
  }
  *value = std::move(text);
  return 1;
}

int DRX_CmdTool::GetOption(const char* word, u32* value) { return word != nullptr && options_.GetField(word, value); }

int DRX_CmdTool::GetOption(const char* word, u16* value) { return word != nullptr && options_.GetField(word, value); }

int DRX_CmdTool::GetOption(const char* word, int* value) { return word != nullptr && options_.GetField(word, value); }

// ---- console display of a process ----

namespace {

// How often the run's status is looked at, and how often the progress line is redrawn.
constexpr u32 kStatusPollMs = 10;
constexpr u32 kRedrawMs = 200;
// The progress line is kept within one console line so that backspaces reach its start: the
// terminal's width less one, or a standard console line when it cannot be told.
constexpr size_t kProgressWidth = 79;

// The width the progress line may take: the terminal's less one column.
size_t ProgressWidth() {
  const u32 columns = DRX_GetConsoleWidth(0);
  return columns > 1 ? columns - 1u : kProgressWidth;
}

// Outside texts (paths, names, a server's texts) as the console may show them.
std::string Printable(const char* text) { return DRX_FormatPrintable(text != nullptr ? text : ""); }

void ShowRecord(DRX_ConfigObj* record, int indent) {
  const u32 count = record->GetFieldCount();
  for (u32 i = 0; i < count; ++i) {
    DRX_Field* field = nullptr;
    if (!record->GetFieldByIndex(i, &field) || field == nullptr) continue;
    const std::string name = Printable(field->GetName());
    if (field->IsRecord()) {
      std::printf("%*s%s:\n", indent, "", name.c_str());
      ShowRecord(static_cast<DRX_ConfigObj*>(field), indent + 2);
      continue;
    }
    const char* value = field->GetValue();
    const int width = 30 - indent > 0 ? 30 - indent : 0;
    if (value != nullptr && value[0] != '\0') {
      std::printf("%*s%-*s - %s\n", indent, "", width, name.c_str(), Printable(value).c_str());
    } else {
      std::printf("%*s%s\n", indent, "", name.c_str());
    }
  }
}

}  // namespace

std::string DRX_CmdTool::BuildProgressStep(size_t previousWidth, const std::string& text, size_t* width,
                                           size_t maxWidth) {
  const std::string shown = Printable(text.substr(0, DRX_Utf8CutLength(text, maxWidth)).c_str());
  const size_t shownWidth = DRX_Utf8CharCount(shown);
  std::string step(previousWidth, '\b');
  step += shown;
  if (previousWidth > shownWidth) {
    step.append(previousWidth - shownWidth, ' ');
    step.append(previousWidth - shownWidth, '\b');
  }
  if (width != nullptr) *width = shownWidth;
  return step;
}

DRX_ProgressLine::DRX_ProgressLine()
    : animate_(DRX_IsConsoleOutput() != 0), max_width_(animate_ ? ProgressWidth() : kProgressWidth) {}

void DRX_ProgressLine::Show(const std::string& text) {
  if (!animate_) return;
  const std::string step = DRX_CmdTool::BuildProgressStep(width_, text, &width_, max_width_);
  std::fwrite(step.data(), 1, step.size(), stdout);
  std::fflush(stdout);
}

std::string DRX_ProgressLine::Last(const std::string& text) {
  if (!animate_) return Printable(text.c_str());
  return DRX_CmdTool::BuildProgressStep(std::exchange(width_, 0), text, nullptr, max_width_);
}

int DRX_CmdTool::DoProcess(KRL_ProcManager* process) {
  if (process == nullptr) return 0;
  // A stop signal cancels the run instead of ending the process with the engine's threads
  // running and its temporary files left behind.
  DRX_CatchStopSignals();
  int canceled = 0;
  {
    DRX_ConsoleKeys keys;
    DRX_ProgressLine line;
    u64 lastDraw = 0;
    while (process->GetProcessStatus() == DRX_PROCESS_RUNNING) {
      if (DRX_GetStopRequest() != DRX_STOP_NONE || keys.IsEscPressed()) {
        canceled = 1;
        break;
      }
      const u64 now = DRX_GetTickCount64();
      if (line.Animates() && (lastDraw == 0 || now - lastDraw >= kRedrawMs)) {
        process->UpdateStatusString();
        line.Show(process->GetStatusString());
        lastDraw = now;
      }
      DRX_Sleep(kStatusPollMs);
    }
    // The last counts of the run, as one line (over the animated one on a terminal).
    process->UpdateStatusString();
    std::printf("%s\n", line.Last(process->GetStatusString()).c_str());
  }
  if (canceled) std::printf("Canceling ...\n");
  std::fflush(stdout);

  const int stopped = process->StopProcess(canceled);
  const u32 status = process->GetProcessStatus();
  const bool failed = !stopped || status == DRX_PROCESS_FAILED || status == DRX_PROCESS_ABORTED;
  if (!failed) {
    // A cancel asked for at the console is the user's choice, not a failure of the run.
    if (canceled) std::printf("%s\n", Printable(process->GetStatusString()).c_str());
    return 1;
  }
  // A run that failed or was aborted is not a success: say why, with the errors that tell it.
  std::printf("%s\n", Printable(process->GetStatusString()).c_str());
  ShowProcessErrors(process->GetProcessLog());
  std::fflush(stdout);
  return 0;
}

int DRX_CmdTool::ShowResults(DRX_ConfigObj* results) {
  if (results == nullptr) return 0;
  std::printf("\n");
  ShowRecord(results, 0);
  std::fflush(stdout);
  return 1;
}

int DRX_CmdTool::ShowProcessErrors(DRX_ProcessLog* log) {
  if (log == nullptr) return 0;
  const u32 errors = log->GetErrorCount();
  if (errors == 0) return 1;
  std::printf("\n%" PRIu32 " Sync Error%s:\n\n", errors, errors == 1 ? "" : "s");
  if (log->Lock()) {
    DRX_List<DRX_ProcessOp*>* operations = log->GetOperationList();
    for (DRX_ListItem<DRX_ProcessOp*>* item = operations->GetHead(); item != nullptr; item = item->GetNext()) {
      const DRX_ProcessOp* op = item->GetData();
      if (op == nullptr) continue;
      std::printf("%s %s %s - %s\n", op->GetDate(), op->GetTime(), Printable(op->GetName()).c_str(),
                  Printable(op->GetDescription()).c_str());
    }
    log->Unlock();
  }
  const u32 notListed = log->GetNotListedCount();
  if (notListed != 0) std::printf("(%" PRIu32 " more errors not listed)\n", notListed);
  std::fflush(stdout);
  return 1;
}

std::string DRX_AcceptedKeywords(const std::vector<std::string>& keywords) {
  std::string list;
  for (const std::string& keyword : keywords) list += (list.empty() ? "" : ", ") + keyword;
  return " (accepted: " + list + ")";
}
