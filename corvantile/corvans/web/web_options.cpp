// The web interface's command option forms: advanced (timer, schedule, monitor, speed and
// threads), performance (copy mode, buffers, retries), misc (logs, notifications, actions)
// and the copy flags. Each form is a table of fields; a posted form is read field by field
// into a copy of the command and applied only when every field is accepted.

#include <cinttypes>
#include <span>
#include <string_view>

#include "corvans/web/websrv.h"
#include "libbase/drx_report.h"
#include "libcore/command/boxedtexts.h"
#include "libcore/config/syncconfiguser.h"

namespace {

using Refusal = DRX_SyncWebSrv::Refusal;

// Selectors post the value in decimal and show the text; the copy flags reuse the type with value
// as a bit. The tables made of it are constexpr, so the spans that point into them stay valid for
// the whole run.
struct Choice {
  u32 value;
  const char* text;
};

// ApplyField and ShowField each switch on the kind, and the kind decides which members of
// OptionField must be filled. A new kind needs a case in both.
enum class Kind { kTick, kSelect, kNumber, kText, kTime };

// One field of a form. Numbers and selectors go through get/set, texts through the command's
// boxed text they edit (`boxed`). A number of 0 becomes `zeroMeans` when that is not 0;
// otherwise it must lie in min..max. A selector takes only its choices. Every value must also
// pass the setter.
struct OptionField {
  const char* name;
  const char* label;
  Kind kind;
  std::span<const Choice> choices = {};
  // Checked for kNumber only, both ends included. Select leaves min and max at 0 because its
  // choices are the whole check.
  u32 min = 0;
  u32 max = 0;
  u32 zeroMeans = 0;
  // Plain function pointers: the lambdas in Tick and Number capture nothing, so they convert, and
  // each getter and setter pair gets its own instantiation. Ticks, numbers and selectors must have
  // both; texts and the time leave them null.
  u32 (*get)(DRX_SyncCommand*) = nullptr;
  // Returns 0 when the command refuses the value, which ApplyField turns into a refusal for
  // numbers and selectors.
  int (*set)(DRX_SyncCommand*, u32) = nullptr;
  const DRX_BoxedText* boxed = nullptr;  // texts
  // Used twice: as the maxlength of the input in ShowField, and against the posted size in
  // ApplyField, since a client need not honour maxlength.
  u32 maxLength = 0;                     // texts: the form's own limit
  const char* onClick = nullptr;  // tick boxes: the page script's handler
  // The tick box this field stands behind: while it is off the field is neither read nor
  // checked and keeps its stored value, posted or not (the page disables it); while it is on
  // the field is required: posted empty it is refused, and a text kept unposted must not be
  // empty either.
  const char* behind = nullptr;
};

constexpr Choice kUnits[] = {{0, "Minutes"}, {1, "Hours"}};
constexpr Choice kSchedModes[] = {{0, "Day"},       {1, "Sunday"},   {2, "Monday"}, {3, "Tuesday"},
                                  {4, "Wednesday"}, {5, "Thursday"}, {6, "Friday"}, {7, "Saturday"}};
constexpr Choice kMonitorModes[] = {{0, "Source Directory"}, {1, "Dest Directory"}, {2, "All Directories"}};
constexpr Choice kPerfModes[] = {{0, "Full Speed"}, {1, "Medium Speed"}, {2, "Low Speed"}};
constexpr Choice kScanModes[] = {{0, "Sequential"}, {1, "Parallel"}};
constexpr Choice kCopyModes[] = {{0, "Automatic File Copy Mode"},
                                 {1, "OS Native File Copy Mode"},
                                 {2, "Direct File Copy Mode"},
                                 {3, "Fault Tolerant File Copy"}};
// Values are in bytes, so 256 KB is 256 * 1024 = 262144. The posted number must equal one of them
// exactly.
constexpr Choice kBufferSizes[] = {
    {262144, "256 KB"}, {524288, "512 KB"}, {1048576, "1024 KB"}, {2097152, "2048 KB"}, {4194304, "4096 KB"}};
// Copy buffers are always aligned, so "None" is not offered.
constexpr Choice kAlignments[] = {{512, "512 Bytes"}, {1024, "1024 Bytes"}, {2048, "2048 Bytes"}, {4096, "4096 Bytes"}};
constexpr Choice kBlsSizes[] = {{16384, "16 KB"}, {24576, "24 KB"}, {32768, "32 KB"},
                                {40960, "40 KB"}, {49152, "48 KB"}, {65536, "64 KB"}};
constexpr Choice kThresholds[] = {{1048576, "1 MB"}, {2097152, "2 MB"}, {4194304, "4 MB"}, {8388608, "8 MB"}};

constexpr u32 kMaxCount = 1000000;    // periods, change counts, retries
constexpr u32 kMaxDelayMs = 3600000;  // one hour
// Upper limit for both the file sync threads and the directory scan threads: 16 is accepted, 17 is
// refused.
constexpr u32 kMaxThreads = 16;

// Getter and setter are template arguments, which lets the lambdas below name them without
// capturing. The setter returns void, so a tick can't be refused.
template <int (DRX_SyncCommand::*Get)() const, void (DRX_SyncCommand::*Set)(int)>
OptionField Tick(const char* name, const char* label, const char* onClick) {
  OptionField field{name, label, Kind::kTick};
  // Reduces whatever non-zero value the getter gives to 1.
  field.get = [](DRX_SyncCommand* c) { return static_cast<u32>((c->*Get)() != 0); };
  field.set = [](DRX_SyncCommand* c, u32 v) {
    (c->*Set)(static_cast<int>(v));
    return 1;
  };
  field.onClick = onClick;
  return field;
}

// A text of the command behind its tick box, checked as the command editor checks it.
OptionField Text(DRX_BoxedTextRow row, const char* name, const char* label, u32 maxLength, const char* behind) {
  OptionField field{name, label, Kind::kText};
  field.behind = behind;
  // Only the address is kept, so the row behind it must live as long as the static field tables.
  field.boxed = &DRX_GetBoxedText(row);
  field.maxLength = maxLength;
  return field;
}

// A number or selector through a getter and a setter that may refuse (int) or not (void).
template <auto Get, auto Set>
OptionField Number(const char* name, const char* label, Kind kind, std::span<const Choice> choices, u32 min, u32 max,
                   u32 zeroMeans = 0, const char* behind = nullptr) {
  // Filled by position: the first seven members of OptionField must keep their order, or min, max
  // and zeroMeans, all u32, would silently trade places.
  OptionField field{name, label, kind, choices, min, max, zeroMeans};
  field.behind = behind;
  field.get = [](DRX_SyncCommand* c) { return static_cast<u32>((c->*Get)()); };
  field.set = [](DRX_SyncCommand* c, u32 v) {
    // Decided at compile time from the setter's return type. A void setter has no result to cast,
    // so that branch reports success itself.
    if constexpr (std::is_void_v<decltype((c->*Set)(v))>) {
      (c->*Set)(v);
      return 1;
    } else {
      // The setter's own answer is passed on; 0 means the value was refused even though it passed
      // the form's limits.
      return static_cast<int>((c->*Set)(v));
    }
  };
  return field;
}

// A selector is a Number with zero limits and no zeroMeans, so a posted 0 stays 0 and must be
// among the choices, as "Minutes" is in kUnits.
template <auto Get, auto Set>
OptionField Select(const char* name, const char* label, std::span<const Choice> choices,
                   const char* behind = nullptr) {
  return Number<Get, Set>(name, label, Kind::kSelect, choices, 0, 0, 0, behind);
}

// The scheduled time, behind its tick box.
OptionField SchedTime() {
  // Has no get or set, as three parts don't fit one u32. ApplyField and ShowField call
  // SetSchedTime and GetSchedTime directly, so kTime can serve only this one value of the command.
  OptionField field{"scheduled_sync_time", "At", Kind::kTime};
  field.behind = "enable_scheduled_sync";
  return field;
}

using C = DRX_SyncCommand;

// Table order is both display order and the order of applying, so a tick box must come before the
// fields behind it, and `behind` must repeat that box's name exactly. With a sync period of 1 to
// 1000000 and zeroMeans 10, a posted 0 is stored as 10; the monitor trigger turns 0 into 100, and
// the thread counts turn it into 1.
const OptionField kAdvancedFields[] = {
    Tick<&C::GetTimeSync, &C::SetTimeSync>("enable_periodic_sync", "Periodic Sync", "periodicSyncClicked()"),
    Number<&C::GetTimeValue, &C::SetTimeValue>("periodic_sync_value", "Sync Every", Kind::kNumber, {}, 1, kMaxCount, 10,
                                               "enable_periodic_sync"),
    Select<&C::GetTimeUnits, &C::SetTimeUnits>("periodic_sync_units", "Units", kUnits, "enable_periodic_sync"),
    Tick<&C::GetSchedSync, &C::SetSchedSync>("enable_scheduled_sync", "Scheduled Sync", "scheduledSyncClicked()"),
    Select<&C::GetSchedMode, &C::SetSchedMode>("scheduled_sync_mode", "Every", kSchedModes, "enable_scheduled_sync"),
    SchedTime(),
    Tick<&C::GetEnableMonitor, &C::SetEnableMonitor>("enable_change_monitor", "Real-Time Sync", "monitorSyncClicked()"),
    Select<&C::GetMonitorMode, &C::SetMonitorMode>("change_monitor_mode", "Monitor", kMonitorModes,
                                                   "enable_change_monitor"),
    Number<&C::GetMonitorThreshold, &C::SetMonitorThreshold>("change_monitor_trigger", "Changes Trigger Sync",
                                                             Kind::kNumber, {}, 1, kMaxCount, 100,
                                                             "enable_change_monitor"),
    Select<&C::GetPerfMode, &C::SetPerfMode>("perf_mode", "Speed", kPerfModes),
    Number<&C::GetStreamCount, &C::SetStreamCount>("stream_count", "File Sync Threads", Kind::kNumber, {}, 1,
                                                   kMaxThreads, 1),
    Select<&C::GetScanMode, &C::SetScanMode>("dir_scan_mode", "Dir Scan Mode", kScanModes),
    Number<&C::GetScanThreads, &C::SetScanThreads>("dir_scan_threads", "Dir Scan Threads", Kind::kNumber, {}, 1,
                                                   kMaxThreads, 1),
};

// None of these stands behind a tick box, so a field posted empty, or not at all, keeps its stored
// value. The retry and verify numbers have min 0 and no zeroMeans, so 0 is a real setting here: a
// delay of 0 is stored as 0, 3600000 is the last accepted and 3600001 is refused.
const OptionField kPerformanceFields[] = {
    Select<&C::GetCopyMode, &C::SetCopyMode>("copy_mode", "Copy Mode", kCopyModes),
    Select<&C::GetBufferSize, &C::SetBufferSize>("buffer_size", "Buffer Size", kBufferSizes),
    Select<&C::GetMemoryAlignment, &C::SetMemoryAlignment>("buffer_alignment", "Buffer Alignment", kAlignments),
    Select<&C::GetBlsBufferSize, &C::SetBlsBufferSize>("bls_buffer_size", "Bit-Level Buffer Size", kBlsSizes),
    Select<&C::GetLFCopyThreshold, &C::SetLFCopyThreshold>("lfc_threshold", "Large File Threshold", kThresholds),
    Number<&C::GetCopyRetryCount, &C::SetCopyRetryCount>("copy_retry_count", "Copy Retry Count", Kind::kNumber, {},
                                                         0, kMaxCount),
    Number<&C::GetCopyRetryDelay, &C::SetCopyRetryDelay>("copy_retry_delay", "Copy Retry Delay (ms)", Kind::kNumber,
                                                         {}, 0, kMaxDelayMs),
    Number<&C::GetSizeVerifyDelay, &C::SetSizeVerifyDelay>("size_verify_delay", "Size Verify Delay (ms)",
                                                           Kind::kNumber, {}, 0, kMaxDelayMs),
    Number<&C::GetSizeVerifyCount, &C::SetSizeVerifyCount>("size_verify_count", "Size Verify Count", Kind::kNumber,
                                                           {}, 0, kMaxCount),
};

// Ticks and texts come in pairs, each text behind the tick just above it. Turning a tick off
// therefore leaves the text stored, ready for when it is turned on again.
const OptionField kMiscFields[] = {
    Tick<&C::GetSaveSyncLog, &C::SetSaveSyncLog>("enable_sync_log", "Save Sync Log", "syncLogClicked()"),
    Text(DRX_BOXED_SYNC_LOG, "sync_log_dir", "Sync Log Directory", 260, "enable_sync_log"),
    Tick<&C::GetSaveErrorLog, &C::SetSaveErrorLog>("enable_error_log", "Save Error Log", "errorLogClicked()"),
    Text(DRX_BOXED_ERROR_LOG, "error_log_dir", "Error Log Directory", 260, "enable_error_log"),
    Tick<&C::GetSendErrorNotifications, &C::SetSendErrorNotifications>(
        "send_error_notifications", "Send Error Notifications", "errorNotificationsClicked()"),
    Text(DRX_BOXED_ERROR_NOTIFICATIONS, "error_notifications_address", "Error Notifications Address", 130,
         "send_error_notifications"),
    Tick<&C::GetSendStatusNotifications, &C::SetSendStatusNotifications>(
        "send_status_notifications", "Send Status Notifications", "statusNotificationsClicked()"),
    Text(DRX_BOXED_STATUS_NOTIFICATIONS, "status_notifications_address", "Status Notifications Address", 130,
         "send_status_notifications"),
    Tick<&C::GetExecutePreSyncAction, &C::SetExecutePreSyncAction>("execute_pre_sync_action",
                                                                   "Execute Pre-Sync Action", "preSyncActionClicked()"),
    Text(DRX_BOXED_PRE_SYNC_ACTION, "pre_sync_action", "Pre-Sync Action", 260, "execute_pre_sync_action"),
    Tick<&C::GetExecutePostSyncAction, &C::SetExecutePostSyncAction>(
        "execute_post_sync_action", "Execute Post-Sync Action", "postSyncActionClicked()"),
    Text(DRX_BOXED_POST_SYNC_ACTION, "post_sync_action", "Post-Sync Action", 260, "execute_post_sync_action"),
};

// The copy flags in display order.
constexpr Choice kCopyFlags[] = {
    {0x1, "Synchronize File Attributes"},
    {0x200000, "Synchronize Protected System Files"},
    {0x100000, "Synchronize Directory Links and Junctions"},
    {0x400000, "Disable Failed Periodic Sync Commands"},
    {0x2, "Sync User/Group Security Descriptor"},
    {0x8, "Sync Discretionary Access Control List (DACL)"},
    {0x20, "Sync System Access Control List (SACL)"},
    {0x100, "Sync Directories Timestamps"},
    {0x800, "Bit-Level File Synchronization"},
    {0x80000, "Disable Buffering For Large Files"},
    {0x40000, "Enable File Write Through"},
    {0x80, "Verify Files After Synchronization"},
    {0x8000, "Abort If There Are No Files In Source"},
    {0x10000, "Abort If There Are No Files In Destination"},
    {0x1000, "Do Not Reset Monitor After Sync"},
    {0x2000, "Never Delete Source Files"},
    {0x4000, "Never Delete Destination Files"},
    {0x20000, "Invalidate Partially Copied Files"},
};

// Returns 0 so that a caller can fill the refusal and fail in one return statement.
int Refuse(Refusal* refusal, const std::string& text) {
  *refusal = {Refusal::kError, text};
  return 0;
}

// "hh:mm:ss" with each part in its range.
int ParseTime(const std::string& text, u32 parts[3]) {
  // The start of the current part. For "7:05:30" the parts are cut at 0 to 1, 2 to 4 and 5 to 7,
  // giving 7, 5 and 30.
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    // The last part runs to the end of the text, so a fourth part isn't cut off but lands in it:
    // "1:2:3:4" leaves "3:4", which is too long.
    const size_t end = i < 2 ? text.find(':', start) : text.size();
    // Refuses a missing colon ("12:30"), an empty part ("12::30") and more than two characters.
    // One digit is enough. The length limit also keeps value at 99 or less, so it can't overflow
    // below.
    if (end == std::string::npos || end == start || end - start > 2) return 0;
    u32 value = 0;
    for (size_t j = start; j < end; ++j) {
      if (text[j] < '0' || text[j] > '9') return 0;
      value = value * 10 + static_cast<u32>(text[j] - '0');
    }
    parts[i] = value;
    // Steps over the colon. After the last part the result isn't used.
    start = end + 1;
  }
  // Ranges are checked once all three parts are read: "24:00:00" has the right shape and fails
  // here. On failure the caller must not use parts, which may be partly filled.
  return parts[0] <= 23 && parts[1] <= 59 && parts[2] <= 59;
}

