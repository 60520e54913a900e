// DRX_SyncNetManager: the network manager's host list and its poller - a thread that probes,
// connects, logs in and polls every host every 500 ms and publishes six totals over the
// hosts - and the host lock that the poller and the GUI share.
//
// The host lock is a binary semaphore: taken by whichever thread uses the hosts (the poller
// for a whole pass, a GUI action for its whole run), released by the same or another thread,
// not re-entrant, and unavailable until StartProcess releases it the first time. It guards the
// host list, every field of every host, each host's interface and records, and the totals.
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

  // Releases the host lock the first time and starts the poller. 0 when it already runs or
  // cannot start (reported).
  int StartProcess();
  // Stops the poller; returns only after its thread has ended. 0 when it did not run.
  int StopProcess();
  u32 ThreadFunc() override;
  // One pass over the hosts (the poller's step; tests call it directly while holding the
  // lock). 1.
  int UpdateHosts();

  // Adds a host under the lock (the busy wait); 0 after "Corvantile network manager is busy."
  // or a refused host.
  int AddHost(const char* hostName, u16 port, const char* userName, const char* password);
  // The record "NetConfig" in the user configuration's custom records (no lock: see the
  // header comment of the callers).
  int SaveHostList(DRX_SyncConfigUser* user);
  int LoadHostList(DRX_SyncConfigUser* user);

  // The GUI's lock: waits the busy wait; 0 after "Corvantile network manager is busy.".
  int LockHosts();
  // The timer's lock: waits at most timeoutMs, reports nothing.
  int TryLockHosts(u32 timeoutMs);
  void UnlockHosts();

  // Guarded by the host lock.
  DRX_SyncNetConfig* GetNetConfig() { return &config_; }
  DRX_SyncNetTotals GetTotals() const { return totals_; }
  u32 GetProcessStatus() const { return process_status_.load(); }
  u32 GetPollReplyTimeout() const { return poll_reply_timeout_; }
  u32 GetBusyWait() const { return busy_wait_; }

 private:
  KRL_Config* const product_config_;
  DRX_SyncConfigUser* const user_config_;
  DRX_ConfigObj* const options_;
  const u32 poll_reply_timeout_;
  const u32 busy_wait_;
  DRX_SyncNetConfig config_;         // guarded by host_lock_
  std::binary_semaphore host_lock_{0};
  DRX_SyncNetTotals totals_;         // guarded by host_lock_
  std::atomic<u32> process_status_{10};
};
