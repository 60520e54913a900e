// DRX_SyncActionsCtrl: sends the system's e-mail on a thread of its own. Callers queue an
// action (error notification of a run, status notification of a task, status report of all
// commands, or a message whose body they wrote) and return at once; the thread takes the
// actions one at a time, builds what is left to build and talks to the SMTP server.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "libbase/drx_queue.h"
#include "libbase/drx_thread.h"
#include "libbase/drx_types.h"
#include "libcore/notify/notifyaction.h"

class DRX_StringList;
class DRX_SyncCommand;
class DRX_SyncConfigUser;
class DRX_SyncHistoryCmd;
class DRX_SyncManager;
class KRL_Config;
struct DRX_FinishedRun;

// Controller states (GetProcessStatus).
inline constexpr u32 DRX_NOTIFY_CTRL_FAILED = 0;   // the thread could not start
inline constexpr u32 DRX_NOTIFY_CTRL_ENDED = 1;    // the thread has ended
inline constexpr u32 DRX_NOTIFY_CTRL_IDLE = 10;    // never started
inline constexpr u32 DRX_NOTIFY_CTRL_ACTIVE = 11;  // the thread runs; requests are taken
// Actions waiting for the thread at most.
inline constexpr u32 DRX_NOTIFY_QUEUE_SIZE = 64;
// Every SMTP exchange of the controller gives up after this long.
inline constexpr u32 DRX_NOTIFY_SMTP_TIMEOUT = 60000;
// The value of SendStatusReport's format that keeps the status reports options' own.
inline constexpr u32 DRX_NOTIFY_KEEP_FORMAT = 0xFFFFFFFFu;

// The body format of a message in `format`: HTML and text as they are; any other format
// (stored before it was refused where formats are set) gives HTML with a level-4 report
// naming `where`.
u32 DRX_ResolveBodyFormat(u32 format, const char* where);

// Locking: the controller reads the user configuration's e-mail settings when a request is
// queued without taking the configuration's lock (the caller holds it when other threads may
// change the options, as around every engine call); its own thread takes the lock (shared)
// to read the account and the history of a status report. The action list and its counters
// are guarded by the list's mutex; the queue by its own.
//
// Without a user configuration the controller sends nothing: every request succeeds
// and queues nothing, as with e-mail off.
class DRX_SyncActionsCtrl : public DRX_ThreadObj {
 public:
  DRX_SyncActionsCtrl(KRL_Config* config = nullptr, DRX_SyncConfigUser* userConfig = nullptr);
  // Stops the thread (an action being sent is given up), then deletes every action.
  ~DRX_SyncActionsCtrl() override;
  DRX_SyncActionsCtrl(const DRX_SyncActionsCtrl&) = delete;
  DRX_SyncActionsCtrl& operator=(const DRX_SyncActionsCtrl&) = delete;

  // Starts the thread (state 11). 0 when it already runs or cannot start (state 0).
  int StartProcess();
  // Stops the thread when it runs: an exchange in progress ends within a moment and its
  // action fails; queued actions stay queued (unsent) until ClearAll or a new start. 1.
  int StopAll();
  // Drops every queued action unsent, then deletes the list's actions (ClearAll of the list).
  int ClearAll();
  // Executed actions = 0; 1.
  int ResetCounters();

  // ---- requests (any thread; none waits for a mail server) ----
  // Each returns 1 when the action was queued, and also when e-mail is off (nothing queued).
  // 0 (reported at level 5, nothing queued or counted): the controller is not active, the
  // queue already holds 64 actions, a subject or address holds CR or LF, an address is longer
  // than 259 bytes, a format that no body supports is asked for, or the body cannot be made.
  // A longer subject or command name is no reason: it is cut on a character boundary.

