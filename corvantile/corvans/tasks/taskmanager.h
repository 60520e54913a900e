// DRX_SyncTaskManager: the server's sync tasks. One DRX_SyncTask (with its own engine) per
// command started at least once, the queue of task commands that request threads post, and
// the one thread that starts, pauses, resumes, stops and deletes tasks, starts due commands
// and applies the priority rules. The end of a task (log line, history, notification, report)
// is taskcompletion.cpp's; the controller is reached only through DRX_TaskManagerHost.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvans/tasks/configsaver.h"
#include "corvans/tasks/monitoredruns.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_queue.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_thread.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/notify/syncactionsctrl.h"

class DRX_SyncCommand;
class DRX_SyncConfigUser;
class DRX_SyncReportIndex;
class KRL_Config;

// Task command codes (code 4 is not used).
enum : u32 {
  DRX_TASK_CMD_STOP = 0,
  DRX_TASK_CMD_START = 1,
  DRX_TASK_CMD_PAUSE = 2,
  DRX_TASK_CMD_RESUME = 3,
  DRX_TASK_CMD_GET_ACTIONS = 5,
  DRX_TASK_CMD_UPDATE_ACTIONS = 6,
  DRX_TASK_CMD_GET_PROGRESS = 7,
  DRX_TASK_CMD_GET_ERRORS = 8,
  DRX_TASK_CMD_DELETE = 9,
  DRX_TASK_CMD_STOP_ALL = 10,
};

// A task waiting for a free place among the running ones.
inline constexpr u32 DRX_TASK_PENDING = 14;
inline constexpr u32 DRX_TASK_PAUSED = 12;
// Task commands that may wait in the queue.
inline constexpr u32 DRX_TASK_QUEUE_SIZE = 32;
// The agent id of the controller and the web pages, and that of the automatic starts.
inline constexpr u32 DRX_TASK_AGENT_CONTROLLER = 0;
inline constexpr u32 DRX_TASK_AGENT_AUTO = 0xFFFFFFFF;
// Start modes of a start request: queue behind the running tasks, or start at once.
inline constexpr u32 DRX_TASK_START_QUEUED = 0;
inline constexpr u32 DRX_TASK_START_NOW = 1;
// Waits of the requesters (ms): control commands, and the rest (start, actions, progress).
inline constexpr u32 DRX_TASK_WAIT_CONTROL = 10000;
inline constexpr u32 DRX_TASK_WAIT_LONG = 60000;
// The one budget of a start of many commands, below the client's 60 s.
inline constexpr u32 DRX_TASK_START_ALL_BUDGET = 50000;
// What a requester whose wait ran out is told.
inline constexpr const char* DRX_TASK_REQUEST_TIMED_OUT = "request timed out; the task manager may still carry it out";

// What status records and pages read of a command's task and its engine, taken in one go
// under the task list's lock.
struct DRX_TaskView {
  u32 state = DRX_PROCESS_IDLE;
  u32 process_mode = 0;
  std::string status_text;
  u32 total_files = 0;
  u64 total_space = 0;
  u32 sync_files = 0;
  u64 sync_space = 0;
  u64 free_space = 0;
  double files_per_sec = 0;
  double mb_per_sec = 0;
  u32 progress = 0;
  int progress_reported = 0;
  std::string current_file;
  u32 error_count = 0;
  u32 action_count = 0;
  u32 perf_mode = 0;
};

// What the task manager needs of the server's controller.
class DRX_TaskManagerHost {
 public:
  virtual ~DRX_TaskManagerHost() = default;
  // The index that a finished run's report goes into (it locks itself); null: no reports.
  virtual DRX_SyncReportIndex* GetReportIndex() = 0;
  // Copies the configuration to the cluster partner (a task of a stateful command ended).
  virtual int SyncConfiguration() = 0;
};

// The request block of one request: the queued command and the waiting requester share it
// (std::shared_ptr), so a requester that gave up never frees a block a command still uses,
// and two requesters never share one. The request fields are set before the block is posted
// and read by the manager thread after it took the command (the queue's mutex orders them);
// the output is written by the manager thread before it completes the block and read by the
// requester after its wait succeeded.
class DRX_SyncTaskData : public DRX_Object {
 public:
  explicit DRX_SyncTaskData(u32 agentId) : agent_id_(agentId) {}

