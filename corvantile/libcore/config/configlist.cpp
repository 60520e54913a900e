// The catalogue of saved configurations: entries, their records and the lookups by name.
#include "libcore/config/configlist.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>

#include "libbase/drx_report.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_config.h"

namespace {

constexpr const char* kListRecord = "ConfigList";

}  // namespace

// ---------------------------------------------------------------------------------------
// DRX_SyncConfigInfo

int DRX_SyncConfigInfo::SetConfigName(const char* name) {
  return KRL_StoreText(&d_.name, name, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_SyncConfigInfo::SetConfigName");
}
int DRX_SyncConfigInfo::SetConfigDate(const char* date) {
  return KRL_StoreText(&d_.date, date, DRX_MAX_SHORT, KRL_TEXT_REFUSE, "DRX_SyncConfigInfo::SetConfigDate");
}
int DRX_SyncConfigInfo::SetConfigTime(const char* time) {
  return KRL_StoreText(&d_.time, time, DRX_MAX_SHORT, KRL_TEXT_REFUSE, "DRX_SyncConfigInfo::SetConfigTime");
}

int DRX_SyncConfigInfo::UpdateConfigDate() {
  char date[DRX_MAX_SHORT] = "";
  char time[DRX_MAX_SHORT] = "";
  DRX_GetDateString(date, sizeof(date));
  DRX_GetTimeString(time, sizeof(time));
  d_.date = date;
  d_.time = time;
  return 1;
}

int DRX_SyncConfigInfo::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  record->AddField("ConfigId", d_.id);
  record->AddField("ConfigName", d_.name);
  record->AddField("ConfigDate", d_.date);
  record->AddField("ConfigTime", d_.time);
  return 1;
}

int DRX_SyncConfigInfo::Deserialize(DRX_ConfigObj* record) {
  static constexpr const char* kWhere = "DRX_SyncConfigInfo::Deserialize";
  if (record == nullptr) return 0;
  record->GetField("ConfigId", &d_.id);
  KRL_ReadText(record, "ConfigName", &d_.name, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  KRL_ReadText(record, "ConfigDate", &d_.date, DRX_MAX_SHORT, KRL_TEXT_CUT, kWhere);
  KRL_ReadText(record, "ConfigTime", &d_.time, DRX_MAX_SHORT, KRL_TEXT_CUT, kWhere);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_SyncConfigList

DRX_SyncConfigList::DRX_SyncConfigList(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params)
    : config_(config), user_config_(userConfig), params_(params) {}

int DRX_SyncConfigList::ClearAll() {
  Clear();
  next_config_id_ = 0;
  return 1;
}

int DRX_SyncConfigList::GetConfig(const char* name, DRX_SyncConfigInfo** out) const {
  Item* item = GetListItem(name);
  if (item == nullptr) return 0;
  if (out != nullptr) *out = item->GetData();
  return 1;
}

int DRX_SyncConfigList::AddConfig(const char* name, DRX_SyncConfigInfo** out) {
  if (GetConfig(name, out)) return 1;
  std::unique_ptr<DRX_SyncConfigInfo> info(new (std::nothrow) DRX_SyncConfigInfo());
  if (!info) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::AddConfig: cannot create configuration info object");
    return 0;
  }
  info->SetConfigId(next_config_id_);
  if (name == nullptr || *name == '\0' || !info->SetConfigName(name) ||
      !AddItemToTail(info.get(), name, next_config_id_)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::AddConfig: cannot set configuration name");
    return 0;
  }
  ++next_config_id_;
  if (out != nullptr) *out = info.get();
  info.release();  // owned by the list now
  return 1;
}

int DRX_SyncConfigList::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  const u32 productType = config_ != nullptr ? config_->GetProductType() : KRL_PRODUCT_SERVER;
  record->AddField("FileType", DRX_CONFIG_LIST_FILE_TYPE);
  record->AddField("ProductType", productType);
  return SerializeConfigList(record->AddConfigObj(kListRecord));
}

int DRX_SyncConfigList::SerializeConfigList(DRX_ConfigObj* list) {
  if (list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::SerializeConfigList: config object is invalid");
    return 0;
  }
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncConfigInfo* info = item->GetData();
    const std::string key = DRX_Format("%" PRIu32, info->GetConfigId());
    DRX_ConfigObj* entry = list->AddConfigObj(key.c_str());
    if (entry == nullptr || !info->Serialize(entry)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Serialize: cannot add config object");
      return 0;
    }
  }
  return 1;
}

int DRX_SyncConfigList::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  u32 fileType = 0;
  if (record->GetField("FileType", &fileType) != 1 || fileType != DRX_CONFIG_LIST_FILE_TYPE) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Deserialize: file type is invalid (%" PRIu32 ")", fileType);
    return 0;
  }
  DRX_ConfigObj* list = nullptr;
  DRX_OwningList<DRX_SyncConfigInfo> entries;
  if (!KRL_FindChildRecord(record, kListRecord, &list, "DRX_SyncConfigList::Deserialize") || list == nullptr ||
      !DeserializeConfigList(list, &entries)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Deserialize: cannot deserialize config list");
    return 0;
  }
  // Every entry is good: move them over (the scratch list lets go of each value).
  for (Item* item = entries.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncConfigInfo* info = item->GetData();
    if (!AddItemToTail(info, info->GetConfigName(), info->GetConfigId())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Deserialize: cannot set config info name");
      return 0;
    }
    item->SetData(nullptr);
    if (info->GetConfigId() >= next_config_id_) next_config_id_ = info->GetConfigId() + 1;
  }
  return 1;
}

int DRX_SyncConfigList::DeserializeConfigList(DRX_ConfigObj* list, DRX_OwningList<DRX_SyncConfigInfo>* entries) {
  for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
    if (!field->IsRecord()) continue;  // only entries are records
    std::unique_ptr<DRX_SyncConfigInfo> info(new (std::nothrow) DRX_SyncConfigInfo());
    if (!info) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Deserialize: cannot create config info object");
      return 0;
    }
    info->Deserialize(static_cast<DRX_ConfigObj*>(field));
    const u32 id = info->GetConfigId();
    const char* name = info->GetConfigName();
    // An id or a name twice would make two entries share one snapshot file or one lookup.
    if (*name == '\0' || GetListItem(name) != nullptr || entries->GetListItem(name) != nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Deserialize: cannot set config info name");
      return 0;
    }
    if (id == DRX_INVALID_ID || GetListItem(id) != nullptr || entries->GetListItem(id) != nullptr ||
        !entries->AddItemToTail(info.get(), name, id)) {
      return 0;
    }
    info.release();  // owned by the scratch list
  }
  return 1;
}

std::string DRX_SyncConfigList::GetShowText() const {
  if (Count() == 0) return "No saved product configurations to display.\n";
  std::string text;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncConfigInfo* info = item->GetData();
    text += DRX_Format("%.4" PRIu32 " %s %s %s\n", info->GetConfigId(), info->GetConfigDate(), info->GetConfigTime(),
                       info->GetConfigName());
  }
  return text;
}

int DRX_SyncConfigList::Show() const {
  std::fputs(GetShowText().c_str(), stdout);
  return 1;
}
