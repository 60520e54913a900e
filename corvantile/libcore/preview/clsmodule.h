// A classification plug-in: its description, its nested groups and its classes, each class a
// search-rule list that decides which files it takes. Loaded from and saved to the plug-in
// file (docs/classification.md); a plug-in is data only, nothing in it is ever executed.
// Counting what fell into each class is clsresults.h.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_clsmodule.h"
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rules.h"

class DRX_ConfigObj;
class DRX_Event;
class DRX_FileTask;
class KRL_Config;
class KRL_ConfigUser;

// 1 with the first value of `list` that satisfies `match` in *out (when not null); else 0.
template <typename T, typename Match>
int DRX_ClsFind(const DRX_List<T*>& list, Match match, T** out) {
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) {
    if (match(item->GetData())) {
      if (out != nullptr) *out = item->GetData();
      return 1;
    }
  }
  return 0;
}
// The same over the owning vector of a module.
template <typename T, typename Match>
int DRX_ClsFind(const std::vector<std::unique_ptr<T>>& owned, Match match, T** out) {
  for (const auto& value : owned) {
    if (match(value.get())) {
      if (out != nullptr) *out = value.get();
      return 1;
    }
  }
  return 0;
}
// Matchers for DRX_ClsFind: the text or number a getter returns equals the one given.
template <typename T>
auto DRX_ClsNameIs(const char* (T::*get)() const, const char* name) {
  return [get, name](const T* value) { return name != nullptr && std::strcmp((value->*get)(), name) == 0; };
}
template <typename T>
auto DRX_ClsIdIs(u32 (T::*get)() const, u32 id) {
  return [get, id](const T* value) { return (value->*get)() == id; };
}

// A group's own classes plus, recursively, those of every child group (plug-in and result
// groups alike).
template <typename Group>
u32 DRX_ClsTotalClassCount(const Group& group) {
  u32 total = group.GetClassCount();
  for (auto* item = group.GetGroupList()->GetHead(); item != nullptr; item = item->GetNext()) {
    total += DRX_ClsTotalClassCount(*item->GetData());
  }
  return total;
}

// One class (category) of a plug-in.
class DRX_ClsClass : public DRX_Object {
 public:
  explicit DRX_ClsClass(KRL_ConfigUser* user = nullptr) : rules_(user) {}

  const char* GetClassName() const { return name_.c_str(); }
  // Null or empty leaves no name.
  void SetClassName(const char* name) { name_ = name != nullptr ? name : ""; }
  u32 GetClassId() const { return id_; }
  void SetClassId(u32 id) { id_ = id; }
  u32 GetClassType() const { return type_; }
  void SetClassType(u32 type) { type_ = type; }
  DRX_SearchRuleList* GetRuleList() { return &rules_; }
  int IsHashed() const { return hashed_; }
  void SetHashed(int hashed) { hashed_ = hashed != 0; }

 private:
  std::string name_;
  u32 id_ = 0;
  u32 type_ = 0;
  DRX_SearchRuleList rules_;
  int hashed_ = 0;
};

// A group of classes; groups nest. The lists point into the module, which owns everything.
class DRX_ClsClassGroup : public DRX_Object {
 public:
  DRX_ClsClassGroup() = default;

  const char* GetGroupName() const { return name_.c_str(); }
  void SetGroupName(const char* name) { name_ = name != nullptr ? name : ""; }
  u32 GetGroupId() const { return id_; }
  void SetGroupId(u32 id) { id_ = id; }
  DRX_ClsClassGroup* GetParentGroup() const { return parent_; }
  void SetParentGroup(DRX_ClsClassGroup* parent) { parent_ = parent; }
  DRX_List<DRX_ClsClass*>* GetClassList() { return &classes_; }
  u32 GetClassCount() const { return classes_.Count(); }
  DRX_List<DRX_ClsClassGroup*>* GetGroupList() { return &groups_; }
  const DRX_List<DRX_ClsClassGroup*>* GetGroupList() const { return &groups_; }
  u32 GetGroupCount() const { return groups_.Count(); }
  u32 GetTotalClassCount() const { return DRX_ClsTotalClassCount(*this); }

