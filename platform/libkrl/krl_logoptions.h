// Log options (file series mode, line format, files kept) of the tasks, errors, message and
// sync actions logs, and e-mail options (subject, body format, included parts) of one kind of
// notification. Both are small records that their owner writes under a key of its own record;
// writing the logs and sending the mail is done elsewhere.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

// File series modes: the time stamp in a log file's name.
inline constexpr u32 DRX_LOG_MODE_PER_RUN = 0;    // "%.4d%.2d%.2d_%.2d%.2d%.2d", a file per run
inline constexpr u32 DRX_LOG_MODE_PER_HOUR = 1;   // "%.4d%.2d%.2d_%.2d"
inline constexpr u32 DRX_LOG_MODE_PER_DAY = 2;    // "%.4d%.2d%.2d"
inline constexpr u32 DRX_LOG_MODE_PER_MONTH = 3;  // "%.4d%.2d"

// Report and log format codes.
inline constexpr u32 DRX_REPORT_FORMAT_HTML = 0;
inline constexpr u32 DRX_REPORT_FORMAT_TEXT = 1;
inline constexpr u32 DRX_REPORT_FORMAT_CSV = 2;
inline constexpr u32 DRX_REPORT_FORMAT_XML = 5;
inline constexpr u32 DRX_REPORT_FORMAT_PDF = 6;
inline constexpr u32 DRX_REPORT_FORMAT_XLSX = 9;
inline constexpr u32 DRX_REPORT_FORMAT_JSON = 14;

// The file extension of a report format: those of the log formats (below), "xlsx" for 9 and
// "json" for 14; any other format "txt".
const char* KRL_GetReportFileExtension(u32 format);

// The path of a report a user asked for. A non-empty `name` is the path, used as it is.
// Without one the report goes into the user's directory (DRX_GetUserDir; the system disk
// when there is none) as "<family>_<kind>_report_YYYYMMDD_HHMMSS.<extension of the format>",
// family and kind in lower case with "/" and control characters as "_" ("corvantile_preview_
// report_20240715_083000.html"). 1 with the path in (buffer, size); 0 with DRX_ERR_* in
// *error (DRX_ERR_BUFFER_TOO_SMALL when it does not fit; the buffer is then empty).
int KRL_BuildReportFileName(u32 format, const char* familyName, const char* kind, const char* name, char* buffer,
                            u32 size, u32* error = nullptr);

class DRX_LogOptions : public DRX_Object {
 public:
  // A file per day (mode 2), text lines (format 1), the last 30 files kept.
  DRX_LogOptions();

  u32 GetMode() const { return mode_; }
  void SetMode(u32 mode) { mode_ = mode; }
  u32 GetFormat() const { return format_; }
  void SetFormat(u32 format) { format_ = format; }
  // Number of files of the series that rotation keeps.
  u32 GetHistory() const { return history_; }
  void SetHistory(u32 history) { history_ = history; }

  // The file extension of the format: 0 "html", 1 "txt", 2 "csv", 5 "xml", 6 "pdf", any
  // other "txt".
  const char* GetFileExtension() const { return GetFileExtension(format_); }
  static const char* GetFileExtension(u32 format);

  // Copies mode, format and history of other (null: 0, nothing changes).
  int SetContent(const DRX_LogOptions* other);

  // Adds the child record `key` ("TaskLog", "SyncLog", "ErrorLog", ...) with "Mode",
  // "Format" and "History" to record. 0 for a null record or key.
  int Serialize(DRX_ConfigObj* record, const char* key) const;
  // Reads the child record `key`; an absent child or key keeps the current value. 0 for a
  // null record or key, or when `key` names a text field instead of a record.
  int Deserialize(DRX_ConfigObj* record, const char* key);

 private:
  u32 mode_ = DRX_LOG_MODE_PER_DAY;
  u32 format_ = 1;
  u32 history_ = 30;
};

// Parts of a message (flags). The notification writers read bits 0 to 2.
inline constexpr u32 DRX_EMAIL_FLAG_SUMMARY = 0x1;  // the run summary / the history of all commands
inline constexpr u32 DRX_EMAIL_FLAG_ERRORS = 0x2;   // the error list of the run
inline constexpr u32 DRX_EMAIL_FLAG_DETAILS = 0x4;  // the report option of status reports (details, PDF)

// Most significant format code that a supported-formats mask can name (bit 31).
inline constexpr u32 DRX_EMAIL_MAX_FORMAT = 31;

class DRX_EmailOptions : public DRX_Object {
 public:
  // flags: the parts a message includes, also the parts the options dialog offers
  // (supported flags); supportedFormats: bit n set when report format n may be chosen;
  // format: the body's report format. Error notifications use (3, 3, 0): summary and error
  // list, HTML or text, HTML; status notifications (5, 3, 0).
  DRX_EmailOptions(u32 flags, u32 supportedFormats, u32 format);

  // Empty means the writer's default subject.
  const char* GetSubject() const { return subject_.c_str(); }
  // A display text: one of 260 bytes or more is cut on a character boundary. 1.
  int SetSubject(const char* subject);
  u32 GetFormat() const { return format_; }
  // Only a format of the supported formats is taken (the kinds of body and attachment the
  // notification writers make); any other is refused with a level-5 report and the format
  // stays as it was. A stored format is read as it is (Deserialize): the writers fall back
  // to HTML for one they cannot write.
  int SetFormat(u32 format);
  u32 GetFlags() const { return flags_; }
  void SetFlags(u32 flags) { flags_ = flags; }
  u32 GetSupportedFlags() const { return supported_flags_; }
  void SetSupportedFlags(u32 flags) { supported_flags_ = flags; }
  u32 GetSupportedFormats() const { return supported_formats_; }
  void SetSupportedFormats(u32 formats) { supported_formats_ = formats; }

  // Non-zero when bit `format` of the supported formats is set; 0 for a format above 31.
  int IsFormatSupported(u32 format) const;

  // Copies every setting of other, supported masks included (null: 0, nothing changes).
  int SetContent(const DRX_EmailOptions* other);

  // Adds the child record `key` ("ErrorNotifications", "EmailOptions", ...) with
  // "Subject", "Format" and "Flags". The supported masks belong to the kind of message the
  // owner made, not to the stored settings: they are neither written nor read.
  int Serialize(DRX_ConfigObj* record, const char* key) const;
  // Reads the child record `key`; absent child or keys keep the current values. A subject
  // that is too long is cut. 0 for null arguments or when `key` names a text field.
  int Deserialize(DRX_ConfigObj* record, const char* key);

 private:
  std::string subject_;
  u32 format_;
  u32 flags_;
  u32 supported_flags_;
  u32 supported_formats_;
};
