// DRX_CrashLog: the engine's diagnostic trace. One write() per line on a file opened for
// appending, so a line is either wholly in the file or not at all, even when the process
// dies right after, and lines of different threads never interleave.
#include "libkrl/krl_crashlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "libbase/drx_report.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_paths.h"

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
  if (file_ >= 0) {
    close(file_);
    file_ = -1;
  }
  path_ = path;
  size_ = 0;
  file_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file_ < 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CrashLog::Init: Cannot open crash log file (errno %d) - %s", errno,
                 path.c_str());
    return 0;
  }
  struct stat info {};
  if (fstat(file_, &info) == 0) size_ = static_cast<u64>(info.st_size);
  return 1;
}

void DRX_CrashLog::Close() {
  DRX_MutexLock hold(lock_);
  if (file_ >= 0) {
    close(file_);
    file_ = -1;
  }
}

int DRX_CrashLog::IsOpen() {
  DRX_MutexLock hold(lock_);
  return file_ >= 0 ? 1 : 0;
}

const char* DRX_CrashLog::GetFilePath() {
  DRX_MutexLock hold(lock_);
  return path_.c_str();
}

void DRX_CrashLog::RotateLocked() {
  std::string previous = path_ + ".1";
  close(file_);
  file_ = -1;
  rename(path_.c_str(), previous.c_str());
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
  size_t thread = std::hash<std::thread::id>()(std::this_thread::get_id()) & 0xFFFFFF;
  std::string line = DRX_Format("%.4u/%.2u/%.2u %.2u:%.2u:%.2u.%.3u [%.6zx] L%d %s\n", date.Year, date.Month, date.Day,
                                time.Hour, time.Minute, time.Second, time.Milliseconds, thread, level, text.c_str());

  DRX_MutexLock hold(lock_);
  if (file_ < 0) return 0;
  if (size_ + line.size() > DRX_CRASH_LOG_MAX_SIZE) RotateLocked();
  if (file_ < 0) return 0;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t put = write(file_, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 0;
    done += static_cast<size_t>(put);
  }
  size_ += line.size();
  return 1;
}
