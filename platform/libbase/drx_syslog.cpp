// syslog(3) with the identity set per call under a lock (openlog keeps a pointer to its
// text, so the text lives in a static string the lock guards).

#include "libbase/drx_syslog.h"

#include <syslog.h>

#include <mutex>

#include "libbase/drx_text.h"

namespace {

std::mutex g_syslogMutex;
std::string g_ident;  // guarded by g_syslogMutex; openlog keeps a pointer into it

int Priority(u32 level) {
  switch (level) {
    case DRX_LEVEL_ERROR: return LOG_ERR;
    case DRX_LEVEL_WARNING: return LOG_WARNING;
    case DRX_LEVEL_INFO: return LOG_INFO;
    case DRX_LEVEL_DEBUG: return LOG_DEBUG;
    default: return LOG_NOTICE;
  }
}

}  // namespace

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
  syslog(Priority(level), "%s", text.c_str());
  return 1;
}
