// DRX_RecordReader: reads the typed keys of a command or pair record and decides what a bad
// stored value does: repaired with a warning (loading files) or refused with a message
// (values that come in). Internal to the command module; not an API for other modules.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/syncpair.h"

class DRX_RecordReader {
 public:
  // where: "Class::Method" of the reports; context: what is read ("command 5", "pair 2").
  DRX_RecordReader(DRX_ConfigObj* record, DRX_RecordReadMode mode, const char* where, std::string context)
      : record_(record), mode_(mode), where_(where), context_(std::move(context)) {}

  DRX_ConfigObj* Record() const { return record_; }
  // 0 once a strict read refused a value.
  int Ok() const { return failed_ ? 0 : 1; }
  const std::string& Message() const { return message_; }
  void SetContext(std::string context) { context_ = std::move(context); }

  // A u32 key: absent keeps the member. A text that is no number, or a value that `allowed`
  // refuses, is bad: repaired to fix(value) (the value as stored, or the member's current
  // value when it is no number) or refused. `allowed` and `fix` may be null (any number).
  template <typename Allowed, typename Fix>
  int U32(const char* key, const char* what, u32* member, Allowed allowed, Fix fix) {
    if (failed_ || !record_->IsFieldExists(key)) return Ok();
    u32 value = *member;
    const bool parsed = record_->GetField(key, &value) == 1;
    if (parsed && allowed(value)) {
      *member = value;
      return 1;
    }
    const u32 repaired = fix(parsed ? value : *member);
    if (!Bad(what, StoredText(key), "using " + std::to_string(repaired))) return 0;
    *member = repaired;
    return 1;
  }
  int U32(const char* key, const char* what, u32* member) {
    return U32(key, what, member, [](u32) { return true; }, [](u32 v) { return v; });
  }

  // A u64 key: absent keeps the member; a text that is no number is bad (member kept).
  int U64(const char* key, const char* what, u64* member) {
    if (failed_ || !record_->IsFieldExists(key)) return Ok();
    u64 value = 0;
    if (record_->GetField(key, &value) == 1) {
      *member = value;
      return 1;
    }
    return Bad(what, StoredText(key), "kept " + std::to_string(*member));
  }

  // A 0/1 flag: any other value is bad and becomes `repair`.
  int Flag(const char* key, const char* what, i32* member, i32 repair) {
    if (failed_ || !record_->IsFieldExists(key)) return Ok();
    int value = 0;
    if (record_->GetField(key, &value) == 1 && (value == 0 || value == 1)) {
      *member = value;
      return 1;
    }
    if (!Bad(what, StoredText(key), "using " + std::to_string(repair))) return 0;
    *member = repair;
    return 1;
  }

  // A text of at most maxBytes bytes: a longer one is bad and becomes `repair`.
  int Text(const char* key, const char* what, std::string* member, u32 maxBytes, const char* repair) {
    if (failed_ || !record_->IsFieldExists(key)) return Ok();
    std::string value;
    record_->GetField(key, &value);
    if (value.size() <= maxBytes && value.find('\0') == std::string::npos) {
      *member = std::move(value);
      return 1;
    }
    const std::string shown = "too long or holding NUL (" + std::to_string(value.size()) + " bytes)";
    if (!Bad(what, shown, std::string("using \"") + repair + "\"")) return 0;
    *member = repair;
    return 1;
  }

  // A bad value: strict mode records the message and fails (0); repair mode reports a
  // warning and goes on (1).
  int Bad(const char* what, const std::string& shown, const std::string& repair) {
    if (mode_ == DRX_READ_STRICT) {
      failed_ = true;
      message_ = std::string("Invalid ") + what + " - " + shown;
      return 0;
    }
    DRX_Report()(DRX_LEVEL_WARNING, "%s: %s: invalid %s - %s, %s", where_, context_.c_str(), what, shown.c_str(),
                 repair.c_str());
    return 1;
  }
  // A strict refusal with a message of the caller's own.
  int Fail(const std::string& message) {
    failed_ = true;
    message_ = message;
    return 0;
  }

  // A stored value as messages show it: at most 64 bytes, control bytes as "?".
  static std::string Shown(std::string_view text) {
    std::string out(text.substr(0, DRX_Utf8CutLength(text, 64)));
    for (char& c : out) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    if (out.size() < text.size()) out += "...";
    return out;
  }

  // Copies a message into a caller's buffer (either may be null or 0).
  static void CopyMessage(const std::string& message, char* buffer, u32 size) {
    if (buffer != nullptr && size > 0) DRX_StrnCpy(buffer, message.c_str(), size);
  }

 private:
  std::string StoredText(const char* key) {
    std::string value;
    record_->GetField(key, &value);
    return Shown(value);
  }

  DRX_ConfigObj* record_;
  DRX_RecordReadMode mode_;
  const char* where_;
  std::string context_;
  bool failed_ = false;
  std::string message_;
};
