// DRX_SyncConfigCopy: keeps the cluster partner supplied with this server's commands and the
// state files of its stateful pairs, as a saved configuration on the partner. Requests are
// queued and carried out on a thread of its own, so no requester waits for the partner; the
// partner's running configuration is never changed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "libbase/drx_sync.h"
#include "libbase/drx_thread.h"
#include "libcore/config/clusterconfig.h"
#include "libkrl/krl_config.h"

class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_SyncCommandList;
class DRX_SyncConfigUser;

// The time-out of the partner's probe and of the connection to it.
inline constexpr u32 DRX_CONFIG_COPY_TIMEOUT_MS = 200;
// A copy that failed stays due: it is tried again after a wait that doubles from the first
// to the longest, and at once when a probe (one every DRX_CONFIG_COPY_PROBE_MS) finds the
// partner answering again.
inline constexpr u32 DRX_CONFIG_COPY_FIRST_RETRY_MS = 1000;
inline constexpr u32 DRX_CONFIG_COPY_LONGEST_RETRY_MS = 60000;
inline constexpr u32 DRX_CONFIG_COPY_PROBE_MS = 1000;
// The record file that keeps the due copies over a stop or a kill:
// "<product root>/config/cluster_copy_due.tdx".
inline constexpr u32 DRX_CONFIG_COPY_DUE_FILE_TYPE = 1019;

// Probes host:port (DRX_SyncConnector, `timeout` ms), reporting `silentFormat` (host, port)
// when nothing answers, then connects and logs in with the server account of `userConfig`
// (read under its lock). 1 with *out, the caller's (Destroy()); 0 otherwise (reported).
int DRX_ReachServer(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params, const char* host,
                    u16 port, u32 timeout, const char* silentFormat, DRX_CorvantileInterface** out)
    __attribute__((format(printf, 7, 0)));

// Locking: the queue (and the file that keeps it) is guarded by queue_mutex_; the user
// configuration is read under its own lock (shared) and only copied, never changed. The
// copies run on the copy thread only.
//
// A queued copy is due until it is done: one that fails stays queued and is tried again
// (DRX_CONFIG_COPY_*_MS) until it succeeds or a newer request for the same partner replaces
// it. Every try and every probe goes by the cluster options in force at its moment: copies
// turned off drop what is due, and a partner configured in place of another takes its copy. The due copies are kept in a file beside the cluster settings from their request to
// their end, so that a copy due when the server stops or is killed is sent after its start.
class DRX_SyncConfigCopy : public DRX_ThreadObj {
 public:
  // None of the three is owned; all outlive the object.
  DRX_SyncConfigCopy(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params);
  // Stops the thread; requests still queued stay in the due file.
  ~DRX_SyncConfigCopy() override;
  DRX_SyncConfigCopy(const DRX_SyncConfigCopy&) = delete;
  DRX_SyncConfigCopy& operator=(const DRX_SyncConfigCopy&) = delete;

  // Starts / stops the copy thread. Requests queued while it is stopped wait for its start;
  // the start queues again the copies the due file names (a copy due at the last stop or
  // kill), by the cluster options in force.
  int StartProcess();
  int StopProcess();

  // Reads the cluster options: disabled gives 1 and nothing; options that do not validate
  // give 0; otherwise a copy to their partner is queued, replacing one still queued for the
  // same partner (the copy reads the configuration when it runs, so the latest serves all).
  int Enqueue();
  // Copies queued and not yet done (waiting for their turn or for a retry).
  size_t GetQueuedCount();
  // Where a copy sent late is told besides the server's log (the controller writes it to
  // the cluster log); set before StartProcess.
  void SetLateCopyLog(std::function<void(const std::string&)> log) { late_log_ = std::move(log); }
  // Tests shorten the retry waits; before StartProcess only.
  void SetRetryWaits(u32 firstMs, u32 longestMs, u32 probeMs) {
    first_retry_ms_ = firstMs;
    longest_retry_ms_ = longestMs;
    probe_ms_ = probeMs;
  }
  // The due file's name; empty when the product has no root.
  std::string GetDueFileName() const;
  // Copies done (1) and failed (0) by the thread since construction.
  u32 GetCopyCount() const { return copies_.load(); }
  u32 GetFailedCount() const { return failures_.load(); }

  // One copy on the calling thread, by the options' mode; its reports are level 5, success
  // "Sync Configuration To: <host>" (level 3). While the server password cannot be opened
  // (or is empty) nothing is tried: 0, with one level-4 report until the password can be
  // used again.
  int DoSyncConfiguration(const DRX_SyncClusterOptions& options);
  int DoCopyConfiguration(const char* name, const char* host, u16 port);
  int DoCopyCommands(const char* name, const char* host, u16 port);
  int DoUpdateConfiguration(const char* name, const char* host, u16 port);

  u32 ThreadFunc() override;

