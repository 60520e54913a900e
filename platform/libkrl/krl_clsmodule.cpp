// Classification plug-in descriptions: mode names, validation, records and the list.

#include "libkrl/krl_clsmodule.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "libbase/drx_report.h"

namespace {

// Holds the description of a classification plug-in, moves it to and from configuration records,
// and keeps a list of such descriptions that owns them. A mode number is an index into one
// constant table, which gives both its name and whether it needs a master group. The list writes
// each description as a child record named "Module" and reads the same children back, leaving the
// fields to the description's own Serialize and Deserialize. Reading is staged at both levels, so
// refused input does not replace what was held before.
struct ModeEntry {
  const char* name;
  bool masterGroup;  // the mode sorts into groups under a master group
};

// Classification modes 0 to 12.
constexpr ModeEntry kModes[] = {
    {"MANUAL", false},      {"AUTO-EXTENSION", true}, {"AUTO-USER", true},    {"AUTO-CDATE", false},
    {"AUTO-MDATE", false},  {"AUTO-ADATE", false},    {"AUTO-CHOUR", true},   {"AUTO-MHOUR", true},
    {"AUTO-AHOUR", true},   {"AUTO-GROUP", true},     {"AUTO-PROGRAM", false}, {"AUTO-DACL", false},
    {"AUTO-TDIR", true},
};
// The mode is the index into the table, so a new mode needs its row at the matching position; this
// catches a missing row, but not two rows in the wrong order.
static_assert(std::size(kModes) == DRX_CLS_MODE_LAST + 1);

// 1 when the path has a ".." component.
bool HasParentComponent(const std::string& path) {
  // Compares whole components, split at either kind of slash: "a/../b" and "a\.." match, while
  // "a..b" is one component and does not. The last component ends at the end of the text, which
  // moves start past the size and ends the loop.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

int DRX_ClsModuleInfo::SetModuleName(const char* name) {
  return KRL_StoreText(&d_.module_name, name, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_ClsModuleInfo::SetModuleName");
}
// The descriptive texts are stored with KRL_TEXT_CUT, but the module and file names with
// KRL_TEXT_REFUSE, since a shortened name could denote another module or file.
int DRX_ClsModuleInfo::SetModuleVersion(const char* text) {
  return KRL_StoreText(&d_.module_version, text, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_ClsModuleInfo::SetModuleVersion");
}
int DRX_ClsModuleInfo::SetModuleDate(const char* text) {
  return KRL_StoreText(&d_.module_date, text, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_ClsModuleInfo::SetModuleDate");
}
int DRX_ClsModuleInfo::SetModuleTime(const char* text) {
  return KRL_StoreText(&d_.module_time, text, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_ClsModuleInfo::SetModuleTime");
}
int DRX_ClsModuleInfo::SetModuleStatus(const char* text) {
  return KRL_StoreText(&d_.module_status, text, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_ClsModuleInfo::SetModuleStatus");
}
int DRX_ClsModuleInfo::SetModuleAuthor(const char* text) {
  return KRL_StoreText(&d_.module_author, text, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_ClsModuleInfo::SetModuleAuthor");
}
int DRX_ClsModuleInfo::SetIconName(const char* text) {
  return KRL_StoreText(&d_.icon_name, text, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_ClsModuleInfo::SetIconName");
}
int DRX_ClsModuleInfo::SetFileName(const char* name) {
  return KRL_StoreText(&d_.file_name, name, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_ClsModuleInfo::SetFileName");
}

// Stops at the first failed check. The name is tested first because the later warnings use it to
// say which plug-in they mean.
int DRX_ClsModuleInfo::Validate() {
  if (d_.module_name.empty()) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_ClsModuleInfo::Validate: Plugin without a name");
    return 0;
  }
  if (d_.file_name.empty() || HasParentComponent(d_.file_name)) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_ClsModuleInfo::Validate: Invalid plugin file name - %s", d_.module_name.c_str());
    return 0;
  }
  if (d_.mode > DRX_CLS_MODE_LAST) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_ClsModuleInfo::Validate: Invalid plugin mode %" PRIu32 " - %s", d_.mode,
                 d_.module_name.c_str());
    return 0;
  }
  return 1;
}

// Deserialize takes the mode as it stands in the record, so the range is tested before the table
// is indexed: 13 gives "MANUAL".
const char* DRX_ClsModuleInfo::GetModeName(u32 mode) { return mode <= DRX_CLS_MODE_LAST ? kModes[mode].name : "MANUAL"; }

int DRX_ClsModuleInfo::IsMasterGroupRequired() const { return IsMasterGroupRequired(d_.mode); }

int DRX_ClsModuleInfo::IsMasterGroupRequired(u32 mode) {
  // The range test must stay on the left of the && because it guards the index; a mode above the
  // last one needs no master group.
  return mode <= DRX_CLS_MODE_LAST && kModes[mode].masterGroup ? 1 : 0;
}

int DRX_ClsModuleInfo::SetContent(const DRX_ClsModuleInfo* other) {
  if (other == nullptr) return 0;
  // Copies the whole description, including the id and the match count, so the two objects then
  // differ in nothing held in d_.
  if (other != this) d_ = other->d_;
  return 1;
}

int DRX_ClsModuleInfo::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  // The chain ends at the first field that cannot be added; the fields added before it stay in the
  // record, so a caller that gets 0 has a partly filled record.
  return record->AddField("ModuleId", d_.module_id) && record->AddField("ModuleName", d_.module_name) &&
         record->AddField("ModuleVersion", d_.module_version) && record->AddField("ModuleDate", d_.module_date) &&
         record->AddField("ModuleTime", d_.module_time) && record->AddField("ModuleStatus", d_.module_status) &&
         record->AddField("ModuleAuthor", d_.module_author) && record->AddField("IconName", d_.icon_name) &&
         record->AddField("FileName", d_.file_name) && record->AddField("Protected", d_.is_protected) &&
         record->AddField("Mode", d_.mode) && record->AddField("MatchCount", d_.match_count);
}

int DRX_ClsModuleInfo::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  static constexpr const char* kWhere = "DRX_ClsModuleInfo::Deserialize";
  // All fields are read into a copy, so that a refused module or file name returns 0 and leaves d_
  // as it was.
  Data next = d_;
  if (!KRL_ReadText(record, "ModuleName", &next.module_name, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere) ||
      !KRL_ReadText(record, "FileName", &next.file_name, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere)) {
    return 0;
  }
  // From here on the results are ignored: a problem with one of these fields does not make the
  // description unreadable.
  KRL_ReadText(record, "ModuleVersion", &next.module_version, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  KRL_ReadText(record, "ModuleDate", &next.module_date, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  KRL_ReadText(record, "ModuleTime", &next.module_time, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  KRL_ReadText(record, "ModuleStatus", &next.module_status, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  KRL_ReadText(record, "ModuleAuthor", &next.module_author, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  KRL_ReadText(record, "IconName", &next.icon_name, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  record->GetField("ModuleId", &next.module_id);
  KRL_ReadFlag(record, "Protected", &next.is_protected);
  record->GetField("Mode", &next.mode);
  record->GetField("MatchCount", &next.match_count);
  d_ = std::move(next);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_ClsModuleList

int DRX_ClsModuleList::AddModule(DRX_ClsModuleInfo* module) {
  // Takes ownership at once, so the module is deleted on every failing return. The caller must not
  // use or delete the pointer after a 0.
  std::unique_ptr<DRX_ClsModuleInfo> owned(module);
  if (!owned || *owned->GetModuleName() == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ClsModuleList::AddModule: Plugin without a name");
    return 0;
  }
  const u32 id = owned->GetModuleId();
  // Points into the module's own text, which is still alive in the failure message below because
  // owned has not let go of it.
  const char* name = owned->GetModuleName();
  if (!AddItemToTail(owned.get(), name, id)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ClsModuleList::AddModule: Cannot add plugin - %s", name);
    return 0;
  }
  // Given up only after the list has accepted the item; releasing earlier would leak the module
  // when adding fails.
  owned.release();
  return 1;
}

int DRX_ClsModuleList::GetModule(u32 id, DRX_ClsModuleInfo** module) const {
  return FindValue([&](const DRX_ClsModuleInfo* m) { return m->GetModuleId() == id; }, module);
}

int DRX_ClsModuleList::GetModule(const char* name, DRX_ClsModuleInfo** module) const {
  if (name == nullptr) return 0;
  // An exact comparison, so names that differ only in case are different modules.
  return FindValue([&](const DRX_ClsModuleInfo* m) { return std::strcmp(m->GetModuleName(), name) == 0; }, module);
}

int DRX_ClsModuleList::IsModuleExists(const char* name) const { return GetModule(name, nullptr); }

int DRX_ClsModuleList::DeleteModule(const char* name) {
  if (name == nullptr) return 0;
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    // Returns straight after the deletion, so the loop never steps on from a deleted item. If a
    // name occurs twice, only the first one goes.
    if (std::strcmp(item->GetData()->GetModuleName(), name) == 0) return DeleteListItem(item);
  }
  return 0;
}

int DRX_ClsModuleList::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ConfigObj* child = record->AddConfigObj("Module");
    if (child == nullptr || !item->GetData()->Serialize(child)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_ClsModuleList::Serialize: Cannot serialize plugin - %s",
                   item->GetData()->GetModuleName());
      return 0;
    }
  }
  return 1;
}

int DRX_ClsModuleList::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // Modules are collected here first, so that an unreadable one returns 0 with the current list
  // untouched and the ones already read freed.
  std::vector<std::unique_ptr<DRX_ClsModuleInfo>> read;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    if (!field->IsRecord() || !field->HasName("Module")) continue;
    auto module = std::unique_ptr<DRX_ClsModuleInfo>(new (std::nothrow) DRX_ClsModuleInfo());
    if (!module || !module->Deserialize(dynamic_cast<DRX_ConfigObj*>(field))) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_ClsModuleList::Deserialize: Cannot read plugin description");
      return 0;
    }
    // Skipped here because AddModule refuses a module without a name, which would end the load
    // after the old list was cleared.
    if (*module->GetModuleName() == '\0') {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_ClsModuleList::Deserialize: Plugin without a name skipped");
      continue;
    }
    read.push_back(std::move(module));
  }
  // Cleared only once every child record has been read.
  ClearAll();
  for (auto& module : read) {
    // AddModule owns the released pointer even when it fails; the modules not yet reached still
    // belong to the vector.
    if (!AddModule(module.release())) return 0;
  }
  return 1;
}
