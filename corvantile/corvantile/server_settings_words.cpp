// The words that change how a server runs one of its commands: change monitor, timer,
// schedule, speed, priority, active or passive status (one request each, from a table), and
// -server_set_command_option, which edits the command object itself.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "corvantile.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_command.h"

namespace {

// Sent for a setting that is not given: the server keeps the command's own.
constexpr u32 kKeep = 0xFFFFFFFFu;

// What the option checks of a word read, for its request and its success line.
struct SettingValues {
  u32 value[4] = {kKeep, kKeep, kKeep, kKeep};
  std::string shown;  // the second text of the success line
  // Not empty: the values cannot be carried out; the word's failure line, followed by this
  // reason, refuses them before anything is connected.
  std::string refusal;
};

// The position of `text` in a keyword list, or kKeep.
template <size_t N>
u32 FindKeyword(const char* const (&keywords)[N], const std::string& text) {
  for (size_t i = 0; i < N; ++i) {
    if (text == keywords[i]) return static_cast<u32>(i);
  }
  return kKeep;
}

constexpr const char* kMonitorModes[] = {"SOURCE", "DEST", "ALL"};
constexpr const char* kTimerUnits[] = {"MIN", "HOUR"};
// Compared lower-cased; shown as written here.
constexpr const char* kWeekDays[] = {"All",       "Sunday",   "Monday", "Tuesday",
                                     "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kSpeeds[] = {"FULL", "MEDIUM", "LOW"};

// ASCII letters to lower case (the week days are ASCII).
std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The position of `text` in a keyword list compared without letter case, or kKeep.
template <size_t N>
u32 FindKeywordNoCase(const char* const (&keywords)[N], const std::string& text) {
  for (size_t i = 0; i < N; ++i) {
    if (LowerCase(text) == LowerCase(keywords[i])) return static_cast<u32>(i);
  }
  return kKeep;
}

// What a refusal of a value of the list adds: " (accepted: ...)".
template <size_t N>
std::string Accepted(const char* const (&keywords)[N]) {
  return DRX_AcceptedKeywords(std::vector<std::string>(std::begin(keywords), std::end(keywords)));
}
std::string Accepted(DRX_KeywordTable table) {
  std::vector<std::string> keywords;
  for (const DRX_Keyword& row : table) keywords.emplace_back(row.name);
  return DRX_AcceptedKeywords(keywords);
}

// A one-line message template with `reason` added before its line end.
std::string WithReason(const char* line, const std::string& reason) {
  std::string out = line;
  out.insert(out.find('\n'), reason);
  return out;
}

// Prints the refusal `invalid` (a template with the text as typed) followed by the accepted
// keywords; 0.
int RefuseKeyword(const char* invalid, const std::string& text, const std::string& accepted) {
  DRX_PrintTemplate(WithReason(invalid, accepted).c_str(), text.c_str());
  return 0;
}

// An optional keyword option: absent leaves kKeep; given empty prints `missing`, outside the
// list `invalid` (with the value and the accepted keywords); 0 then.
template <size_t N>
int ReadKeywordOption(DRX_CmdTool* tool, const char* word, const char* const (&keywords)[N], const char* missing,
                      const char* invalid, u32* value) {
  std::string text;
  if (!tool->GetOptionText(word, &text, DRX_MAX_NAME)) return 1;
  if (text.empty()) return std::printf("%s", missing), 0;
  *value = FindKeyword(keywords, text);
  if (*value == kKeep) return RefuseKeyword(invalid, text, Accepted(keywords));
  return 1;
}

// An optional positive count, read whole: absent leaves kKeep; empty prints `missing`, a
// value that is not a number of 1 and more (the highest value means "keep") `invalid`; 0
// then.
int ReadCountOption(DRX_CmdTool* tool, const char* word, const char* missing, const char* invalid, u32* value) {
  return DRX_ReadNumberOption(tool, word, 1, kKeep - 1, missing, invalid, value);
}

// A required keyword option whose text is turned into its code by `parse` (kKeep: not a
// keyword of `table`); the text as typed is shown in the success line.
int ReadRequiredOption(DRX_CmdTool* tool, const char* word, const char* missing, const char* invalid,
                       u32 (*parse)(const char*), DRX_KeywordTable table, SettingValues* values) {
  std::string text;
  if (!tool->GetOptionText(word, &text, DRX_MAX_NAME) || text.empty()) return std::printf("%s", missing), 0;
  values->value[0] = parse(text.c_str());
  if (values->value[0] == kKeep) return RefuseKeyword(invalid, text, Accepted(table));
  values->shown = text;
  return 1;
}

int ReadMonitor(DRX_CmdTool* tool, SettingValues* v) {
  return ReadKeywordOption(tool, "monitor", kMonitorModes, "Monitor mode is missing.\n", "Invalid monitor mode - %s\n",
                           &v->value[0]) &&
         ReadCountOption(tool, "changes", "Change count is missing.\n", "Invalid monitor change count - %s\n",
                         &v->value[1]);
}

int ReadTimer(DRX_CmdTool* tool, SettingValues* v) {
  return ReadCountOption(tool, "time", "Time value is missing.\n", "Invalid time value - %s\n", &v->value[0]) &&
         ReadKeywordOption(tool, "units", kTimerUnits, "Time units is missing.\n", "Invalid time units - %s\n",
                           &v->value[1]);
}

// The fields of a schedule's time of day and their ranges (the command's own rule).
struct TimeField {
  const char* name;
  u32 last;
};
constexpr TimeField kTimeFields[] = {{"hour", DRX_SCHED_HOUR_LAST}, {"minute", DRX_SCHED_MINUTE_LAST},
                                     {"second", DRX_SCHED_SECOND_LAST}};

int ReadSchedule(DRX_CmdTool* tool, SettingValues* v) {
  std::string day;
  v->value[0] = 0;  // every day
  if (tool->GetOptionText("day", &day, DRX_MAX_NAME) && !day.empty()) {
    v->value[0] = FindKeywordNoCase(kWeekDays, day);
    if (v->value[0] == kKeep) return RefuseKeyword("Invalid scheduled sync week day - %s\n", day, Accepted(kWeekDays));
  }
  // Three fields "H:M:S", each a whole number; a time of day that no clock shows is refused
  // with the field that is out of its range, before anything is sent.
  constexpr const char* kTimeUsage = "Please, specify a scheduled sync time: -time <HH:MM:SS>.\n";
  std::string time, field;
  size_t position = 0;
  tool->GetOptionText("time", &time, DRX_MAX_NAME);
  if (std::count(time.begin(), time.end(), ':') != 2) return std::printf("%s", kTimeUsage), 0;
  for (u32 i = 1; i <= 3; ++i) {
    if (!DRX_GetToken2(time, &position, &field, ':') || !DRX_ParseWholeNumber(field, 0, 0xFFFFFFFF, &v->value[i])) {
      return std::printf("%s", kTimeUsage), 0;
    }
  }
  for (u32 i = 0; i < 3; ++i) {
    if (v->value[i + 1] > kTimeFields[i].last) {
      v->refusal = DRX_Format(" (the %s must be 0 to %" PRIu32 ", not %" PRIu32 ")", kTimeFields[i].name,
                              kTimeFields[i].last, v->value[i + 1]);
      return 1;
    }
  }
  return 1;
}

u32 ParseSpeed(const char* text) { return FindKeyword(kSpeeds, text); }

int ReadSpeed(DRX_CmdTool* tool, SettingValues* v) {
  std::string text;
  if (tool->GetOptionText("speed", &text, DRX_MAX_NAME)) text = DRX_StrToUpper(text);
  if (text.empty()) return std::printf("Sync command performance mode is missing.\n"), 0;
  v->value[0] = ParseSpeed(text.c_str());
  if (v->value[0] == kKeep) {
    return RefuseKeyword("Invalid sync command performance mode - %s\n", text, Accepted(kSpeeds));
  }
  v->shown = text;
  return 1;
}

int ReadPriority(DRX_CmdTool* tool, SettingValues* v) {
  v->value[1] = tool->IsOption("save") ? 1 : 0;
  return ReadRequiredOption(tool, "priority", "Sync command priority is missing.\n",
                            "Invalid sync command priority - %s\n", DRX_GetSyncPriority, DRX_GetSyncPriorityTable(), v);
}

int ReadStatus(DRX_CmdTool* tool, SettingValues* v) {
  return ReadRequiredOption(tool, "status", "Sync command status is missing.\n", "Invalid sync command status - %s\n",
                            DRX_GetCommandStatus, DRX_GetCommandStatusTable(), v);
}

using Client = DRX_CorvantileInterface;

// One word of the family: its option checks (null: none), its request, its two lines.
struct SettingWord {
  const char* word;
  int (*read)(DRX_CmdTool*, SettingValues*);
  int (*send)(Client*, u32 id, SettingValues*);
  const char* success;  // name, then SettingValues::shown
  const char* failure;  // name
};

// clang-format off
constexpr SettingWord kSettingWords[] = {
    {"server_enable_command_monitor", ReadMonitor,
     [](Client* c, u32 id, SettingValues* v) { return c->EnableCommandMonitor(id, v->value[0], v->value[1]); },
     "%s - change monitor enabled.\n", "Cannot enable monitor for command - %s\n"},
    {"server_disable_command_monitor", nullptr,
     [](Client* c, u32 id, SettingValues*) { return c->DisableCommandMonitor(id); },
     "%s - change monitor disabled.\n", "Cannot disable monitor for command - %s\n"},
    {"server_enable_command_timer", ReadTimer,
     [](Client* c, u32 id, SettingValues* v) { return c->EnableCommandTimer(id, v->value[0], v->value[1]); },
     "%s - periodic sync enabled.\n", "Cannot enable periodic sync for command - %s\n"},
    {"server_disable_command_timer", nullptr,
     [](Client* c, u32 id, SettingValues*) { return c->DisableCommandTimer(id); },
     "%s - periodic sync disabled.\n", "Cannot disable periodic sync for command - %s\n"},
    {"server_enable_command_schedule", ReadSchedule,
     [](Client* c, u32 id, SettingValues* v) {
       return c->EnableCommandSchedule(id, v->value[0], v->value[1], v->value[2], v->value[3]);
     },
     "%s - scheduled sync enabled.\n", "Cannot enable scheduled sync for command - %s\n"},
    {"server_disable_command_schedule", nullptr,
     [](Client* c, u32 id, SettingValues*) { return c->DisableCommandSchedule(id); },
     "%s - scheduled sync disabled.\n", "Cannot disable scheduled sync for command - %s\n"},
    {"server_set_command_speed", ReadSpeed,
     [](Client* c, u32 id, SettingValues* v) { return c->SetPerfMode(id, v->value[0]); },
     "%s - performance mode set to - %s\n", "Cannot change performance mode for command - %s\n"},
    {"server_set_command_priority", ReadPriority,
     [](Client* c, u32 id, SettingValues* v) { return c->SetSyncPriority(id, v->value[0], v->value[1]); },
     "%s - sync priority set to - %s\n", "Cannot change sync priority for command - %s\n"},
    {"server_set_command_status", ReadStatus,
     [](Client* c, u32 id, SettingValues* v) { return c->SetCommandStatus(id, v->value[0]); },
     "%s - command status set to - %s\n", "Cannot change status for command - %s\n"},
    {"server_get_command_status", nullptr,
     [](Client* c, u32 id, SettingValues* v) {
       u32 status = 0;
       if (!c->GetCommandStatusAP(id, &status)) return 0;
       v->shown = DRX_GetCommandStatusName(status);
       return 1;
     },
     "%s - command status is - %s\n", "Cannot get status for command - %s\n"},
};
// clang-format on

// ---- the options of -server_set_command_option: each edits the fetched command; 0 after
// printing the message and the list of the valid values ----

// Prints "<heading>" and one "%-<width>s - %s" line per code.
void PrintValueList(const char* heading, int width, std::initializer_list<u32> codes, const char* (*name)(u32),
                    const char* (*descr)(u32)) {
  std::printf("%s", heading);
  for (u32 code : codes) std::printf("%-*s - %s\n", width, name(code), descr(code));
}

int SetOptionSyncMode(DRX_CmdTool* tool, DRX_SyncCommand* command, const std::string& text) {
  u32 index = 0;
  if (!DRX_ReadNumberOption(tool, "dir", 0, 0xFFFFFFFF, nullptr, "Invalid sync directories pair index - %s\n",
                            &index)) {
    return 0;
  }
  const u32 mode = DRX_GetSyncMode(text.c_str());
  if (mode == kKeep) {
    std::printf("Invalid sync mode - %s\n\n", text.c_str());
    PrintValueList("Select one of the following sync modes:\n\n", 24, {0, 1, 2, 3, 4, 5, 6, 7, 8},
                   DRX_GetSyncModeName, DRX_GetSyncModeDescr);
    return 0;
  }
  DRX_SyncPair* pair = nullptr;
  if (index >= command->GetPairCount() || !command->GetPairList()->GetItemByPos(index, &pair) || pair == nullptr) {
    std::printf("Invalid sync directories pair index - %lu\n", static_cast<unsigned long>(index));
    return 0;
  }
  return pair->SetSyncMode(mode);
}

int SetOptionSyncOptions(DRX_CmdTool*, DRX_SyncCommand* command, const std::string& text) {
  u32 flags = 0;
  std::string token;
  for (size_t position = 0; DRX_GetToken1(text, &position, &token);) {
    const u32 flag = DRX_GetCopyFlag(token.c_str());
    if (flag == kKeep) {
      std::printf("Invalid sync option - %s\n\n", token.c_str());
      PrintValueList("Select one or more of the following sync options:\n\n", 10, {0x1, 0x2, 0x8, 0x20, 0x800, 0x80},
                     DRX_GetCopyFlagName, DRX_GetCopyFlagDescr);
      return 0;
    }
    flags |= flag;
  }
  command->SetCopyMetaData(flags);
  return 1;
}

int SetOptionCopyMode(DRX_CmdTool*, DRX_SyncCommand* command, const std::string& text) {
  const u32 mode = DRX_GetCopyMode(text.c_str());
  if (mode == kKeep) {
    std::printf("Invalid file copy mode - %s\n\n", text.c_str());
    PrintValueList("Select one of the following file copy modes:\n\n", 16, {0, 1, 2, 3}, DRX_GetCopyModeName,
                   DRX_GetCopyModeDescr);
    return 0;
  }
  return command->SetCopyMode(mode);
}

int SetOptionSpeed(DRX_CmdTool*, DRX_SyncCommand* command, const std::string& text) {
  const u32 mode = DRX_GetPerfMode(text.c_str());
  if (mode == kKeep) {
    std::printf("Invalid performance mode - %s\n\n", text.c_str());
    PrintValueList("Select one of the following performance modes:\n\n", 10, {0, 1, 2}, DRX_GetPerfModeName,
                   DRX_GetPerfModeDescr);
    return 0;
  }
  command->SetPerfMode(mode);
  return 1;
}

// The server runs 1 to 32 streams: a whole number, 0 giving 1 and more than 32 giving 32;
// anything else is refused.
int SetOptionStreams(DRX_CmdTool*, DRX_SyncCommand* command, const std::string& text) {
  constexpr u32 kMaxServerStreams = 32;
  u32 count = 0;
  if (!DRX_ParseWholeNumber(text, 0, 0xFFFFFFFF, &count)) {
    std::printf("Invalid number of sync streams - %s\n", text.c_str());
    return 0;
  }
  if (count == 0) count = 1;
  if (count > kMaxServerStreams) count = kMaxServerStreams;
  return command->SetStreamCount(count);
}

struct CommandOption {
  const char* word;
  int (*apply)(DRX_CmdTool*, DRX_SyncCommand*, const std::string&);
};
constexpr CommandOption kCommandOptions[] = {
    {"sync_mode", SetOptionSyncMode}, {"sync_options", SetOptionSyncOptions}, {"copy_mode", SetOptionCopyMode},
    {"speed", SetOptionSpeed},        {"streams", SetOptionStreams},
};

}  // namespace

int DRX_Corvantile::ServerCommandSettingWord() {
  const SettingWord* row = nullptr;
  for (const SettingWord& candidate : kSettingWords) {
    if (GetCurrentWord() != nullptr && std::string_view(candidate.word) == GetCurrentWord()->word) row = &candidate;
  }
  if (row == nullptr) return NotAvailable();
  std::string name;
  SettingValues values;
  if (!ReadWordValue("Sync command name is missing.\n", &name)) return 0;
  if (row->read != nullptr && !row->read(this, &values)) return 0;
  if (!values.refusal.empty()) {
    DRX_PrintTemplate(WithReason(row->failure, values.refusal).c_str(), name.c_str());
    return 0;
  }
  DRX_ServerClient client;
  u32 id = 0;
  if (!ConnectToCommand(name, &client, &id)) return 0;
  if (!row->send(client.get(), id, &values)) {
    DRX_PrintTemplate(row->failure, name.c_str());
    return 0;
  }
  client.reset();
  DRX_PrintTemplate(row->success, name.c_str(), values.shown.c_str());
  return 1;
}

int DRX_Corvantile::ServerSetCommandOptionWord() {
  std::string name;
  if (!ReadWordValue("Sync command name is missing.\n", &name)) return 0;
  DRX_ServerClient client;
  DRX_SyncCommand command(GetUserConfig());
  u32 id = 0;
  if (!FetchServerCommand(name, &client, &command, &id)) return 0;
  // Every option given is applied in this order; the first refused one sends nothing.
  for (const CommandOption& option : kCommandOptions) {
    std::string text;
    if (GetOptionText(option.word, &text, DRX_MAX_NAME) && !option.apply(this, &command, text)) return 0;
  }
  if (!client->SetCommand(id, &command)) {
    std::printf("Cannot update sync command - %s\n", name.c_str());
    return 0;
  }
  client.reset();
  std::printf("%s - sync command updated.\n", name.c_str());
  return 1;
}
