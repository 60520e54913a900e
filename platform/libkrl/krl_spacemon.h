// Disk-space monitors: DRX_SpaceMon (a path, how often it is measured, the last measurement
// and its actions), DRX_SpaceMonAction (a condition on the free or used space and what to do
// when it holds) and DRX_SpaceMonList (the monitors of a server, with the lock and the status
// number its readers share). The measuring thread and running the actions live elsewhere.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_recordtext.h"

// Condition types of an action: the measured quantity and the comparison.
inline constexpr u32 DRX_SPACEMON_COND_FREE_BELOW = 0;  // free space below the value
inline constexpr u32 DRX_SPACEMON_COND_FREE_ABOVE = 1;  // free space above the value
inline constexpr u32 DRX_SPACEMON_COND_USED_ABOVE = 2;  // used space above the value
inline constexpr u32 DRX_SPACEMON_COND_USED_BELOW = 3;  // used space below the value

// Units of a condition value.
inline constexpr u32 DRX_SPACEMON_UNIT_BYTES = 0;
inline constexpr u32 DRX_SPACEMON_UNIT_KB = 1;
inline constexpr u32 DRX_SPACEMON_UNIT_MB = 2;
inline constexpr u32 DRX_SPACEMON_UNIT_GB = 3;
inline constexpr u32 DRX_SPACEMON_UNIT_TB = 4;
inline constexpr u32 DRX_SPACEMON_UNIT_PERCENT = 5;  // percent of the total space

// Units of the repeat time of an action.
inline constexpr u32 DRX_SPACEMON_REPEAT_MINUTES = 0;
inline constexpr u32 DRX_SPACEMON_REPEAT_HOURS = 1;
inline constexpr u32 DRX_SPACEMON_REPEAT_DAYS = 2;

class DRX_SpaceMonAction : public DRX_Object {
 public:
  // Free space below 10 percent; report status 1; no e-mail, no command, no repeat.
  DRX_SpaceMonAction() = default;

  u32 GetActionId() const { return d_.action_id; }
  void SetActionId(u32 id) { d_.action_id = id; }
  int IsTriggered() const { return d_.triggered; }
  void SetTriggered(int value) { d_.triggered = value != 0; }
  u64 GetTriggerTime() const { return d_.trigger_time; }
  void SetTriggerTime(u64 time) { d_.trigger_time = time; }
  u32 GetTriggerCount() const { return d_.trigger_count; }
  void SetTriggerCount(u32 count) { d_.trigger_count = count; }
  void AddTrigger() { ++d_.trigger_count; }
  u32 GetConditionType() const { return d_.condition_type; }
  void SetConditionType(u32 type) { d_.condition_type = type; }
  u32 GetConditionValue() const { return d_.condition_value; }
  void SetConditionValue(u32 value) { d_.condition_value = value; }
  u32 GetConditionUnits() const { return d_.condition_units; }
  void SetConditionUnits(u32 units) { d_.condition_units = units; }
  u32 GetRepStatus() const { return d_.rep_status; }
  void SetRepStatus(u32 status) { d_.rep_status = status; }
  const char* GetRepStatusString() const { return d_.rep_status_string.c_str(); }
  // A display text, cut at 259 bytes. 1.
  int SetRepStatusString(const char* text);
  int GetSendEmail() const { return d_.send_email; }
  void SetSendEmail(int value) { d_.send_email = value != 0; }
  u32 GetEmailFormat() const { return d_.email_format; }
  void SetEmailFormat(u32 format) { d_.email_format = format; }
  const char* GetEmailAddress() const { return d_.email_address.c_str(); }
  // Refused (report, 0) at 260 bytes or more.
  int SetEmailAddress(const char* address);
  int GetExecuteCommand() const { return d_.execute_command; }
  void SetExecuteCommand(int value) { d_.execute_command = value != 0; }
  u32 GetCommandType() const { return d_.command_type; }
  void SetCommandType(u32 type) { d_.command_type = type; }
  const char* GetCommandName() const { return d_.command_name.c_str(); }
  // Refused (report, 0) at 260 bytes or more.
  int SetCommandName(const char* command);
  int GetRepeatAction() const { return d_.repeat_action; }
  void SetRepeatAction(int value) { d_.repeat_action = value != 0; }
  u32 GetRepeatTimeValue() const { return d_.repeat_time_value; }
  void SetRepeatTimeValue(u32 value) { d_.repeat_time_value = value; }
  u32 GetRepeatTimeUnits() const { return d_.repeat_time_units; }
  void SetRepeatTimeUnits(u32 units) { d_.repeat_time_units = units; }

