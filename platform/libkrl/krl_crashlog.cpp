// DRX_CrashLog: the engine's diagnostic trace. One write() per line on a file opened for
// appending, so a line is either wholly in the file or not at all, even when the process
// dies right after, and lines of different threads never interleave.
#include "libkrl/krl_crashlog.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "libbase/drx_fileops.h"
#include "libbase/drx_report.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_paths.h"

// Appends time-stamped lines to one file and moves that file aside when it grows too large. Both
// Init forms end in OpenLocked, which starts size_ from the file's existing length; AddMessage
// adds each written line to it and calls RotateLocked before a line that would pass the limit.
// lock_ covers the file, its path and its size, and the two Locked methods expect the caller to
// hold it.
DRX_CrashLog::DRX_CrashLog() = default;

DRX_CrashLog::~DRX_CrashLog() { Close(); }

int DRX_CrashLog::Init(KRL_Config* config, KRL_ConfigUser* /*user*/) {
  const char* prefix = config != nullptr ? config->GetReportFilePrefix() : "corvantile";
  std::string name = std::string(prefix) + "_crash.log";
  std::string path = KRL_GetDataPath(name.c_str());
  if (path.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CrashLog::Init: Cannot find the data root");
    return 0;
  }
  return Init(path.c_str());
}

int DRX_CrashLog::Init(const char* filePath) {
  if (filePath == nullptr || filePath[0] == '\0') return 0;
  DRX_MutexLock hold(lock_);
  return OpenLocked(filePath);
}

int DRX_CrashLog::OpenLocked(const std::string& path) {
  file_.Close();
  path_ = path;
  size_ = 0;
  u32 error = 0;
  if (!file_.Open(path.c_str(),
                  DRX_FILE_WRITE | DRX_FILE_OPEN_ALWAYS | DRX_FILE_APPEND | DRX_FILE_NO_FOLLOW | DRX_FILE_PRIVATE,
                  &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CrashLog::Init: Cannot open crash log file (ERR:%" PRIu32 ") - %s", error,
                 path.c_str());
    return 0;
  }
  // A size that cannot be read counts as 0, which delays the next rotation.
  if (!file_.GetFileSize(&size_, nullptr)) size_ = 0;
  return 1;
}

void DRX_CrashLog::Close() {
  DRX_MutexLock hold(lock_);
  file_.Close();
}

int DRX_CrashLog::IsOpen() {
  DRX_MutexLock hold(lock_);
  return file_.GetVirtualFile() != nullptr ? 1 : 0;
}

const char* DRX_CrashLog::GetFilePath() {
  DRX_MutexLock hold(lock_);
  return path_.c_str();
}

void DRX_CrashLog::RotateLocked() {
  std::string previous = path_ + ".1";
  // The file is closed before the move and reopened under the same path. If the move fails, the
  // old file is appended to again with its full size, so a later message retries the rotation.
  file_.Close();
  DRX_MoveFileEx(path_.c_str(), previous.c_str(), DRX_MOVEFILE_REPLACE_EXISTING);
  OpenLocked(path_);
}

int DRX_CrashLog::AddMessage(int level, const char* format, ...) {
  if (format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  std::string text = DRX_FormatV(format, args);
  va_end(args);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  DRX_GetDateTime(&date, &time);
  // 24 bits fill the six hex digits of the format. The hash is only a label, and two threads may
  // share a value.
  size_t thread = std::hash<std::thread::id>()(std::this_thread::get_id()) & 0xFFFFFF;
  std::string line = DRX_Format("%.4u/%.2u/%.2u %.2u:%.2u:%.2u.%.3u [%.6zx] L%d %s\n", date.Year, date.Month, date.Day,
                                time.Hour, time.Minute, time.Second, time.Milliseconds, thread, level, text.c_str());

  DRX_MutexLock hold(lock_);
  if (file_.GetVirtualFile() == nullptr) return 0;
  // The limit is 33554432 bytes: a size of 33554400 and a 40-byte line make 33554440, so the file
  // is rotated first. A line that exactly reaches the limit still goes in.
  if (size_ + line.size() > DRX_CRASH_LOG_MAX_SIZE) RotateLocked();
  // Rotation may have failed to reopen the file, so it is checked again before the write.
  if (file_.GetVirtualFile() == nullptr) return 0;
  u32 done = 0;
  if (!file_.Write(line.data(), static_cast<u32>(line.size()), &done, nullptr)) return 0;
  size_ += line.size();
  return 1;
}