 private:
  std::string name_;
  u32 id_ = 0;
  DRX_ClsClassGroup* parent_ = nullptr;
  DRX_List<DRX_ClsClass*> classes_;
  DRX_List<DRX_ClsClassGroup*> groups_;
};

// A loaded plug-in. Not copyable: it owns its groups and classes.
class DRX_ClsModule : public DRX_Object {
 public:
  DRX_ClsModule(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options);
  ~DRX_ClsModule() override;
  DRX_ClsModule(const DRX_ClsModule&) = delete;
  DRX_ClsModule& operator=(const DRX_ClsModule&) = delete;

  DRX_ClsModuleInfo* GetModuleInfo() { return &info_; }
  DRX_SearchRuleFactory* GetRuleFactory() { return &factory_; }
  DRX_List<DRX_ClsClassGroup*>* GetGroupList() { return &top_groups_; }
  DRX_List<DRX_ClsClass*>* GetClassList() { return &all_classes_; }
  // The class that takes every file no other class takes ("" when none).
  const char* GetFallbackClass() const { return fallback_.c_str(); }

  // Reads a plug-in file and replaces the module's content with it. A file that cannot be
  // read or is malformed is refused with a level-5 report "DRX_ClsModule::Load: <file>:
  // <what is wrong>"; the module is then left empty (0, *error set). The two flags are
  // accepted for callers and not used.
  int Load(const char* file, int flag1, int flag2, u32* error);
  // Writes the module as a plug-in file (atomically, mode 0644).
  int Save(const char* file, u32* error) const;
  int ClearAll();
  // 1 when the description, the groups and the classes are usable (every class in one
  // group, unique names and ids, valid rules); reports the first problem at level 4.
  virtual int Validate();

  // Fills `classes` with the classes whose rules accept the file of the task (file info and
  // extension filled); when none does, with the fallback class. 0 when stopped
  // (*error DRX_ERR_STOPPED_RUN).
  int DoClassify(DRX_FileTask* task, DRX_Event* stop, DRX_List<DRX_ClsClass*>* classes, u32* error);

  int GetClass(const char* name, DRX_ClsClass** cls) const;
  int GetClass(u32 id, DRX_ClsClass** cls) const;
  int GetGroup(const char* name, DRX_ClsClassGroup** group) const;
  int GetGroup(u32 id, DRX_ClsClassGroup** group) const;
  int IsClassExists(const char* name) const { return GetClass(name, nullptr); }
  int IsGroupExists(const char* name) const { return GetGroup(name, nullptr); }
  // The group that lists the class; null when none does.
  DRX_ClsClassGroup* GetClassGroup(const DRX_ClsClass* cls) const;

  // Building (the loader and tests): the module owns what these make.
  DRX_ClsClassGroup* AddGroup(DRX_ClsClassGroup* parent, const char* name, u32 id);
  DRX_ClsClass* AddClass(DRX_ClsClassGroup* group, const char* name, u32 id);
  int SetFallbackClass(const char* name);

 private:
  struct Parser;

  [[maybe_unused]] KRL_Config* product_;     // not owned; kept for rules that need it
  KRL_ConfigUser* user_;     // not owned
  [[maybe_unused]] DRX_ConfigObj* options_;  // not owned
  DRX_ClsModuleInfo info_;
  DRX_SearchRuleFactory factory_;
  std::vector<std::unique_ptr<DRX_ClsClassGroup>> owned_groups_;
  std::vector<std::unique_ptr<DRX_ClsClass>> owned_classes_;
  DRX_List<DRX_ClsClassGroup*> top_groups_;
  DRX_List<DRX_ClsClass*> all_classes_;
  std::string fallback_;
};
