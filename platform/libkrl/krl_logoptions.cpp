// Log options and e-mail options: defaults, file extensions by format and their records.

#include "libkrl/krl_logoptions.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_recordtext.h"

namespace {

// Turns format codes into file extensions, builds the path of a report file, and stores two small
// option records. One table serves both the log and the report lookups, which differ only in
// whether report-only formats count. Both option classes save themselves as a child record under a
// key that the owner picks. Reading goes the other way and overlays whatever fields are found on
// the current values, so defaults set beforehand survive missing ones.
struct FormatExtension {
  u32 format;
  const char* extension;
  int log;  // a format of the log series too
};

// Report format codes and the extensions of their files; any other format is text.
constexpr FormatExtension kExtensions[] = {
    {DRX_REPORT_FORMAT_HTML, "html", 1}, {DRX_REPORT_FORMAT_TEXT, "txt", 1}, {DRX_REPORT_FORMAT_CSV, "csv", 1},
    {DRX_REPORT_FORMAT_XML, "xml", 1},   {DRX_REPORT_FORMAT_PDF, "pdf", 1},  {DRX_REPORT_FORMAT_XLSX, "xlsx", 0},
    {DRX_REPORT_FORMAT_JSON, "json", 0},
};

// Scans the table for the first usable row. With logsOnly set, format 9 finds its row but has log
// 0, so the scan runs on and ends at "txt"; without it the answer is "xlsx".
const char* FindExtension(u32 format, int logsOnly) {
  for (const FormatExtension& entry : kExtensions) {
    if (entry.format == format && (entry.log || !logsOnly)) return entry.extension;
  }
  return "txt";
}

// A part of a generated file name: ASCII lower case, "/" and control characters as "_".
std::string FileNamePart(const char* text) {
  // A null text counts as empty, because constructing a std::string from a null pointer is
  // undefined.
  std::string out(text != nullptr ? text : "");
  for (char& c : out) {
    // Plain char may be signed, and the bytes of a UTF-8 letter would then be negative and fall
    // under the 0x20 test. As unsigned values they pass unchanged.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) c = '_';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Report file names

const char* KRL_GetReportFileExtension(u32 format) { return FindExtension(format, 0); }

int KRL_BuildReportFileName(u32 format, const char* familyName, const char* kind, const char* name, char* buffer,
                            u32 size, u32* error) {
  std::string path;
  // A name given by the user skips FileNamePart and the extension: it is only checked for fitting
  // the buffer.
  if (name != nullptr && name[0] != '\0') {
    path = name;
  } else {
    std::string dir;
    if (!DRX_GetUserDir(&dir)) dir = "/";
    tagDRX_DATE date{};
    tagDRX_TIME time{};
    DRX_GetDateTime(&date, &time);
    const std::string file =
        DRX_Format("%s_%s_report_%.4d%.2d%.2d_%.2d%.2d%.2d.%s", FileNamePart(familyName).c_str(),
                   FileNamePart(kind).c_str(), date.Year, date.Month, date.Day, time.Hour, time.Minute, time.Second,
                   KRL_GetReportFileExtension(format));
    path = DRX_JoinPath(dir, file);
  }
  // The size must exceed the length to leave room for the terminating zero: a path of 259 bytes
  // needs a size of at least 260.
  if (buffer == nullptr || size == 0 || path.size() >= size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (error != nullptr) *error = DRX_ERR_BUFFER_TOO_SMALL;
    return 0;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_LogOptions

DRX_LogOptions::DRX_LogOptions() = default;

// Differs from KRL_GetReportFileExtension for report-only formats: 14 gives "txt" here and "json"
// there.
const char* DRX_LogOptions::GetFileExtension(u32 format) { return FindExtension(format, 1); }

int DRX_LogOptions::SetContent(const DRX_LogOptions* other) {
  if (other == nullptr) return 0;
  mode_ = other->mode_;
  format_ = other->format_;
  history_ = other->history_;
  return 1;
}

// The fields are added in order and the first failure ends the chain; the child record already
// added stays in the parent.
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
  // A return of 0 is an error, while success with a null child means the record is absent, which
  // counts as success below.
  if (!KRL_FindChildRecord(record, key, &child, "DRX_LogOptions::Deserialize")) return 0;
  if (child == nullptr) return 1;
  // The results are ignored on purpose of keeping current values, and the numbers are taken
  // without a range check.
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

int DRX_EmailOptions::SetFormat(u32 format) {
  // The check uses the current mask, so SetSupportedFormats has to come first when both change.
  // Narrowing the mask later does not touch a format already chosen.
  if (!IsFormatSupported(format)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_EmailOptions::SetFormat: format not supported - %" PRIu32, format);
    return 0;
  }
  format_ = format;
  return 1;
}

int DRX_EmailOptions::IsFormatSupported(u32 format) const {
  // Shifting a 32-bit value by 32 or more is undefined, so larger codes must leave before the
  // shift. With mask 3, format 1 gives (3 >> 1) & 1 = 1 and format 2 gives 0.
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
  // The result is not checked, so a problem with the subject does not stop the format and flags
  // from being read.
  KRL_ReadText(child, "Subject", &subject_, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_EmailOptions::Deserialize");
  // This bypasses SetFormat, so after a read the format may lie outside the supported mask.
  child->GetField("Format", &format_);
  child->GetField("Flags", &flags_);
  return 1;
}
