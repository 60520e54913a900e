// Counting classified files per class, group, module and owner.
#include "libcore/preview/clsresults.h"

#include <cstring>

#include "libcore/preview/clsmodule.h"
#include "libkrl/krl_filetask.h"

// Keeps file and byte counts for classified files at four levels: result class, result group with
// its ancestors, module and file owner. AddFile on the module updates them together and builds
// result groups and classes on first use, copying names and ids from the plug-in. Removal is
// split: the class, the group and the module each have their own RemoveFile, and a caller must use
// all three to keep the totals in step. The module's vectors own the groups and classes, while the
// lists only point at them.
int DRX_ClsCounts::RemoveFile(int filtered, u64 bytes) {
  if (files == 0) return 0;
  --files;
  // The sum is unsigned, so `bytes` must be the size that was counted when the file was added.
  size -= bytes;
  if (filtered && filter_files != 0) {
    --filter_files;
    filter_space -= bytes;
  }
  return 1;
}

void DRX_ClsResultsClass::MergeResults(const DRX_ClsResultsClass* other) {
  if (other == nullptr) return;
  // Only the file count and the size are added; the filter counters of this class stay as they
  // are.
  counts_.files += other->counts_.files;
  counts_.size += other->counts_.size;
}

int DRX_ClsResultsClass::RemoveFile(int filtered, DRX_ListItem<tagKRL_FILE_EX*>* item) {
  if (item == nullptr) return 0;
  // The size is read and the counts are lowered before the item goes back to the pool. When the
  // class is already at zero the item is not released, and an item without file data lowers the
  // count by no bytes.
  if (!counts_.RemoveFile(filtered, item->GetData() != nullptr ? item->GetData()->size : 0)) return 0;
  if (pool_ != nullptr) pool_->FreeFile(item);
  return 1;
}

int DRX_ClsResultsGroup::RemoveFile(int filtered, u64 size) {
  if (counts_.files == 0) return 0;
  // Walks up the parents, mirroring the loop in AddFile, so a parent's totals keep including its
  // nested groups.
  for (DRX_ClsResultsGroup* g = this; g != nullptr; g = g->parent_) g->counts_.RemoveFile(filtered, size);
  return 1;
}

u32 DRX_ClsResultsGroup::GetTotalClassCount() const { return DRX_ClsTotalClassCount(*this); }

int DRX_ClsResultsGroup::GetClass(const char* name, DRX_ClsResultsClass** cls) const {
  // Searches this group's own list, not its child groups. A null name matches nothing, and a null
  // `cls` turns the call into an existence test.
  return DRX_ClsFind(classes_, DRX_ClsNameIs(&DRX_ClsResultsClass::GetClassName, name), cls);
}

int DRX_ClsResultsGroup::GetGroup(const char* name, DRX_ClsResultsGroup** group) const {
  return DRX_ClsFind(groups_, DRX_ClsNameIs(&DRX_ClsResultsGroup::GetGroupName, name), group);
}

int DRX_ClsResultsGroup::GetGroup(u32 id, DRX_ClsResultsGroup** group) const {
  return DRX_ClsFind(groups_, DRX_ClsIdIs(&DRX_ClsResultsGroup::GetGroupId, id), group);
}

int DRX_ClsResultsModule::GetClass(const char* name, DRX_ClsResultsClass** cls) const {
  return DRX_ClsFind(classes_, DRX_ClsNameIs(&DRX_ClsResultsClass::GetClassName, name), cls);
}

int DRX_ClsResultsModule::GetClass(u32 id, DRX_ClsResultsClass** cls) const {
  return DRX_ClsFind(classes_, DRX_ClsIdIs(&DRX_ClsResultsClass::GetClassId, id), cls);
}

int DRX_ClsResultsModule::GetGroup(const char* name, DRX_ClsResultsGroup** group) const {
  // Searches the owning vector rather than top_groups_, so groups nested at any depth are found.
  return DRX_ClsFind(owned_groups_, DRX_ClsNameIs(&DRX_ClsResultsGroup::GetGroupName, name), group);
}

int DRX_ClsResultsModule::GetGroup(u32 id, DRX_ClsResultsGroup** group) const {
  return DRX_ClsFind(owned_groups_, DRX_ClsIdIs(&DRX_ClsResultsGroup::GetGroupId, id), group);
}

int DRX_ClsResultsModule::ClearAll() {
  // The lists are emptied before the vectors destroy what they point at. Result pointers handed
  // out earlier are invalid afterwards.
  top_groups_.Clear();
  classes_.Clear();
  owned_classes_.clear();
  owned_groups_.clear();
  counts_ = DRX_ClsCounts{};
  longest_name_ = 0;
  return 1;
}