  // 1 when the condition holds for a disk of `total` bytes with `free` bytes free. A percent
  // condition on a disk of total 0, an unknown type or unknown units never hold.
  int IsConditionMet(u64 total, u64 free) const;
  // The repeat time in 100-ns units; 0 for unknown units. Saturates instead of overflowing.
  u64 GetRepeatInterval() const;

  int SetContent(const DRX_SpaceMonAction* other);
  // Settings "ActionId", "ConditionType", "ConditionValue", "ConditionUnits", "SendEmail",
  // "EmailFormat", "EmailAddress", "ExecuteCommand", "CommandType", "CommandName",
  // "RepeatAction", "RepeatTimeValue", "RepeatTimeUnits", and the report status the action
  // sets with its text, "RepStatus" and "RepStatusString"; with addRuntime also the state
  // "Triggered", "TriggerTime", "TriggerCount".
  int Serialize(DRX_ConfigObj* record, int addRuntime) const;
  // Absent keys keep the current values; the state is read only with addRuntime. A too long
  // address or command fails the read (0, nothing changed).
  int Deserialize(DRX_ConfigObj* record, int addRuntime);

 private:
  struct Data {
    u32 action_id = 0;
    int triggered = 0;
    u64 trigger_time = 0;
    u32 trigger_count = 0;
    u32 condition_type = DRX_SPACEMON_COND_FREE_BELOW;
    u32 condition_value = 10;
    u32 condition_units = DRX_SPACEMON_UNIT_PERCENT;
    u32 rep_status = 1;
    std::string rep_status_string;
    int send_email = 0;
    u32 email_format = 0;
    std::string email_address;
    int execute_command = 0;
    u32 command_type = 0;
    std::string command_name;
    int repeat_action = 0;
    u32 repeat_time_value = 60;
    u32 repeat_time_units = DRX_SPACEMON_REPEAT_MINUTES;
  };
  Data d_;
};

class DRX_SpaceMon : public DRX_Object {
 public:
  // Enabled, empty path, measured every 60 seconds, 10 errors allowed, no auto disable,
  // status 10 (idle), report status 1.
  DRX_SpaceMon() = default;

  u32 GetMonitorId() const { return d_.monitor_id; }
  void SetMonitorId(u32 id) { d_.monitor_id = id; }
  int IsEnabled() const { return d_.enabled; }
  void SetEnabled(int value) { d_.enabled = value != 0; }
  // The directory whose disk is measured; also the monitor's name in the list.
  const char* GetPath() const { return d_.path.c_str(); }
  // Refused (report, 0) at 260 bytes or more.
  int SetPath(const char* path);
  // Seconds between two measurements.
  u32 GetFrequency() const { return d_.frequency; }
  void SetFrequency(u32 seconds) { d_.frequency = seconds; }
  int GetAutoDisable() const { return d_.auto_disable; }
  void SetAutoDisable(int value) { d_.auto_disable = value != 0; }
  u32 GetMaxErrorCount() const { return d_.max_error_count; }
  void SetMaxErrorCount(u32 count) { d_.max_error_count = count; }
  u32 GetStatus() const { return d_.status; }
  void SetStatus(u32 status) { d_.status = status; }
  // 1 ready, 4 warning, 5 error.
  u32 GetRepStatus() const { return d_.rep_status; }
  void SetRepStatus(u32 status) { d_.rep_status = status; }
  const char* GetStatusString() const { return d_.status_string.c_str(); }
  // A display text, cut at 259 bytes. 1.
  int SetStatusString(const char* text);
  u64 GetUpdateTime() const { return d_.update_time; }
  void SetUpdateTime(u64 time) { d_.update_time = time; }
  u64 GetTotalDiskSpace() const { return d_.total_disk_space; }
  void SetTotalDiskSpace(u64 bytes) { d_.total_disk_space = bytes; }
  u64 GetFreeDiskSpace() const { return d_.free_disk_space; }
  void SetFreeDiskSpace(u64 bytes) { d_.free_disk_space = bytes; }
  double GetFreeSpacePercent() const { return d_.free_space_percent; }
  void SetFreeSpacePercent(double percent) { d_.free_space_percent = percent; }
  u32 GetErrorCount() const { return d_.error_count; }
  void SetErrorCount(u32 count) { d_.error_count = count; }
  void AddError() { ++d_.error_count; }
  int GetReadOnly() const { return d_.read_only; }
  void SetReadOnly(int value) { d_.read_only = value != 0; }