  u32 GetAgentId() const { return agent_id_; }
  // 1 or 0 once the manager thread handled the command; -1 before.
  int GetResult() const { return result_.load(std::memory_order_acquire); }
  // Waits up to `timeout` ms for the command; 1 when it was carried out with success. A
  // wait that runs out reports DRX_TASK_REQUEST_TIMED_OUT (the command may still run later).
  int Wait(u32 timeout);
  // The manager thread: stores the result and wakes the requester.
  void Complete(int result);

  u32 argument = DRX_INVALID_ID;  // start: the process mode; progress: the detail argument
  u32 first_action = 0;           // preview paging: start mode of GetActions
  u32 action_count = 0;           // preview paging: number of actions
  u32 start_mode = DRX_TASK_START_NOW;
  u32 caller_value = 0;           // the requester's own, not read here
  DRX_ConfigObj input{"Input"};
  DRX_ConfigObj output{"Output"};
  // A start refused because another run writes one of the command's roots: the text for the
  // requester's client ("Sync command is already running - <name>"). Written by the manager
  // thread before Complete; read once GetResult() is 0.
  std::string refusal;
  // Why the request was not carried out, for the requester's client: the engine's reason for
  // a start it refused ("Source directory does not exist - <path>"), written by the manager
  // thread before Complete and read once GetResult() is 0; or why it could not be queued
  // ("Monitor task manager is not running."), written by SendCommand before it returns 0.
  std::string failure;

 private:
  const u32 agent_id_;
  std::atomic<int> result_{-1};
  DRX_Event done_{1, 0};  // manual reset; set by Complete
};

using DRX_SyncTaskRequest = std::shared_ptr<DRX_SyncTaskData>;

// One queued task command, owned by the queue until the manager thread has handled it.
struct tagDRX_SYNC_TASK_CMD {
  u32 parameter = DRX_INVALID_ID;
  u32 code = 0;
  u32 command_id = DRX_INVALID_ID;
  DRX_SyncTaskRequest data;  // may be null
};

// The task of one command. Created, changed and deleted by the manager thread only; other
// threads read its state (atomic) and its engine's getters under the task list's lock.
class DRX_SyncTask : public DRX_Object {
 public:
  DRX_SyncTask(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
               DRX_SyncActionsCtrl* actionsCtrl);
  // Cancels a running run, then destroys the engine.
  ~DRX_SyncTask() override;
  DRX_SyncTask(const DRX_SyncTask&) = delete;
  DRX_SyncTask& operator=(const DRX_SyncTask&) = delete;

  u32 GetCommandId() const { return command_id_; }
  const std::string& GetCommandName() const { return command_name_; }
  u32 GetState() const { return state_.load(std::memory_order_acquire); }
  DRX_SyncManager* GetEngine() { return engine_.get(); }
  int IsActiveOrPaused() const;

 private:
  friend class DRX_SyncTaskManager;
  // Set once, before the task is listed.
  u32 command_id_ = DRX_INVALID_ID;
  std::string command_name_;
  std::atomic<u32> state_{DRX_PROCESS_IDLE};  // written by the manager thread under the list lock
  // The manager thread's own.
  u32 process_mode_ = DRX_PROCESS_STREAM_SYNC;
  u64 start_time_ = 0;
  // Paused by the priority rules (the rules resume only these), and slowed down by them (a
  // user's pause never makes the rules resume a task).
  int priority_adjusted_ = 0;
  int perf_slowed_ = 0;
  u32 saved_perf_mode_ = 0;  // the performance mode before the slow-down
  // The command changed while this run went: a preview list it leaves is discarded at its end.
  int discard_preview_ = 0;
  // Pending because another run writes one of its roots (reported once while it waits); with
  // start_now_ it starts as soon as they are free, whatever MaxActiveTasks says (it was an
  // automatic start, which never waits behind running tasks). Manager thread only.
  int roots_busy_ = 0;
  int start_now_ = 0;
  std::unique_ptr<DRX_SyncManager> engine_;
};

