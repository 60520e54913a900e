// The XML document of a sync command and of its pairs: writing through DRX_XmlExporter
// (every value set through pugixml, so every value is escaped) and reading through
// DRX_XmlParser/DRX_XmlImporter, which refuse what is malformed or out of range. The
// element layout is in docs/command-xml.md.
#include "libcore/command/commandxml.h"

#include <pugixml.hpp>

#include <span>
#include <string>
#include <string_view>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_xml.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_fsmon.h"
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rules.h"
#include "libkrl/krl_xml.h"

namespace {

// The greatest text lengths the reader passes to GetStringValue: one below the DRX_MAX_ constants,
// which leaves a place for the terminating null in a buffer of that size.
constexpr u32 kMaxNameText = DRX_MAX_NAME - 1;
constexpr u32 kMaxPathText = DRX_MAX_PATH - 1;
// The reader keeps the number of copy workers of an imported command within 1 to 32 and
// the time tolerance within 1 to 60 seconds.
constexpr u32 kMaxImportedStreams = 32;
// Out-of-range tolerances are moved to the nearer limit instead of failing the import: 0 becomes 1
// and 90 becomes 60.
constexpr u32 kMinTimeDelta = 1;
constexpr u32 kMaxTimeDelta = 60;
// Monitor threshold that an imported 0 becomes.
constexpr u32 kDefaultMonitorThreshold = 100;

// ---- the numeric and keyword settings: one row per element, shared by writer and reader ----

struct SettingElement {
  // The reader looks elements up by this name, so the order of the rows matters only to the
  // written document.
  const char* name;                   // element name as written; the reader ignores case
  // ReadSettings passes this through `set` like a value that was read, so an absent element
  // overwrites whatever the command held after its reset.
  u32 missing;                        // the value a document without the element gives
  u32 (*get)(DRX_SyncCommand*);       //
  int (*set)(DRX_SyncCommand*, u32);  // 0 when the value is refused (the setter reports)
  // Set `word` and `parse` together or leave both null: the writer tests `word` and the reader
  // tests `parse`, so a row with only one of them would write a form that its own reader does not
  // take.
  const char* (*word)(u32);           // keyword elements: the word of a value; null for numbers
  u32 (*parse)(const char*);          // keyword elements: the value of a word, DRX_INVALID_ID if none
};

// Binds the keyword table, because the `parse` member of a row takes nothing but the word.
u32 ParseConfigMode(const char* word) { return DRX_ParseKeyword(DRX_GetConfigModeTable(), word); }

// Written after the pairs, before the copy words.
const SettingElement kGeneralSettings[] = {
    {"config", DRX_CONFIG_MODE_SIMPLE, [](DRX_SyncCommand* c) { return c->GetConfigMode(); },
     [](DRX_SyncCommand* c, u32 v) { return c->SetConfigMode(v); }, DRX_GetConfigModeName, ParseConfigMode},
    {"time-delta", 2, [](DRX_SyncCommand* c) { return c->GetSyncTimeDelta(); },
     [](DRX_SyncCommand* c, u32 v) {
       // The limits are applied before the setter sees the value: 0 gives 1, 2 stays 2, 90 gives
       // 60.
       return c->SetSyncTimeDelta(v < kMinTimeDelta ? kMinTimeDelta : v > kMaxTimeDelta ? kMaxTimeDelta : v);
     },
     nullptr, nullptr},
    {"priority", DRX_SYNC_PRIORITY_NORMAL, [](DRX_SyncCommand* c) { return c->GetSyncPriority(); },
     [](DRX_SyncCommand* c, u32 v) { return c->SetSyncPriority(v); }, nullptr, nullptr},
    // Through the setter, so that the file and block delays follow the mode.
    {"speed", 0, [](DRX_SyncCommand* c) { return c->GetPerfMode(); },
     [](DRX_SyncCommand* c, u32 v) {
       // This setter gives no result, so the row answers 1 for it. An unknown word does not get
       // this far: ReadSettings stops at DRX_INVALID_ID.
       c->SetPerfMode(v);
       return 1;
     },
     DRX_GetPerfModeName, DRX_GetPerfMode},
    {"streams", 1, [](DRX_SyncCommand* c) { return c->GetStreamCount(); },
     [](DRX_SyncCommand* c, u32 v) {
       // 0 gives 1 and 64 gives 32, so a document asking for too many workers is still imported,
       // with fewer of them.
       return c->SetStreamCount(v == 0 ? 1 : v > kMaxImportedStreams ? kMaxImportedStreams : v);
     },
     nullptr, nullptr},
    {"status", DRX_COMMAND_ACTIVE, [](DRX_SyncCommand* c) { return c->GetCommandStatus(); },
     [](DRX_SyncCommand* c, u32 v) { return c->SetCommandStatus(v); }, nullptr, nullptr},
    {"scan-mode", 0, [](DRX_SyncCommand* c) { return c->GetScanMode(); },
     [](DRX_SyncCommand* c, u32 v) { return c->SetScanMode(v); }, nullptr, nullptr},
    {"scan-threads", 1, [](DRX_SyncCommand* c) { return c->GetScanThreads(); },
     [](DRX_SyncCommand* c, u32 v) { return c->SetScanThreads(v); }, nullptr, nullptr},
    {"versions-mode", 0, [](DRX_SyncCommand* c) { return c->GetVersionsMode(); },
     [](DRX_SyncCommand* c, u32 v) {
       // No result to pass on, and the row adds no range check: the number goes to the setter as
       // it was read.
       c->SetVersionsMode(v);
       return 1;
     },
     nullptr, nullptr},
};

// Written after the copy words. A missing buffer-size element gives 262144, not the
// 524288 of a new command (documents of older writers expect it).
const SettingElement kCopySettings[] = {
    {"copy-mode", DRX_COPY_MODE_AUTO, [](DRX_SyncCommand* c) { return c->GetCopyMode(); },
     [](DRX_SyncCommand* c, u32 v) { return c->SetCopyMode(v); }, DRX_GetCopyModeName, DRX_GetCopyMode},
    {"buffer-size", 262144, [](DRX_SyncCommand* c) { return c->GetBufferSize(); },
     [](DRX_SyncCommand* c, u32 v) { return c->SetBufferSize(v); }, nullptr, nullptr},
    {"memory-alignment", 4096, [](DRX_SyncCommand* c) { return c->GetMemoryAlignment(); },
     [](DRX_SyncCommand* c, u32 v) { return c->SetMemoryAlignment(v); }, nullptr, nullptr},
    {"bls-buffer", 40960, [](DRX_SyncCommand* c) { return c->GetBlsBufferSize(); },
     [](DRX_SyncCommand* c, u32 v) { return c->SetBlsBufferSize(v); }, nullptr, nullptr},
    {"lfc-threshold", 1048576, [](DRX_SyncCommand* c) { return c->GetLFCopyThreshold(); },
     [](DRX_SyncCommand* c, u32 v) {
       // As with the other setters without a result, the 1 only tells ReadSettings to go on with
       // the next row.
       c->SetLFCopyThreshold(v);
       return 1;
     },
     nullptr, nullptr},
    {"copy-retry-count", 0, [](DRX_SyncCommand* c) { return c->GetCopyRetryCount(); },
     [](DRX_SyncCommand* c, u32 v) {
       c->SetCopyRetryCount(v);
       return 1;
     },
     nullptr, nullptr},
    {"copy-retry-delay", 0, [](DRX_SyncCommand* c) { return c->GetCopyRetryDelay(); },
     [](DRX_SyncCommand* c, u32 v) {
       c->SetCopyRetryDelay(v);
       return 1;
     },
     nullptr, nullptr},
    {"copy-verify-mode", 0, [](DRX_SyncCommand* c) { return c->GetCopyVerifyMode(); },
     [](DRX_SyncCommand* c, u32 v) { return c->SetCopyVerifyMode(v); }, nullptr, nullptr},
    {"size-verify-delay", 0, [](DRX_SyncCommand* c) { return c->GetSizeVerifyDelay(); },
     [](DRX_SyncCommand* c, u32 v) {
       c->SetSizeVerifyDelay(v);
       return 1;
     },
     nullptr, nullptr},
    {"size-verify-count", 0, [](DRX_SyncCommand* c) { return c->GetSizeVerifyCount(); },
     [](DRX_SyncCommand* c, u32 v) {
       c->SetSizeVerifyCount(v);
       return 1;
     },
     nullptr, nullptr},
};

// Settings the command record keeps that the document would otherwise lose; written after
// the cancel-after element.
const SettingElement kExtraSettings[] = {
    {"history-tasks", 10, [](DRX_SyncCommand* c) { return c->GetHistoryTasks(); },
     [](DRX_SyncCommand* c, u32 v) {
       c->SetHistoryTasks(v);
       return 1;
     },
     nullptr, nullptr},
    {"max-preview-actions", 10000, [](DRX_SyncCommand* c) { return c->GetMaxPreviewActions(); },
     [](DRX_SyncCommand* c, u32 v) {
       c->SetMaxPreviewActions(v);
       return 1;
     },
     nullptr, nullptr},
};

// Copy flags the copy words do not carry, each an optional yes element.
struct FlagElement {
  // The writer adds the element only when the bit is set. The reader also takes a "no", which
  // clears the bit, while an absent element leaves the bit as the copy words set it.
  const char* name;
  u32 flag;
};
const FlagElement kExtraCopyFlags[] = {
    {"write-through", DRX_COPY_FLAG_WRITE_THROUGH},
    {"no-buffering", DRX_COPY_FLAG_NO_BUFFERING},
};

// The log elements: element name, then the command's flag, directory and options.
struct LogElement {
  // Pointers to members let one loop in the writer and one in ReadLogs serve every kind of log, so
  // a new row in kLogs is both written and read without further code.
  const char* name;
  // Asked by the writer only; a log that is off leaves no element, and its directory and options
  // are then not in the document.
  int (DRX_SyncCommand::*enabled)() const;
  // Called by the reader only, with 1, after the directory and options of the element were
  // accepted.
  void (DRX_SyncCommand::*enable)(int);
  const char* (DRX_SyncCommand::*directory)() const;
  int (DRX_SyncCommand::*setDirectory)(const char*);
  // Gives the command's own options object, which ReadLogs has filled in place; there is no
  // separate setter for it.
  DRX_LogOptions* (DRX_SyncCommand::*options)();
};
const LogElement kLogs[] = {
    {"task-log", &DRX_SyncCommand::GetSaveTaskLog, &DRX_SyncCommand::SetSaveTaskLog,
     &DRX_SyncCommand::GetTaskLogDirectory, &DRX_SyncCommand::SetTaskLogDirectory, &DRX_SyncCommand::GetTaskLogOptions},
    {"error-log", &DRX_SyncCommand::GetSaveErrorLog, &DRX_SyncCommand::SetSaveErrorLog,
     &DRX_SyncCommand::GetErrorLogDirectory, &DRX_SyncCommand::SetErrorLogDirectory,
     &DRX_SyncCommand::GetErrorLogOptions},
    {"sync-log", &DRX_SyncCommand::GetSaveSyncLog, &DRX_SyncCommand::SetSaveSyncLog,
     &DRX_SyncCommand::GetSyncLogDirectory, &DRX_SyncCommand::SetSyncLogDirectory, &DRX_SyncCommand::GetSyncLogOptions},
};

// The notification elements: the address element and its options element.
struct NotificationElement {
  const char* name;
  // The options stand in an element of their own beside the address, so the reader looks for them
  // separately and accepts an address without options.
  const char* optionsName;
  int (DRX_SyncCommand::*enabled)() const;
  // The reader derives this flag from the address: a non-empty address turns the notification on,
  // an empty or missing one turns it off.
  void (DRX_SyncCommand::*enable)(int);
  const char* (DRX_SyncCommand::*address)() const;
  int (DRX_SyncCommand::*setAddress)(const char*);
  DRX_EmailOptions* (DRX_SyncCommand::*options)();
};
const NotificationElement kNotifications[] = {
    {"error-notifications", "error-notifications-options", &DRX_SyncCommand::GetSendErrorNotifications,
     &DRX_SyncCommand::SetSendErrorNotifications, &DRX_SyncCommand::GetErrorNotificationsAddress,
     &DRX_SyncCommand::SetErrorNotificationsAddress, &DRX_SyncCommand::GetErrorNotificationsOptions},
    {"status-notifications", "status-notifications-options", &DRX_SyncCommand::GetSendStatusNotifications,
     &DRX_SyncCommand::SetSendStatusNotifications, &DRX_SyncCommand::GetStatusNotificationsAddress,
     &DRX_SyncCommand::SetStatusNotificationsAddress, &DRX_SyncCommand::GetStatusNotificationsOptions},
};

// The actions before and after a run.
struct ActionElement {
  const char* name;
  // Becomes the "execute" attribute and does not decide whether the element is written, so the
  // text of an action that is switched off survives an export and import.
  int (DRX_SyncCommand::*execute)() const;
  void (DRX_SyncCommand::*setExecute)(int);
  const char* (DRX_SyncCommand::*action)() const;
  int (DRX_SyncCommand::*setAction)(const char*);
};
const ActionElement kActions[] = {
    {"pre-sync-action", &DRX_SyncCommand::GetExecutePreSyncAction, &DRX_SyncCommand::SetExecutePreSyncAction,
     &DRX_SyncCommand::GetPreSyncAction, &DRX_SyncCommand::SetPreSyncAction},
    {"post-sync-action", &DRX_SyncCommand::GetExecutePostSyncAction, &DRX_SyncCommand::SetExecutePostSyncAction,
     &DRX_SyncCommand::GetPostSyncAction, &DRX_SyncCommand::SetPostSyncAction},
};

std::string Shown(std::string_view text) { return DRX_XmlImporter::Shown(text); }

// A keyword value without the blanks around it.
std::string Word(const char* value) {
  // " auto\r\n" gives "auto": first is 1, the last non-blank is at 4, so 4 - 1 + 1 = 4 characters
  // are kept. Blanks inside the text stay.
  const std::string_view text(value);
  const size_t first = text.find_first_not_of(" \t\r\n");
  // A text of blanks only ends here; npos as a start position would make substr throw.
  if (first == std::string_view::npos) return std::string();
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Reports and returns 0, so that a reader can refuse in one return statement. The text is passed
// as an argument of "%s", so a percent sign in it is not taken as a format.
int Refuse(const char* text) {
  DRX_Report()(DRX_LEVEL_ERROR, "%s", text);
  return 0;
}

// The value comes from the document, so it goes through Shown and is passed as an argument, not as
// part of the format.
int RefuseValue(const char* message, std::string_view value) {
  DRX_Report()(DRX_LEVEL_ERROR, "%s - %s", message, Shown(value).c_str());
  return 0;
}

// ---- writing ----

void WriteSettings(DRX_SyncCommand* command, DRX_XmlExporter* out, std::span<const SettingElement> rows) {
  // The rows are written in table order, each as one child of the element that is open in the
  // exporter; the caller must have opened "sync".
  for (const SettingElement& row : rows) {
    const u32 value = row.get(command);
    // Keyword settings are stored as words and not as codes, so the reader has to map them back
    // with the `parse` function of the same row.
    if (row.word != nullptr) {
      out->AddElement(row.name, row.word(value));
    } else {
      out->AddElement(row.name, u64{value});
    }
  }
}

// The copy words in the writer's order, one blank between them.
std::string CopyWords(u32 flags) {
  // Bits without a row in the table are left out of the words; the two in kExtraCopyFlags get
  // elements of their own later in DRX_WriteCommandXml.
  std::string words;
  for (const DRX_Keyword& row : DRX_GetXmlCopyFlagTable()) {
    if ((flags & row.code) == 0) continue;
    if (!words.empty()) words += ' ';
    words += row.name;
  }
  // No flags must still give a word, because ImportXml refuses a copy element that is empty.
  return words.empty() ? std::string(DRX_XML_COPY_NONE) : words;
}

// 7 gives "07" and 12 stays "12"; longer numbers are not cut.
std::string TwoDigits(u32 value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// ---- reading ----

int ReadSettings(DRX_SyncCommand* command, DRX_XmlImporter* in, DRX_XmlElement* root,
                 std::span<const SettingElement> rows) {
  // Stops at the first row that is refused. Rows before it have already changed the command, so a
  // result of 0 leaves the settings partly applied.
  for (const SettingElement& row : rows) {
    u32 value = row.missing;
    if (DRX_XmlElement* element = DRX_XmlImporter::FindElement(root, row.name)) {
      if (row.parse != nullptr) {
        // Blanks and line breaks around the keyword are removed before the lookup, while the error
        // message shows the value as it stands in the document.
        const std::string word = Word(element->GetValue());
        value = row.parse(word.c_str());
        if (value == DRX_INVALID_ID) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::ImportXml: invalid value of element %s - %s", row.name,
                       Shown(element->GetValue()).c_str());
          return 0;
        }
      } else if (!in->GetNumValue(root, row.name, &value, row.missing)) {
        // Number rows pass the default along as well, so the value is the same whether the element
        // is found or not handled by this branch at all.
        return 0;
      }
    }
    // Defaults take this way too, so a `missing` value that its setter refuses would fail the
    // import of every document without that element.
    if (!row.set(command, value)) return 0;
  }
  return 1;
}

// The copy words: each known word ORs its flag; the first unknown one fails.
int ReadCopyFlags(std::string_view text, u32* flags) {
  // Collected in a local variable: the caller's flags are written only after the whole text was
  // accepted.
  u32 result = 0;
  size_t position = 0;
  std::string word;
  while (DRX_GetToken1(text, &position, &word)) {
    // The word for "no flags" adds no bit and does not end the loop, so words after it still
    // count.
    if (word == DRX_XML_COPY_NONE) continue;
    // A word of DRX_MAX_NAME characters or more is not looked up at all and is treated like an
    // unknown one.
    const u32 bit = word.size() < DRX_MAX_NAME ? DRX_GetXmlCopyFlag(word.c_str()) : DRX_INVALID_ID;
    if (bit == DRX_INVALID_ID) return RefuseValue("DRX_SyncCommand::ImportXml: Invalid copy flag", word);
    result |= bit;
  }
  *flags = result;
  return 1;
}

// "<time>value units</time>"; a missing or empty element leaves the timer off.
int ReadTimer(DRX_SyncCommand* command, DRX_XmlElement* root) {
  DRX_XmlElement* element = DRX_XmlImporter::FindElement(root, "time");
  // The null test has to come first, since GetValue is called on the element. An absent timer is a
  // success with nothing changed.
  if (element == nullptr || *element->GetValue() == '\0') return 1;
  const std::string_view text = element->GetValue();
  size_t position = 0;
  std::string valueText;
  std::string unitsText;
  u32 value = 0;
  // Both words are needed: "15" without units fails at the second token, and a first word that is
  // no number fails in DRX_ParseU32.
  if (!DRX_GetToken1(text, &position, &valueText) || !DRX_GetToken1(text, &position, &unitsText) ||
      !DRX_ParseU32(valueText, &value)) {
    return RefuseValue("DRX_SyncCommand::ImportXml: Invalid periodic sync time", text);
  }
  const u32 units = DRX_ParseKeywordExact(DRX_GetTimeUnitsTable(), unitsText.c_str());
  if (units == DRX_INVALID_ID) return RefuseValue("DRX_SyncCommand::ImportXml: Invalid periodic sync time units", unitsText);
  // The units come first because their setter can refuse; value and switch are then still
  // untouched.
  if (!command->SetTimeUnits(units)) return 0;
  // 0 stays 0: the timer counts it as 1 minute or hour, or as 10 seconds.
  command->SetTimeValue(value);
  // Switched on last, so the timer is on only when both value and units were accepted.
  command->SetTimeSync(1);
  return 1;
}

// "hh:mm:ss" (missing parts are 0); 0 when it is no such time.
int ParseScheduleTime(std::string_view text, u32 parts[3]) {
  // Zeroed first so that parts left out count as 0: "8:30" gives 8, 30, 0.
  parts[0] = parts[1] = parts[2] = 0;
  size_t position = 0;
  std::string token;
  u32 count = 0;
  while (DRX_GetToken2(text, &position, &token, ':')) {
    // Blanks around a part are allowed: in "8 : 30" the tokens "8 " and " 30" are cut to "8" and
    // "30".
    size_t first = token.find_first_not_of(' ');
    size_t last = token.find_last_not_of(' ');
    const std::string_view number =
        first == std::string::npos ? std::string_view() : std::string_view(token).substr(first, last - first + 1);
    // The count is tested before parts[count] is used, so a fourth part, as in "1:2:3:4", is
    // refused instead of being written past the array. Whether the numbers form a time of day is
    // not checked here; they go on to SetSchedTime.
    if (count == 3 || !DRX_ParseU32(number, &parts[count])) return 0;
    ++count;
  }
  // A text that yields no part at all is no time, although the parts are then all 0 and would read
  // as midnight.
  return count > 0 ? 1 : 0;
}

// "<schedule mode='m'>hh:mm:ss</schedule>".
int ReadSchedule(DRX_SyncCommand* command, DRX_XmlImporter* in, DRX_XmlElement* root) {
  DRX_XmlElement* element = DRX_XmlImporter::FindElement(root, "schedule");
  if (element == nullptr) return 1;
  // 0 is a real mode (every day), so a missing attribute must not turn into it: it reaches
  // SetSchedMode as DRX_INVALID_ID.
  u32 mode = DRX_INVALID_ID;
  if (!in->GetNumProperty(element, "mode", &mode, DRX_INVALID_ID)) return 0;
  const std::string_view text = element->GetValue();
  // Unlike the timer and the monitor, where an empty element means off, a schedule element without
  // a time is an error.
  if (text.empty()) return Refuse("DRX_SyncCommand::ImportXml: Scheduled sync time value is missing");
  u32 parts[3];
  if (!ParseScheduleTime(text, parts)) return RefuseValue("DRX_SyncCommand::ImportXml: Invalid scheduled sync time", text);
  // The mode is set before the time, and a refused mode skips the time; in both cases the schedule
  // is not switched on.
  if (!command->SetSchedMode(mode) || !command->SetSchedTime(parts[0], parts[1], parts[2])) return 0;
  command->SetSchedSync(1);
  return 1;
}

// "<monitor>mode threshold [flags]</monitor>"; a missing or empty element leaves it off.
int ReadMonitor(DRX_SyncCommand* command, DRX_XmlElement* root) {
  DRX_XmlElement* element = DRX_XmlImporter::FindElement(root, "monitor");
  if (element == nullptr || *element->GetValue() == '\0') return 1;
  const std::string_view text = element->GetValue();
  size_t position = 0;
  std::string word;
  // A value of blanks only is not empty and so passes the test above, but it has no first word.
  if (!DRX_GetToken1(text, &position, &word)) return Refuse("DRX_SyncCommand::ImportXml: Invalid monitor mode");
  const u32 mode = DRX_ParseKeywordExact(DRX_GetMonitorModeTable(), word.c_str());
  if (mode == DRX_INVALID_ID) return Refuse("Invalid monitor mode");
  std::string number;
  u32 threshold = 0;
  // The threshold is required; "0" is accepted here and replaced further down.
  if (!DRX_GetToken1(text, &position, &number) || !DRX_ParseU32(number, &threshold)) {
    return Refuse("Invalid monitor threshold");
  }
  // The third word is optional: without it the defaults stand, but when it is there it must be a
  // number.
  u32 flags = DRX_FSMON_DEFAULT_FLAGS;
  if (DRX_GetToken1(text, &position, &number) && !DRX_ParseU32(number, &flags)) {
    return RefuseValue("DRX_SyncCommand::ImportXml: Invalid monitor flags", number);
  }
  // All words have been parsed by now, so a malformed element changes nothing in the command. The
  // mode's setter is the one that can still refuse, so it goes first.
  if (!command->SetMonitorMode(mode)) return 0;
  command->SetMonitorThreshold(threshold == 0 ? kDefaultMonitorThreshold : threshold);
  command->SetMonitorFlags(flags);
  // Last step, so that the monitor is on only with its mode, threshold and flags in place.
  command->SetEnableMonitor(1);
  return 1;
}

int ReadLogs(DRX_SyncCommand* command, DRX_XmlImporter* in, DRX_XmlElement* root) {
  // An absent element is skipped without a call to `enable`, so that log stays as the reset at the
  // start of ImportXml left it.
  for (const LogElement& log : kLogs) {
    DRX_XmlElement* element = DRX_XmlImporter::FindElement(root, log.name);
    if (element == nullptr) continue;
    std::string directory;
    // The options go straight into the command's object, the directory into a local string that
    // the setter may still refuse. On failure the options may therefore have changed while the log
    // was not switched on.
    if (!in->GetLogData(element, &directory, (command->*log.options)()) ||
        !(command->*log.setDirectory)(directory.c_str())) {
      return 0;
    }
    (command->*log.enable)(1);
  }
  return 1;
}

int ReadNotifications(DRX_SyncCommand* command, DRX_XmlImporter* in, DRX_XmlElement* root) {
  for (const NotificationElement& kind : kNotifications) {
    std::string address;
    // A missing element gives the empty address, which is stored too and turns the notification
    // off below.
    if (!in->GetStringValue(root, kind.name, &address, "", kMaxNameText) ||
        !(command->*kind.setAddress)(address.c_str())) {
      return 0;
    }
    (command->*kind.enable)(address.empty() ? 0 : 1);
    // Read whether or not there is an address, so options can be present for a notification that
    // is off.
    DRX_XmlElement* options = DRX_XmlImporter::FindElement(root, kind.optionsName);
    if (options != nullptr && !in->GetEmailOptions(options, (command->*kind.options)())) return 0;
  }
  return 1;
}

int ReadActions(DRX_SyncCommand* command, DRX_XmlImporter* in, DRX_XmlElement* root) {
  for (const ActionElement& action : kActions) {
    DRX_XmlElement* element = DRX_XmlImporter::FindElement(root, action.name);
    if (element == nullptr) continue;
    std::string text;
    // Without the attribute the action text is kept but does not run; a document has to ask for
    // the run explicitly.
    int execute = 0;
    // Text and attribute are both read before the command is touched; the switch is set only after
    // the text was accepted.
    if (!in->GetStringValue(element, &text, kMaxPathText) || !in->GetBoolProperty(element, "execute", &execute, 0) ||
        !(command->*action.setAction)(text.c_str())) {
      return 0;
    }
    (command->*action.setExecute)(execute);
  }
  return 1;
}

int ReadCancelAfter(DRX_SyncCommand* command, DRX_XmlImporter* in, DRX_XmlElement* root) {
  DRX_XmlElement* element = DRX_XmlImporter::FindElement(root, "cancel-after");
  int cancel = 0;
  // The values 2 and 1 stand here and in the calls below as defaults; change them in both places
  // together.
  u32 value = 2;
  u32 units = 1;
  if (!in->GetBoolValue(element, &cancel, 0) || !in->GetNumProperty(element, "value", &value, 2) ||
      !in->GetNumProperty(element, "units", &units, 1)) {
    return 0;
  }
  // Set only after the three reads succeeded, so a bad value or unit leaves the earlier state of
  // all three.
  command->SetCancelAfter(cancel);
  command->SetCancelTimeValue(value);
  command->SetCancelTimeUnits(units);
  return 1;
}

}  // namespace

