// Log file series: how the files of one log are named ("<prefix>[<name part>_]<stamp>.<ext>"),
// how a command's name becomes a safe part of a file name or directory, and how a series is
// trimmed to its history count. Shared by the sync actions log and the tasks and errors logs;
// what the files hold is theirs.
#pragma once

#include <string>
#include <string_view>

#include "libbase/drx_time.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_logoptions.h"  // DRX_LOG_MODE_*

// Prefixes of the series the engine writes.
inline constexpr const char DRX_SYNC_LOG_PREFIX[] = "corvantile_log_";
inline constexpr const char DRX_TASKS_LOG_PREFIX[] = "corvantile_tasks_";
inline constexpr const char DRX_ERRORS_LOG_PREFIX[] = "corvantile_errors_";

// Longest name part in bytes. With the longest prefix, stamp and extension a log file name
// stays well below the 255 bytes a Linux file name may have.
inline constexpr size_t DRX_LOG_NAME_PART_MAX = 200;

// Flags of DRX_MakeLogNamePart.
enum : u32 {
  // Keep letter case and blanks: for a directory named after the command (tasks and errors
  // logs kept for every command). Without it ASCII letters are lower-cased and blanks
  // become "_", the form of the sync actions log's file names.
  DRX_LOG_NAME_KEEP_CASE = 0x1,
};

// The one place where a command's name becomes part of a log location. "/", "\", control
// characters (0x00-0x1F, 0x7F) and "*", "?", "[", "]" become "_"; bytes from 0x80 up stay as
// they are, so names that differ only in non-ASCII letters stay apart. The result is never
// empty, "." or ".." (those become "_", "_" and "__"). A result longer than
// DRX_LOG_NAME_PART_MAX is cut on a character boundary and ends with "-" and eight hex digits
// of a hash of the whole name, so long names that share a beginning stay apart.
std::string DRX_MakeLogNamePart(std::string_view name, u32 flags = 0);

// The time stamp of a file by the series mode: 0 "YYYYMMDD_hhmmss" (a file per run),
// 1 "YYYYMMDD_hh" (per hour), 2 "YYYYMMDD" (per day), 3 "YYYYMM" (per month), any other
// mode an empty stamp (a single file).
std::string DRX_MakeLogStamp(u32 mode, const tagDRX_DATE& date, const tagDRX_TIME& time);
// 1 when text is exactly a stamp of the mode: the digits in their places and each number in
// its range (month 1-12, day 1-31, hour 0-23, minute 0-59, second 0-60). For a mode outside
// 0 to 3 only the empty text.
int DRX_IsLogStamp(u32 mode, std::string_view text);

// The path of `name` directly inside `directory` (a normalised absolute path). 0 when name is
// empty, ".", "..", longer than 255 bytes or holds "/" or NUL, or when the joined path would
// not lie directly inside the directory; *path is then empty.
int DRX_BuildLogPath(std::string_view directory, std::string_view name, std::string* path);

// One series: the files "<base><stamp>.<extension>" of one directory, where base is the prefix
// followed by the name part and "_" (only the prefix when the series has no name part) and the
// stamp follows the series mode. Matching is exact, never a wildcard: for the command "a" the
// file of the command "a b" ("corvantile_log_a_b_<stamp>.txt") is not part of the series.
// No lock: the owner of a series serialises its use.
class DRX_LogSeries {
 public:
  DRX_LogSeries() = default;

  // Sets the series. directory is normalised to an absolute path (its existence is not
  // checked); commandName (null or empty: no name part) goes through DRX_MakeLogNamePart;
  // the extension follows the log format (DRX_LogOptions::GetFileExtension). 0 when the
  // directory is empty or cannot be normalised, or prefix is null or holds "/".
  int Init(const char* directory, const char* prefix, const char* commandName, u32 mode, u32 format);

  const std::string& GetDirectory() const { return directory_; }
  // The file name text before the stamp, e.g. "corvantile_log_my_job_".
  const std::string& GetBase() const { return base_; }
  const std::string& GetExtension() const { return extension_; }
  u32 GetMode() const { return mode_; }

  // The file name for a moment: base, stamp, ".", extension.
  std::string MakeFileName(const tagDRX_DATE& date, const tagDRX_TIME& time) const;
  // The full path of that file, checked to lie directly inside the directory (DRX_BuildLogPath).
  int MakeFilePath(const tagDRX_DATE& date, const tagDRX_TIME& time, std::string* path) const;
  // 1 when fileName (a name, not a path) belongs to this series: exactly base, a stamp of the
  // series mode, "." and the extension.
  int IsSeriesFile(std::string_view fileName) const;

  // Trims the series to `history` files: the regular files of the series (symbolic links and
  // other entries are never counted or touched) are ordered newest first by last-write time
  // (equal times in name order) and all but the first `history` are deleted. The file
  // named keepFileName (the file just written; may be empty) is always kept and counts as one
  // of them, so a history of 0 keeps that file alone. *deleted (optional) receives the number
  // of files deleted. 0, with a report, when the directory cannot be read or a file cannot be
  // deleted (the other files are still tried).
  int Trim(u32 history, std::string_view keepFileName, u32* deleted = nullptr) const;

 private:
  std::string directory_;
  std::string base_;
  std::string extension_;
  u32 mode_ = 0;
};