// Returns the result group with the same id, creating it after its ancestors. For C inside B
// inside A, the first file of C makes A, then B, then C. Ids must therefore be unique across the
// plug-in.
DRX_ClsResultsGroup* DRX_ClsResultsModule::ResultGroupOf(DRX_ClsClassGroup* group) {
  DRX_ClsResultsGroup* found = nullptr;
  if (GetGroup(group->GetGroupId(), &found)) return found;
  DRX_ClsResultsGroup* parent = nullptr;
  if (group->GetParentGroup() != nullptr) {
    parent = ResultGroupOf(group->GetParentGroup());
    if (parent == nullptr) return nullptr;
  }
  auto made = std::make_unique<DRX_ClsResultsGroup>();
  made->SetGroupName(group->GetGroupName());
  made->SetGroupId(group->GetGroupId());
  made->SetParentGroup(parent);
  DRX_List<DRX_ClsResultsGroup*>* list = parent != nullptr ? parent->GetGroupList() : &top_groups_;
  if (!list->AddItemToTail(made.get(), made->GetGroupName())) return nullptr;
  // Growing the vector moves only the unique_ptr, so the address already placed in the list stays
  // valid.
  owned_groups_.push_back(std::move(made));
  return owned_groups_.back().get();
}

// Counts the file once per call: a 1000-byte file put into two classes adds 2 files and 2000 bytes
// to the module. *group is set only on success.
int DRX_ClsResultsModule::AddFile(DRX_ClsCommand* /*command*/, DRX_ClsModule* module, DRX_ClsClass* cls,
                                  DRX_MemPool* /*pool*/, KRL_PathHash* /*paths*/, DRX_UserList* users,
                                  DRX_FileTask* task, DRX_ClsResultsGroup** group) {
  if (module == nullptr || cls == nullptr || task == nullptr) return 0;
  DRX_ClsClassGroup* classGroup = module->GetClassGroup(cls);
  if (classGroup == nullptr) return 0;
  DRX_ClsResultsGroup* resultGroup = ResultGroupOf(classGroup);
  if (resultGroup == nullptr) return 0;
  DRX_ClsResultsClass* result = nullptr;
  if (!GetClass(cls->GetClassId(), &result)) {
    auto made = std::make_unique<DRX_ClsResultsClass>();
    made->SetClassName(cls->GetClassName());
    made->SetClassId(cls->GetClassId());
    if (!classes_.AddItemToTail(made.get(), made->GetClassName())) return 0;
    if (!resultGroup->GetClassList()->AddItemToTail(made.get(), made->GetClassName())) {
      // The class was just appended, so it is the tail; taking it out keeps the list from pointing
      // at an object that is destroyed on return.
      classes_.DeleteTailItem();
      return 0;
    }
    owned_classes_.push_back(std::move(made));
    result = owned_classes_.back().get();
  }
  const u64 size = task->GetSize();
  result->AddFile(size);
  for (DRX_ClsResultsGroup* g = resultGroup; g != nullptr; g = g->GetParentGroup()) g->AddFile(size);
  counts_.AddFile(size);
  const u32 nameLength = static_cast<u32>(std::strlen(task->GetFileName()));
  // A running maximum in bytes; removing files does not lower it.
  if (nameLength > longest_name_) longest_name_ = nameLength;
  if (users != nullptr) {
    // When no owner entry can be made, the file still counts everywhere else.
    if (DRX_UserInfo* owner = users->GetOrAddUser(task->GetUserName())) owner->AddFile(size);
  }
  if (group != nullptr) *group = resultGroup;
  return 1;
}

int DRX_ClsResultsModule::RemoveFile(int filtered, tagKRL_FILE_EX* file) {
  if (file == nullptr) return 0;
  return counts_.RemoveFile(filtered, file->size);
}

int DRX_UserList::GetUserInfo(u32 id, DRX_UserInfo** info) const {
  return FindValue([id](const DRX_UserInfo* u) { return u->GetUserId() == id; }, info);
}

int DRX_UserList::GetUserInfo(const char* name, DRX_UserInfo** info) const {
  if (name == nullptr) return 0;
  return FindValue([name](const DRX_UserInfo* u) { return std::strcmp(u->GetUserName(), name) == 0; }, info);
}

DRX_UserInfo* DRX_UserList::GetOrAddUser(const char* name) {
  DRX_UserInfo* info = nullptr;
  if (GetUserInfo(name != nullptr ? name : "", &info)) return info;
  info = new DRX_UserInfo(name);
  // Ids follow the order of adding, starting at 1, because Count() is taken before the entry joins
  // the list.
  info->SetUserId(Count() + 1);
  if (!AddItemToTail(info, info->GetUserName())) {
    // The list did not take the entry, so it has to be freed here.
    delete info;
    return nullptr;
  }
  return info;
}
