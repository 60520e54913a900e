// Input statistics: the per-run update that counts servers and shares, and the records.

#include "libkrl/krl_inputstats.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"

namespace {

// Turns the directory list of a run into running statistics and moves them to and from config
// records. Update splits each path into server and share names, builds a task entry with a
// signature of the path set, then finds or adds the matching servers and shares before it appends
// the task and raises the totals. Shares refer to servers by id, so servers are handled first.
// Deserialize collects the three lists in temporary vectors and touches the object after they have
// been read; the entry types do the same with a copy of their data.
constexpr u32 kSignatureDigits = 32;  // hex digits of the input signature (128 bits of SHA-256)

// Keeps at most size - 1 bytes and ends on a character boundary. The name setters of servers and
// shares apply the same limits, so a long name cut here equals its stored form and Update finds
// the existing entry instead of adding a second one.
std::string Cut(std::string_view text, u32 size) { return std::string(text.substr(0, DRX_Utf8CutLength(text, size - 1))); }

// Largest id in a list of records with ids, plus one (ids start at 1).
template <typename T, typename GetId>
u32 NextIdOf(DRX_List<T*>& list, GetId getId) {
  // An empty list gives 1. Ids 1 and 7 give 8: gaps are not filled, so a new entry cannot take an
  // id that another listed entry holds.
  u32 next = 1;
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) {
    const u32 id = getId(item->GetData());
    // Entries without a valid id do not take part, so the marker value cannot push up the next id.
    if (id != DRX_INVALID_ID && id >= next) next = id + 1;
  }
  return next;
}

// Widens the span from *first to *last to include time. A *first of 0 means that no time is
// recorded yet: from 0 and 0, time 500 gives 500 and 500, and a later call with 300 gives 300 and
// 500. Calls therefore need not come in time order.
void TouchTimes(u64 time, u64* first, u64* last) {
  if (*first == 0 || time < *first) *first = time;
  if (time > *last) *last = time;
}

// Reads the children named `childName` of the child record `key` into a vector of new
// objects. 1 with *present = false when there is no such child record.
template <typename T>
int ReadList(DRX_ConfigObj* record, const char* key, const char* childName, bool* present,
             std::vector<std::unique_ptr<T>>* out) {
  DRX_ConfigObj* list = nullptr;
  *present = false;
  if (!KRL_FindChildRecord(record, key, &list, "DRX_InputStats::Deserialize")) return 0;
  // An absent child record is a success with *present still false, which tells Deserialize to
  // leave its current list alone. A record that is there but has no entries sets *present and so
  // empties the list.
  if (list == nullptr) return 1;
  *present = true;
  for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
    auto* child = dynamic_cast<DRX_ConfigObj*>(field);
    // Plain fields and records of another name are skipped, not treated as errors.
    if (child == nullptr || !child->HasName(childName)) continue;
    std::unique_ptr<T> object(new (std::nothrow) T());
    // One unreadable entry fails the whole list. Entries read so far stay in *out and are freed
    // with the caller's vector.
    if (!object || !object->Deserialize(child)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_InputStats::Deserialize: Cannot read entry of \"%s\"", key);
      return 0;
    }
    out->push_back(std::move(object));
  }
  return 1;
}

template <typename T>
int WriteList(DRX_ConfigObj* record, const char* key, const char* childName, const DRX_List<T*>& list) {
  // The child record is added for an empty list too, so that reading it back replaces the old list
  // with an empty one.
  DRX_ConfigObj* child = record->AddConfigObj(key);
  if (child == nullptr) return 0;
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ConfigObj* entry = child->AddConfigObj(childName);
    if (entry == nullptr || !item->GetData()->Serialize(entry)) return 0;
  }
  return 1;
}