  // A message whose body the caller wrote (copied); options and body may be null.
  int SendNotification(const char* address, const char* subject, DRX_EmailOptions* options, DRX_StringList* body);
  // The command's history report as the body; subject "Corvantile Notification: <command>
  // - <status text>" unless the options name one (the command's name cut so that the status
  // fits; an unnamed command is "<source> -> <destination>", as in the error notification).
  int SendStatusNotification(DRX_SyncCommand* command, const char* statusText, const char* address,
                             DRX_EmailOptions* options, DRX_SyncHistoryCmd* history);
  // The status report of all commands, built when it is sent. An empty address is the
  // status reports address; an empty subject the options' subject, else "<product> Status
  // Report - <COMPUTER>". format DRX_NOTIFY_KEEP_FORMAT keeps the status reports options'
  // format and flags, any other is taken with the flags summary and details (5).
  int SendStatusReport(const char* address, const char* subject, unsigned long format);
  // The engine's error notification after a run with errors: to the command's own address
  // and options when its error notifications are on, else to the user configuration's when
  // those are on, else nothing (1). Called on the thread that ended the run.
  // Reads the engine into a DRX_FinishedRun and calls NotifyRunErrors (defined with the
  // engine, engine/manager_updates.cpp); 0 for a null engine.
  virtual int ExecuteActions(DRX_SyncManager* engine);
  int NotifyRunErrors(const DRX_FinishedRun& run);

  // ---- the utility's wait: queued (submitted) and handled (completed) actions ----
  u32 GetQueuedCount() { return actions_.GetSubmittedActions(); }
  u32 GetProcessedCount() { return actions_.GetCompletedActions(); }

  // ---- accessors ----
  DRX_SyncActionsList* GetActionList() { return &actions_; }
  u32 GetActionCount();
  u32 GetSubmittedActions() { return actions_.GetSubmittedActions(); }
  u32 GetCompletedActions() { return actions_.GetCompletedActions(); }
  u32 GetExecutedActions() const { return executed_.load(); }
  void SetExecutedActions(u32 count) { executed_.store(count); }
  u32 GetMaxAction() const { return max_action_.load(); }
  void SetMaxAction(u32 count) { max_action_.store(count); }
  int GetEnableDebugReports() const { return enable_debug_reports_.load(); }
  void SetEnableDebugReports(int enable) { enable_debug_reports_.store(enable); }
  u32 GetProcessStatus() const { return process_status_.load(); }
  void SetProcessStatus(u32 status) { process_status_.store(status); }

  u32 ThreadFunc() override;

 protected:
  int SendErrorNotification(const DRX_FinishedRun& run, const char* address, const char* subject,
                            const char* statusText, DRX_EmailOptions* options);
  // The thread's sends; 1 when the message went out.
  int DoSendNotification(DRX_SyncAction* action);
  int DoSendStatusReport(DRX_SyncAction* action);

 private:
  // Steps shared by the requests. Begin: 1 when e-mail is on (else the request ends with 1,
  // *action null), then the controller must be active and the action is made (0 after the
  // report naming `operation`). Queue: checks the texts, appends and pushes the action (the
  // list's lock held across both, so the thread never sees an action before it is counted);
  // 0 after the report when it cannot be queued, the action deleted.
  int Begin(const char* operation, std::unique_ptr<DRX_SyncAction>* action);
  int Queue(const char* operation, const char* overflowText, std::unique_ptr<DRX_SyncAction> action);
  // One action taken from the queue: running, sent, finished and counted.
  void Process(u32 actionId);
  // Connects to the account's server and sends the action's message (with the attachment
  // when one is given, in attachmentFormat). 1 when it went out.
  int Deliver(DRX_SyncAction* action, u32 bodyFormat, const char* attachment, u32 attachmentFormat);
  // The computer's name in capitals.
  static std::string ComputerName();
  std::string StatusReportTitle() const;
  int EmailEnabled() const;

  std::atomic<u32> process_status_{DRX_NOTIFY_CTRL_IDLE};
  std::atomic<u32> executed_{0};   // actions the thread finished since ResetCounters
  std::atomic<u32> max_action_{10};
  std::atomic<i32> enable_debug_reports_{1};
  KRL_Config* config_;               // not owned
  DRX_SyncConfigUser* user_config_;  // not owned; see Locking above
  DRX_SyncActionsList actions_;      // guarded by its own mutex
  // Ids of the actions waiting for the thread (an id whose action is gone is passed over).
  DRX_FastDataQueue<u32> queue_{DRX_NOTIFY_QUEUE_SIZE};
};
