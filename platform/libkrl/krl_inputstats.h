// DRX_InputStats: where the input of the sync runs came from. Each run adds a task entry;
// the servers and shares its directories lie on are counted once each. The user options
// own one; nothing here touches the file system.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_recordtext.h"

// Bounds of the lists: the oldest task entries are dropped past the first; servers and shares
// beyond the others are counted in the task but not listed.
inline constexpr u32 DRX_INPUT_STATS_MAX_TASKS = 1000;
inline constexpr u32 DRX_INPUT_STATS_MAX_SERVERS = 1024;
inline constexpr u32 DRX_INPUT_STATS_MAX_SHARES = 4096;

// Server name of local directories.
inline constexpr const char* DRX_INPUT_STATS_LOCAL_SERVER = "localhost";

// One sync run.
class DRX_InputStatsTask : public DRX_Object {
 public:
  DRX_InputStatsTask() = default;

  u32 GetTaskId() const { return d_.task_id; }
  void SetTaskId(u32 id) { d_.task_id = id; }
  u64 GetAbsTime() const { return d_.abs_time; }
  void SetAbsTime(u64 time) { d_.abs_time = time; }
  u32 GetInputServers() const { return d_.input_servers; }
  void SetInputServers(u32 count) { d_.input_servers = count; }
  u32 GetInputShares() const { return d_.input_shares; }
  void SetInputShares(u32 count) { d_.input_shares = count; }
  u32 GetInputDirectories() const { return d_.input_directories; }
  void SetInputDirectories(u32 count) { d_.input_directories = count; }
  // 32 hex digits naming the set of input directories (equal sets give equal signatures).
  const char* GetInputSignature() const { return d_.input_signature.c_str(); }
  // Refuses (report, 0) a text of 64 bytes or more.
  int SetInputSignature(const char* signature);
  u32 GetNewServers() const { return d_.new_servers; }
  void SetNewServers(u32 count) { d_.new_servers = count; }
  void AddNewServer() { ++d_.new_servers; }
  u32 GetNewShares() const { return d_.new_shares; }
  void SetNewShares(u32 count) { d_.new_shares = count; }
  void AddNewShare() { ++d_.new_shares; }
  u64 GetTotalFiles() const { return d_.total_files; }
  void SetTotalFiles(u64 files) { d_.total_files = files; }
  u64 GetTotalSpace() const { return d_.total_space; }
  void SetTotalSpace(u64 bytes) { d_.total_space = bytes; }

  // "TaskId", "AbsTime", "InputServers", "InputShares", "InputDirectories",
  // "InputSignature", "NewServers", "NewShares", "TotalFiles", "TotalSpace".
  int Serialize(DRX_ConfigObj* record) const;
  int Deserialize(DRX_ConfigObj* record);

 private:
  struct Data {
    u32 task_id = 0;
    u64 abs_time = 0;
    u32 input_servers = 0;
    u32 input_shares = 0;
    u32 input_directories = 0;
    std::string input_signature;
    u32 new_servers = 0;
    u32 new_shares = 0;
    u64 total_files = 0;
    u64 total_space = 0;
  };
  Data d_;
};

// One server that input directories lay on.
class DRX_InputStatsServer : public DRX_Object {
 public:
  DRX_InputStatsServer() = default;

  u32 GetServerId() const { return d_.server_id; }
  void SetServerId(u32 id) { d_.server_id = id; }
  const char* GetServerName() const { return d_.server_name.c_str(); }
  // Copies at most 63 bytes (cut on a character boundary). 1.
  int SetServerName(const char* name);
  u32 GetTotalShares() const { return d_.total_shares; }
  void SetTotalShares(u32 count) { d_.total_shares = count; }
  void AddShare() { ++d_.total_shares; }
  u32 GetTotalTasks() const { return d_.total_tasks; }
  void SetTotalTasks(u32 count) { d_.total_tasks = count; }
  void AddTask() { ++d_.total_tasks; }
  u64 GetFirstTaskTime() const { return d_.first_task_time; }
  void SetFirstTaskTime(u64 time) { d_.first_task_time = time; }
  u64 GetLastTaskTime() const { return d_.last_task_time; }
  void SetLastTaskTime(u64 time) { d_.last_task_time = time; }

  // "ServerId", "ServerName", "TotalShares", "TotalTasks", "FirstTaskTime", "LastTaskTime".
  int Serialize(DRX_ConfigObj* record) const;
  int Deserialize(DRX_ConfigObj* record);

