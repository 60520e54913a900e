// What a classification found: per class, per group and in all files and bytes counted, and
// per-user totals. AddFile counts one file in the result class of a plug-in class, creating
// the class and its groups (mirroring the plug-in's groups) on first use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libcore/preview/clsstore.h"
#include "libkrl/krl_recordtext.h"

class DRX_ClsClass;
class DRX_ClsClassGroup;
class DRX_ClsCommand;
class DRX_ClsModule;
class DRX_FileTask;
class DRX_MemPool;
class DRX_UserList;
class KRL_ConfigUser;
class KRL_PathHash;

// The four counters of a result record. The plain ones count every file added; the filter
// ones count those of a filtered view and change only through their own add, set and remove.
struct DRX_ClsCounts {
  u32 files = 0;
  u64 size = 0;
  u32 filter_files = 0;
  u64 filter_space = 0;

  void AddFile(u64 bytes) {
    ++files;
    size += bytes;
  }
  // 0 when no file is counted; else takes one file of `bytes` off the plain counters and,
  // when `filtered` and they count one, off the filter counters.
  int RemoveFile(int filtered, u64 bytes);
};

// The counters of a result record with the filter counters' own get, set and add.
class DRX_ClsCounted {
 public:
  u32 GetFilterFiles() const { return counts_.filter_files; }
  void SetFilterFiles(u32 count) { counts_.filter_files = count; }
  void AddFilterFiles(u32 count) { counts_.filter_files += count; }
  u64 GetFilterSpace() const { return counts_.filter_space; }
  void SetFilterSpace(u64 space) { counts_.filter_space = space; }
  void AddFilterSpace(u64 space) { counts_.filter_space += space; }

 protected:
  DRX_ClsCounts counts_;
};

// The plain counters count every file added; the filter counters count those of a filtered
// view and change only through their own operations.
class DRX_ClsResultsClass : public DRX_Object, public DRX_ClsCounted {
 public:
  DRX_ClsResultsClass() = default;

  const char* GetClassName() const { return name_.c_str(); }
  int SetClassName(const char* name) {
    name_ = name != nullptr ? name : "";
    return 1;
  }
  u32 GetClassId() const { return id_; }
  void SetClassId(u32 id) { id_ = id; }
  u32 GetFileCount() const { return counts_.files; }
  void SetFileCount(u32 count) { counts_.files = count; }
  u64 GetTotalSize() const { return counts_.size; }
  void SetTotalSize(u64 size) { counts_.size = size; }
  DRX_FilePoolEx* GetFilePool() const { return pool_; }
  void SetFilePool(DRX_FilePoolEx* pool) { pool_ = pool; }

  void AddFile(u64 size) { counts_.AddFile(size); }
  // Adds the other's file count and size (the filter counters stay).
  void MergeResults(const DRX_ClsResultsClass* other);
  // 0 when no file is counted; else takes the entry's file off the counters (and off the
  // filter counters when `filtered` and they count one) and hands the item to the pool.
  int RemoveFile(int filtered, DRX_ListItem<tagKRL_FILE_EX*>* item);

 private:
  std::string name_;
  u32 id_ = 0;
  DRX_FilePoolEx* pool_ = nullptr;  // not owned
};

class DRX_ClsResultsGroup : public DRX_Object, public DRX_ClsCounted {
 public:
  DRX_ClsResultsGroup() = default;

  u32 GetFileCount() const { return counts_.files; }
  u64 GetTotalSize() const { return counts_.size; }
  void AddFile(u64 size) { counts_.AddFile(size); }
  // 0 when the group counts no file; else takes one file of `size` off this group and every
  // group above it (off their filter counters too when `filtered` and they count one).
  int RemoveFile(int filtered, u64 size);
  const char* GetGroupName() const { return name_.c_str(); }
  void SetGroupName(const char* name) { name_ = name != nullptr ? name : ""; }
  u32 GetGroupId() const { return id_; }
  void SetGroupId(u32 id) { id_ = id; }
  DRX_ClsResultsGroup* GetParentGroup() const { return parent_; }
  void SetParentGroup(DRX_ClsResultsGroup* parent) { parent_ = parent; }
  DRX_List<DRX_ClsResultsClass*>* GetClassList() { return &classes_; }
  u32 GetClassCount() const { return classes_.Count(); }
  DRX_List<DRX_ClsResultsGroup*>* GetGroupList() { return &groups_; }
  const DRX_List<DRX_ClsResultsGroup*>* GetGroupList() const { return &groups_; }
  u32 GetGroupCount() const { return groups_.Count(); }
  u32 GetTotalClassCount() const;  // own classes and, recursively, the child groups'

