// DRX_SyncClusterManager: the fail-over watch of a backup server. Its thread probes the
// primary over UDP (and runs the optional check command), loads the backup configuration
// when the primary has been silent for the switch-over time and the normal one again when it
// has answered for the switch-back time. It reaches the server only through DRX_ClusterHost.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "libbase/drx_thread.h"
#include "libbase/drx_types.h"
#include "libcore/config/clusterconfig.h"

class DRX_StringList;
class DRX_SyncConnector;

// Appends "YYYY/MM/DD hh:mm:ss <text>" to the day's cluster log file in logDirectory (made
// where it is missing); failures are reported (level 5) and give 0.
int DRX_AppendClusterLogLine(const char* logDirectory, const std::string& text);

// Process states of the manager.
inline constexpr u32 DRX_CLUSTER_FAILED = 0;
inline constexpr u32 DRX_CLUSTER_ENDED = 1;
inline constexpr u32 DRX_CLUSTER_NEW = 10;
inline constexpr u32 DRX_CLUSTER_RUNNING = 11;

// Cluster status: which configuration is active.
inline constexpr u32 DRX_CLUSTER_BACKUP_ACTIVE = 0;
inline constexpr u32 DRX_CLUSTER_NORMAL_ACTIVE = 1;
// Server status: how the primary answered the last probe.
inline constexpr u32 DRX_CLUSTER_SERVER_SILENT = 0;
inline constexpr u32 DRX_CLUSTER_SERVER_ANSWERING = 1;
inline constexpr u32 DRX_CLUSTER_NOT_PROBED = 10;

// The check command's time limit and the probe's time-out.
inline constexpr u32 DRX_CLUSTER_CHECK_TIMEOUT_MS = 3000;
inline constexpr u32 DRX_CLUSTER_PROBE_TIMEOUT_MS = 1000;

// Probe failures (kept by the probe, shown nowhere): not a server of the product, and a
// check command that failed.
inline constexpr u32 DRX_CLUSTER_ERR_NOT_SERVER = 100180;
inline constexpr u32 DRX_CLUSTER_ERR_CHECK_COMMAND = 100181;

// What GetClusterStatus shows of a running manager.
struct DRX_ClusterState {
  u32 cluster_status = DRX_CLUSTER_NOT_PROBED;
  u32 server_status = DRX_CLUSTER_NOT_PROBED;
  u64 online_time = 0;   // ms the primary has been answering
  u64 offline_time = 0;  // ms the primary has been silent
  u32 error_count = 0;   // changes to silent
};

// What the manager needs of the server. Called on the manager's thread.
class DRX_ClusterHost {
 public:
  virtual ~DRX_ClusterHost() = default;
  // Loads the saved configuration of that name (stopping running tasks) / only its commands.
  virtual int LoadConfiguration(const char* name) = 0;
  virtual int LoadCommands(const char* name) = 0;
  // 1 when a saved configuration of exactly that name exists.
  virtual int IsSavedConfig(const char* name) = 0;
  // Queues a mail; 1 when it was handed over.
  virtual int SendClusterMail(const char* address, const char* subject, DRX_StringList* body) = 0;
  // This server's host name.
  virtual std::string GetServerHostName() = 0;
};

// Locking: the settings are the manager's own copy, written before the thread starts and
// read-only afterwards. The statuses, times and counters are atomics written by the
// manager's thread (and by StartProcess/StopProcess while no thread runs) and read by
// request threads (GetState). A failed load is kept in pending_ (the thread's own).
class DRX_SyncClusterManager : public DRX_ThreadObj {
 public:
  // Copies the settings; `connector` (used on the manager's thread only) probes the primary;
  // the host outlives the manager.
  DRX_SyncClusterManager(const DRX_SyncClusterConfig& settings, std::unique_ptr<DRX_SyncConnector> connector,
                         DRX_ClusterHost* host);
  ~DRX_SyncClusterManager() override;
  DRX_SyncClusterManager(const DRX_SyncClusterManager&) = delete;
  DRX_SyncClusterManager& operator=(const DRX_SyncClusterManager&) = delete;

  // Checks the settings and starts the thread; 0 with a level-5 report when it is already
  // started, disabled, names a configuration that is not saved here, or cannot start.
  int StartProcess();
  // Stops the thread and resets the statuses. 1.
  int StopProcess();
  u32 ThreadFunc() override;
  // The polling loop: probe every MonitorFrequency, switch over and back.
  int DoProcess();
  // One probe of the primary (and the check command); 0 when it counts as silent.
  int CheckServer(u32 timeout);
  // The log line and the mail of a switch.
  int ReportEvent(int loaded);
  int SaveErrorLogFile(int loaded);
  int SendNotification(int loaded);

  u32 GetProcessStatus() const { return process_status_.load(); }
  DRX_ClusterState GetState() const;

  // Tests shorten the clock: `unit` ms stand for one second of the settings, `probe` is the
  // probe's time-out. Before StartProcess only.
  void SetTimeUnits(u32 unit, u32 probe) {
    second_ms_ = unit;
    probe_timeout_ms_ = probe;
  }

 private:
  // Loads by mode (0 whole configuration, 1 commands); an unknown mode reports
  // `modeFormat` and fails.
  int Load(const char* name, u32 mode, const char* modeFormat);
  // Loads the configuration of the current cluster status by its mode and reports the load;
  // `reportMode`: an unknown mode is reported too.
  int LoadActive(bool reportMode);
  // Applies one probe's outcome to the statuses and times.
  void CountProbe(int answered, u64 elapsed);
  // Switches when the times say so, or retries a failed load quietly.
  void CheckSwitch();
  // Runs the check command; 0 when it cannot run, outlasts its limit or exits non-zero.
  int RunCheckCommand();
  // "back online"/"not responding", the configuration name, by the cluster status.
  const char* StateText() const;
  const char* ConfigName() const;
  void ResetState();

  DRX_SyncClusterConfig settings_;  // before the thread starts, read-only afterwards
  const std::unique_ptr<DRX_SyncConnector> connector_;
  DRX_ClusterHost* const host_;
  u32 second_ms_ = 1000;
  u32 probe_timeout_ms_ = DRX_CLUSTER_PROBE_TIMEOUT_MS;

  std::atomic<u32> process_status_{DRX_CLUSTER_NEW};
  std::atomic<u32> cluster_status_{DRX_CLUSTER_NORMAL_ACTIVE};  // atomic: written by the thread
  std::atomic<u32> server_status_{DRX_CLUSTER_NOT_PROBED};      // atomic: written by the thread
  std::atomic<u32> error_count_{0};                              // atomic: written by the thread
  std::atomic<u64> offline_time_{0};                             // atomic: written by the thread
  std::atomic<u64> online_time_{0};                              // atomic: written by the thread
  // The manager's thread only: the configuration whose load failed and is retried.
  bool pending_ = false;
};