// ---- DRX_SyncPair ----

int DRX_SyncPair::ExportXml(DRX_XmlExporter* exporter) {
  if (exporter == nullptr) return 0;
  // A pair whose stored mode was damaged would give a document no reader takes.
  if (GetSyncMode() > DRX_SYNC_MODE_MAX || GetDest2Mode() > DRX_SYNC_MODE_MAX + 1) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncPair::ExportXml: invalid sync mode - %" PRIu32 "/%" PRIu32, GetSyncMode(),
                 GetDest2Mode());
    return 0;
  }
  // "directory" is opened inside the element that is current in the exporter, so the caller has to
  // have "directories" open.
  if (!exporter->OpenElement("directory")) return 0;
  exporter->AddElement("source", GetSource());
  exporter->AddElement("dest", GetDest());
  exporter->AddElement("mode", DRX_GetSyncModeName(GetSyncMode()));
  // "no" too: a reader takes a missing element as yes.
  exporter->AddElement("recursive", GetRecursive() ? "yes" : "no");
  // The second destination counts only with both a path and a mode. Its mode is stored as sync
  // mode plus 1, with 0 for none, which is why the check above allows one more than
  // DRX_SYNC_MODE_MAX.
  if (*GetDest2() != '\0' && GetDest2Mode() != 0) {
    exporter->AddElement("second-dest", GetDest2());
    // Back to the plain sync mode: a stored 3 is written as the name of mode 2, and ImportXml adds
    // the 1 again.
    exporter->AddElement("second-dest-mode", DRX_GetSyncModeName(GetDest2Mode() - 1));
  }
  exporter->CloseElement();
  // The single calls are not tested; a failure among them has to show in IsFailed here.
  return exporter->IsFailed() ? 0 : 1;
}

