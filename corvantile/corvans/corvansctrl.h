// DRX_CorvantileCtrl: the server's controller. It owns the configurations, the debug log, the
// task manager, the system monitor and the servers; reads the command line; starts the parts
// in a fixed order, runs the main loop (request flags, status reports) and stops them again.
// The entry (corvansentry.h) creates and drives it; agents reach the shared objects through it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "corvans/agent/agenthost.h"
#include "corvans/cluster/clustermgr.h"
#include "corvans/web/webhost.h"
#include "corvans/web/websessions.h"
#include "corvans/tasks/taskmanager.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_filelock.h"
#include "libbase/drx_netudp.h"
#include "libbase/drx_sysmon.h"
#include "libbase/drx_thread.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_netsharectrl.h"

class DRX_CommandService;
class DRX_CorvantileFact;
class DRX_CorvantileServer;
class DRX_SyncClusterConfig;
class DRX_SyncConfigCopy;
class DRX_SyncConfigUser;
class DRX_SyncReportIndex;
class DRX_SyncSpaceMonCtrl;
class DRX_SyncWebSrv;
class KRL_UpdateManager;

// Process states of the controller.
inline constexpr u32 DRX_CTRL_FAILED = 0;
inline constexpr u32 DRX_CTRL_ENDED = 1;
inline constexpr u32 DRX_CTRL_NEW = 10;
inline constexpr u32 DRX_CTRL_RUNNING = 11;

// The main loop's pass: the time it waits for the stop-server event, and how many passes
// make one check of the periodic status report.
inline constexpr u32 DRX_CTRL_PASS_MS = 100;
inline constexpr u32 DRX_CTRL_REPORT_PASSES = 10;
// How many passes make one check that the run lock's path still names the file held (2 s).
inline constexpr u32 DRX_CTRL_RUN_LOCK_PASSES = 20;
// The pause of a restart between stopping and starting the parts.
inline constexpr u32 DRX_CTRL_RESTART_PAUSE_MS = 1000;