// Reads one posted field into the command; 0 with the refusal.
int ApplyField(DRX_WebData* data, const OptionField& field, DRX_SyncCommand* command, Refusal* refusal) {
  std::string text;
  // The box is looked up in the posted form, not in the command, and a field behind a box that is
  // off counts as accepted.
  if (field.behind != nullptr && !DRX_SyncWebSrv::PostedTickOn(data, field.behind)) return 1;
  const int posted = data->request->form.GetField(field.name, &text);
  const std::string invalid = std::string("Invalid value for ") + field.label + " - " + text;
  // Behind a box that is on (the box is applied before its fields): required.
  const bool required = field.behind != nullptr;
  switch (field.kind) {
    // Doesn't look at `posted`: browsers send nothing for a cleared checkbox, so absence has to
    // mean off here, while for the other kinds it means "keep the stored value".
    case Kind::kTick: return field.set(command, DRX_SyncWebSrv::PostedTickOn(data, field.name));
    case Kind::kText: {
      const DRX_BoxedText& boxed = *field.boxed;
      // The form's limit applies to the text as posted, before any trimming. DRX_CheckBoxedText
      // then applies the checks of the boxed text itself.
      if (posted && text.size() > field.maxLength) return Refuse(refusal, invalid);
      // Not posted, the stored text stays: it is checked as well.
      switch (DRX_CheckBoxedText(boxed, required, posted ? std::string_view(text) : (command->*boxed.get_text)())) {
        case DRX_BoxedCheck::kAccepted: break;
        // Uses the boxed text's own message, as the general one would quote an empty value.
        case DRX_BoxedCheck::kMissing: return Refuse(refusal, boxed.empty_message);
        case DRX_BoxedCheck::kTooLong:
        case DRX_BoxedCheck::kRelative: return Refuse(refusal, invalid);
      }
      // A directory is stored trimmed.
      if (posted && !(command->*boxed.set_text)(std::string(DRX_BoxedTextValue(boxed, required, text)).c_str())) {
        return Refuse(refusal, invalid);
      }
      return 1;
    }
    case Kind::kTime: {
      // An empty time gets past this line only when required, and ParseTime then refuses it for
      // want of a colon.
      if (!posted || (text.empty() && !required)) return 1;
      u32 parts[3] = {};
      // Short-circuit order matters: the setter sees only parts that parsed and are in range, and
      // it may still refuse them.
      if (!ParseTime(text, parts) || !command->SetSchedTime(parts[0], parts[1], parts[2])) {
        return Refuse(refusal, "Invalid scheduled sync time value.");
      }
      return 1;
    }
    case Kind::kSelect:
    case Kind::kNumber: {
      // Empty isn't zero: an optional number left blank keeps its old value, and clearing it to 0
      // takes a posted "0".
      if (!posted || (text.empty() && !required)) return 1;
      u32 value = 0;
      if (!DRX_SyncWebSrv::GetPostedNumber(data, field.name, &value)) return Refuse(refusal, invalid);
      if (field.kind == Kind::kSelect) {
        bool offered = false;
        // The page offers only these values, but a request can carry others, so the list is
        // checked again on the way in.
        for (const Choice& choice : field.choices) offered = offered || choice.value == value;
        if (!offered) return Refuse(refusal, invalid);
      } else {
        // Must come before the range check. With min 1 and zeroMeans 10, a 0 becomes 10 and
        // passes; the other way round it would be refused.
        if (value == 0 && field.zeroMeans != 0) value = field.zeroMeans;
        if (value < field.min || value > field.max) return Refuse(refusal, invalid);
      }
      return field.set(command, value) ? 1 : Refuse(refusal, invalid);
    }
  }
  // Each case above returns, so this is reached only by a value outside the enum.
  return 1;
}