int DRX_SyncPair::ImportXml(DRX_XmlElement* element) {
  // The pair is filled step by step, so a return of 0 further down leaves it with the fields read
  // so far.
  if (element == nullptr) return 0;
  DRX_XmlImporter in;
  std::string text;
  // The null default makes the element required. After a failure FindElement tells the two cases
  // apart: an absent element is reported here, one that is present but refused gets no further
  // message from this method.
  if (!in.GetStringValue(element, "source", &text, nullptr, kMaxPathText)) {
    if (DRX_XmlImporter::FindElement(element, "source") == nullptr) {
      Refuse("DRX_SyncPair::ImportXml: source directory is missing");
    }
    return 0;
  }
  if (!SetSource(text.c_str())) return 0;
  if (!in.GetStringValue(element, "dest", &text, nullptr, kMaxPathText)) {
    if (DRX_XmlImporter::FindElement(element, "dest") == nullptr) {
      Refuse("DRX_SyncPair::ImportXml: destination directory is missing");
    }
    return 0;
  }
  if (!SetDest(text.c_str())) return 0;
  // A pair without a valid mode could never run: refused here rather than stored.
  DRX_XmlElement* mode = DRX_XmlImporter::FindElement(element, "mode");
  // An absent mode element takes the same path as an unknown word, so both end in the refusal
  // below.
  const u32 syncMode = mode != nullptr ? DRX_GetSyncMode(Word(mode->GetValue()).c_str()) : DRX_INVALID_ID;
  if (syncMode == DRX_INVALID_ID) {
    return RefuseValue("DRX_SyncPair::ImportXml: invalid sync mode", mode != nullptr ? mode->GetValue() : "(missing)");
  }
  if (!SetSyncMode(syncMode)) return 0;
  int recursive = 1;
  if (!in.GetBoolValue(element, "recursive", &recursive, 1)) return 0;
  SetRecursive(recursive);
  // Without the element the path becomes empty, and DRX_WriteCommandXml then leaves out the second
  // destination.
  if (!in.GetStringValue(element, "second-dest", &text, "", kMaxPathText) || !SetDest2(text.c_str())) return 0;
  // 0 means no second destination mode and is what a document without the element gives.
  u32 dest2Mode = 0;
  if (DRX_XmlElement* second = DRX_XmlImporter::FindElement(element, "second-dest-mode")) {
    const u32 code = DRX_GetSyncMode(Word(second->GetValue()).c_str());
    if (code == DRX_INVALID_ID) {
      return RefuseValue("DRX_SyncPair::ImportXml: invalid second destination sync mode", second->GetValue());
    }
    // Shifted by 1 to keep 0 free for "none": code 0 is stored as 1, code 2 as 3.
    dest2Mode = code + 1;
  }
  return SetDest2Mode(dest2Mode);
}

