// DRX_CommandService: the one door through which the connection agents and the web pages
// read and change the server's commands and configuration, start and stop runs and read the
// state of tasks. Every change is checked in one order (the caller's own reading of its input,
// then the fields that need a permission the caller may lack (guardedfields.h), the pairs'
// directories, the allowed roots and the names), is saved before it counts (and undone in memory when the save fails), and has the
// same after-effects whoever asked: the command's timer and monitor start again, a preview
// list built for the command before the change is dropped, and the configuration is queued
// for the cluster partner. Not for the login, the accounts' passwords check or the transport.
#pragma once

#include <cinttypes>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_types.h"
#include "libcore/config/configlist.h"
#include "corvans/tasks/taskmanager.h"

class DRX_SyncCommand;
class DRX_SyncConfigUser;
class KRL_Config;

// What a caller with every permission holds. (The dispatcher checks the operations' own bits
// before a request gets here; the service checks the guarded fields' bits, guardedfields.h.)
inline constexpr u32 DRX_PERMISSIONS_ALL = 0xFFFFFFFF;

// Who asks: the name its reports carry, what its login granted, and its place in the task
// manager's preview lists.
struct DRX_ServiceCaller {
  const char* method = "DRX_CommandService";
  u32 permissions = DRX_PERMISSIONS_ALL;
  u32 agent_id = DRX_TASK_AGENT_CONTROLLER;
  // Who asks (the login's user name; empty for the server's own callers): refusals name it.
  std::string user_name;
  // The report of an unknown command id ("<method>" then the id).
  const char* invalid_id_format = "%s: Invalid command ID - %" PRIu32;
  // The connection's token (never 0): a command it adds is its unset add until a change of
  // the command lasts (DRX_SyncCommand::GetUnsetAddBy). 0 for the web pages and the server's
  // own callers, whose adds are no one's.
  u64 add_token = 0;
};

// Why a call was refused. The service has reported it (level 5) unless it is kInput, which
// is the caller's own refusal of its input.
enum class DRX_ServiceRefusal : u32 {
  kNone = 0,
  kInput,          // the caller's mutate refused (its own reason)
  kInvalidId,      // no command of that id
  kInvalidName,    // a name that cannot be a command's name
  kDuplicateName,  // a name another command has
  kOutsideRoots,   // a pair directory outside "AllowedRoots"
  kPermission,     // a field only the server-configuration right may change
  kRunning,        // the command's task is running or paused
  kBadRecord,      // a record or value that cannot be read or is out of range
  kSaveFailed,     // the configuration file could not be written: nothing changed
  kTaskFailed,     // the task manager did not carry the request out (in time)
  kNotActive,      // the command has no task
  kFailed,         // any other failure (memory)
};

struct DRX_ServiceOutcome {
  DRX_ServiceRefusal refusal = DRX_ServiceRefusal::kNone;
  std::string text;  // the reason as reported, without the method
  // A refused permission (kPermission): the permission's own refusal, naming it and the user
  // ("Permission to '...' has been denied. - <user>").
  std::string permission;
};

// What the status records and pages read of a command: its task's view when it has a task.
struct DRX_CommandView {
  u32 id = 0;
  std::string name;
  int has_task = 0;
  DRX_TaskView task;
};

// Locking: the user configuration's lock (DRX_SyncConfigUser::GetConfigLock) is taken here
// and only here by the agents' and pages' requests: shared for reads, exclusive for a change
// and its save (so that an undo restores exactly what the change replaced). Callbacks run
// under it and must not call back into the service or wait for the task manager. The task
// manager's requests are made with no configuration lock held. Threads keep command ids,
// never command pointers, across calls.
class DRX_CommandService {
 public:
  // None of the objects is owned; all outlive the service. `configList` may be null (no
  // saved configurations).
  DRX_CommandService(KRL_Config* product, DRX_SyncConfigUser* user, DRX_SyncTaskManager* tasks,
                     DRX_SyncConfigList* configList);
  DRX_CommandService(const DRX_CommandService&) = delete;
  DRX_CommandService& operator=(const DRX_CommandService&) = delete;

  DRX_SyncTaskManager* GetTaskManager() const { return tasks_; }
  DRX_SyncConfigList* GetConfigList() const { return config_list_; }
  // The change counter of the command list (no lock needed).
  u32 GetCommandsStatus() const;

