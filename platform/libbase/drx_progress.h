// Progress and status objects: DRX_ProgressObj, the interface that long operations report
// through and progress dialogs poll, and DRX_ProgressObjEx, a thread-safe implementation
// that platform operations fill while other threads read it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "libbase/drx_object.h"

// Status classes given by DRX_ProgressObj::GetStatusClass.
inline constexpr u32 DRX_STATUS_CLASS_READY = 1;
inline constexpr u32 DRX_STATUS_CLASS_IDLE = 3;
inline constexpr u32 DRX_STATUS_CLASS_WARNING = 4;
inline constexpr u32 DRX_STATUS_CLASS_ERROR = 5;

// The status class of a process status: 1 (completed) gives 1; 10 (idle) gives 3;
// 11 (running), 17 (canceled) and 22 give 4; every other status gives 5.
u32 DRX_GetStatusClass(u32 processStatus);

// The status-banner code the GUIs show for a process status: 1 (completed) gives 1 (ready);
// 10 (idle) gives 7; 11 (running), 12 (paused), 17 (canceled) and 22 (completed with errors)
// give 4 (warning); every other status gives 5 (error).
u32 DRX_GetRepStatus(u32 processStatus);

// The progress interface. It is not a DRX_Object, so a class may derive from it and from
// a DRX_Object-based class (for example DRX_ThreadObj); such a class overrides Destroy()
// once for both bases. Texts are returned as copies, so a reader never sees a text that
// another thread is changing.
class DRX_ProgressObj {
 public:
  DRX_ProgressObj() = default;
  DRX_ProgressObj(const DRX_ProgressObj&) = delete;
  DRX_ProgressObj& operator=(const DRX_ProgressObj&) = delete;
  virtual ~DRX_ProgressObj() = default;

  virtual u32 GetProgress() = 0;
  virtual void SetProgress(u32 progress) = 0;
  virtual u32 GetProcessStatus() = 0;
  virtual void SetProcessStatus(u32 /*status*/) {}
  virtual std::string GetStatusString() = 0;
  virtual void SetStatusString(const char* /*text*/) {}
  virtual void Destroy() { delete this; }

  // Further queries and notifications with neutral defaults.
  virtual u64 GetCompletedBytes() { return 0; }
  virtual u64 GetTotalBytes() { return 0; }
  virtual u32 GetErrorCode() { return 0; }
  virtual std::string GetCurrentItem() { return std::string(); }
  virtual u32 GetElapsedTime() { return 0; }    // ms
  virtual u32 GetRemainingTime() { return 0; }  // ms
  virtual void OnProcessStart() {}
  virtual void OnProcessEnd() {}
  // Asks the process to stop (a progress dialog closed by hand); the process then ends as it
  // sees fit and says so through its status. Objects that cannot stop ignore it.
  virtual void RequestStop() {}
  // Both 1 when the process status is 1 (completed), else 0.
  virtual int IsCompleted() { return GetProcessStatus() == 1 ? 1 : 0; }
  virtual int IsSucceeded() { return GetProcessStatus() == 1 ? 1 : 0; }
  virtual u32 GetStatusClass() { return DRX_GetStatusClass(GetProcessStatus()); }
};

// The progress object that platform operations fill. All members are guarded by one
// mutex, so one thread may set them while others read. The status text keeps at most
// DRX_MAX_NAME - 1 bytes; a longer text is cut on a UTF-8 character boundary.
class DRX_ProgressObjEx : public DRX_ProgressObj, public DRX_Object {
 public:
  // Starts idle (status 10), progress 0, empty text.
  DRX_ProgressObjEx() = default;

  u32 GetProgress() override;
  void SetProgress(u32 progress) override;
  u32 GetProcessStatus() override;
  void SetProcessStatus(u32 status) override;
  std::string GetStatusString() override;
  void SetStatusString(const char* text) override;
  void RequestStop() override { stop_requested_ = true; }
  // 1 once RequestStop was called; the filling operation polls it.
  int IsStopRequested() const { return stop_requested_ ? 1 : 0; }
  void Destroy() override { delete this; }

 private:
  std::mutex mutex_;         // guards status_, progress_ and text_
  u32 status_ = 10;          // guarded by mutex_
  u32 progress_ = 0;         // guarded by mutex_
  std::string text_;         // guarded by mutex_
  std::atomic<bool> stop_requested_{false};  // atomic: set by any thread, read by the process
};
