// DRX_SyncCommandList: the sync commands of one user configuration in display order, each
// under an id that stays with it for its life; lookups, the changes the clients ask for
// (add, copy, rename, delete, move, sort) and the record form. Running commands is not here.
#pragma once

#include <atomic>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libcore/command/synccommand.h"

class KRL_ConfigUser;

// The owner of a command list (the user configuration), as the list reaches it: the options
// its new commands are built on, and the removal of what the owner keeps for a command that
// is deleted (its history and the state files of its pairs).
class DRX_SyncCommandOwner {
 public:
  virtual KRL_ConfigUser* GetCommandOptions() = 0;
  virtual void DeleteCommandData(u32 commandId) = 0;

 protected:
  ~DRX_SyncCommandOwner() = default;
};

// Orders of Sort().
enum : u32 {
  DRX_SORT_NAME_ASC = 0,       // name, byte by byte as unsigned bytes
  DRX_SORT_NAME_DESC = 1,
  DRX_SORT_STOP_TIME_ASC = 2,  // AbsStopTime, oldest last run first
  DRX_SORT_STOP_TIME_DESC = 3,
  DRX_SORT_SPACE_ASC = 4,      // TotalSpace
  DRX_SORT_SPACE_DESC = 5,
};

// The list owns its commands: deleting an item or clearing the list destroys the command.
// Each item's id is its command's id and its name a copy of the command's name.
//
// Names: AddCommand, CopyCommand and RenameCommand accept only names that
// DRX_ValidateCommandName allows (names become parts of file names) and that no other
// command has (byte-exact, case-sensitive). Loading a record keeps the names it finds, with
// an invalid or empty one repaired (warning).
//
// Ids: a new command takes the next command id, which then grows; ids are never given
// twice while the list lives. Loading a record gives a later duplicate id (or the invalid id
// 0xFFFFFFFF) a new id above every id of the record, with a warning.
//
// Concurrency: the commands and items are not locked here. The owning user configuration's
// lock (DRX_SyncConfigUser::GetConfigLock) is held by the outermost caller: exclusive for
// every change, shared for lookups and Serialize. Only the change counter may be read
// without it (GetCommandsStatus).
// An active command with a timer or a schedule gets its next start from now: a command that
// comes into the running configuration from a saved one or from another server.
void DRX_ResetActiveTimer(DRX_SyncCommand* command);

class DRX_SyncCommandList : public DRX_List<DRX_SyncCommand*> {
 public:
  // New commands are constructed with the owner's options; deleting a command deletes its
  // history and state files in the owner. The owner may be null (a list on its own).
  explicit DRX_SyncCommandList(DRX_SyncCommandOwner* owner);
  ~DRX_SyncCommandList() override;

  DRX_SyncCommandOwner* GetOwner() const { return owner_; }

  // ---- lookup: 1 and *out (when not null) on success, 0 otherwise ----
  int GetCommand(u32 id, DRX_SyncCommand** out) const;
  // The first command whose item name equals `name`; 0 for a null name.
  int GetCommand(const char* name, DRX_SyncCommand** out) const;
  // The first command whose shortcut equals `key`; 0 for a null or empty key.
  int GetCommandByKey(const char* key, DRX_SyncCommand** out) const;
  int IsCommandExists(u32 id) const;
  int IsCommandExists(const char* name) const;
  // Commands with TimeSync or SchedSync set / with EnableMonitor set / marked running.
  u32 GetScheduledCommandCount() const;
  u32 GetRealTimeCommandCount() const;
  u32 GetRunningCommandCount() const;
  u32 GetCommandCount() const { return Count(); }
  // The id the next added or copied command receives.
  u32 GetNextCommandId() const { return next_command_id_; }
  // The change counter: it changes with every change of the list. May be read without the
  // configuration lock.
  u32 GetCommandsStatus() const { return commands_status_.load(std::memory_order_acquire); }

