// DRX_SyncNetManager: the network manager's host list and its poller - a thread that probes,
// connects, logs in and polls every host every 500 ms and publishes six totals over the
// hosts - and the host lock that the poller and the GUI share.
//
// The poller's requests wait at most the poll reply time-out (5 s) for their answers, so one
// hung server holds a pass, and with it the lock, for at most that long; a GUI action's
// interface (DRX_SyncNetHost::GetActionInterface) waits the actions' own 60 s.
//
// The host lock is a binary semaphore: taken by whichever thread uses the hosts (the poller
// for a whole pass, a GUI action for its whole run), released by the same or another thread,
// not re-entrant, and unavailable until StartProcess releases it the first time. It guards the
// host list, every field of every host, each host's interface and records, and the totals.
// While a GUI action holds it through a modal dialog or box, the poller cannot pass: the
// window's timer makes the pass under the action's lock instead (UpdateHosts leaves the hosts
// the action took alone), so lost servers are connected again behind any dialog.
#pragma once

#include <atomic>
#include <semaphore>

#include "corvann/hosts/drx_syncnetconfig.h"
#include "libbase/drx_thread.h"
#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_SyncConfigUser;
class KRL_Config;

// The shipped waits.
inline constexpr u32 DRX_NETMAN_POLL_REPLY_TIMEOUT_MS = 5000;  // the poller's requests
inline constexpr u32 DRX_NETMAN_BUSY_WAIT_MS = 2000;          // a GUI action's wait for the lock
inline constexpr u32 DRX_NETMAN_PASS_INTERVAL_MS = 500;

// The totals of the last pass.
struct DRX_SyncNetTotals {
  u32 changeTotal = 0;
  u32 statusIdTotal = 0;
  u32 connectedHosts = 0;
  u32 activeHosts = 0;
  u32 failedHosts = 0;
  u32 errorTotal = 0;
};

class DRX_SyncNetManager : public DRX_ThreadObj {
 public:
  // The configurations and options are the caller's. The waits are parameters so that tests
  // can shorten them; the program uses the shipped values.
  DRX_SyncNetManager(KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* options,
                     u32 pollReplyTimeoutMs = DRX_NETMAN_POLL_REPLY_TIMEOUT_MS,
                     u32 busyWaitMs = DRX_NETMAN_BUSY_WAIT_MS);
  // Stops the thread, then deletes the hosts.
  ~DRX_SyncNetManager() override;
  DRX_SyncNetManager(const DRX_SyncNetManager&) = delete;
  DRX_SyncNetManager& operator=(const DRX_SyncNetManager&) = delete;

  // Releases the host lock the first time and starts the poller (ProcessStatus 11). 0 when it
  // already runs (level 4) or cannot start (level 5).
  int StartProcess();
  // Stops the poller; returns only after its thread has ended (a pass under way finishes
  // first), ProcessStatus 10. 0 when it did not run.
  int StopProcess();
  u32 ThreadFunc() override;
  // One pass over the hosts in list order (each host's UpdateStatus with the poll reply
  // time-out; a host a GUI action took is counted as it stands), then the six totals. The
  // caller holds the host lock (the poller, the window's timer under an action's lock; tests
  // call it directly, before StartProcess the lock is theirs). 1.
  int UpdateHosts();

  // Adds a host under the lock (the busy wait); 0 after "Corvantile network manager is busy."
  // or a refused host.
  int AddHost(const char* hostName, u16 port, const char* userName, const char* password);
  // The record "NetConfig" in the user configuration's custom records. Save rewrites it whole
  // (built aside, so a failure leaves the old one); Load empties the list first and gives 1
  // without a record. No lock: start-up and shut-down call them while the poller does not
  // run, a restore holds the lock, and a backup reads only the fields the GUI alone writes.
  int SaveHostList(DRX_SyncConfigUser* user);
  int LoadHostList(DRX_SyncConfigUser* user);

  // The GUI's lock: waits the busy wait; 0 after "Corvantile network manager is busy.".
  int LockHosts();
  // The timer's lock: waits at most timeoutMs, reports nothing. The lock is not re-entrant:
  // a thread that holds it waits out its own time-out.
  int TryLockHosts(u32 timeoutMs);
  void UnlockHosts();
  // A GUI action's hold of the lock (DRX_NetHostsLock): LockHosts, and IsHeldByAction() set
  // until UnlockAfterAction, which releases the hosts the action took (ReleaseAction) first.
  // GUI thread only.
  int LockForAction();
  void UnlockAfterAction();
  int IsHeldByAction() const { return held_by_action_; }

  // Guarded by the host lock.
  DRX_SyncNetConfig* GetNetConfig() { return &config_; }
  DRX_SyncNetTotals GetTotals() const { return totals_; }
  u32 GetProcessStatus() const { return process_status_.load(); }
  u32 GetPollReplyTimeout() const { return poll_reply_timeout_; }
  u32 GetBusyWait() const { return busy_wait_; }
  KRL_Config* GetProductConfig() const { return product_config_; }
  DRX_SyncConfigUser* GetUserConfig() const { return user_config_; }
  DRX_ConfigObj* GetOptions() const { return options_; }

 private:
  KRL_Config* const product_config_;
  DRX_SyncConfigUser* const user_config_;
  DRX_ConfigObj* const options_;
  const u32 poll_reply_timeout_;
  const u32 busy_wait_;
  DRX_SyncNetConfig config_;         // guarded by host_lock_
  std::binary_semaphore host_lock_{0};
  std::atomic<bool> lock_opened_{false};  // set by the first StartProcess, which releases host_lock_
  DRX_SyncNetTotals totals_;         // guarded by host_lock_
  // 10 idle, 11 running, 1 the thread ended on a stop, 0 it ended after a failed pass.
  std::atomic<u32> process_status_{10};
  int held_by_action_ = 0;           // GUI thread only: a GUI action holds host_lock_
};