  int GetClass(const char* name, DRX_ClsResultsClass** cls) const;
  int GetGroup(const char* name, DRX_ClsResultsGroup** group) const;
  int GetGroup(u32 id, DRX_ClsResultsGroup** group) const;
  int IsClassInGroup(const char* name) const { return GetClass(name, nullptr); }

 private:
  std::string name_;
  u32 id_ = 0;
  DRX_ClsResultsGroup* parent_ = nullptr;
  DRX_List<DRX_ClsResultsClass*> classes_;  // owned by the results module
  DRX_List<DRX_ClsResultsGroup*> groups_;   // owned by the results module
};

// The root of one result. Not copyable: it owns its groups and classes.
class DRX_ClsResultsModule : public DRX_Object, public DRX_ClsCounted {
 public:
  // The user options are accepted for the callers that pass them; the results need none.
  explicit DRX_ClsResultsModule(KRL_ConfigUser* /*user*/ = nullptr) {}
  DRX_ClsResultsModule(const DRX_ClsResultsModule&) = delete;
  DRX_ClsResultsModule& operator=(const DRX_ClsResultsModule&) = delete;

  u32 GetTotalFiles() const { return counts_.files; }
  u64 GetTotalSpace() const { return counts_.size; }
  u32 GetMaxFileNameLength() const { return longest_name_; }
  const char* GetModuleName() const { return name_.c_str(); }
  void SetModuleName(const char* name) { name_ = name != nullptr ? name : ""; }
  DRX_List<DRX_ClsResultsGroup*>* GetGroupList() { return &top_groups_; }
  DRX_List<DRX_ClsResultsClass*>* GetClassList() { return &classes_; }
  int GetClass(const char* name, DRX_ClsResultsClass** cls) const;
  int GetClass(u32 id, DRX_ClsResultsClass** cls) const;
  int GetGroup(const char* name, DRX_ClsResultsGroup** group) const;
  int GetGroup(u32 id, DRX_ClsResultsGroup** group) const;

  int ClearAll();
  // Counts the file of the task (its size, its name's length) in the result class of `cls`,
  // in every group above it and in the totals, and in the file owner's totals when `users`
  // is given. *group receives the class's own result group. The command, pool and path
  // table are accepted for callers that keep file entries; they may be null.
  int AddFile(DRX_ClsCommand* command, DRX_ClsModule* module, DRX_ClsClass* cls, DRX_MemPool* pool,
              KRL_PathHash* paths, DRX_UserList* users, DRX_FileTask* task, DRX_ClsResultsGroup** group);
  // 0 when no file is counted; else takes the file off the totals (and the filter totals).
  int RemoveFile(int filtered, tagKRL_FILE_EX* file);

 private:
  DRX_ClsResultsGroup* ResultGroupOf(DRX_ClsClassGroup* group);

  u32 longest_name_ = 0;
  std::string name_;
  DRX_List<DRX_ClsResultsGroup*> top_groups_;
  DRX_List<DRX_ClsResultsClass*> classes_;
  std::vector<std::unique_ptr<DRX_ClsResultsGroup>> owned_groups_;
  std::vector<std::unique_ptr<DRX_ClsResultsClass>> owned_classes_;
};

// Totals of one file owner.
class DRX_UserInfo : public DRX_Object {
 public:
  explicit DRX_UserInfo(const char* name = nullptr) { SetUserName(name); }
  const char* GetUserName() const { return name_.c_str(); }
  void SetUserName(const char* name) { name_ = name != nullptr ? name : ""; }
  u32 GetUserId() const { return id_; }
  void SetUserId(u32 id) { id_ = id; }
  u32 GetTotalFiles() const { return files_; }
  u64 GetTotalSpace() const { return space_; }
  void AddFile(u64 size) {
    ++files_;
    space_ += size;
  }

 private:
  std::string name_;
  u32 id_ = 0;
  u32 files_ = 0;
  u64 space_ = 0;
};

// The owners met by one classification; owns its entries.
class DRX_UserList : public DRX_OwningList<DRX_UserInfo> {
 public:
  u32 GetReportId() const { return report_id_; }
  void SetReportId(u32 id) { report_id_ = id; }
  int GetUserInfo(u32 id, DRX_UserInfo** info) const;
  int GetUserInfo(const char* name, DRX_UserInfo** info) const;
  int IsUserExists(const char* name) const { return GetUserInfo(name, nullptr); }
  // The entry of that owner, made on first use (ids count from 1).
  DRX_UserInfo* GetOrAddUser(const char* name);

 private:
  u32 report_id_ = 0;
};