// Locking (docs/server.md):
// - the configurations: the user configuration's own shared_mutex (exclusive to change,
//   shared to read and to save); the product configuration and the options record are
//   written by Init only, before any other thread runs. The cluster settings and the
//   cluster manager are guarded by cluster_mutex_ (agents change and save the settings).
// - the parts (factory, servers, task manager's run, system monitor): started and stopped
//   by the thread that runs DoProcess only; other threads reach them while they run (the
//   agents are stopped with the command server before the factory goes). parts_mutex_
//   guards the pointers for readers on other threads (status requests, the UDP answer).
// - the request flags are atomics, set by any thread and taken with exchange(0) by the loop.
class DRX_CorvantileCtrl : public DRX_ThreadObj,
                           public DRX_TaskManagerHost,
                           public DRX_AgentHost,
                           public DRX_WebHost,
                           public DRX_ClusterHost {
 public:
  DRX_CorvantileCtrl();
  // Stops the thread and every part.
  ~DRX_CorvantileCtrl() override;
  DRX_CorvantileCtrl(const DRX_CorvantileCtrl&) = delete;
  DRX_CorvantileCtrl& operator=(const DRX_CorvantileCtrl&) = delete;

  // Command line and configurations; must succeed before StartProcess or DoProcess.
  int Init(int argc, char** argv);
  // Every "-name" becomes a text field "name" of the options record; the words after it are
  // its value, joined by one blank (a repeated option goes on appending). 0 (reported) for a
  // word before any option and for what the option table refuses (DRX_ParseServerCommandLine).
  int ParseCommandLine(int argc, char** argv);

  // Starts the controller's thread (not while it runs); the thread runs DoProcess.
  int StartProcess();
  // Stops the thread (only while it runs) and waits for it. 1.
  int StopProcess();
  u32 ThreadFunc() override;
  // The main loop: start the parts, serve requests until the stop-server event, the stop
  // event or (console) Esc, stop the parts and save the user configuration. 0 when a start
  // failed (nothing saved), and when this server lost its run lock to another process (the
  // parts stopped, the user configuration saved; CheckRunLock).
  int DoProcess();
  int DoStartServer();
  int DoStopServer();
  // Waits up to `timeout` ms for the current run of DoProcess to have started the parts:
  // 1 when they run, 0 when the start failed or has not ended by then.
  int WaitStarted(u32 timeout);

  // The web interface on the user option WebAccessPort (or "-web_access_port"), bound to the
  // advanced text setting "WebBindAddress" (default 127.0.0.1), with TLS on the server's
  // certificate when the advanced option "WebUseTls" is set, answering for the host names of
  // the text setting "WebAllowedHosts" too. A failed start is reported with its cause; 1
  // either way. DoStartServer calls it when EnableWebServer is set or "-web_access_port" was
  // given.
  int StartWebInterface();
  int StopWebInterface();
  // The running web interface, or null; valid until the loop's thread stops it.
  DRX_SyncWebSrv* GetWebServer();
  // Starts a new cluster manager on a copy of the cluster settings (a running one is stopped
  // first); a manager that refuses to start is deleted. 1.
  int StartClusterManager();
  int StopClusterManager();
  // Asks the backup server for its cluster status; when its backup configuration is active
  // the commands here become passive. 0 when it cannot be asked (reported).
  int CheckBackupServer();
  // The loads of a saved configuration (DRX_LoadSavedConfiguration, DRX_LoadSavedCommands);
  // agents and the cluster manager call them from their threads. 1/0.
  int LoadConfiguration(const char* name) override;
  int LoadCommands(const char* name) override;
  // Hands a status report to the notification controller when e-mail is on and there is an
  // address; 1 without sending otherwise.
  int SendStatusReport(const char* address, const char* subject, u32 format) override;
  // One line in the system log (the product name as identity).
  int ReportSystemEvent(u32 level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The UDP discovery answer (the controller is the context).
  static int AnswerServerInfo(tagDRX_UDP_SERVER_CMD_DATA* data);

  u64 GetUpTime() const;
  u32 GetUpTimeSec() const { return static_cast<u32>(GetUpTime() / 1000); }

  // ---- DRX_TaskManagerHost and DRX_AgentHost ----
  DRX_SyncReportIndex* GetReportIndex() override { return report_index_.get(); }
  // Queues a copy of the configuration to the cluster partner (the copy thread does it).
  int SyncConfiguration() override;
  DRX_SyncConfigList* GetConfigList() override { return config_list_.get(); }

  // ---- shared objects (live as long as the controller) ----
  // The one way for agents and pages to the commands, the configurations and the runs.
  DRX_CommandService* GetCommandService() override { return command_service_.get(); }
  KRL_Config* GetConfig() { return &config_; }
  DRX_SyncConfigUser* GetUserConfig() { return user_config_.get(); }
  DRX_ConfigObj* GetParams() { return &params_; }
  DRX_DebugLog* GetDebugLog() override { return &debug_log_; }
  // ---- DRX_WebHost (the web interface's worker threads) ----
  void RequestRestart() override { RestartRequest = 1; }
  // Kept here, not in the web server object, so that a restart of the web interface ends no
  // login: a login holds for its day.
  DRX_WebSessions* GetWebSessions() override { return &web_sessions_; }
  DRX_SyncTaskManager* GetTaskManager() override { return task_manager_.get(); }
  DRX_SystemMonitor* GetSystemMonitor() { return &system_monitor_; }
  const std::string& GetHostName() const { return host_name_; }
  u32 GetProcessStatus() const { return process_status_.load(); }
  int IsConsoleMode() const { return console_mode_; }
  // The control port of the running command server; 0 while none runs.
  u16 GetControlPort() const { return control_port_.load(); }
  // ---- DRX_AgentHost (connection threads) ----
  // The connected agents of the command server (0 while none runs).
  u32 GetConnectedAgents() override;
  // The factory's stop-server event (agents exist only while the factory does).
  DRX_Event* GetStopServerEvent() override;
  int GetSystemSamples(DRX_AgentSystemSamples* samples) override;
  void PostRequest(DRX_AgentRequest request) override;
  int WithClusterConfig(const std::function<int(DRX_SyncClusterConfig*)>& use) override;
  int GetClusterState(DRX_ClusterState* state) override;
  // ---- DRX_ClusterHost (the cluster manager's thread) ----
  int IsSavedConfig(const char* name) override;
  int SendClusterMail(const char* address, const char* subject, DRX_StringList* body) override;
  std::string GetServerHostName() override { return host_name_; }

  // Request flags: set to 1 by agents and pages; the loop takes them with exchange(0).
  std::atomic<int> RestartRequest{0};
  std::atomic<int> WebStartRequest{0};
  std::atomic<int> WebStopRequest{0};
  std::atomic<int> ClusterStartRequest{0};
  std::atomic<int> ClusterStopRequest{0};

 private:
  // The product name of the loaded product type ("Corvantile Server").
  const char* ProductName() const;
  // A fatal start failure: the report function in console mode, the system log as a service.
  void ReportStartFailure(const char* text);
  // Serves the request flags once; 0 when a restart failed.
  int ServeRequests();
  void CheckStatusReport();
  // Every DRX_CTRL_RUN_LOCK_PASSES passes (and at once with `now`): the run lock's path must
  // still name the file this server holds; a deleted or replaced file is taken again
  // (KRL_CheckServerRun, level 4). 0 when another process holds the file now at the path:
  // reported at level 5; the caller stops so that two servers never serve one configuration
  // for longer than one check. A path that cannot be taken is reported once (level 5) until
  // it can, and the server goes on: no other server can take it either.
  int CheckRunLock(bool now);
  // Waits one pass on the stop-server event; 1 when it is set.
  int WaitStopServer();
  // One flag of the cluster settings, read under cluster_mutex_.
  int ReadClusterFlag(int (DRX_SyncClusterConfig::*flag)() const);
  // After the load: the secrets that could not be opened, and the logins refused for it,
  // reported once with the way back (the offline reset of the server password).
  void ReportUnopenedSecrets(const std::string& confName);

  // Written by Init (before other threads run), read-only afterwards.
  KRL_Config config_;
  DRX_ConfigObj params_{"Params"};
  std::unique_ptr<DRX_SyncConfigUser> user_config_;  // locks itself (GetConfigLock)
  DRX_DebugLog debug_log_;                           // locks itself
  DRX_WebSessions web_sessions_;                     // locks itself
  std::mutex cluster_mutex_;
  std::unique_ptr<DRX_SyncClusterConfig> cluster_config_;  // the object: guarded by cluster_mutex_
  std::unique_ptr<DRX_SyncClusterManager> cluster_manager_;  // guarded by cluster_mutex_
  // The copy to the cluster partner: its own thread and queue (locks itself).
  std::unique_ptr<DRX_SyncConfigCopy> config_copy_;
  std::unique_ptr<DRX_SyncReportIndex> report_index_;  // locks itself
  std::unique_ptr<DRX_SyncConfigList> config_list_;    // locks itself
  std::unique_ptr<DRX_SyncTaskManager> task_manager_;  // locks itself
  std::unique_ptr<DRX_CommandService> command_service_;  // locks (the configuration's lock)
  DRX_SystemMonitor system_monitor_;                   // locks itself
  std::unique_ptr<KRL_UpdateManager> update_manager_;  // locks itself
  // Started and stopped by the loop's thread only; each locks itself for other readers.
  std::unique_ptr<DRX_SyncSpaceMonCtrl> space_mon_ctrl_;
  DRX_NetShareCtrl share_ctrl_;
  std::string host_name_;
  // Held while this controller lives: tells the offline steps that a server runs on the
  // configuration (KRL_LockServerRun).
  DRX_FileLock run_lock_;
  int console_mode_ = 0;
  u64 start_time_ = 0;

  // The loop's own (the thread that runs DoProcess).
  int update_checked_ = 0;  // the update check ran (once per controller)
  u32 last_status_report_ = 0;
  u32 passes_ = 0;
  u32 lock_passes_ = 0;
  int lock_failing_ = 0;  // the last check could not take the run lock's path (reported)

  std::atomic<u32> process_status_{DRX_CTRL_NEW};
  // The start of the parts in the current run: set (manual reset) once DoStartServer ended;
  // started_ok_ tells how.
  DRX_Event started_{1, 0};
  std::atomic<int> started_ok_{0};
  std::atomic<u16> control_port_{0};
  std::mutex parts_mutex_;
  // Created and deleted by the loop under parts_mutex_; read by other threads under it.
  std::unique_ptr<DRX_CorvantileFact> factory_;     // guarded by parts_mutex_
  std::unique_ptr<DRX_CorvantileServer> server_;    // guarded by parts_mutex_
  std::unique_ptr<DRX_UdpServer> udp_server_;       // guarded by parts_mutex_
  std::unique_ptr<DRX_SyncWebSrv> web_server_;      // guarded by parts_mutex_
};
