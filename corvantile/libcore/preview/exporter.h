// DRX_SyncExporter: writes the pending actions of a preview (a DRX_SyncActionList and a
// summary record) to a report file in one of seven formats, on a thread of its own, so that
// a dialog can poll its progress and stop it. The writers of each format are internal
// (exporter_writers.h); this class owns the thread, the status and the file's replacement.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "libbase/drx_progress.h"
#include "libbase/drx_thread.h"
#include "libkrl/krl_logoptions.h"

class DRX_ConfigObj;
struct DRX_SyncExportJob;
class DRX_SyncActionList;
class DRX_SyncCommand;
class KRL_Config;
class KRL_ConfigUser;

// The target file. The report is written under a temporary name beside the target and
// renamed over it only when it is complete, so an existing file is never seen half written:
//  - success: the new report replaces the target (status 1, "Operation Successfully
//    Completed", progress 100);
//  - stopped (StopAll or the destructor while it runs): the report ends after the last
//    action written and is complete as a document, but it takes the target's name only when
//    no file is there; an older file is kept and the partial one removed (status 17,
//    "Operation Canceled");
//  - failure or an unsupported format: nothing is renamed, the temporary file is removed and
//    an existing target stays as it was (status 0, "Operation Failed").
//
// Threads. StartExport, StopAll and the accessors may be called from any thread; the export
// reads the summary, the action list and its path table without locks, so the caller keeps
// them alive and unchanged until the process status has left 11 (or the export is stopped).
// The configurations are read only in StartExport, on the caller's thread.
class DRX_SyncExporter : public DRX_ProgressObj, public DRX_ThreadObj {
 public:
  // Formats are the product's report format codes (DRX_REPORT_FORMAT_*, krl_logoptions.h).

  // Neither configuration is owned; both must outlive StartExport.
  DRX_SyncExporter(KRL_Config* config, KRL_ConfigUser* userConfig);
  ~DRX_SyncExporter() override;  // StopAll

  // Starts the export thread: status 11, "Export In Progress, Please Wait ...". One exporter
  // runs one export: 0 with "DRX_SyncExporter::StartExport: export manager is already
  // running." unless it is idle (10); 0 with status 0 when the thread cannot start.
  // command may be null; summary may be null (no summary fields).
  int StartExport(DRX_SyncCommand* command, DRX_ConfigObj* summary, DRX_SyncActionList* actions, u32 format,
                  const char* fileName, const char* title);
  // Stops a running export and waits for its end; always 1.
  int StopAll();
  u32 ThreadFunc() override;

  // ---- progress interface ----
  u32 GetProgress() override { return progress_.GetProgress(); }
  void SetProgress(u32 progress) override { progress_.SetProgress(progress); }
  u32 GetProcessStatus() override { return progress_.GetProcessStatus(); }
  void SetProcessStatus(u32 status) override { progress_.SetProcessStatus(status); }
  std::string GetStatusString() override { return progress_.GetStatusString(); }
  void SetStatusString(const char* text) override { progress_.SetStatusString(text); }
  void Destroy() override { delete this; }

  // ---- accessors ----
  KRL_Config* GetConfig() const { return config_; }
  KRL_ConfigUser* GetUserConfig() const { return user_config_; }
  DRX_SyncCommand* GetSyncCommand() const;
  std::string GetOperationName() const;
  std::string GetTitle() const;
  u32 GetFormat() const;
  std::string GetFileName() const;

 private:
  KRL_Config* const config_;
  KRL_ConfigUser* const user_config_;
  DRX_ProgressObjEx progress_;   // thread-safe itself: progress, status, status text
  mutable std::mutex mutex_;     // guards job_
  // What the thread works on: made by StartExport before the thread starts, read-only after.
  std::unique_ptr<DRX_SyncExportJob> job_;  // guarded by mutex_
};