  // The actions, owned by the monitor; list item id = action id.
  DRX_List<DRX_SpaceMonAction*>* GetActionList() { return &actions_; }
  u32 GetActionCount() const { return actions_.Count(); }
  int GetAction(u32 itemId, DRX_SpaceMonAction** action) const;
  // Appends an action (taken over, also when the result is 0) with the next action id;
  // *itemId (optional) receives it.
  int AddAction(DRX_SpaceMonAction* action, u32* itemId = nullptr);
  int DeleteAction(u32 itemId);

  // Copies settings, state and actions of other through a record (null: 0).
  int SetContent(const DRX_SpaceMon* other);
  // Settings "MonitorId", "Enabled", "Path", "Frequency", "AutoDisable", "MaxErrorCount" and
  // the child record "Actions" (one child "Action" per action); with addRuntime also the
  // state "Status", "RepStatus", "StatusString", "UpdateTime", "TotalDiskSpace",
  // "FreeDiskSpace", "FreeSpacePercent", "ErrorCount", "ReadOnly".
  int Serialize(DRX_ConfigObj* record, int addRuntime) const;
  // Absent keys keep the current values, a present "Actions" replaces the actions, the
  // state is read only with addRuntime. On failure nothing changes.
  int Deserialize(DRX_ConfigObj* record, int addRuntime);

 private:
  struct Data {
    u32 monitor_id = 0;
    int enabled = 1;
    std::string path;
    u32 frequency = 60;
    int auto_disable = 0;
    u32 max_error_count = 10;
    u32 status = 10;
    u32 rep_status = 1;
    std::string status_string;
    u64 update_time = 0;
    u64 total_disk_space = 0;
    u64 free_disk_space = 0;
    double free_space_percent = 0.0;
    u32 error_count = 0;
    int read_only = 0;
  };
  Data d_;
  DRX_OwningList<DRX_SpaceMonAction> actions_;
};

// The monitors of a server in order; ids are given by the list (from 1). The measuring
// thread and the request handlers share it: the operations ending in "A", the moves,
// Serialize, Deserialize, ClearAll and BuildStatusList take the list's mutex themselves;
// whoever keeps a monitor pointer from a lookup holds GetMutex() while using it.
class DRX_SpaceMonList : public DRX_OwningList<DRX_SpaceMon> {
 public:
  DRX_SpaceMonList();

  int GetMonitor(u32 id, DRX_SpaceMon** monitor) const;
  // The first monitor whose path equals the text exactly.
  int GetMonitor(const char* name, DRX_SpaceMon** monitor) const;
  int IsMonitorExists(const char* name) const;

  // Appends a monitor read from record (settings only) with the next id; *id (optional)
  // receives it. 0 when the record cannot be read or has no path.
  int AddMonitorA(DRX_ConfigObj* record, u32* id = nullptr);
  // Appends a monitor object (taken over, also on failure) with the next id.
  int AddMonitor(DRX_SpaceMon* monitor, u32* id = nullptr);
  // Reads the settings of record into the monitor `id` (its id stays); 0 when no monitor has
  // the id or the record is refused.
  int SetMonitor(u32 id, DRX_ConfigObj* record);
  // Deletes the monitor `id`; 0 when there is none.
  int DeleteMonitorA(u32 id);
  int MoveMonitorUp(u32 id);
  int MoveMonitorDown(u32 id);
  int ClearAll();

  // Raised whenever the monitors change, so that readers see it ("MonitorsStatusId").
  u32 GetMonitorsStatus();
  void SetMonitorsStatus(u32 status);
  void UpdateMonitorsStatus();
  // Set by the measuring thread once the first measurement is done (manual reset).
  DRX_Event* GetReady() { return &ready_; }
  DRX_Mutex* GetMutex() { return &mutex_; }

  // One child record "Monitor" per monitor (DRX_SpaceMon::Serialize with addRuntime).
  int Serialize(DRX_ConfigObj* record, int addRuntime);
  // Replaces the list by the "Monitor" children; children without a path and repeated ids
  // are skipped with a level-4 report. On failure the list is unchanged.
  int Deserialize(DRX_ConfigObj* record, int addRuntime);
  // Fills record with one child per monitor, named by its id in decimal, holding "Id",
  // "Path", "Enabled", "Status", "RepStatus", "RepString", "Total", "Free" and "Percent".
  int BuildStatusList(DRX_ConfigObj* record);
  // Prints one line per monitor (with addRuntime also its last measurement) to standard
  // output.
  int Show(int addRuntime);

 private:
  u32 NextId() const;
  DRX_ListItem<DRX_SpaceMon*>* FindItem(u32 id) const;

  // The items of the list and the monitors they hold are guarded by mutex_ (see above).
  DRX_Mutex mutex_;
  u32 monitors_status_ = 0;  // guarded by mutex_
  DRX_Event ready_{1, 0};
};
