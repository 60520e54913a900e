// DRX_ClsModuleInfo and DRX_ClsModuleList: the descriptions of the classification plug-ins
// that the user options list (name, version, file, classification mode), with the table of
// mode names. Loading a plug-in and classifying files is done elsewhere.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_recordtext.h"

// Classification modes.
inline constexpr u32 DRX_CLS_MODE_MANUAL = 0;
inline constexpr u32 DRX_CLS_MODE_LAST = 12;  // "AUTO-TDIR"

class DRX_ClsModuleInfo : public DRX_Object {
 public:
  DRX_ClsModuleInfo() = default;

  u32 GetMatchCount() const { return d_.match_count; }
  void SetMatchCount(u32 count) { d_.match_count = count; }
  // The texts are 260-byte fields. The module name and the file name identify the plug-in:
  // a longer one is refused (report, 0, unchanged). The others are display texts and are
  // cut on a character boundary (1).
  const char* GetModuleName() const { return d_.module_name.c_str(); }
  int SetModuleName(const char* name);
  const char* GetModuleVersion() const { return d_.module_version.c_str(); }
  int SetModuleVersion(const char* text);
  const char* GetModuleDate() const { return d_.module_date.c_str(); }
  int SetModuleDate(const char* text);
  const char* GetModuleTime() const { return d_.module_time.c_str(); }
  int SetModuleTime(const char* text);
  const char* GetModuleStatus() const { return d_.module_status.c_str(); }
  int SetModuleStatus(const char* text);
  const char* GetModuleAuthor() const { return d_.module_author.c_str(); }
  int SetModuleAuthor(const char* text);
  const char* GetIconName() const { return d_.icon_name.c_str(); }
  int SetIconName(const char* text);
  const char* GetFileName() const { return d_.file_name.c_str(); }
  int SetFileName(const char* name);
  int IsProtected() const { return d_.is_protected; }
  void SetProtected(int value) { d_.is_protected = value != 0; }
  u32 GetMode() const { return d_.mode; }
  void SetMode(u32 mode) { d_.mode = mode; }
  u32 GetModuleId() const { return d_.module_id; }
  void SetModuleId(u32 id) { d_.module_id = id; }

  // Virtual slot 2: 1 when the description can be used: a module name, a file name without
  // a ".." component, and a known mode (0 to 12). Reports what is wrong at level 4.
  virtual int Validate();

  // "MANUAL", "AUTO-EXTENSION", ... "AUTO-TDIR" for modes 0 to 12; any other "MANUAL".
  static const char* GetModeName(u32 mode);
  const char* GetModeName() const { return GetModeName(d_.mode); }
  // 1 for the modes that need a master group: 1, 2, 6, 7, 8, 9 and 12; else 0.
  int IsMasterGroupRequired() const;
  static int IsMasterGroupRequired(u32 mode);

  // Copies every member of other (null: 0).
  int SetContent(const DRX_ClsModuleInfo* other);
  // Adds "ModuleId", "ModuleName", "ModuleVersion", "ModuleDate", "ModuleTime",
  // "ModuleStatus", "ModuleAuthor", "IconName", "FileName", "Protected", "Mode" and
  // "MatchCount" to record.
  int Serialize(DRX_ConfigObj* record) const;
  // Reads the same keys; absent keys keep the current values. A name that is too long
  // fails the read (0) and leaves the object unchanged.
  int Deserialize(DRX_ConfigObj* record);

 private:
  struct Data {
    u32 match_count = 0;
    std::string module_name;
    std::string module_version;
    std::string module_date;
    std::string module_time;
    std::string module_status;
    std::string module_author;
    std::string icon_name;
    std::string file_name;
    int is_protected = 0;
    u32 mode = DRX_CLS_MODE_MANUAL;
    u32 module_id = 0;
  };
  Data d_;
};

// The plug-in descriptions in order. The list owns its descriptions and deletes them with
// their items; it cannot be copied (a real copy goes through a record).
class DRX_ClsModuleList : public DRX_OwningList<DRX_ClsModuleInfo> {
 public:
  DRX_ClsModuleList() = default;

  // Appends a description (the list takes it over, also when the result is 0). Refuses a
  // null description and one without a module name. The item's id is the module id and its
  // name the module name.
  int AddModule(DRX_ClsModuleInfo* module);
  // Lookups by the module id and by the exact module name (first match in list order).
  int GetModule(u32 id, DRX_ClsModuleInfo** module) const;
  int GetModule(const char* name, DRX_ClsModuleInfo** module) const;
  int IsModuleExists(const char* name) const;
  // Deletes the first description of that name; 0 when none has it.
  int DeleteModule(const char* name);
  int ClearAll() { return Clear(); }

  // One child record "Module" per description, in order.
  int Serialize(DRX_ConfigObj* record) const;
  // Replaces the list by the "Module" children of record; on failure the list is unchanged.
  int Deserialize(DRX_ConfigObj* record);
};
