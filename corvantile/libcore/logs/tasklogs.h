// DRX_SyncLogManager: the tasks log and the errors log of a command - after a run that
// executed actions, a summary block of the run is appended to the tasks log, and (when the
// run had errors) the same block and the run's error list to the errors log. Both are file
// series (logs/logseries.h) kept either by the command itself or, for every command, by the
// user configuration in a sub-directory named after the command. The files are the server's
// own: written from the open directory by name, never through a link or into a file of
// another user (drx_rooted.h).
#pragma once

#include <string>

#include "libbase/drx_object.h"

class DRX_DirRef;
class DRX_File;
class DRX_LogOptions;
class DRX_SyncCommand;
class DRX_ProcessLog;
class KRL_Config;
class KRL_ConfigUser;
struct DRX_SyncRunSummary;

// Lives on the engine's stack for one end of run; holds no state between calls. It knows the
// run only by its summary record (run/runsummary.h) and its process log, never the engine. It reads the
// user configuration's log settings (the platform options it derives from): the caller holds that configuration's lock (shared).
class DRX_SyncLogManager : public DRX_Object {
 public:
  DRX_SyncLogManager(KRL_Config* config, KRL_ConfigUser* userConfig) : config_(config), user_config_(userConfig) {}

  // 1 when the block was written or no log is wanted; 0 (reported) when the directory is
  // missing or cannot be made, or the file cannot be written.
  int SaveTaskLog(const DRX_SyncRunSummary& run, DRX_SyncCommand* command);
  // The same for the errors log, with the run's process log after the block; a run without
  // process-log errors writes nothing (1).
  int SaveErrorLog(const DRX_SyncRunSummary& run, DRX_ProcessLog* errors, DRX_SyncCommand* command);

  KRL_Config* GetConfig() const { return config_; }
  KRL_ConfigUser* GetUserConfig() const { return user_config_; }

 protected:
  // The file `fileName` of the open directory `dir` (`path` names it in reports).
  int SaveTaskLogFile(const DRX_SyncRunSummary& run, DRX_SyncCommand* command, DRX_LogOptions* options,
                      const DRX_DirRef& dir, const std::string& fileName, const std::string& path);
  int SaveErrorLogFile(const DRX_SyncRunSummary& run, DRX_ProcessLog* errors, DRX_SyncCommand* command,
                       DRX_LogOptions* options, const DRX_DirRef& dir, const std::string& fileName,
                       const std::string& path);
  int SaveTaskLogFileText(const DRX_SyncRunSummary& run, DRX_SyncCommand* command, DRX_File* file);
  int SaveTaskLogFileCsv(const DRX_SyncRunSummary& run, DRX_SyncCommand* command, DRX_File* file);
  int SaveErrorLogFileText(const DRX_SyncRunSummary& run, DRX_ProcessLog* errors, DRX_SyncCommand* command,
                           DRX_File* file);
  int SaveErrorLogFileCsv(const DRX_SyncRunSummary& run, DRX_ProcessLog* errors, DRX_SyncCommand* command,
                          DRX_File* file);

 public:
  // What differs between the two logs (tasklogs.cpp).
  struct LogKind;

 private:
  // `errors` is the process log for the errors log, null for the tasks log.
  int SaveLog(const LogKind& kind, const DRX_SyncRunSummary& run, DRX_ProcessLog* errors, DRX_SyncCommand* command);
  int SaveLogFile(const LogKind& kind, const DRX_SyncRunSummary& run, DRX_ProcessLog* errors,
                  DRX_SyncCommand* command, DRX_LogOptions* options, const DRX_DirRef& dir,
                  const std::string& fileName, const std::string& path);

  KRL_Config* config_;              // not owned
  KRL_ConfigUser* user_config_;     // not owned
};