// The counterpart of ApplyField: what it prints for a stored value should be accepted when posted
// back unchanged, under the same field name. The name doubles as the element id for the page
// script.
void ShowField(DRX_HttpPage* page, const OptionField& field, DRX_SyncCommand* command) {
  page->AddString("<tr><td>%s:</td><td>", field.label);
  switch (field.kind) {
    case Kind::kTick:
      page->AddString("<input type='checkbox' class='command_checkbox' id='%s' name='%s'%s onClick='%s'>", field.name,
                      field.name, field.get(command) ? " checked" : "", field.onClick);
      break;
    case Kind::kText:
      // The stored text goes through DRX_HtmlAttr because it lands inside a quoted attribute. The
      // temporary strings live until the AddString call has ended, so c_str() is valid throughout
      // it.
      page->AddString("<input type='text' id='%s' name='%s' maxlength=%" PRIu32 " value='%s'>", field.name, field.name,
                      field.maxLength, DRX_HtmlAttr((command->*field.boxed->get_text)()).c_str());
      break;
    case Kind::kTime: {
      // Parts are padded to two digits, so 7, 5 and 0 appear as "07:05:00", a form ParseTime reads
      // back.
      const tagDRX_TIME* time = command->GetSchedTime();
      page->AddString("<input type='text' id='%s' name='%s' maxlength=10 value='%.2d:%.2d:%.2d'>", field.name,
                      field.name, static_cast<int>(time->Hour), static_cast<int>(time->Minute),
                      static_cast<int>(time->Second));
      break;
    }
    case Kind::kNumber:
      // Ten characters hold the largest u32, 4294967295.
      page->AddString("<input type='text' id='%s' name='%s' maxlength=10 value='%" PRIu32 "'>", field.name, field.name,
                      field.get(command));
      break;
    case Kind::kSelect: {
      const u32 current = field.get(command);
      // Only the copy mode has a change handler; it is the same script function the performance
      // form runs on load.
      page->AddString("<select id='%s' name='%s'%s>", field.name, field.name,
                      std::string_view(field.name) == "copy_mode" ? " onChange='updatePerfControls()'" : "");
      // A stored value that isn't among the choices marks no option; browsers then preselect the
      // first one, and Save posts that.
      for (const Choice& choice : field.choices) {
        page->AddString("<option value='%" PRIu32 "'%s>%s</option>", choice.value,
                        choice.value == current ? " selected" : "", choice.text);
      }
      page->AddString("</select>");
      break;
    }
  }
  page->AddString("</td></tr>");
}

}  // namespace