// Locking (docs/server.md):
// - the user configuration's lock: exclusive to change it (history, timers, running marks,
//   disabled commands), shared to read and to save it. Taken before the task list's lock,
//   never while it is held, and never around an engine's StopProcess (which takes it).
// - tasks_mutex_: the task list (the manager thread changes it under the lock; other threads
//   read it under the lock) and the task states; counters are atomics.
// - the queue locks itself. Nobody holds a lock while waiting for a request block.
class DRX_SyncTaskManager : public DRX_ThreadObj {
 public:
  // None of the arguments is owned; all must outlive the task manager. `saveIntervalMs` is
  // the saver's shortest time between two saves of what the manager changes.
  DRX_SyncTaskManager(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
                      DRX_TaskManagerHost* host, u32 saveIntervalMs = DRX_CONFIG_SAVE_INTERVAL_MS);
  ~DRX_SyncTaskManager() override;
  DRX_SyncTaskManager(const DRX_SyncTaskManager&) = delete;
  DRX_SyncTaskManager& operator=(const DRX_SyncTaskManager&) = delete;

  // ---- the controller ----
  int Start();
  // Stops the manager's thread (queued commands are dropped), the notification thread and
  // the saver (what the manager changed and the saver has not written yet is saved now);
  // the tasks stay.
  int Stop();
  // The server stops: stops the manager's thread, ends every active or paused run as a run a
  // client stops (canceled: "Stop Command" line, history, report; a run that ended by itself
  // meanwhile as it ended), stops the saver, which saves what is left, stops the notification
  // thread and deletes every task. Pending tasks are no runs and leave nothing.
  int DeleteAllTasks();

  // ---- requests (any thread) ----
  // A fresh request block for the agent; never null.
  DRX_SyncTaskRequest GetTaskData(u32 agentId);
  // The agent's connection has gone: its place in every preview list is forgotten on the
  // manager thread's next pass.
  int ReleaseTaskData(u32 agentId);
  // Command `commandId`'s pairs, rules or excluded directories changed: a preview list of it
  // that waits for a preview sync (process mode 2) is never executed; a preview still
  // running leaves none when it ends. A later start in mode 2 is refused as when no list is
  // ready. Never waits and never fails; call it in the same exclusive configuration section
  // as the change (it takes only the manager's own small lock), so that no start in between
  // can take the old list.
  int DiscardPreview(u32 commandId);
  // Queues a command without waiting; 0 (reported) when the manager does not run or the
  // queue is full.
  int SendCommand(u32 code, u32 commandId, const DRX_SyncTaskRequest& block, u32 parameter);
  int StartTask(u32 commandId, const DRX_SyncTaskRequest& block);
  int PauseTask(u32 commandId, const DRX_SyncTaskRequest& block);
  int ResumeTask(u32 commandId, const DRX_SyncTaskRequest& block);
  int StopTask(u32 commandId, const DRX_SyncTaskRequest& block);
  int UpdateTaskActions(u32 commandId, const DRX_SyncTaskRequest& block);
  int GetTaskProgress(u32 commandId, const DRX_SyncTaskRequest& block);
  int GetTaskErrors(u32 commandId, const DRX_SyncTaskRequest& block);
  int DeleteTask(u32 commandId, const DRX_SyncTaskRequest& block);
  int GetTaskActions(u32 agentId, u32 commandId, const DRX_SyncTaskRequest& block);
  int StopAllTasks(const DRX_SyncTaskRequest& block);
  // Posts a command and waits for it: 1 when it was carried out with success.
  int Execute(u32 code, u32 commandId, const DRX_SyncTaskRequest& block, u32 timeout,
              u32 parameter = DRX_INVALID_ID);
  // Starts many commands: posts every start first (waiting for earlier ones only while the
  // queue is full), then waits for all, everything within `budget` ms. results[i] is the
  // outcome of ids[i]; 1 when all succeeded. (*reasons)[i] (optional) says why ids[i] did not
  // start: the block's refusal or failure, or DRX_TASK_REQUEST_TIMED_OUT.
  int StartTasks(const std::vector<u32>& ids, u32 processMode, u32 startMode, u32 budget,
                 std::vector<int>* results, std::vector<std::string>* reasons = nullptr);

