// DRX_CrashLog: a diagnostic trace of engine operations, one time-stamped line per message,
// written at once (one append per line) so that the trace survives a crash of the process.
// Off until Init; callers add messages only when the advanced option asks for it.
#pragma once

#include <string>

#include "libbase/drx_file.h"
#include "libbase/drx_object.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_types.h"

class KRL_Config;
class KRL_ConfigUser;

// A trace file past this size is moved to "<file>.1" (replacing an older one) and restarted.
inline constexpr u64 DRX_CRASH_LOG_MAX_SIZE = 32ull * 1024 * 1024;

class DRX_CrashLog : public DRX_Object {
 public:
  DRX_CrashLog();
  ~DRX_CrashLog() override;

  // Opens "<data root>/<report file prefix>_crash.log" (the prefix from the product
  // configuration; "corvantile" without one). The user configuration is not read.
  int Init(KRL_Config* config, KRL_ConfigUser* user);
  // Opens the trace at the given path (appending, created 0600). Reopening closes the
  // previous file. 0 with a level-5 report when the file cannot be opened.
  int Init(const char* filePath);
  // Closes the trace; later messages are dropped.
  void Close();

  // Appends "YYYY/MM/DD HH:MM:SS.mmm [thread] L<level> <text>" as one line. Line breaks in
  // the text become blanks. 1 when written; 0 when the trace is not open or the write failed.
  int AddMessage(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  int IsOpen();
  // The file path ("" before Init). Valid until the next Init.
  const char* GetFilePath();

 private:
  int OpenLocked(const std::string& path);
  void RotateLocked();

  DRX_Mutex lock_;        // guards file_, path_ and size_
  DRX_File file_;         // guarded by lock_
  std::string path_;      // guarded by lock_
  u64 size_ = 0;          // guarded by lock_
};