// ---- DRX_SyncCommand ----

int DRX_WriteCommandXml(DRX_SyncCommand* command, DRX_XmlExporter* out) {
  // Builds the document in the exporter without saving it. After a result of 0 the exporter may
  // hold an incomplete tree, so the caller must not save it.
  if (command == nullptr || out == nullptr) return 0;
  pugi::xml_node root = out->OpenElement("sync");
  if (!root) return 0;
  out->SetAttribute(root, "name", command->GetName());

  out->OpenElement("directories");
  for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    if (!item->GetData()->ExportXml(out)) {
      // ExportXml can refuse a pair before it touches the exporter, so the failure is recorded
      // here for anyone who asks IsFailed later.
      out->SetFailed();
      return 0;
    }
  }
  // Makes "sync" the current element again; without this the settings would end up inside
  // "directories", where the reader takes each child for a pair.
  out->CloseElement();

  WriteSettings(command, out, kGeneralSettings);
  out->AddElement("copy", CopyWords(command->GetCopyMetaData()));
  WriteSettings(command, out, kCopySettings);
  // "*" is what the reader assumes without the element, and it switches the filter on only for
  // another text, so a filter that is off or "*" needs no element.
  if (command->GetUseFilter() && std::string_view(command->GetFileFilter()) != "*") {
    out->AddElement("filter", command->GetFileFilter());
  }
  if (*command->GetShortcut() != '\0') out->AddElement("shortcut", command->GetShortcut());
  if (command->GetProcMode() == DRX_PROC_MODE_PREVIEW_SCAN) out->AddElement("preview", "yes");
  if (command->GetProcMode() == DRX_PROC_MODE_STREAM_SYNC) out->AddElement("preview", "no");
  // "Preview Sync" has no value of its own in the preview element: it is written as a
  // preview (what a reader without the next element takes, the cautious mode) plus an
  // element that carries it.
  if (command->GetProcMode() == DRX_PROC_MODE_PREVIEW_SYNC) {
    out->AddElement("preview", "yes");
    out->AddElement("preview-sync", "yes");
  }
  if (command->GetTimeSync()) {
    // Value and units name with one blank between them, the two words that ReadTimer splits again.
    out->AddElement("time", std::to_string(command->GetTimeValue()) + " " + command->GetTimeUnitsName());
  }
  if (command->GetSchedSync()) {
    const tagDRX_TIME* time = command->GetSchedTime();
    // 7:05:00 is written as "07:05:00"; ParseScheduleTime would also accept it without the zeros.
    pugi::xml_node schedule = out->AddElement(
        "schedule", TwoDigits(time->Hour) + ":" + TwoDigits(time->Minute) + ":" + TwoDigits(time->Second));
    out->SetAttribute(schedule, "mode", u64{command->GetSchedMode()});
  }
  if (command->GetEnableMonitor()) {
    // The flags are written even when they equal the default, so a later change of
    // DRX_FSMON_DEFAULT_FLAGS does not alter commands already exported.
    out->AddElement("monitor", std::string(command->GetMonitorModeName()) + " " +
                                   std::to_string(command->GetMonitorThreshold()) + " " +
                                   std::to_string(command->GetMonitorFlags()));
  }
  for (const LogElement& log : kLogs) {
    if ((command->*log.enabled)()) out->AddLogData(log.name, (command->*log.directory)(), (command->*log.options)());
  }
  for (const NotificationElement& kind : kNotifications) {
    // Address and options are skipped together, so those of a notification that is off are not
    // kept in the document.
    if (!(command->*kind.enabled)()) continue;
    out->AddElement(kind.name, (command->*kind.address)());
    out->AddEmailOptions(kind.optionsName, (command->*kind.options)());
  }
  for (const ActionElement& action : kActions) {
    // Written for both actions in each document, even with an empty text, since the execute
    // attribute alone carries whether it runs.
    pugi::xml_node element = out->AddElement(action.name, (command->*action.action)());
    out->SetAttribute(element, "execute", u64{(command->*action.execute)() ? 1u : 0u});
  }
  // Value and units are written for "no" as well, so they are still there when the user switches
  // the limit on after an import.
  pugi::xml_node cancel = out->AddElement("cancel-after", command->GetCancelAfter() ? "yes" : "no");
  out->SetAttribute(cancel, "value", u64{command->GetCancelTimeValue()});
  out->SetAttribute(cancel, "units", u64{command->GetCancelTimeUnits()});
  for (const FlagElement& flag : kExtraCopyFlags) {
    if ((command->GetCopyMetaData() & flag.flag) != 0) out->AddElement(flag.name, "yes");
  }
  WriteSettings(command, out, kExtraSettings);

  DRX_SearchRuleList* rules = command->GetSearchRules();
  // The rules go under the current element, which is "sync" again because the elements opened
  // before are closed. An empty list is skipped and leaves no trace in the document.
  if (rules != nullptr && rules->GetRuleCount() > 0 && !rules->ExportXml(out->GetCurrent())) {
    out->SetFailed();
    return 0;
  }
  if (command->GetExcludeDirs()->GetFieldCount() > 0) out->AddExcludeDirs(command->GetExcludeDirs());
  out->CloseElement();
  return out->IsFailed() ? 0 : 1;
}

