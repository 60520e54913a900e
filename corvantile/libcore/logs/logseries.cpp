// Log file series: safe name parts, stamps by mode, checked paths and exact-match rotation.

#include "libcore/logs/logseries.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "libbase/drx_filelist.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

constexpr size_t kMaxFileName = 255;
// Length of the cut name before "-" and the eight hex digits.
constexpr size_t kCutNamePart = DRX_LOG_NAME_PART_MAX - 9;

// Takes an unsigned char: with a signed one the bytes from 0x80 up would be negative and fall
// under c < 0x20.
bool IsUnsafeByte(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '*' || c == '?' || c == '[' || c == ']';
}

// FNV-1a: a short, stable tag for a name; not a security measure.
u32 NameHash(std::string_view text) {
  // The product wraps modulo 2^32, which is defined for u32. Other constants would give long names
  // new tags, and files already written under the old ones would no longer match their series.
  u32 hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

// Digits of text[pos, pos+count) as a number; -1 when any is not a digit.
int ReadDigits(std::string_view text, size_t pos, size_t count) {
  // The caller checks the length first, as text[i] is not bounds-checked. With four digits at
  // most, value cannot overflow.
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

// "YYYYMMDD" at pos, with a real month and day.
bool IsDate(std::string_view text, size_t pos) {
  // Needs eight bytes from pos. The day limit is 31 whatever the month, so "20240231" passes.
  return ReadDigits(text, pos, 4) >= 0 && InRange(ReadDigits(text, pos + 4, 2), 1, 12) &&
         InRange(ReadDigits(text, pos + 6, 2), 1, 31);
}

}  // namespace

// In the loop each byte gives exactly one byte: "My Job/1" becomes "my_job_1", or "My Job_1" with
// DRX_LOG_NAME_KEEP_CASE.
std::string DRX_MakeLogNamePart(std::string_view name, u32 flags) {
  const bool keepCase = (flags & DRX_LOG_NAME_KEEP_CASE) != 0;
  std::string part;
  part.reserve(name.size());
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsUnsafeByte(c)) {
      part += '_';
    } else if (!keepCase && c == ' ') {
      part += '_';
    } else if (!keepCase && c >= 'A' && c <= 'Z') {
      // Plain ASCII arithmetic, since tolower follows the locale and could change bytes from 0x80
      // up.
      part += static_cast<char>(c - 'A' + 'a');
    } else {
      part += ch;
    }
  }
  if (part.empty() || part == ".") return "_";
  if (part == "..") return "__";
  if (part.size() > DRX_LOG_NAME_PART_MAX) {
    part.resize(DRX_Utf8CutLength(part, kCutNamePart));
    char tag[16];
    // The tag comes from the name as given, not from part, so long names that differ only in case
    // can still be told apart.
    std::snprintf(tag, sizeof tag, "-%08x", NameHash(name));
    part += tag;
  }
  return part;
}

// The widths are fixed and zero-filled: 2024-07-15 09:30:15 gives "20240715_093015" per run.
// DRX_IsLogStamp tests for these exact lengths, so the two must change together, or rotation stops
// finding its files.
std::string DRX_MakeLogStamp(u32 mode, const tagDRX_DATE& date, const tagDRX_TIME& time) {
  const int y = date.Year, mo = date.Month, d = date.Day, h = time.Hour, mi = time.Minute, s = time.Second;
  switch (mode) {
    case DRX_LOG_MODE_PER_RUN: return DRX_Format("%.4d%.2d%.2d_%.2d%.2d%.2d", y, mo, d, h, mi, s);
    case DRX_LOG_MODE_PER_HOUR: return DRX_Format("%.4d%.2d%.2d_%.2d", y, mo, d, h);
    case DRX_LOG_MODE_PER_DAY: return DRX_Format("%.4d%.2d%.2d", y, mo, d);
    case DRX_LOG_MODE_PER_MONTH: return DRX_Format("%.4d%.2d", y, mo);
    default: return std::string();
  }
}

int DRX_IsLogStamp(u32 mode, std::string_view text) {
  switch (mode) {
    case DRX_LOG_MODE_PER_RUN:
      return text.size() == 15 && IsDate(text, 0) && text[8] == '_' && InRange(ReadDigits(text, 9, 2), 0, 23) &&
             InRange(ReadDigits(text, 11, 2), 0, 59) && InRange(ReadDigits(text, 13, 2), 0, 60);
    case DRX_LOG_MODE_PER_HOUR:
      return text.size() == 11 && IsDate(text, 0) && text[8] == '_' && InRange(ReadDigits(text, 9, 2), 0, 23);
    case DRX_LOG_MODE_PER_DAY:
      return text.size() == 8 && IsDate(text, 0);
    case DRX_LOG_MODE_PER_MONTH:
      return text.size() == 6 && ReadDigits(text, 0, 4) >= 0 && InRange(ReadDigits(text, 4, 2), 1, 12);
    default:
      return text.empty();
  }
}

