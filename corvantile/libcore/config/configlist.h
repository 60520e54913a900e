// The catalogue of saved configurations: DRX_SyncConfigInfo (one named snapshot of the user
// configuration: id, name, date and time of its last save) and DRX_SyncConfigList (the
// entries, their record "SyncConfigList" and the lookups by name). Writing and loading the
// snapshot files and their state directories is not done here.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_recordtext.h"

class KRL_Config;
class DRX_SyncConfigUser;

// Record file type of the catalogue and of each saved configuration; Serialize writes it as
// "FileType".
inline constexpr u32 DRX_CONFIG_LIST_FILE_TYPE = 1012;

// One saved configuration. Its record is a child named by the id in decimal, with
// "ConfigId", "ConfigName", "ConfigDate" and "ConfigTime".
class DRX_SyncConfigInfo : public DRX_Object {
 public:
  // Id 0xFFFFFFFF, empty texts.
  DRX_SyncConfigInfo() = default;
  DRX_SyncConfigInfo(const DRX_SyncConfigInfo& other) : DRX_Object(), d_(other.d_) {}
  DRX_SyncConfigInfo& operator=(const DRX_SyncConfigInfo& other) {
    d_ = other.d_;
    return *this;
  }

  u32 GetConfigId() const { return d_.id; }
  void SetConfigId(u32 id) { d_.id = id; }
  // Text setters refuse (level-5 report, 0, value kept) a text that does not fit its member,
  // terminator included: 260 bytes for the name, 64 for the date and the time.
  const char* GetConfigName() const { return d_.name.c_str(); }
  int SetConfigName(const char* name);
  const char* GetConfigDate() const { return d_.date.c_str(); }
  int SetConfigDate(const char* date);
  const char* GetConfigTime() const { return d_.time.c_str(); }
  int SetConfigTime(const char* time);
  // Date and time = now, in the platform's date and time texts. Always 1.
  int UpdateConfigDate();

  // Adds the four fields to record. 1 for a record.
  int Serialize(DRX_ConfigObj* record) const;
  // Takes each field that is present and keeps the current value otherwise; a text longer
  // than its member is cut (on a character boundary). 1 for a record.
  int Deserialize(DRX_ConfigObj* record);

 private:
  struct Data {
    u32 id = DRX_INVALID_ID;
    std::string name;
    std::string date;
    std::string time;
  };
  Data d_;
};

// The catalogue: one item per saved configuration, item id = configuration id, item name =
// configuration name, item data = the owned entry. Names compare byte-exact and
// case-sensitively; a null name matches nothing. Not locked: the server serialises its use.
class DRX_SyncConfigList : public DRX_OwningList<DRX_SyncConfigInfo> {
 public:
  // An empty catalogue; none of the three is owned (the product configuration gives the
  // product type and, for the files, the root directory).
  DRX_SyncConfigList(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params);
  DRX_SyncConfigList(const DRX_SyncConfigList&) = delete;
  DRX_SyncConfigList& operator=(const DRX_SyncConfigList&) = delete;

  // Deletes every entry; the next id is 0 again. 1.
  int ClearAll();

  // The id the next new entry gets: one more than the highest id seen since the last
  // ClearAll (deleting an entry never lowers it).
  u32 GetNextConfigId() const { return next_config_id_; }

  // The entry of that name: 1 with *out set (when out is not null), else 0.
  int GetConfig(const char* name, DRX_SyncConfigInfo** out) const;
  int IsConfigExists(const char* name) const { return GetConfig(name, nullptr); }

  // Record "SyncConfigList": "FileType" 1012, "ProductType", then the child "ConfigList"
  // with one entry record per item in list order. 0 with a report when a child record
  // cannot be added.
  int Serialize(DRX_ConfigObj* record);
  // Reads a catalogue record and appends its entries to the items already present.
  // Refused as a whole, nothing changed, when "FileType" is missing or not 1012 ("...: file
  // type is invalid (N)", N = 0 when missing), when "ConfigList" is missing, or when an entry
  // has no id, no name, or an id or name already in the catalogue ("...: cannot set config
  // info name" or "...: cannot deserialize config list"). "ProductType" is not used. The
  // next id becomes one more than the highest id read, when that is higher.
  int Deserialize(DRX_ConfigObj* record);

  // One line "NNNN <date> <time> <name>\n" per entry, or "No saved product configurations
  // to display.\n". Show prints it on standard output.
  std::string GetShowText() const;
  int Show() const;

  KRL_Config* GetProductConfig() const { return config_; }
  DRX_SyncConfigUser* GetUserConfig() const { return user_config_; }
  DRX_ConfigObj* GetParams() const { return params_; }

 protected:
  // The entry of that name; a new one (id = next id, the name, no date yet) appended when
  // there is none. 0 with a report for a null, empty or too long name or when the entry
  // cannot be made.
  int AddConfig(const char* name, DRX_SyncConfigInfo** out);
  int SerializeConfigList(DRX_ConfigObj* list);
  // Reads the entries of a "ConfigList" record into `entries` (a scratch list: nothing is
  // added to this catalogue). 0 with a report for a bad entry.
  int DeserializeConfigList(DRX_ConfigObj* list, DRX_OwningList<DRX_SyncConfigInfo>* entries);

 private:
  KRL_Config* config_;               // not owned
  DRX_SyncConfigUser* user_config_;  // not owned
  DRX_ConfigObj* params_;            // not owned
  u32 next_config_id_ = 0;
};