// One form: its URL command, title, table class, page script and onload handler, where Save
// and Cancel lead, its fields (none: the copy flags) and whether it links to the performance
// form.
struct DRX_SyncWebSrv::OptionForm {
  // Also the target of the form's own post: the same URL command serves GET and POST.
  const char* command;
  const char* title;
  const char* tableClass;
  // Null for a form without a page script. When it is set, onload must be set too, since
  // ServeOptionForm builds a string from it.
  const char* script;
  const char* onload;
  // Used by the Cancel link and by the redirect after a successful save, so both lead to the same
  // page.
  const char* next;  // Save and Cancel
  // An empty span switches ServeOptionForm to the copy flags, both when showing and when saving.
  std::span<const OptionField> fields;
  int performanceButton;
};

namespace {

const DRX_SyncWebSrv::OptionForm kAdvanced = {"edit_command_advanced",
                                              "Edit Advanced Command Options",
                                              "command_advanced",
                                              "resources/command_advanced.js",
                                              "updateSyncControls()",
                                              "edit_command",
                                              kAdvancedFields,
                                              1};
// Save and Cancel lead back to the advanced form, whose toolbar opens this one, and not to the
// command itself.
const DRX_SyncWebSrv::OptionForm kPerformance = {"edit_command_performance",
                                                 "Edit Command Performance Options",
                                                 "command_perf",
                                                 "resources/command_performance.js",
                                                 "updatePerfControls()",
                                                 "edit_command_advanced",
                                                 kPerformanceFields,
                                                 0};
const DRX_SyncWebSrv::OptionForm kMisc = {"edit_command_misc",
                                          "Edit Misc Command Options",
                                          "command_misc",
                                          "resources/command_misc.js",
                                          "updateSyncControls()",
                                          "edit_command",
                                          kMiscFields,
                                          0};
const DRX_SyncWebSrv::OptionForm kOptions = {
    "edit_command_options", "Edit File Synchronization Options", "command_options", nullptr, nullptr, "edit_command",
    {}, 0};

// Every box shares the name "flags" and differs only by value, so the browser posts one "flags"
// field per ticked box for ReadCopyFlags to collect.
void ShowCopyFlags(DRX_HttpPage* page, u32 mask) {
  const size_t count = std::size(kCopyFlags);
  for (size_t i = 0; i < count; ++i) {
    // Extra padding goes to the first and last rows only; rows between get an empty style.
    const char* style = i == 0 ? "padding-top: 10px;" : i + 1 == count ? "padding-bottom: 10px;" : "";
    page->AddString(
        "<tr><td width=28 style='padding-left: 2px; %s'><center><input type='checkbox' name='flags' "
        "value='%" PRIu32 "'%s></center></td><td style='%s'>%s</td></tr>",
        style, kCopyFlags[i].value, (mask & kCopyFlags[i].value) != 0 ? " checked" : "", style, kCopyFlags[i].text);
  }
}

// The OR of every posted "flags" value; each must be a listed flag.
int ReadCopyFlags(DRX_WebData* data, u32* mask, Refusal* refusal) {
  *mask = 0;
  DRX_ConfigObj& form = data->request->form;
  // Walks the fields by index because the name repeats, and a lookup by name can't tell the
  // repeats apart. With no "flags" field at all the mask stays 0, which is how clearing every box
  // is saved.
  for (u32 i = 0; i < form.GetFieldCount(); ++i) {
    DRX_Field* field = nullptr;
    if (!form.GetFieldByIndex(i, &field) || field == nullptr || std::string_view(field->GetName()) != "flags") continue;
    const std::string text(field->GetValue() ? field->GetValue() : "", field->GetValueLength());
    u32 flag = 0;
    for (const Choice& choice : kCopyFlags) {
      // Compares text, not numbers, so only the exact decimal form the page prints is accepted:
      // 0x800 must arrive as "2048", and "02048" or "0x800" is refused.
      if (text == std::to_string(choice.value)) flag = choice.value;
    }
    // 0 can stand for "not found" because no listed flag has the value 0.
    if (flag == 0) return Refuse(refusal, "Invalid value for the copy flags - " + text);
    *mask |= flag;
  }
  return 1;
}

}  // namespace