template <typename T>
int ReplaceList(DRX_List<T*>* list, std::vector<std::unique_ptr<T>>* items) {
  list->Clear();
  for (auto& item : *items) {
    // The object is released only after the list has taken it. If the add fails, the unique_ptr
    // still owns it and frees it.
    T* raw = item.get();
    if (!list->AddItemToTail(raw)) return 0;
    item.release();
  }
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Entries

int DRX_InputStatsTask::SetInputSignature(const char* signature) {
  return KRL_StoreText(&d_.input_signature, signature, DRX_MAX_SHORT, KRL_TEXT_REFUSE,
                       "DRX_InputStatsTask::SetInputSignature");
}

int DRX_InputStatsTask::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  // The && chain stops at the first field that cannot be added, so a result of 0 can leave some
  // fields in the record.
  return record->AddField("TaskId", d_.task_id) && record->AddField("AbsTime", d_.abs_time) &&
         record->AddField("InputServers", d_.input_servers) && record->AddField("InputShares", d_.input_shares) &&
         record->AddField("InputDirectories", d_.input_directories) &&
         record->AddField("InputSignature", d_.input_signature) && record->AddField("NewServers", d_.new_servers) &&
         record->AddField("NewShares", d_.new_shares) && record->AddField("TotalFiles", d_.total_files) &&
         record->AddField("TotalSpace", d_.total_space);
}

int DRX_InputStatsTask::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // Works on a copy, so a refused signature leaves the entry as it was. Starting from the current
  // data also lets absent keys keep their values.
  Data next = d_;
  if (!KRL_ReadText(record, "InputSignature", &next.input_signature, DRX_MAX_SHORT, KRL_TEXT_REFUSE,
                    "DRX_InputStatsTask::Deserialize")) {
    return 0;
  }
  record->GetField("TaskId", &next.task_id);
  record->GetField("AbsTime", &next.abs_time);
  record->GetField("InputServers", &next.input_servers);
  record->GetField("InputShares", &next.input_shares);
  record->GetField("InputDirectories", &next.input_directories);
  record->GetField("NewServers", &next.new_servers);
  record->GetField("NewShares", &next.new_shares);
  record->GetField("TotalFiles", &next.total_files);
  record->GetField("TotalSpace", &next.total_space);
  d_ = std::move(next);
  return 1;
}

int DRX_InputStatsServer::SetServerName(const char* name) {
  return KRL_StoreText(&d_.server_name, name, DRX_MAX_SHORT, KRL_TEXT_CUT, "DRX_InputStatsServer::SetServerName");
}

int DRX_InputStatsServer::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  return record->AddField("ServerId", d_.server_id) && record->AddField("ServerName", d_.server_name) &&
         record->AddField("TotalShares", d_.total_shares) && record->AddField("TotalTasks", d_.total_tasks) &&
         record->AddField("FirstTaskTime", d_.first_task_time) && record->AddField("LastTaskTime", d_.last_task_time);
}

int DRX_InputStatsServer::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  Data next = d_;
  // An overlong name is cut instead of refused, and the result is not tested: a name does not make
  // the entry fail, unlike the signature of a task.
  KRL_ReadText(record, "ServerName", &next.server_name, DRX_MAX_SHORT, KRL_TEXT_CUT, "DRX_InputStatsServer::Deserialize");
  record->GetField("ServerId", &next.server_id);
  record->GetField("TotalShares", &next.total_shares);
  record->GetField("TotalTasks", &next.total_tasks);
  record->GetField("FirstTaskTime", &next.first_task_time);
  record->GetField("LastTaskTime", &next.last_task_time);
  d_ = std::move(next);
  return 1;
}

int DRX_InputStatsShare::SetShareName(const char* name) {
  return KRL_StoreText(&d_.share_name, name, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_InputStatsShare::SetShareName");
}

int DRX_InputStatsShare::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  return record->AddField("ShareId", d_.share_id) && record->AddField("ShareName", d_.share_name) &&
         record->AddField("ServerId", d_.server_id) && record->AddField("TotalTasks", d_.total_tasks) &&
         record->AddField("FirstTaskTime", d_.first_task_time) && record->AddField("LastTaskTime", d_.last_task_time);
}