  // ---- status reads (any thread) ----
  struct TaskInfo {
    u32 command_id;
    u32 state;
  };
  std::vector<TaskInfo> GetTaskList() const;
  // The task's state; DRX_PROCESS_IDLE for a command without a task.
  u32 GetTaskState(u32 commandId) const;
  // Runs `read` on the command's task under the task list's lock (engine getters only); 0
  // when the command has no task.
  int ReadTask(u32 commandId, const std::function<void(DRX_SyncTask*)>& read) const;
  // Fills `view` from the command's task; 0 (view untouched) when it has none.
  int GetTaskView(u32 commandId, DRX_TaskView* view) const;
  u32 GetProcessStatus() const { return process_status_.load(); }
  u32 GetHandledCommands() const { return handled_.load(); }
  u32 GetPendingCount() const { return pending_.load(); }
  u32 GetRunningCount() const { return running_.load(); }
  u32 GetCompletedTasks() const { return completed_.load(); }
  u32 GetCanceledTasks() const { return canceled_.load(); }
  u32 GetErrorTasks() const { return errors_.load(); }
  // The sum of the engines' error counts over all tasks.
  u32 GetTotalSyncErrors() const;
  DRX_SyncActionsCtrl* GetActionsCtrl() { return &actions_ctrl_; }
  // The saver of the configuration: the controller's saves at once go through it too, so
  // that a failure is reported the same way.
  DRX_ConfigSaver* GetConfigSaver() { return &saver_; }

  // ---- also called by the controller and the agents (they hold no configuration lock) ----
  int ReadPriorityOption();
  // Starts the monitors of the active commands that have one enabled. A command whose
  // monitor StopCommandMonitors stopped takes back the count of changes it had seen when it
  // still watches the same directories (found by id: a load or a replacement makes new
  // command objects).
  int StartCommandMonitors();
  int StopCommandMonitors();
  // Copies the configuration to the cluster partner through the controller.
  int DoSyncConfiguration();

  // ---- task completion (manager thread) ----
  // Ends the task's run (with cancel when `cancel`). A monitored run that `serverStop` (the
  // server's own stop or restart) cancels keeps its mark, so the next start runs it again;
  // any other end of a run, a user's stop among them, clears it.
  int FinishTask(DRX_SyncTask* task, int cancel, bool serverStop = false);
  // Caller holds the user configuration's lock exclusively.
  int UpdateHistory(DRX_SyncManager* engine, DRX_SyncCommand* command);
  // Caller holds no configuration lock.
  int SaveTaskReport(DRX_SyncTask* task, DRX_SyncManager* engine, const std::string& commandName);
  int CountTaskStatus(u32 status);

  u32 ThreadFunc() override;

 private:
  using Handler = int (DRX_SyncTaskManager::*)(tagDRX_SYNC_TASK_CMD*);
  struct HandlerRow {
    u32 code;
    Handler handler;
  };
  static const HandlerRow kHandlers[];

  int HandleCommand(tagDRX_SYNC_TASK_CMD* command);
  int DoStopTask(tagDRX_SYNC_TASK_CMD* command);
  int DoStartTask(tagDRX_SYNC_TASK_CMD* command);
  int DoPauseTask(tagDRX_SYNC_TASK_CMD* command);
  int DoResumeTask(tagDRX_SYNC_TASK_CMD* command);
  int DoGetActions(tagDRX_SYNC_TASK_CMD* command);
  int DoUpdateActions(tagDRX_SYNC_TASK_CMD* command);
  int DoGetProgress(tagDRX_SYNC_TASK_CMD* command);
  int DoGetErrors(tagDRX_SYNC_TASK_CMD* command);
  int DoDeleteTask(tagDRX_SYNC_TASK_CMD* command);
  int DoStopAllTasks(tagDRX_SYNC_TASK_CMD* command);
  // The pause and resume handlers: one shape, two engine calls.
  int ChangeTask(tagDRX_SYNC_TASK_CMD* command, const char* method, bool pause);
  // The request-block handlers: finds block and task, then runs `work` on them.
  int WithTaskData(tagDRX_SYNC_TASK_CMD* command, const char* method,
                   const std::function<int(DRX_SyncTask*, DRX_SyncTaskData*)>& work);

