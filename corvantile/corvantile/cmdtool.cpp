// The command-line tool base: argument parsing into the options record and the lookups.

#include "cmdtool.h"

#include <cstdio>
#include <cstring>

#include "libbase/drx_text.h"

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

int DRX_CmdTool::ParseCommandLine(int argc, char** argv, DRX_List<u32>* positions) {
  options_.Clear();
  if (positions != nullptr) positions->Clear();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i] != nullptr ? argv[i] : "";
    if (!IsOptionArgument(arg)) {
      std::printf("Unexpected command line argument - %s\n", arg);
      options_.Clear();
      return 0;
    }
    const char* start = arg + 1;
    const char* end = start;
    while (IsWordChar(*end)) ++end;
    std::string word(start, static_cast<size_t>(end - start));
    const char* value = nullptr;
    if (*end == '=') {
      value = end + 1;
    } else if (*end != '\0') {
      std::printf("Invalid option - %s\n", arg);
      options_.Clear();
      return 0;
    } else if (i + 1 < argc && argv[i + 1] != nullptr && !IsOptionArgument(argv[i + 1])) {
      value = argv[i + 1];
    }
    if (word.size() > DRX_MAX_OPTION_WORD) {
      std::printf("Invalid option - the option word is too long.\n");
      options_.Clear();
      return 0;
    }
    if (options_.IsFieldExists(word.c_str())) {
      std::printf("The option -%s is given more than once.\n", word.c_str());
      options_.Clear();
      return 0;
    }
    if (!AddOption(word, value != nullptr ? value : "", static_cast<u32>(i), positions)) {
      std::printf("Cannot store the option -%s\n", word.c_str());
      options_.Clear();
      return 0;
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