int DRX_InputStatsShare::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  Data next = d_;
  // As with server names, the text is cut at the limit and the result does not decide whether the
  // share is read.
  KRL_ReadText(record, "ShareName", &next.share_name, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_InputStatsShare::Deserialize");
  record->GetField("ShareId", &next.share_id);
  record->GetField("ServerId", &next.server_id);
  record->GetField("TotalTasks", &next.total_tasks);
  record->GetField("FirstTaskTime", &next.first_task_time);
  record->GetField("LastTaskTime", &next.last_task_time);
  d_ = std::move(next);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_InputStats

int DRX_InputStats::SplitInputPath(const char* path, std::string* server, std::string* share) {
  // Update relies on this check to skip items without a name before it uses the path as a string.
  if (path == nullptr || *path == '\0' || server == nullptr || share == nullptr) return 0;
  const std::string_view text(path);
  auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  auto component = [&](size_t start) {
    size_t end = start;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    return text.substr(start, end - start);
  };
  // Exactly two leading separators mark a network path; the size test must come first because
  // text[2] is read. "///srv/data" fails the last test and is treated as the local path "/srv".
  if (text.size() > 2 && isSeparator(text[0]) && isSeparator(text[1]) && !isSeparator(text[2])) {
    // A network path: //server/share/...
    const std::string_view host = component(2);
    // Skips the two leading separators, the host and the separator after it. For "//nas/media/x"
    // the host has 3 bytes, so the share starts at 2 + 3 + 1 = 6 and is named "//nas/media". For
    // "//nas" the start lies past the end, and the share is just "//nas".
    const size_t shareStart = 2 + host.size() + 1;
    const std::string_view name = shareStart < text.size() ? component(shareStart) : std::string_view();
    *server = Cut(host, DRX_MAX_SHORT);
    *share = "//" + std::string(host);
    if (!name.empty()) *share += "/" + std::string(name);
    *share = Cut(*share, DRX_MAX_NAME);
    return 1;
  }
  // Leading separators are dropped and one "/" is put back, so "/srv/data" and "srv/data" both
  // give "/srv", and "/" alone gives "/". Network shares start with "//", so the two kinds cannot
  // share a name.
  size_t start = 0;
  while (start < text.size() && isSeparator(text[start])) ++start;
  *server = DRX_INPUT_STATS_LOCAL_SERVER;
  *share = Cut("/" + std::string(start < text.size() ? component(start) : std::string_view()), DRX_MAX_NAME);
  return 1;
}

int DRX_InputStats::Update(DRX_List<u32>* directories, u64 files, u64 space) {
  return Update(directories, files, space, DRX_GetAbsTime());
}

int DRX_InputStats::Update(DRX_List<u32>* directories, u64 files, u64 space, u64 absTime) {
  if (directories == nullptr) return 0;

  // The run's distinct directories, servers and shares (share -> server).
  std::set<std::string> paths;
  // Vectors with a linear search keep the order of first mention, which is also the order in which
  // new entries get their ids.
  std::vector<std::string> serverNames;  // in the order the run names them
  std::vector<std::pair<std::string, std::string>> shareNames;
  u32 directoryCount = 0;
  for (auto* item = directories->GetHead(); item != nullptr; item = item->GetNext()) {
    const char* path = item->GetName();
    std::string server, share;
    if (!SplitInputPath(path, &server, &share)) continue;
    // Counts usable items, repeats included: a path listed twice counts as 2 here but enters the
    // signature once, through the set.
    ++directoryCount;
    paths.insert(path);
    if (std::find(serverNames.begin(), serverNames.end(), server) == serverNames.end()) serverNames.push_back(server);
    auto known = std::find_if(shareNames.begin(), shareNames.end(), [&](const auto& s) { return s.first == share; });
    if (known == shareNames.end()) shareNames.emplace_back(share, server);
  }

  std::unique_ptr<DRX_InputStatsTask> task(new (std::nothrow) DRX_InputStatsTask());
  if (!task) return 0;
  std::string joined;
  // The set hands out the paths sorted and without repeats, so the order of the list does not
  // affect the signature. The newline after each path keeps "a" + "bc" apart from "ab" + "c".
  for (const std::string& path : paths) joined.append(path).push_back('\n');
  std::string digest;
  // Up to this point nothing in the object has changed, so a failure here leaves the statistics
  // untouched.
  if (!DRX_CalcSHA256Hex(joined.data(), joined.size(), &digest)) return 0;
  // 32 digits are below the limit of SetInputSignature, so the text is not refused.
  task->SetInputSignature(digest.substr(0, kSignatureDigits).c_str());
  // The id comes from the running total, not the list length, so numbering goes on after old
  // entries are dropped: with 1000 entries held, run 1001 gets id 1001.
  task->SetTaskId(total_tasks_ + 1);
  task->SetAbsTime(absTime);
  task->SetInputDirectories(directoryCount);
  task->SetInputServers(static_cast<u32>(serverNames.size()));
  task->SetInputShares(static_cast<u32>(shareNames.size()));
  task->SetTotalFiles(files);
  task->SetTotalSpace(space);

  auto findServer = [&](const std::string& name) -> DRX_InputStatsServer* {
    for (auto* item = servers_.GetHead(); item != nullptr; item = item->GetNext()) {
      if (name == item->GetData()->GetServerName()) return item->GetData();
    }
    return nullptr;
  };
  for (const std::string& name : serverNames) {
    DRX_InputStatsServer* server = findServer(name);
    if (server == nullptr && servers_.Count() < DRX_INPUT_STATS_MAX_SERVERS) {
      std::unique_ptr<DRX_InputStatsServer> added(new (std::nothrow) DRX_InputStatsServer());
      if (!added) return 0;
      added->SetServerId(NextIdOf(servers_, [](DRX_InputStatsServer* s) { return s->GetServerId(); }));
      added->SetServerName(name.c_str());
      if (!servers_.AddItemToTail(added.get())) return 0;
      server = added.release();
      task->AddNewServer();
    }
    if (server == nullptr) continue;  // past the bound: counted in the task only
    // serverNames holds each name once, so a server gains one task per run however many
    // directories lie on it.
    server->AddTask();
    u64 first = server->GetFirstTaskTime(), last = server->GetLastTaskTime();
    TouchTimes(absTime, &first, &last);
    server->SetFirstTaskTime(first);
    server->SetLastTaskTime(last);
  }

  for (const auto& [name, serverName] : shareNames) {
    DRX_InputStatsShare* share = nullptr;
    for (auto* item = shares_.GetHead(); item != nullptr && share == nullptr; item = item->GetNext()) {
      if (name == item->GetData()->GetShareName()) share = item->GetData();
    }
    // Null when the server was past its bound. The share is still listed, with DRX_INVALID_ID as
    // its server.
    DRX_InputStatsServer* server = findServer(serverName);
    if (share == nullptr && shares_.Count() < DRX_INPUT_STATS_MAX_SHARES) {
      std::unique_ptr<DRX_InputStatsShare> added(new (std::nothrow) DRX_InputStatsShare());
      if (!added) return 0;
      added->SetShareId(NextIdOf(shares_, [](DRX_InputStatsShare* s) { return s->GetShareId(); }));
      added->SetShareName(name.c_str());
      added->SetServerId(server != nullptr ? server->GetServerId() : DRX_INVALID_ID);
      if (!shares_.AddItemToTail(added.get())) return 0;
      share = added.release();
      task->AddNewShare();
      // The server's share count rises only when a share is first listed, not on later runs that
      // use it again.
      if (server != nullptr) server->AddShare();
    }
    if (share == nullptr) continue;
    share->AddTask();
    u64 first = share->GetFirstTaskTime(), last = share->GetLastTaskTime();
    TouchTimes(absTime, &first, &last);
    share->SetFirstTaskTime(first);
    share->SetLastTaskTime(last);
  }

  if (!tasks_.AddItemToTail(task.get())) return 0;
  // The list owns the entry from here on, so the unique_ptr must let go. The entry went to the
  // tail, so trimming from the head drops the oldest runs.
  task.release();
  while (tasks_.Count() > DRX_INPUT_STATS_MAX_TASKS) tasks_.DeleteHeadItem();
  ++total_tasks_;
  total_files_ += files;
  total_space_ += space;
  TouchTimes(absTime, &first_task_time_, &last_task_time_);
  return 1;
}

int DRX_InputStats::ClearAll() {
  tasks_.Clear();
  servers_.Clear();
  shares_.Clear();
  // With the total at 0, the next run is numbered 1 again.
  total_tasks_ = 0;
  total_files_ = 0;
  total_space_ = 0;
  first_task_time_ = 0;
  last_task_time_ = 0;
  return 1;
}

int DRX_InputStats::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  const int ok = record->AddField("TotalTasks", total_tasks_) && record->AddField("TotalFiles", total_files_) &&
                 record->AddField("TotalSpace", total_space_) && record->AddField("FirstTaskTime", first_task_time_) &&
                 record->AddField("LastTaskTime", last_task_time_) && WriteList(record, "Tasks", "Task", tasks_) &&
                 WriteList(record, "Servers", "Server", servers_) && WriteList(record, "Shares", "Share", shares_);
  if (!ok) DRX_Report()(DRX_LEVEL_ERROR, "DRX_InputStats::Serialize: Cannot add input statistics fields");
  return ok;
}

