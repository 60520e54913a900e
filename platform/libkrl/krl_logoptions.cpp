// Log options and e-mail options: defaults, file extensions by format and their records.

#include "libkrl/krl_logoptions.h"

#include "libbase/drx_report.h"
#include "libkrl/krl_recordtext.h"

namespace {

struct FormatExtension {
  u32 format;
  const char* extension;
};

// Report format codes and the extensions of their files; any other format is text.
constexpr FormatExtension kExtensions[] = {
    {0, "html"}, {1, "txt"}, {2, "csv"}, {5, "xml"}, {6, "pdf"},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// DRX_LogOptions

DRX_LogOptions::DRX_LogOptions() = default;

const char* DRX_LogOptions::GetFileExtension(u32 format) {
  for (const FormatExtension& entry : kExtensions) {
    if (entry.format == format) return entry.extension;
  }
  return "txt";
}

int DRX_LogOptions::SetContent(const DRX_LogOptions* other) {
  if (other == nullptr) return 0;
  mode_ = other->mode_;
  format_ = other->format_;
  history_ = other->history_;
  return 1;
}

int DRX_LogOptions::Serialize(DRX_ConfigObj* record, const char* key) const {
  if (record == nullptr || key == nullptr || *key == '\0') return 0;
  DRX_ConfigObj* child = record->AddConfigObj(key);
  if (child == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_LogOptions::Serialize: Cannot add record - %s", key);
    return 0;
  }
  return child->AddField("Mode", mode_) && child->AddField("Format", format_) && child->AddField("History", history_);
}

int DRX_LogOptions::Deserialize(DRX_ConfigObj* record, const char* key) {
  if (record == nullptr || key == nullptr) return 0;
  DRX_ConfigObj* child = nullptr;
  if (!KRL_FindChildRecord(record, key, &child, "DRX_LogOptions::Deserialize")) return 0;
  if (child == nullptr) return 1;
  child->GetField("Mode", &mode_);
  child->GetField("Format", &format_);
  child->GetField("History", &history_);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_EmailOptions

DRX_EmailOptions::DRX_EmailOptions(u32 flags, u32 supportedFormats, u32 format)
    : format_(format), flags_(flags), supported_flags_(flags), supported_formats_(supportedFormats) {}

int DRX_EmailOptions::SetSubject(const char* subject) {
  return KRL_StoreText(&subject_, subject, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_EmailOptions::SetSubject");
}

int DRX_EmailOptions::IsFormatSupported(u32 format) const {
  if (format > DRX_EMAIL_MAX_FORMAT) return 0;
  return (supported_formats_ >> format) & 1u;
}

int DRX_EmailOptions::SetContent(const DRX_EmailOptions* other) {
  if (other == nullptr) return 0;
  if (other == this) return 1;
  subject_ = other->subject_;
  format_ = other->format_;
  flags_ = other->flags_;
  supported_flags_ = other->supported_flags_;
  supported_formats_ = other->supported_formats_;
  return 1;
}

int DRX_EmailOptions::Serialize(DRX_ConfigObj* record, const char* key) const {
  if (record == nullptr || key == nullptr || *key == '\0') return 0;
  DRX_ConfigObj* child = record->AddConfigObj(key);
  if (child == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_EmailOptions::Serialize: Cannot add record - %s", key);
    return 0;
  }
  return child->AddField("Subject", subject_) && child->AddField("Format", format_) &&
         child->AddField("Flags", flags_);
}

int DRX_EmailOptions::Deserialize(DRX_ConfigObj* record, const char* key) {
  if (record == nullptr || key == nullptr) return 0;
  DRX_ConfigObj* child = nullptr;
  if (!KRL_FindChildRecord(record, key, &child, "DRX_EmailOptions::Deserialize")) return 0;
  if (child == nullptr) return 1;
  KRL_ReadText(child, "Subject", &subject_, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_EmailOptions::Deserialize");
  child->GetField("Format", &format_);
  child->GetField("Flags", &flags_);
  return 1;
}