 private:
  using Partner = std::unique_ptr<DRX_CorvantileInterface, void (*)(DRX_CorvantileInterface*)>;
  using Clock = std::chrono::steady_clock;
  // One due copy of a partner ("host:port").
  struct Due {
    DRX_SyncClusterOptions options;  // as last queued or followed; kept in the due file
    u64 generation = 0;        // raised by each request: a copy replaced while it ran stays due
    u32 failures = 0;          // tries that failed so far
    u64 since = 0;             // DRX_GetAbsTime() of the first request still due
    bool late = false;         // a try failed, or the copy was due when the server started
    Clock::time_point next{};  // the next try; a probe that finds the partner brings it forward
    Clock::time_point probe{}; // the next probe while waiting
  };
  // Queues the copy of `options` (replacing one due for the same partner, keeping when it
  // became due); caller holds queue_mutex_.
  void QueueLocked(const DRX_SyncClusterOptions& options, bool late, u64 since);
  // The cluster options in force (read under the user configuration's lock, which the caller
  // does not hold).
  DRX_SyncClusterOptions CurrentOptions();
  // "host:port" of the options' partner: the key of its due copy.
  static std::string PartnerKey(const DRX_SyncClusterOptions& options);
  // Brings what is due in line with the options in force: with copies turned off (or options
  // that do not validate) nothing stays due; a copy due to another partner becomes due, at
  // once, to the one configured now, keeping when it first became due. 1 when the queue
  // changed (the due file is then written). Caller holds queue_mutex_.
  int FollowOptionsLocked(DRX_SyncClusterOptions current);
  // The options in force when the copy of `key` is still due by them (after
  // FollowOptionsLocked); none when it was dropped or moved to another partner.
  std::optional<DRX_SyncClusterOptions> DueNow(const std::string& key);
  // Writes the due copies to the due file, or removes it when none is due; caller holds
  // queue_mutex_. Failures are reported once until a write succeeds.
  void SaveDueLocked();
  // Queues the copies the due file names (StartProcess).
  void LoadDue();
  // One pass of the thread: tries what is due, probes partners that are waited for.
  void RunDue();
  // After a try of `key` taken at `generation`: done, or due again after a growing wait.
  void FinishTry(const std::string& key, u64 generation, int done);
  // 1 when host:port answers the discovery probe.
  int ProbePartner(const char* host, u16 port);
  // 1 when this server's account can log in to the partner (a password is held); else 0,
  // reported once until it can again.
  int CheckServerPassword(const char* host);
  // The common start: probe and connect (the connection logs in with this server's account);
  // null on failure, reported.
  Partner ConnectPartner(const char* host, u16 port);
  // A copy of the product configuration (read under the user configuration's lock).
  KRL_Config CopyProductConfig();
  // A copy of this server's configuration with the cluster options and the commands' status
  // reset; null on failure.
  std::unique_ptr<DRX_SyncConfigUser> CopyOwnConfig(KRL_Config* config);
  // Uploads the last-state file of every stateful pair of `commands` (by command id, from
  // this server's state directory) to the path the partner gives for the saved configuration.
  int UploadStateFiles(DRX_CorvantileInterface* partner, const char* name, DRX_SyncCommandList* commands);
  // The partner's product configuration / its running user configuration (on `config`);
  // failures are reported as "<method>: Cannot get dest server ... configuration".
  static int ReadPartnerProductConfig(DRX_CorvantileInterface* partner, KRL_Config* config, const char* method);
  std::unique_ptr<DRX_SyncConfigUser> ReadPartnerUserConfig(DRX_CorvantileInterface* partner, KRL_Config* config,
                                                            const char* method);
  // Stores `user` as the saved configuration `name` on the partner; `failure` is reported
  // with the name when it is refused.
  int SendConfig(DRX_CorvantileInterface* partner, const char* name, DRX_SyncConfigUser* user, const char* failure);

  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_config_;  // locks itself
  DRX_ConfigObj* const params_;

  std::mutex queue_mutex_;
  std::map<std::string, Due> queue_;  // guarded by queue_mutex_; key "host:port"
  u64 generation_ = 0;                // guarded by queue_mutex_
  bool save_failed_ = false;          // guarded by queue_mutex_: the due file's last write failed
  DRX_Event queued_{0, 0};            // auto reset: a request was queued
  std::function<void(const std::string&)> late_log_;  // set before the thread starts
  u32 first_retry_ms_ = DRX_CONFIG_COPY_FIRST_RETRY_MS;      // set before the thread starts
  u32 longest_retry_ms_ = DRX_CONFIG_COPY_LONGEST_RETRY_MS;  // set before the thread starts
  u32 probe_ms_ = DRX_CONFIG_COPY_PROBE_MS;                  // set before the thread starts
  std::atomic<u32> copies_{0};
  std::atomic<u32> failures_{0};
  std::atomic<bool> skip_reported_{false};  // the skip for an unusable server password was reported
};