int DRX_InputStats::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  std::vector<std::unique_ptr<DRX_InputStatsTask>> tasks;
  std::vector<std::unique_ptr<DRX_InputStatsServer>> servers;
  std::vector<std::unique_ptr<DRX_InputStatsShare>> shares;
  bool hasTasks = false, hasServers = false, hasShares = false;
  if (!ReadList(record, "Tasks", "Task", &hasTasks, &tasks) ||
      !ReadList(record, "Servers", "Server", &hasServers, &servers) ||
      !ReadList(record, "Shares", "Share", &hasShares, &shares)) {
    return 0;
  }
  // Keep the newest entries within the bounds.
  if (tasks.size() > DRX_INPUT_STATS_MAX_TASKS) tasks.erase(tasks.begin(), tasks.end() - DRX_INPUT_STATS_MAX_TASKS);
  // Tasks lose entries from the front, servers and shares from the end: of 1030 servers read, the
  // first 1024 stay.
  if (servers.size() > DRX_INPUT_STATS_MAX_SERVERS) servers.resize(DRX_INPUT_STATS_MAX_SERVERS);
  if (shares.size() > DRX_INPUT_STATS_MAX_SHARES) shares.resize(DRX_INPUT_STATS_MAX_SHARES);

  // Reached only once the three lists have been read without error, so an unreadable entry leaves
  // totals and lists as they were.
  record->GetField("TotalTasks", &total_tasks_);
  record->GetField("TotalFiles", &total_files_);
  record->GetField("TotalSpace", &total_space_);
  record->GetField("FirstTaskTime", &first_task_time_);
  record->GetField("LastTaskTime", &last_task_time_);
  int ok = 1;
  // &= without short-circuit: a failure in one list does not keep the next from being replaced,
  // but the result is 0.
  if (hasTasks) ok &= ReplaceList(&tasks_, &tasks);
  if (hasServers) ok &= ReplaceList(&servers_, &servers);
  if (hasShares) ok &= ReplaceList(&shares_, &shares);
  return ok;
}