// The four pages differ only in the OptionForm they pass; ServeOptionForm handles both showing and
// saving.
int DRX_SyncWebSrv::EditCommandAdvancedPage(DRX_WebData* data) { return ServeOptionForm(data, kAdvanced); }
int DRX_SyncWebSrv::EditCommandPerformancePage(DRX_WebData* data) { return ServeOptionForm(data, kPerformance); }
int DRX_SyncWebSrv::EditCommandMiscPage(DRX_WebData* data) { return ServeOptionForm(data, kMisc); }
int DRX_SyncWebSrv::EditCommandOptionsPage(DRX_WebData* data) { return ServeOptionForm(data, kOptions); }

// GET prints the form from a copy of the command. Any other method is taken as a save: token
// check, then ChangeCommand, then a redirect. A refused save changes nothing and ends with 1.
int DRX_SyncWebSrv::ServeOptionForm(DRX_WebData* data, const OptionForm& form) {
  u32 id = 0;
  std::unique_ptr<DRX_SyncCommand> command = CopyCommand(data, &id);
  if (command == nullptr) return 1;
  // Session and command id travel in every link of the page, in the form's target and in the
  // redirect, so the next request finds the same command.
  const std::string ids = DRX_Format("sid=%s&cid=%" PRIu32, DRX_UrlEncode(data->sid).c_str(), id);
  DRX_HttpPage* page = data->Page();
  if (data->request->method == DRX_HTTP_GET) {
    if (form.script != nullptr) {
      page->AddScript(form.script, "text/javascript");
      page->SetBodyAttributes(std::string("onload='") + form.onload + "'");
    }
    // Opens the form element that the "</form>" below closes; everything printed between the two,
    // toolbar included, belongs to the form.
    if (!OpenFormPage(data, form.title, std::string(form.command) + "?" + ids)) return 0;
    page->AddString("<div class='caption'>%s</div>", form.title);
    const bool boxed = !form.fields.empty();
    if (boxed) page->AddString("<div class='%s'>", form.tableClass);
    page->AddString("<table border=0 padding=0 cellpadding=0 cellspacing=0 class='%s'>", form.tableClass);
    for (const OptionField& field : form.fields) ShowField(page, field, command.get());
    if (!boxed) ShowCopyFlags(page, command->GetCopyMetaData());
    page->AddString("</table>");
    if (boxed) page->AddString("</div>");
    std::vector<ToolButton> buttons;
    // A plain link, not a submit: edits not yet saved on the advanced form aren't posted when it
    // is followed.
    if (form.performanceButton) buttons.push_back({"Performance Options", "edit_command_performance?" + ids});
    buttons.push_back(SubmitButton("Save"));
    buttons.push_back({"Cancel", std::string(form.next) + "?" + ids});
    AddToolbar(page, buttons);
    page->AddString("</form>");
    return AddPageFooter(data);
  }
  // Must stay ahead of ChangeCommand, so that a post failing the token check never reaches the
  // command.
  if (!CheckPostToken(data)) return 1;
  // The lambda works on the copy ChangeCommand hands it, not on `command` above, which on this
  // path only supplies the name for the log. Returning 0 rejects the whole post, including fields
  // already set on that copy.
  const int changed = ChangeCommand(data, id, [&](DRX_SyncCommand* copy, Refusal* refusal) {
    if (form.fields.empty()) {
      u32 mask = 0;
      if (!ReadCopyFlags(data, &mask, refusal)) return 0;
      // Passes the full new mask, not a change to the old one: a flag that wasn't posted is
      // cleared.
      copy->SetCopyMetaData(mask);
      return 1;
    }
    // Stops at the first refused field, so the user sees one message at a time, for the topmost
    // bad field.
    for (const OptionField& field : form.fields) {
      if (!ApplyField(data, field, copy, refusal)) return 0;
    }
    return 1;
  });
  if (!changed) return 1;
  DRX_Report()(DRX_LEVEL_INFO, "%s - %s", command->GetName(), form.title);
  // Redirecting after the save means that reloading the next page doesn't post the form again.
  return page->RedirectTo("%s?%s", form.next, ids.c_str());
}