int DRX_SyncCommand::ExportXml(KRL_Config* product, const char* path) {
  if (path == nullptr) return 0;
  DRX_XmlExporter exporter(product);
  // The whole document is built in memory first, so a command that cannot be exported leaves a
  // file at this path untouched.
  if (!DRX_WriteCommandXml(this, &exporter)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::ExportXml: cannot build XML command file - %s", path);
    return 0;
  }
  u32 error = 0;
  if (!exporter.SaveFile(path, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::ExportXml: cannot save XML command file - %s (%s)", path,
                 DRX_GetErrorText(error).c_str());
    return 0;
  }
  return 1;
}

int DRX_SyncCommand::ImportXml(KRL_Config* /*product*/, const char* path) {
  // Comes before the reset, so a null path is the one failure that leaves the command as it was.
  if (path == nullptr) return 0;
  DRX_SearchRuleFactory factory(GetUserOptions(), DRX_RULE_FACTORY_NESTED);
  DRX_XmlParser parser(1, 1);
  DRX_XmlImporter in;
  DRX_XmlFile document;

  // From here on the old settings are gone: after a result of 0 the command is reset or partly
  // filled and must not be used as if it were the earlier one. The readers below rely on this
  // reset for elements they skip when absent.
  ResetAll();
  ClearAll();

  u32 error = 0;
  if (!parser.LoadXmlFile(path, &document, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Error loading XML command file - %s", path);
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_SyncCommand::ImportXml: %s", parser.GetErrorText());
    return 0;
  }
  DRX_XmlElement* root = nullptr;
  if (!document.GetRoot(&root)) return Refuse("Invalid command XML file.");
  // An exact comparison in capitals although the writer names the element "sync", so it depends on
  // the parser handing out names in upper case.
  if (std::string_view(root->GetName()) != "SYNC") return Refuse("Invalid sync command XML file.");

  // A missing name is an empty one; DRX_ValidateCommandName also limits the length.
  const char* property = DRX_XmlImporter::FindProperty(root, "name");
  // A std::string must not be built from a null pointer, hence the replacement.
  const std::string name = property != nullptr ? property : "";
  if (!DRX_ValidateCommandName(name)) return RefuseValue("DRX_SyncCommand::ImportXml: invalid command name", name);
  if (!SetName(name.c_str())) return 0;

  DRX_XmlElement* directories = DRX_XmlImporter::FindElement(root, "directories");
  if (directories == nullptr) return Refuse("Invalid sync command XML file.");
  // Each child counts as a pair, whatever its name. An element without children is accepted and
  // gives a command without pairs.
  for (auto* item = directories->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPair* pair = nullptr;
    // AddSyncPair supplies the pair that is then filled, so a pair that fails to import has
    // already been added by that time.
    if (!AddSyncPair(&pair) || !pair->ImportXml(item->GetData())) return 0;
  }

  // Without the element the command starts in the preview mode, so a document has to say "no"
  // before an import gives one that synchronizes directly.
  int preview = 1;
  int previewSync = 0;
  if (!in.GetBoolValue(root, "preview", &preview, 1) || !in.GetBoolValue(root, "preview-sync", &previewSync, 0)) {
    return 0;
  }
  // preview-sync wins over preview. The writer's pair of yes elements gives PREVIEW_SYNC, a lone
  // yes PREVIEW_SCAN and a lone no STREAM_SYNC.
  SetProcMode(previewSync ? DRX_PROC_MODE_PREVIEW_SYNC
                          : (preview ? DRX_PROC_MODE_PREVIEW_SCAN : DRX_PROC_MODE_STREAM_SYNC));

  if (!ReadSettings(this, &in, root, kGeneralSettings) || !ReadSettings(this, &in, root, kCopySettings)) return 0;

  std::string text;
  if (!in.GetStringValue(root, "filter", &text, "*", kMaxNameText) || !SetFileFilter(text.c_str())) return 0;
  // The flag is only ever set here; for "*" it keeps the state from the reset.
  if (text != "*") SetUseFilter(1);
  if (!in.GetStringValue(root, "shortcut", &text, "", kMaxNameText) || !SetShortcut(text.c_str())) return 0;

  if (DRX_XmlElement* copy = DRX_XmlImporter::FindElement(root, "copy")) {
    // Absent and empty differ: without the element the flags from the reset stay, while an empty
    // one is an error. "No flags" has its own word.
    if (*copy->GetValue() == '\0') return Refuse("Copy flags value is missing");
    u32 flags = 0;
    if (!ReadCopyFlags(copy->GetValue(), &flags)) return 0;
    SetCopyMetaData(flags);
  }
  // Must follow the copy words, because SetCopyMetaData there replaces the whole set and would
  // drop bits added earlier.
  for (const FlagElement& flag : kExtraCopyFlags) {
    // The present bit serves as the default, so an absent element changes nothing, "yes" sets the
    // bit and "no" clears it, even if it was set before.
    int on = (GetCopyMetaData() & flag.flag) != 0;
    if (!in.GetBoolValue(root, flag.name, &on, on)) return 0;
    SetCopyMetaData(on ? GetCopyMetaData() | flag.flag : GetCopyMetaData() & ~flag.flag);
  }

  // The chain stops at the first reader that fails; the ones after it are not called, and what the
  // earlier ones set remains.
  if (!ReadTimer(this, root) || !ReadSchedule(this, &in, root) || !ReadMonitor(this, root) ||
      !ReadLogs(this, &in, root) || !ReadNotifications(this, &in, root) || !ReadActions(this, &in, root) ||
      !ReadCancelAfter(this, &in, root) || !ReadSettings(this, &in, root, kExtraSettings)) {
    return 0;
  }

  if (DRX_XmlElement* exclude = DRX_XmlImporter::FindElement(root, "exclude")) {
    if (!in.GetExcludes(exclude, GetExcludeDirs())) return 0;
  }
  if (DRX_XmlElement* rules = DRX_XmlImporter::FindElement(root, "rules")) {
    // A document with rules fails when the command has no rule list, so rules are not dropped
    // silently.
    if (GetSearchRules() == nullptr || !GetSearchRules()->ImportXml(rules->GetNode(), &factory)) return 0;
  }
  return 1;
}