  // What a start that another run keeps out of one of the command's roots comes to: the
  // server's own starts (timer, schedule, monitor, the pending queue) and a client's queued
  // start stay pending (kWaitNow: started as soon as the roots are free); a client's start
  // at once is refused with the requester's `refusal` set. Neither is a run: nothing is recorded.
  enum class BusyRoots { kWait, kWaitNow, kRefuse };
  // 1 when the run started or waits for its roots; 0 when it failed (recorded as a failed
  // run, the engine's reason in the requester's `failure`) or was refused.
  int StartSyncTask(DRX_SyncTask* task, BusyRoots busy, DRX_SyncTaskData* requester = nullptr);
  // StartSyncTask's answer when another run writes `root`.
  int KeepOut(DRX_SyncTask* task, bool wasPending, BusyRoots busy, const std::string& name, const std::string& root,
              std::string* refusal);
  // Stops the thread and drops the queued commands (only while it runs).
  void StopThread();
  // Ends the runs the server's stop interrupts (the thread does not run); their monitored
  // runs keep their marks for the next start.
  void FinishInterruptedRuns();
  // At the start: the monitored runs that an earlier life left marked run again: each
  // command whose monitor runs starts again once the monitor's delay has passed (its count
  // is set as reached). A run a killed server left is first recorded as interrupted in its
  // history; one the server's stop ended is there already.
  void RecoverMonitoredRuns();
  // The manager thread: the preview lists of the commands DiscardPreview named are dropped
  // (a running task's at its end).
  void ApplyDiscardedPreviews();
  // The pass of the thread.
  void CheckRunningTasks();
  void AutoStartCommands();
  void UpdatePriorities();
  void FreeUnusedTaskData();
  void ResetCommandTimers();
  // Pause or resume by the priority rules.
  void AdjustTask(DRX_SyncTask* task, bool pause, const char* format);
  // 1 when every pair root of the command resolves below an allowed root (or none is set);
  // otherwise reports why. Caller holds the configuration lock (shared).
  int CheckAllowedRoots(DRX_SyncCommand* command, const char* method);
  // The manager changed the configuration (its exclusive section has ended): the saver
  // writes it within DRX_CONFIG_SAVE_INTERVAL_MS.
  void RequestConfigSave() { saver_.Changed(); }
  // The manager thread: the task of a command, or null.
  DRX_SyncTask* FindTask(u32 commandId) const;
  void SetState(DRX_SyncTask* task, u32 state);
  static void Lower(std::atomic<u32>* counter);
  void DropQueuedCommands();

  KRL_Config* config_;
  DRX_SyncConfigUser* user_config_;
  DRX_ConfigObj* options_;
  DRX_TaskManagerHost* host_;
  DRX_SyncActionsCtrl actions_ctrl_;  // locks itself
  // Saves what the manager changed; started with the manager's thread, stopped (and what is
  // left saved) by Stop and DeleteAllTasks. Locks itself.
  DRX_ConfigSaver saver_;

  std::atomic<u32> process_status_{DRX_PROCESS_IDLE};
  std::atomic<u32> handled_{0};
  std::atomic<u32> pending_{0};
  std::atomic<u32> running_{0};
  std::atomic<u32> completed_{0};
  std::atomic<u32> canceled_{0};
  std::atomic<u32> errors_{0};
  std::atomic<int> priorities_enabled_{0};

  DRX_FastDataQueue<tagDRX_SYNC_TASK_CMD*> queue_{DRX_TASK_QUEUE_SIZE};  // locks itself
  mutable std::mutex tasks_mutex_;
  // Guarded by tasks_mutex_ (the manager thread, its only writer, also reads it without).
  std::vector<std::unique_ptr<DRX_SyncTask>> tasks_;  // in order of creation
  std::mutex released_mutex_;
  std::set<u32> released_agents_;  // guarded by released_mutex_
  // The monitored runs in progress, on disk beside the user configuration named when each is
  // written (its file name read under the configuration's lock). Locks itself; taken inside
  // the configuration lock, never around it.
  DRX_MonitoredRuns monitored_runs_;
  // What StopCommandMonitors stopped: command id -> (monitor key, count of changes), taken
  // back by the next StartCommandMonitors.
  std::mutex kept_mutex_;  // taken inside the configuration lock, never around it
  std::map<u32, std::pair<std::string, u32>> kept_monitors_;  // guarded by kept_mutex_
  std::mutex discard_mutex_;  // may be taken inside the configuration lock, never around it
  std::set<u32> discarded_previews_;  // guarded by discard_mutex_: command ids
};
