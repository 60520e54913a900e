// DRX_SyncActionsCtrl as the sync engine sees it: the one call the engine makes at the end
// of a run with errors (ExecuteActions). The notifications module fills in the body (queueing
// the command's error e-mail on its own thread); until then the call does nothing.
#pragma once

#include "libbase/drx_types.h"

class DRX_SyncManager;

class DRX_SyncActionsCtrl {
 public:
  DRX_SyncActionsCtrl() = default;
  DRX_SyncActionsCtrl(const DRX_SyncActionsCtrl&) = delete;
  DRX_SyncActionsCtrl& operator=(const DRX_SyncActionsCtrl&) = delete;
  virtual ~DRX_SyncActionsCtrl() = default;

  // Called by the engine's caller thread (StopProcess, or a failed Init) with the engine
  // whose run has errors; it must not wait for a mail server. 1 when the request was taken.
  // The engine's own status and process log may be read during the call.
  virtual int ExecuteActions(DRX_SyncManager* /*engine*/) { return 1; }

  // The utility's local runs: start the controller's thread before a run, wait until every
  // queued notification was handled (processed count equals queued count), then stop it.
  // Until the notifications module fills them in, nothing is queued.
  virtual int StartProcess() { return 1; }
  virtual int StopAll() { return 1; }
  virtual u32 GetQueuedCount() { return 0; }
  virtual u32 GetProcessedCount() { return 0; }
};