  // ---- reads (shared lock) ----
  using Read = std::function<int(DRX_SyncConfigUser* user, KRL_Config* product)>;
  using CommandRead = std::function<int(DRX_SyncCommand* command)>;
  // Runs `read` on the configurations; its result.
  int ReadConfiguration(const Read& read) const;
  // Runs `read` on the command; an unknown id is reported with the caller's format and fails.
  int ReadCommand(const DRX_ServiceCaller& caller, u32 id, const CommandRead& read,
                  DRX_ServiceOutcome* outcome = nullptr) const;
  // The same with the user configuration that holds the command (its history, options).
  using CommandInRead = std::function<int(DRX_SyncCommand* command, DRX_SyncConfigUser* user)>;
  int ReadCommand(const DRX_ServiceCaller& caller, u32 id, const CommandInRead& read,
                  DRX_ServiceOutcome* outcome = nullptr) const;
  // The command's name (an unknown id as above).
  int GetCommandName(const DRX_ServiceCaller& caller, u32 id, std::string* name,
                     DRX_ServiceOutcome* outcome = nullptr) const;
  // Ids and names of every command, in list order.
  std::vector<std::pair<u32, std::string>> ListCommands() const;
  // The command's task state (DRX_PROCESS_IDLE without a task) and view (0 without a task).
  u32 GetTaskState(u32 id) const;
  int GetTaskView(u32 id, DRX_TaskView* view) const;
  // Runs `read` on each command with its task's view (and the configuration that holds it),
  // in list order, under the shared lock; the view of one command when `id` is given.
  using CommandViewRead =
      std::function<int(DRX_SyncCommand* command, const DRX_CommandView& view, DRX_SyncConfigUser* user)>;
  int ReadCommandViews(const CommandViewRead& read) const;
  int ReadCommandView(u32 id, const CommandViewRead& read) const;

  // ---- commands ----
  // `mutate` receives a copy of the stored command and changes it (or refuses with 0, filling
  // the outcome's text when it wants it shown); an accepted copy replaces the stored command.
  // A command that is added, copied or changed passes CheckCommand's checks; a pair whose
  // directories are one path is refused ("<name> - The source and destination directories
  // are identical"), unless the change leaves the pair list as it was stored (a command
  // stored before such pairs were refused keeps loading, may still be made passive, renamed
  // or deleted, and its runs are refused at their start).
  using CommandMutate = std::function<int(DRX_SyncCommand* copy, DRX_ServiceOutcome* outcome)>;
  // Whether a change makes an active timed or scheduled command's next run due anew; only a
  // change of its timer, schedule or monitor settings, or one that makes it active, does: any
  // other change keeps the due time it has (one due now still starts). (Its monitor starts
  // again whenever the change touched what the monitor watches.)
  enum Timer : u32 { kKeepTimer = 0, kResetTimer = 1 };
  int AddCommand(const DRX_ServiceCaller& caller, const std::string& name, u32* id, DRX_ServiceOutcome* outcome);
  int CopyCommand(const DRX_ServiceCaller& caller, u32 id, const std::string& name, u32* newId,
                  DRX_ServiceOutcome* outcome);
  int RenameCommand(const DRX_ServiceCaller& caller, u32 id, const std::string& name, DRX_ServiceOutcome* outcome);
  int ChangeCommand(const DRX_ServiceCaller& caller, u32 id, const CommandMutate& mutate, u32 timer,
                    DRX_ServiceOutcome* outcome);
  // Deletes a command that is neither running nor paused, its task first.
  int DeleteCommand(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome);
  // The caller's own unset adds: a command it added and that nobody has changed since holds
  // nothing in force, so the caller may take it back (a refused add, import or test undone)
  // without the delete right. IsUnsetAdd: 1 when `id` is one (no report otherwise).
  // TakeBackAdd deletes it as DeleteCommand does, and checks again under the lock that it
  // still is one: a command that was set meanwhile, or any other, is refused with the delete
  // right's refusal (kPermission). TakeBackAdds deletes every one of the caller's (its
  // connection has ended); *count those deleted.
  int IsUnsetAdd(const DRX_ServiceCaller& caller, u32 id) const;
  int TakeBackAdd(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome);
  int TakeBackAdds(const DRX_ServiceCaller& caller, u32* count);
  // Deletes every command that is neither running nor paused (with `stopFirst`, after one
  // request that stops every task); *count the deleted ones.
  int DeleteAllCommands(const DRX_ServiceCaller& caller, bool stopFirst, u32* count, DRX_ServiceOutcome* outcome);
  int MoveCommand(const DRX_ServiceCaller& caller, u32 id, bool up, DRX_ServiceOutcome* outcome);
  int SortCommands(const DRX_ServiceCaller& caller, u32 mode, DRX_ServiceOutcome* outcome);
  int ClearCommandHistory(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome);

