// Bounded text members and child-record lookups shared by the option and resource records.

#include "libkrl/krl_recordtext.h"

#include <cstring>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

// The part of text that a field of `size` bytes keeps; false when it must be refused.
bool FitText(const char* text, size_t length, u32 size, int fit, std::string* out) {
  if (size == 0) return false;
  if (length < size) {
    out->assign(text, length);
    return true;
  }
  if (fit != KRL_TEXT_CUT) return false;
  out->assign(text, DRX_Utf8CutLength(std::string_view(text, length), size - 1));
  return true;
}

}  // namespace

int KRL_StoreText(std::string* member, const char* text, u32 size, int fit, const char* where) {
  if (member == nullptr) return 0;
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  std::string kept;
  if (!FitText(text, length, size, fit, &kept)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Text too long (%zu bytes, limit %" PRIu32 ")", where, length,
                 size > 0 ? size - 1 : 0);
    return 0;
  }
  member->swap(kept);
  return 1;
}

int KRL_ReadText(DRX_ConfigObj* record, const char* key, std::string* member, u32 size, int fit, const char* where) {
  if (record == nullptr || key == nullptr || member == nullptr) return 0;
  std::string value;
  if (!record->GetField(key, &value)) return 1;  // absent: keep the current value
  // A record may carry any byte; a text member cannot hold a NUL, so such a value is refused
  // rather than silently shortened.
  if (value.find('\0') != std::string::npos) {
    DRX_Report()(DRX_LEVEL_WARNING, "%s: Value of \"%s\" holds a NUL byte", where, key);
    return 0;
  }
  const size_t length = value.size();
  std::string kept;
  if (!FitText(value.c_str(), length, size, fit, &kept)) {
    DRX_Report()(DRX_LEVEL_WARNING, "%s: Value of \"%s\" too long (%zu bytes, limit %" PRIu32 ")", where, key, length,
                 size > 0 ? size - 1 : 0);
    return 0;
  }
  member->swap(kept);
  return 1;
}

int KRL_FindChildRecord(DRX_ConfigObj* record, const char* key, DRX_ConfigObj** child, const char* where) {
  if (record == nullptr || key == nullptr || child == nullptr) return 0;
  *child = nullptr;
  if (record->GetField(key, child)) return 1;
  if (!record->IsFieldExists(key)) return 1;
  DRX_Report()(DRX_LEVEL_WARNING, "%s: Field \"%s\" is not a record", where, key);
  return 0;
}
