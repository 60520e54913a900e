// KRL_Command: construction, bounded names and the record form of the settings every
// command shares; the performance-mode and report-format name tables.

#include "libkrl/krl_command.h"

#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libkrl/krl_rules.h"

namespace {

struct PerfMode {
  const char* name;
  const char* descr;
};

// The position in the table is the mode code: 0 is "FULL", 1 "MEDIUM" and 2 "LOW". Moving a row
// changes what DRX_GetPerfMode returns for its name.
constexpr PerfMode kPerfModes[] = {
    {"FULL", "Full Speed"},
    {"MEDIUM", "Medium Speed"},
    {"LOW", "Low Speed"},
};

constexpr const char* kReportFormats[] = {"HTML", "TEXT", "CSV", "FLR", "SQL", "XML", "PDF"};

constexpr const char* kInvalid = "INV";

// Both checks come before the assignment, so a refused text leaves the field as it was. The
// longest accepted text has DRX_MAX_NAME - 1 bytes, and an empty text is accepted. The method name
// serves the report.
int SetBounded(std::string* field, const char* text, const char* method) {
  if (text == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Command::%s: null text", method);
    return 0;
  }
  size_t length = std::strlen(text);
  if (length >= DRX_MAX_NAME) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Command::%s: text of %zu bytes is too long", method, length);
    return 0;
  }
  field->assign(text, length);
  return 1;
}

}  // namespace

const char* DRX_GetPerfModeName(u32 mode) { return mode < std::size(kPerfModes) ? kPerfModes[mode].name : kInvalid; }

const char* DRX_GetPerfModeDescr(u32 mode) {
  return mode < std::size(kPerfModes) ? kPerfModes[mode].descr : "Invalid Performance Mode";
}

// The index of the matching row is the code, so "medium" gives 1. "INV" is not a row and gives
// DRX_INVALID_ID, as null does.
u32 DRX_GetPerfMode(const char* name) {
  if (name == nullptr) return DRX_INVALID_ID;
  for (u32 mode = 0; mode < std::size(kPerfModes); ++mode) {
    if (DRX_StrCompareNoCase(name, kPerfModes[mode].name) == 0) return mode;
  }
  return DRX_INVALID_ID;
}

const char* DRX_GetReportFormatName(u32 format) {
  return format < std::size(kReportFormats) ? kReportFormats[format] : kInvalid;
}

// When the rule list cannot be allocated the object still exists but is marked invalid. Serialize
// and Deserialize then return 0, and ClearAll skips the rules.
KRL_Command::KRL_Command(KRL_ConfigUser* options)
    : rules_(new (std::nothrow) DRX_SearchRuleList(options)), exclude_dirs_("ExcludeDirs"), options_(options) {
  if (!rules_) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Command::KRL_Command: Cannot create search rule list");
    SetValid(0);
  }
}

KRL_Command::~KRL_Command() = default;

int KRL_Command::SetName(const char* name) { return SetBounded(&name_, name, "SetName"); }

int KRL_Command::SetShortcut(const char* shortcut) { return SetBounded(&shortcut_, shortcut, "SetShortcut"); }

int KRL_Command::ClearAll() {
  if (rules_) rules_->ClearAll();
  exclude_dirs_.Clear();
  return 1;
}

// The fields go in before the two child records, so a 0 from a child step leaves record partly
// filled.
int KRL_Command::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr || !rules_) return 0;
  record->AddField("Id", id_);
  record->AddField("Name", name_);
  record->AddField("Shortcut", shortcut_);
  record->AddField("DeleteAfterFinish", static_cast<int>(delete_after_finish_));
  DRX_ConfigObj* rules = record->AddConfigObj("Rules");
  if (rules == nullptr || !rules_->Serialize(rules)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Command::Serialize: Cannot serialize search rules - %s", name_.c_str());
    return 0;
  }
  DRX_ConfigObj* excluded = record->AddConfigObj("ExcludeDirs");
  if (excluded == nullptr || !excluded->CopyFrom(&exclude_dirs_)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Command::Serialize: Cannot serialize excluded directories - %s", name_.c_str());
    return 0;
  }
  return 1;
}

// Values are taken over as they are read, straight into this object. When the rules are refused,
// for example, the id and name from the record are already in place.
int KRL_Command::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr || !rules_) return 0;
  record->GetField("Id", &id_);
  std::string text;
  if (record->GetField("Name", &text) && !SetName(text.c_str())) return 0;
  if (record->GetField("Shortcut", &text) && !SetShortcut(text.c_str())) return 0;
  // The local starts from the current value, and the member changes when GetField reports success.
  int flag = delete_after_finish_;
  if (record->GetField("DeleteAfterFinish", &flag)) delete_after_finish_ = flag;
  DRX_ConfigObj* child = nullptr;
  if (record->GetField("Rules", &child) && !rules_->Deserialize(child)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Command::Deserialize: Cannot read search rules - %s", name_.c_str());
    return 0;
  }
  // Cleared so that the pointer no longer refers to the rules record found above.
  child = nullptr;
  if (record->GetField("ExcludeDirs", &child) && !exclude_dirs_.CopyFrom(child)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Command::Deserialize: Cannot read excluded directories - %s", name_.c_str());
    return 0;
  }
  return 1;
}
