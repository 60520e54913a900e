// One queued e-mail of the notification controller (DRX_SyncAction) and the list that keeps
// every queued action with its state until it is trimmed (DRX_SyncActionsList). Sending is
// the controller's (syncactionsctrl.h); these are the records and their lock.
#pragma once

#include <atomic>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_logoptions.h"

// Action types.
inline constexpr i32 DRX_NOTIFY_ACTION_NONE = -1;           // as constructed
inline constexpr i32 DRX_NOTIFY_ACTION_EMAIL = 0;           // an e-mail with its body
inline constexpr i32 DRX_NOTIFY_ACTION_STATUS_REPORT = 1;  // the status report, built when sent

// States of an action.
inline constexpr u32 DRX_NOTIFY_STATUS_ERROR = 0;
inline constexpr u32 DRX_NOTIFY_STATUS_READY = 1;     // sent
inline constexpr u32 DRX_NOTIFY_STATUS_PENDING = 10;  // queued
inline constexpr u32 DRX_NOTIFY_STATUS_RUNNING = 11;  // being sent

class DRX_SyncAction : public DRX_Object {
 public:
  // Id 0, type -1, pending, empty texts, options with nothing supported.
  DRX_SyncAction();
  DRX_SyncAction(const DRX_SyncAction&) = delete;
  DRX_SyncAction& operator=(const DRX_SyncAction&) = delete;

  // Empties the body; 1.
  int ClearAll();
  // Date ("YYYY/MM/DD") and time ("HH:MM:SS") of now; 1.
  int UpdateDateTime();
  // "Send Error Notification To - <address>" (type 0), "Send Status Notification To -
  // <address>" (type 1): 1. Any other type: "Unsupported action type - <type>" and 0.
  int BuildActionDescription(char* buffer, u32 size) const;

  // The fields under "ActionId", "ActionType", "ProcessStatus", "EmailAddress",
  // "EmailSubject", the options under "EmailOptions", "CommandName", "Date" and "Time". The
  // body is not written. Deserialize keeps a field whose key is absent and treats a text
  // longer than its field as the setter does (an address refused: kept, reported; the others
  // cut). Both 1; 0 for a null record.
  int Serialize(DRX_ConfigObj* record) const;
  int Deserialize(DRX_ConfigObj* record);

  // Texts: address, subject and command name at most 259 bytes, date and time at most 63. A
  // longer address is refused (level-5 report, 0, the field unchanged): cut, it would be
  // another address. Every other text is cut to its field on a UTF-8 character boundary (1).
  const char* GetEmailAddress() const { return address_.c_str(); }
  int SetEmailAddress(const char* address);
  const char* GetEmailSubject() const { return subject_.c_str(); }
  int SetEmailSubject(const char* subject);
  const char* GetCommandName() const { return command_name_.c_str(); }
  int SetCommandName(const char* name);
  const char* GetDate() const { return date_.c_str(); }
  int SetDate(const char* date);
  const char* GetTime() const { return time_.c_str(); }
  int SetTime(const char* time);

  u32 GetActionId() const { return id_; }
  void SetActionId(u32 id) { id_ = id; }
  i32 GetActionType() const { return type_; }
  void SetActionType(i32 type) { type_ = type; }
  // Read from any thread; once the action is queued only the controller's thread changes it,
  // under the list's lock.
  u32 GetProcessStatus() const { return status_.load(std::memory_order_acquire); }
  void SetProcessStatus(u32 status) { status_.store(status, std::memory_order_release); }
  int IsFinished() const;

  DRX_EmailOptions* GetEmailOptions() { return &options_; }
  // The body's lines; written by the queueing caller, then by the controller's thread only.
  DRX_StringList* GetStringList() { return &body_; }
  // "Error", "Ready", "Pending", "Running" ("INV" for another state) and the state's icon.
  const char* GetStatusString() const;
  const char* GetIconName() const;

 private:
  template <typename Self, typename Visit>
  static void ForEachText(Self& self, Visit visit);

  u32 id_ = 0;
  i32 type_ = DRX_NOTIFY_ACTION_NONE;
  std::atomic<u32> status_{DRX_NOTIFY_STATUS_PENDING};
  std::string address_;
  std::string subject_;
  DRX_EmailOptions options_{0, 0, 0};
  std::string command_name_;
  std::string date_;
  std::string time_;
  DRX_StringList body_;
};

// Every queued action, pending, running or finished, in the order queued; each item's id is
// its action's id. The list owns its actions. All members and all actions' links are
// guarded by the list's mutex: every operation below takes it; a caller that walks the list
// or combines operations holds it (Lock/Unlock, recursive) around them.
class DRX_SyncActionsList : public DRX_List<DRX_SyncAction*> {
 public:
  DRX_SyncActionsList();
  ~DRX_SyncActionsList() override;
  DRX_SyncActionsList(const DRX_SyncActionsList&) = delete;
  DRX_SyncActionsList& operator=(const DRX_SyncActionsList&) = delete;

  int Lock() { return mutex_.Lock(DRX_INFINITE) == DRX_WAIT_SIGNALED ? 1 : 0; }
  void Unlock() { mutex_.Unlock(); }
  DRX_Mutex* GetMutex() { return &mutex_; }

  // Appends the action (owned from now on) under the list's next id, which becomes the
  // action's id. 0 when the item cannot be made (the action stays the caller's).
  int AppendAction(DRX_SyncAction* action);
  // The action of the id, or null. Under the caller's lock.
  DRX_SyncAction* FindAction(u32 id) const;

  // Submitted + 1 and active + 1.
  void AddAction();
  // Completed + 1, error + 1 when ok is 0, active - 1 unless it is 0.
  void ActionCompleted(int ok);
  // Removes and deletes a finished action; 0 when no action has the id or it is pending or
  // running.
  int DeleteAction(u32 id);
  // Removes and deletes the oldest finished action when the list holds more than `max`
  // actions; 1 when one went.
  int TrimFinished(u32 max);
  // Removes and deletes every finished action; 1.
  int ClearCompletedActions();
  // Removes and deletes every action that is not being sent and sets the counters to 0; an
  // action being sent stays (it is the sending thread's until it is finished) and is counted
  // as submitted and active again. 1.
  int ClearAll();

  // The four counters, then "ActionList" with one child per action named by its id.
  int Serialize(DRX_ConfigObj* record);
  // ClearAll, the counters, then one action per child of "ActionList" with its stored id.
  int Deserialize(DRX_ConfigObj* record);

  u32 GetSubmittedActions();
  u32 GetCompletedActions();
  u32 GetActiveActions();
  u32 GetErrorActions();

 protected:
  void DestroyItemData(DRX_SyncAction*& action) override {
    delete action;
    action = nullptr;
  }

 private:
  u32 Read(const u32& counter);

  DRX_Mutex mutex_;
  u32 submitted_ = 0;  // guarded by mutex_
  u32 completed_ = 0;  // guarded by mutex_
  u32 active_ = 0;     // guarded by mutex_
  u32 errors_ = 0;     // guarded by mutex_
};
