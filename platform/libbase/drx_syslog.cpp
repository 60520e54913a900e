// syslog(3) with the identity set per call under a lock (openlog keeps a pointer to its
// text, so the text lives in a static string the lock guards).

#include "libbase/drx_syslog.h"

#include <sys/stat.h>
#include <syslog.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "libbase/drx_text.h"

namespace {

std::mutex g_syslogMutex;
std::string g_ident;  // guarded by g_syslogMutex; openlog keeps a pointer into it

// Reads a whole unsigned decimal number from [first, last); 0 when anything else is there.
int ReadWhole(const char* first, const char* last, unsigned long long* value) {
  if (first == last) return 0;
  const auto [end, code] = std::from_chars(first, last, *value);
  return code == std::errc() && end == last ? 1 : 0;
}

}  // namespace

int DRX_GetLogPriority(u32 level) {
  switch (level) {
    case DRX_LEVEL_ERROR: return LOG_ERR;
    case DRX_LEVEL_WARNING: return LOG_WARNING;
    case DRX_LEVEL_INFO: return LOG_INFO;
    case DRX_LEVEL_DEBUG: return LOG_DEBUG;
    default: return LOG_NOTICE;
  }
}

int DRX_IsStderrJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return 0;
  const char* colon = std::strchr(stream, ':');
  if (colon == nullptr) return 0;
  unsigned long long device = 0, inode = 0;
  if (!ReadWhole(stream, colon, &device) || !ReadWhole(colon + 1, colon + std::strlen(colon), &inode)) return 0;
  struct stat info {};
  if (fstat(2, &info) != 0) return 0;
  return static_cast<unsigned long long>(info.st_dev) == device && static_cast<unsigned long long>(info.st_ino) == inode
             ? 1
             : 0;
}

std::string DRX_BuildSystemLogText(u32 eventId, const char* message) {
  return "[" + std::to_string(eventId) + "] " + DRX_FormatPrintable(message != nullptr ? message : "");
}

int DRX_SystemLog(const char* source, u32 eventId, u32 level, const char* message) {
  if (message == nullptr) return 0;
  const std::string text = DRX_BuildSystemLogText(eventId, message);
  const std::string ident = (source != nullptr && *source != '\0') ? source : "corvantile";
  std::lock_guard<std::mutex> lock(g_syslogMutex);
  if (ident != g_ident) {
    closelog();
    g_ident = ident;
    openlog(g_ident.c_str(), LOG_PID, LOG_DAEMON);
  }
  syslog(DRX_GetLogPriority(level), "%s", text.c_str());
  return 1;
}