  // ---- the configuration ----
  // `mutate` changes the live user configuration under the exclusive lock; `parts`
  // (KRL_PART_*, DRX_PART_*; not the command list) are what it may change: they are restored
  // when the mutate or the save fails, and their fields that only the server-configuration
  // right may change are checked against the caller.
  using ConfigMutate = std::function<int(DRX_SyncConfigUser* user, DRX_ServiceOutcome* outcome)>;
  int ChangeConfiguration(const DRX_ServiceCaller& caller, u32 parts, const ConfigMutate& mutate,
                          DRX_ServiceOutcome* outcome);
  // A new user configuration with the defaults, on the server's product configuration and
  // options, for reading a record or file into before ReplaceConfiguration; null on failure.
  std::unique_ptr<DRX_SyncConfigUser> NewConfiguration() const;
  // Replaces the parts of the configuration that `fresh` (read whole and checked by the
  // caller) holds: the command list's pairs must lie in the allowed roots; the command
  // monitors are off meanwhile; with `stopTasks` every task is stopped first. All or nothing.
  // `complete` (optional) finishes the replacement in the same step: it runs under the
  // exclusive lock once the new configuration is saved, with the ids the command list held
  // before; when it fails (after undoing its own work) the previous parts come back and are
  // saved again.
  using ReplaceStep = std::function<int(DRX_SyncConfigUser* user, const std::vector<u32>& replacedIds,
                                        DRX_ServiceOutcome* outcome)>;
  int ReplaceConfiguration(const DRX_ServiceCaller& caller, DRX_SyncConfigUser* fresh, u32 parts, bool stopTasks,
                           DRX_ServiceOutcome* outcome, const ReplaceStep& complete = nullptr);
  // Changes the product configuration (the exclusive lock of the user configuration guards
  // it too); the previous values come back when the mutate or the save fails.
  using ProductMutate = std::function<int(KRL_Config* product, DRX_ServiceOutcome* outcome)>;
  int ChangeProductConfig(const DRX_ServiceCaller& caller, const ProductMutate& mutate, DRX_ServiceOutcome* outcome);
  // The check of commands that enter a saved configuration from a peer (SetConfig): what
  // CheckCommand checks, for `caller`, with the allowed roots as they are now.
  DRX_ConfigCommandCheck CommandCheck(const DRX_ServiceCaller& caller) const;
  // The loads of a saved configuration (see configload.h), for `caller` (the controller and
  // the cluster manager: every permission): the commands that come in are checked for the
  // fields the caller may not change, against the running command of the same id, and for
  // the allowed roots; their pairs are not judged again (a stored command still loads).
  int LoadSavedConfiguration(const char* name, const DRX_ServiceCaller& caller = {});
  int LoadSavedCommands(const char* name, const DRX_ServiceCaller& caller = {});