int DRX_BuildLogPath(std::string_view directory, std::string_view name, std::string* path) {
  if (path == nullptr) return 0;
  // Cleared before the checks, so a failure leaves it empty; directory and name must therefore not
  // be views into *path.
  path->clear();
  if (directory.empty() || directory.front() != '/') return 0;
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxFileName) return 0;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return 0;
  std::string joined = DRX_JoinPath(directory, name);
  std::string normal;
  std::string dir;
  if (!DRX_NormalizePath(joined, &normal, 0) || !DRX_NormalizePath(directory, &dir, 0)) return 0;
  // The path must be the directory, one "/" and the name: nothing between, nothing above.
  std::string expected = dir == "/" ? std::string() : dir;
  // For the directory "/" the part before this is empty, which gives "/a.txt" and not "//a.txt".
  expected += '/';
  expected.append(name);
  if (dir.empty() || normal != expected) return 0;
  *path = std::move(normal);
  return 1;
}

// ---- DRX_LogSeries ----

int DRX_LogSeries::Init(const char* directory, const char* prefix, const char* commandName, u32 mode, u32 format) {
  // Clearing first means a failed Init leaves no old series behind: with these empty,
  // MakeFilePath, IsSeriesFile and Trim return 0.
  directory_.clear();
  base_.clear();
  extension_.clear();
  if (directory == nullptr || *directory == '\0' || prefix == nullptr) return 0;
  std::string_view pre(prefix);
  if (pre.find('/') != std::string_view::npos) return 0;
  std::string dir;
  if (!DRX_NormalizePath(directory, &dir, DRX_NORMALIZE_ABSOLUTE) || dir.empty()) return 0;
  directory_ = std::move(dir);
  base_.assign(pre);
  if (commandName != nullptr && *commandName != '\0') {
    // No flags, so the name is lower-cased: "My Job" after "corvantile_log_" gives
    // "corvantile_log_my_job_".
    base_ += DRX_MakeLogNamePart(commandName);
    base_ += '_';
  }
  extension_ = DRX_LogOptions::GetFileExtension(format);
  mode_ = mode;
  return 1;
}

std::string DRX_LogSeries::MakeFileName(const tagDRX_DATE& date, const tagDRX_TIME& time) const {
  std::string name = base_;
  name += DRX_MakeLogStamp(mode_, date, time);
  name += '.';
  name += extension_;
  return name;
}

int DRX_LogSeries::MakeFilePath(const tagDRX_DATE& date, const tagDRX_TIME& time, std::string* path) const {
  return DRX_BuildLogPath(directory_, MakeFileName(date, time), path);
}

int DRX_LogSeries::IsSeriesFile(std::string_view fileName) const {
  // Without a base, stamped files of other logs could match and Trim would delete them.
  if (base_.empty()) return 0;
  const size_t tail = extension_.size() + 1;
  // Keeps the unsigned subtractions below from wrapping.
  if (fileName.size() < base_.size() + tail) return 0;
  if (fileName.substr(0, base_.size()) != base_) return 0;
  std::string_view end = fileName.substr(fileName.size() - tail);
  if (end[0] != '.' || end.substr(1) != extension_) return 0;
  // For the base "corvantile_log_a_" and the per-day file "corvantile_log_a_b_20240715.txt" the
  // middle is "b_20240715": ten bytes, not eight, so no match.
  return DRX_IsLogStamp(mode_, fileName.substr(base_.size(), fileName.size() - base_.size() - tail));
}

int DRX_LogSeries::Trim(u32 history, std::string_view keepFileName, u32* deleted) const {
  if (deleted != nullptr) *deleted = 0;
  if (directory_.empty()) return 0;
  // Regular files of this series only (links are not listed); the file just written is left
  // out of the list, so no clock or time stamp can ever make rotation delete it.
  const std::string keep(keepFileName);
  bool keepFound = false;
  DRX_FileList files(DRX_FILELIST_REGULAR_FILES);
  u32 error = 0;
  auto filter = [&](const DRX_FileInfo& file) {
    if (!IsSeriesFile(file.GetName())) return false;
    if (!keep.empty() && keep == file.GetName()) {
      keepFound = true;
      return false;
    }
    return true;
  };
  if (!files.Update(directory_.c_str(), filter, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_LogSeries::Trim: Cannot read log directory (ERR:%" PRIu32 ") - %s", error,
                 directory_.c_str());
    return 0;
  }
  // The kept file uses a slot only if it was found: with a history of 5, 4 others then stay. The
  // slots > 0 test matters for a history of 0, where the u32 would wrap to 4294967295 and nothing
  // would be deleted.
  u32 slots = history;
  if (keepFound && slots > 0) --slots;
  if (files.Count() <= slots) return 1;
  // Newest first; equal times in name order.
  if (!files.Sort(DRX_FILELIST_SORT_MODIFIED, DRX_FILELIST_DESCENDING) || !files.RemoveFilesFromHead(slots)) return 0;
  // After the sort and the removal from the head, the list holds only the files to delete. Those
  // that DeleteFiles cannot delete stay in it, so 3 listed and 1 left means 2 deleted, and the
  // loop reports the one left.
  const u32 listed = files.Count();
  const int result = files.DeleteFiles(&error);
  if (deleted != nullptr) *deleted = listed - files.Count();
  for (auto* item = files.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_LogSeries::Trim: Cannot delete log file (ERR:%" PRIu32 ") - %s", error,
                 item->GetData()->GetPath());
  }
  return result;
}
