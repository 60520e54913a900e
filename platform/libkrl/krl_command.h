// KRL_Command, the base of every command object (sync, copy, delete and classification
// commands), and KRL_ProcManager, the interface through which the programs start, pause,
// stop and watch a running process. Also the performance-mode and report-format names.
#pragma once

#include <memory>
#include <string>

#include "libbase/drx_configobj.h"

class DRX_ProcessLog;
class DRX_SearchRuleList;
class KRL_ConfigUser;

// Performance modes and report formats by code; any other code gives "INV".
const char* DRX_GetPerfModeName(u32 mode);   // "FULL", "MEDIUM", "LOW"
const char* DRX_GetPerfModeDescr(u32 mode);  // "Full Speed", "Medium Speed", "Low Speed"
// The mode of a name (case ignored), DRX_INVALID_ID for an unknown one.
u32 DRX_GetPerfMode(const char* name);
const char* DRX_GetReportFormatName(u32 format);  // "HTML", "TEXT", "CSV", "FLR", "SQL", "XML", "PDF"

class KRL_Command : public DRX_Object {
 public:
  // The user options are not owned (may be null); derived commands read advanced options
  // through them and pass them on when they clone themselves.
  explicit KRL_Command(KRL_ConfigUser* options);
  ~KRL_Command() override;
  // A command owns its rule list: real copies go through records (Serialize, Deserialize).
  KRL_Command(const KRL_Command&) = delete;
  KRL_Command& operator=(const KRL_Command&) = delete;

  u32 GetId() const { return id_; }
  void SetId(u32 id) { id_ = id; }
  const char* GetName() const { return name_.c_str(); }
  // Names and shortcuts are below DRX_MAX_NAME bytes; a longer or null text is refused
  // (report, 0) and the old value stays.
  int SetName(const char* name);
  const char* GetShortcut() const { return shortcut_.c_str(); }
  int SetShortcut(const char* shortcut);
  int GetDeleteCommandAfterFinish() const { return delete_after_finish_; }
  void SetDeleteCommandAfterFinish(int value) { delete_after_finish_ = value; }
  // The file-matching rules; null only when the list could not be made (IsValid() is 0).
  DRX_SearchRuleList* GetSearchRules() const { return rules_.get(); }
  // The excluded-directories record (its content is DRX_ExcludeDirs's).
  DRX_ConfigObj* GetExcludeDirs() { return &exclude_dirs_; }
  KRL_ConfigUser* GetUserOptions() const { return options_; }

  static const char* GetPerfModeName(u32 mode) { return DRX_GetPerfModeName(mode); }
  static const char* GetReportFormatName(u32 format) { return DRX_GetReportFormatName(format); }

  // Record keys: "Id", "Name", "Shortcut", "DeleteAfterFinish", child records "Rules" (the
  // rule list's record) and "ExcludeDirs" (a copy of the excluded-directories record).
  // Deserialize keeps the current value of every absent key.
  virtual int Serialize(DRX_ConfigObj* record);
  virtual int Deserialize(DRX_ConfigObj* record);
  // Removes the rules and the excluded directories; id, name and the other settings stay.
  int ClearAll();

  virtual void SetPerfMode(u32 mode) = 0;
  virtual u32 GetPerfMode() = 0;
  virtual u32 GetFileDelay() = 0;
  virtual u32 GetBlockDelay() = 0;

 private:
  u32 id_ = 0;
  std::string name_;
  std::string shortcut_;
  i32 delete_after_finish_ = 0;
  std::unique_ptr<DRX_SearchRuleList> rules_;
  DRX_ConfigObj exclude_dirs_;
  KRL_ConfigUser* options_;
};

// Process status values of a process manager (the task status scale).
inline constexpr u32 DRX_PROCESS_FAILED = 0;
inline constexpr u32 DRX_PROCESS_COMPLETED = 1;
inline constexpr u32 DRX_PROCESS_IDLE = 10;
inline constexpr u32 DRX_PROCESS_RUNNING = 11;
inline constexpr u32 DRX_PROCESS_CANCELED = 17;
inline constexpr u32 DRX_PROCESS_COMPLETED_WITH_ERRORS = 22;
inline constexpr u32 DRX_PROCESS_ABORTED = 24;

// The interface of a process manager (the sync engine implements it). Not a DRX_Object, so
// that an implementation can also derive from a thread object.
class KRL_ProcManager {
 public:
  KRL_ProcManager() = default;
  KRL_ProcManager(const KRL_ProcManager&) = delete;
  KRL_ProcManager& operator=(const KRL_ProcManager&) = delete;
  virtual ~KRL_ProcManager() = default;

  virtual int StartProcess() = 0;
  virtual int Pause() = 0;
  virtual int Continue() = 0;
  virtual int StopProcess(int cancel) = 0;
  virtual int IsProgressReported() = 0;
  virtual u32 GetProgress() = 0;
  virtual u32 GetProcessStatus() = 0;
  virtual const char* GetStatusString() = 0;
  virtual int UpdateStatusString() = 0;
  virtual DRX_ProcessLog* GetProcessLog() = 0;
  virtual KRL_Command* GetCommand() = 0;
  virtual DRX_ConfigObj* GetResults() = 0;
  virtual u32 GetTotalFiles() = 0;
  virtual u64 GetTotalSpace() = 0;
  virtual u32 GetSupportedStatuses() = 0;
  // Fills at most `max` status codes; returns how many.
  virtual u32 GetDefaultStatusList(u32* list, u32 max) = 0;
  virtual const char* GetStatusName(u32 status) = 0;
  virtual const char* GetStatusIcon(u32 status) = 0;
  virtual int GetStatusValue(u32 status, char* text, u32 size) = 0;
  // Deletes the object (DRX_Destroy works on it too).
  virtual void Destroy() { delete this; }
};