  // ---- runs ----
  // Starts (process mode 0 preview, 1 sync, 2 execute the previewed list), pauses, resumes
  // or stops one command; a command already in the wanted state is left as it is (1).
  int StartCommand(const DRX_ServiceCaller& caller, u32 id, u32 procMode, u32 startMode,
                   DRX_ServiceOutcome* outcome);
  int PauseCommand(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome);
  int ResumeCommand(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome);
  int StopCommand(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome);
  // Every command that can take the request; *count those that did. StartAll posts every
  // start first and waits within one budget; 0 when any failed, with the name of the first
  // command in list order that did not start in *failedName and why in *outcome (optional).
  int StartAllCommands(const DRX_ServiceCaller& caller, u32 startMode, u32* count,
                       std::string* failedName = nullptr, DRX_ServiceOutcome* outcome = nullptr);
  int PauseAllCommands(const DRX_ServiceCaller& caller, u32* count);
  int ResumeAllCommands(const DRX_ServiceCaller& caller, u32* count);
  int StopAllCommands(const DRX_ServiceCaller& caller, u32* count);
  // One request that stops every task.
  int StopAllTasks(const DRX_ServiceCaller& caller, u32 wait);
  // A run-data request on the command's task (actions, progress, errors, update actions):
  // `fill` prepares the block, whose output the caller reads from *block afterwards.
  using BlockFill = std::function<void(DRX_SyncTaskData* block)>;
  int TaskRequest(const DRX_ServiceCaller& caller, u32 code, u32 id, u32 wait, const BlockFill& fill,
                  DRX_SyncTaskRequest* block, u32 parameter = DRX_INVALID_ID);
  // Changes the speed of a running task's engine (not stored).
  int SetRunningPerfMode(const DRX_ServiceCaller& caller, u32 id, u32 perfMode, DRX_ServiceOutcome* outcome);
  // Reads a task's engine under the task list's lock; 0 when the command has no task.
  int ReadTask(u32 id, const std::function<void(DRX_SyncTask*)>& read) const;

 private:
  // The stored command of `id` (caller holds the lock); reports and fills the outcome when
  // there is none.
  DRX_SyncCommand* FindCommand(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome) const;
  // Saves the user configuration (caller holds the lock); reports a failure for the caller.
  int Save(const DRX_ServiceCaller& caller, DRX_ServiceOutcome* outcome);
  // A new name for a command: valid and not another command's (caller holds the lock).
  int CheckName(const DRX_ServiceCaller& caller, const std::string& name, u32 self, const char* duplicateText,
                DRX_ServiceOutcome* outcome) const;
  // The checks of a command that enters or changes (caller holds the lock): the guarded
  // fields the caller lacks the permission of, against `previous` (null: a command of default
  // settings), the pairs' directories (absolute; distinct unless the pair list is as
  // `previous` holds it) and the allowed roots.
  int CheckCommand(const DRX_ServiceCaller& caller, DRX_SyncCommand* command, DRX_SyncCommand* previous,
                   DRX_ServiceOutcome* outcome) const;
  // After a change of the command (no lock held): the timer anew (kResetTimer) and the
  // monitor started or stopped as the command's settings say (`monitor`).
  void RestartCommand(u32 id, u32 timer, bool monitor);
  // Queues the configuration for the cluster partner.
  void CopyToPartner();
  // CommandCheck's check; with `pairs` the pairs' directories are judged too.
  DRX_ConfigCommandCheck MakeCommandCheck(const DRX_ServiceCaller& caller, bool pairs) const;
  // The task request of one run-control row.
  int ControlCommand(const DRX_ServiceCaller& caller, u32 row, u32 id, u32 procMode, u32 startMode,
                     DRX_ServiceOutcome* outcome);
  int ControlAll(const DRX_ServiceCaller& caller, u32 row, u32* count);
  int DeleteTask(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome);
  // Deletes the commands of `ids` (their tasks gone) in one save; *count those deleted. With
  // `unsetAddsOnly` only the caller's unset adds go; any other is refused.
  int DeleteCommands(const DRX_ServiceCaller& caller, const std::vector<u32>& ids, u32* count,
                     DRX_ServiceOutcome* outcome, bool unsetAddsOnly = false);
  // DeleteCommand's steps once the caller may delete `id`.
  int DeleteOne(const DRX_ServiceCaller& caller, u32 id, bool unsetAddsOnly, DRX_ServiceOutcome* outcome);

  KRL_Config* const product_;
  DRX_SyncConfigUser* const user_;       // locks itself (GetConfigLock)
  DRX_SyncTaskManager* const tasks_;     // locks itself
  DRX_SyncConfigList* const config_list_;  // locks itself
};

// Fills the outcome and reports it at level 5 as "<method>: <text>" (unless kInput); 0.
int DRX_RefuseCall(const DRX_ServiceCaller& caller, DRX_ServiceRefusal refusal, const std::string& text,
                   DRX_ServiceOutcome* outcome);