 private:
  struct Data {
    u32 server_id = 0;
    std::string server_name;
    u32 total_shares = 0;
    u32 total_tasks = 0;
    u64 first_task_time = 0;
    u64 last_task_time = 0;
  };
  Data d_;
};

// One share (the top directory of a server's path) that input directories lay on.
class DRX_InputStatsShare : public DRX_Object {
 public:
  DRX_InputStatsShare() = default;

  u32 GetShareId() const { return d_.share_id; }
  void SetShareId(u32 id) { d_.share_id = id; }
  const char* GetShareName() const { return d_.share_name.c_str(); }
  // Cut at 259 bytes on a character boundary. 1.
  int SetShareName(const char* name);
  u32 GetServerId() const { return d_.server_id; }
  void SetServerId(u32 id) { d_.server_id = id; }
  u32 GetTotalTasks() const { return d_.total_tasks; }
  void SetTotalTasks(u32 count) { d_.total_tasks = count; }
  void AddTask() { ++d_.total_tasks; }
  u64 GetFirstTaskTime() const { return d_.first_task_time; }
  void SetFirstTaskTime(u64 time) { d_.first_task_time = time; }
  u64 GetLastTaskTime() const { return d_.last_task_time; }
  void SetLastTaskTime(u64 time) { d_.last_task_time = time; }

  // "ShareId", "ShareName", "ServerId", "TotalTasks", "FirstTaskTime", "LastTaskTime".
  int Serialize(DRX_ConfigObj* record) const;
  int Deserialize(DRX_ConfigObj* record);

 private:
  struct Data {
    u32 share_id = 0;
    std::string share_name;
    u32 server_id = 0;
    u32 total_tasks = 0;
    u64 first_task_time = 0;
    u64 last_task_time = 0;
  };
  Data d_;
};

class DRX_InputStats : public DRX_Object {
 public:
  DRX_InputStats() = default;

  DRX_List<DRX_InputStatsTask*>* GetTasks() { return &tasks_; }
  DRX_List<DRX_InputStatsServer*>* GetServers() { return &servers_; }
  u32 GetTotalServers() const { return servers_.Count(); }
  DRX_List<DRX_InputStatsShare*>* GetShares() { return &shares_; }
  u32 GetTotalShares() const { return shares_.Count(); }
  u32 GetTotalTasks() const { return total_tasks_; }
  u64 GetTotalFiles() const { return total_files_; }
  u64 GetTotalSpace() const { return total_space_; }
  u64 GetFirstTaskTime() const { return first_task_time_; }
  u64 GetLastTaskTime() const { return last_task_time_; }

  // Records one run at the current time: `directories` holds the run's input directories
  // as item names (items without a name are skipped), `files` and `space` its totals.
  // A path "//server/share/..." (or "\\server\share\...") lies on that server and share; a
  // local path lies on DRX_INPUT_STATS_LOCAL_SERVER and the share of its first component
  // ("/srv/data" -> "/srv"). 0 for a null list.
  int Update(DRX_List<u32>* directories, u64 files, u64 space);
  // The same at a given time (100-ns units).
  int Update(DRX_List<u32>* directories, u64 files, u64 space, u64 absTime);

  // Empties the lists and zeroes the totals.
  int ClearAll();

  // The totals "TotalTasks", "TotalFiles", "TotalSpace", "FirstTaskTime", "LastTaskTime",
  // then child records "Tasks" (children "Task"), "Servers" (children "Server") and
  // "Shares" (children "Share").
  int Serialize(DRX_ConfigObj* record) const;
  // Reads the totals (absent keys keep theirs) and replaces each list whose child record is
  // present. On a failure nothing changes.
  int Deserialize(DRX_ConfigObj* record);

  // Splits a directory into its server and share names as Update does; 0 for an empty path.
  static int SplitInputPath(const char* path, std::string* server, std::string* share);

 private:
  DRX_OwningList<DRX_InputStatsTask> tasks_;
  DRX_OwningList<DRX_InputStatsServer> servers_;
  DRX_OwningList<DRX_InputStatsShare> shares_;
  u32 total_tasks_ = 0;
  u64 total_files_ = 0;
  u64 total_space_ = 0;
  u64 first_task_time_ = 0;
  u64 last_task_time_ = 0;
};
