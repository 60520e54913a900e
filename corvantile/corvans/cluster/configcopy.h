// DRX_SyncConfigCopy: keeps the cluster partner supplied with this server's commands and the
// state files of its stateful pairs, as a saved configuration on the partner. Requests are
// queued and carried out on a thread of its own, so no requester waits for the partner; the
// partner's running configuration is never changed.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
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

// Probes host:port (DRX_SyncConnector, `timeout` ms), reporting `silentFormat` (host, port)
// when nothing answers, then connects and logs in with the server account of `userConfig`
// (read under its lock). 1 with *out, the caller's (Destroy()); 0 otherwise (reported).
int DRX_ReachServer(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params, const char* host,
                    u16 port, u32 timeout, const char* silentFormat, DRX_CorvantileInterface** out)
    __attribute__((format(printf, 7, 0)));

// Locking: the queue is guarded by queue_mutex_; the user configuration is read under its own
// lock (shared) and only copied, never changed. The copies run on the copy thread only.
class DRX_SyncConfigCopy : public DRX_ThreadObj {
 public:
  // None of the three is owned; all outlive the object.
  DRX_SyncConfigCopy(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params);
  // Stops the thread; requests still queued are dropped.
  ~DRX_SyncConfigCopy() override;
  DRX_SyncConfigCopy(const DRX_SyncConfigCopy&) = delete;
  DRX_SyncConfigCopy& operator=(const DRX_SyncConfigCopy&) = delete;

  // Starts / stops the copy thread. Requests queued while it is stopped wait for its start.
  int StartProcess();
  int StopProcess();

  // Reads the cluster options: disabled gives 1 and nothing; options that do not validate
  // give 0; otherwise a copy to their partner is queued, replacing one still queued for the
  // same partner (the copy reads the configuration when it runs, so the latest serves all).
  int Enqueue();
  // Requests queued and not yet taken by the thread.
  size_t GetQueuedCount();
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
  std::map<std::string, DRX_SyncClusterOptions> queue_;  // guarded by queue_mutex_; key "host:port"
  DRX_Event queued_{0, 0};                                // auto reset: a request was queued
  std::atomic<u32> copies_{0};
  std::atomic<u32> failures_{0};
  std::atomic<bool> skip_reported_{false};  // the skip for an unusable server password was reported
};