  // ---- changes (each successful one raises the change counter) ----
  // Appends a copy of `command` (the caller keeps its object) under the next command id,
  // which *id (optional) receives. Refused with a level-5 report: an empty, invalid or
  // duplicate name; ids exhausted; a copy that cannot be made.
  int AddCommand(DRX_SyncCommand* command, u32* id);
  // Appends a copy of the command `id` named `name` under the next command id (*newId,
  // optional). Refused: an unknown id, an invalid or duplicate name, a failed copy.
  int CopyCommand(u32 id, const char* name, u32* newId);
  // Renames command and item. Refused: an unknown id, an invalid name, a name any command
  // has (its own current name included).
  int RenameCommand(u32 id, const char* name);
  // Deletes the command's history in the owner and the state files of its pairs, removes
  // the item and destroys the command. Refused: an unknown id or name.
  int DeleteCommand(u32 id);
  int DeleteCommand(const char* name);
  // Takes the command of `id` out of the list without touching its history or state files,
  // so that a deletion can wait for the save that makes it last; *nextId is the id of the
  // command that followed it (DRX_INVALID_ID at the end). The caller owns the command: it
  // goes back with Restore, or is destroyed (after DeleteCommandState). Null for an unknown id.
  DRX_SyncCommand* Detach(u32 id, u32* nextId);
  // Puts a detached command back before the command `nextId` (at the end when there is
  // none), under its own id and name; the list owns it again. Commands detached together
  // go back in the reverse order.
  int Restore(DRX_SyncCommand* command, u32 nextId);
  // Swap with the predecessor or successor; 1 also at the end of the list (the counter still
  // changes); 0 without a report for an unknown id or name.
  int MoveCommandUp(u32 id);
  int MoveCommandDown(u32 id);
  int MoveCommandUp(const char* name);
  int MoveCommandDown(const char* name);
  // Reorders by DRX_SORT_*; ids stay. Fewer than two commands: 1 whatever the mode. Equal
  // keys keep the order of their ids.
  int Sort(u32 mode);
  // Destroys every command; the next command id restarts at 0; the counter does not change.
  int ClearAll();
  // CommandStatus of every command (0 passive, 1 active); the counter does not change.
  // A value other than 0 and 1 is refused (0).
  int SetCommandsStatus(u32 status);
  // Clears Running and MonitorActive of every command (after loading). 1.
  int ResetCommandsStatus();
  // Every active command with a timer or a schedule gets its next start from now
  // (DRX_ResetActiveTimer).
  void ResetActiveTimers();
  // Gives the commands the ids first, first + 1, ... in list order (the next command id
  // follows them): a list that comes in whole under ids its new home has never given. 0
  // without a change when the ids would pass the invalid id.
  int Renumber(u32 first);
  // Raises the change counter.
  void UpdateCommandsStatus();

  // ---- records ----
  // Clears `record` and writes one child record per command, in list order, named by the
  // command's name and filled by the command's Serialize.
  int Serialize(DRX_ConfigObj* record);
  // Replaces the list by the commands of the record's child records (the child names are
  // not used). Repair mode (files): a bad value is repaired with a warning by the command;
  // a command that cannot be read at all is skipped with a report; ids and names are
  // repaired as said above; the result is 1 unless memory runs out. The next command id
  // becomes the largest id + 1.
  int Deserialize(DRX_ConfigObj* record);
  // Strict mode (records from requests): the first command that cannot be read, has a bad
  // value, an empty or invalid name or an id that an earlier command has fails the read
  // with the reason in `message` (optional); the list is then unchanged.
  int Deserialize(DRX_ConfigObj* record, DRX_RecordReadMode mode, char* message, u32 size);
  // Becomes a copy of source through a temporary record "CommandList".
  int SetContent(DRX_SyncCommandList* source);

 protected:
  void DestroyItemData(DRX_SyncCommand*& command) override { DRX_Destroy(command); }

 private:
  // Checks a new name for `method`; reports and returns 0 when it is refused (invalid, or
  // a name some command has: "<duplicateText> - <name>").
  int CheckNewName(const char* method, const char* name, const char* duplicateText) const;
  // A new command on the owner's options holding a copy of `source`; null on failure.
  DRX_SyncCommand* CopyOf(DRX_SyncCommand* source) const;
  // The options new commands are built on: the owner's, none without an owner.
  KRL_ConfigUser* Options() const { return owner_ != nullptr ? owner_->GetCommandOptions() : nullptr; }
  // Appends `command` (taken over on success) with its name and id.
  int Append(DRX_SyncCommand* command);
  // Removes the item and destroys its command after its history and state files.
  int Delete(Item* item);

  DRX_SyncCommandOwner* owner_;  // not owned
  u32 next_command_id_ = 0;    // under the configuration lock
  // The change counter; atomic, so that status requests read it without any lock.
  std::atomic<u32> commands_status_{0};
};
