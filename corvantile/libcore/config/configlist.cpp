// Saved configurations: the catalogue (entries, records, lookups by name, its file) and the
// snapshot files with their state directories: saving, loading, merging commands, records
// from peers and deleting.
#include "libcore/config/configlist.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <shared_mutex>
#include <string_view>

#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_codec.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/accountnames.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/state/pairstate.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_secret.h"

namespace {

// The key of the child record that SerializeLocked writes and DeserializeLocked looks up; a list
// file written under another key is refused and leaves the catalogue read-only.
constexpr const char* kListRecord = "ConfigList";
constexpr const char* kListFile = "config_list.tdx";
// These prefixes and the suffix serve both directions: the Build functions make names from them
// and ParseIdName takes ids back out of such names. Changing one hides existing snapshots from the
// id count in CountIdsOnDisk.
constexpr const char* kConfigPrefix = "config_";
constexpr const char* kConfigSuffix = ".tdx";
constexpr const char* kStatePrefix = "state_";

// "YYYYMMDD-HHMMSS", the start of a copy's configuration name.
constexpr size_t kCopyTimeLength = 15;

using ConfigRead = std::shared_lock<std::shared_mutex>;
using ConfigWrite = std::unique_lock<std::shared_mutex>;

// "<prefix><4 or more digits><suffix>" -> the id.
int ParseIdName(const std::string& name, const char* prefix, const char* suffix, u32* id) {
  // Three views split the name without copying. "config_0012.tdx" has a head of 7, a tail of 4 and
  // the digits "0012", so the id is 12. With an empty prefix and suffix, as TakeArrivedState uses
  // it, the whole text must be digits.
  const std::string_view text(name);
  const std::string_view head(prefix);
  const std::string_view tail(suffix);
  // The length is tested first, so the two substr calls and the subtraction below cannot run past
  // the text. "config_012.tdx" has 14 characters where at least 15 are needed and is refused.
  if (text.size() < head.size() + 4 + tail.size() || text.substr(0, head.size()) != head ||
      text.substr(text.size() - tail.size()) != tail) {
    return 0;
  }
  const std::string_view digits = text.substr(head.size(), text.size() - head.size() - tail.size());
  u64 value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<u64>(c - '0');
    // Testing after each digit keeps the value below DRX_INVALID_ID before the next
    // multiplication, so a very long run of digits is refused instead of wrapping round to a
    // valid-looking id. The output is written only on success.
    if (value >= DRX_INVALID_ID) return 0;
  }
  *id = static_cast<u32>(value);
  return 1;
}

// A snapshot file: the record in a checked container of type 1012, written through a
// temporary file and renamed; no backup (a snapshot and its state directory go together).
int WriteSnapshotFile(const DRX_ConfigObj& record, const std::string& fileName, u32* error) {
  std::string payload;
  std::string file;
  // The chain stops at the first step that fails, so the error number belongs to that step. The
  // target is touched only in the last one, after the whole file has been built in memory.
  return DRX_EncodeRecordTree(record, &payload, error) &&
                 DRX_BuildRecordFile(payload, DRX_CONFIG_LIST_FILE_TYPE, DRX_RECORD_VERSION, &file, error) &&
                 DRX_WriteFileAtomic(fileName.c_str(), file.data(), file.size(), 0, error)
             ? 1
             : 0;
}

// Reads a snapshot file as it is: a damaged file is refused, never replaced by another.
int ReadSnapshotFile(const std::string& fileName, DRX_ConfigObj* record, u32* error) {
  std::string payload;
  u32 fileType = 0;
  u32 version = 0;
  return DRX_ReadRecordFile(fileName.c_str(), &payload, &fileType, &version, error) &&
                 record->Decode(payload.data(), payload.size(), error)
             ? 1
             : 0;
}

// Puts `staged` in the place of `target` (a directory): the previous one is moved aside
// first and deleted once the new one is in place, or put back when that fails.
int ReplaceDirectory(const std::string& staged, const std::string& target, u32* error) {
  // Stays empty when there was no previous directory; the steps below use that to know whether
  // there is anything to put back or delete.
  std::string aside;
  if (DRX_IsPathExists(target.c_str())) {
    const DRX_PathParts parts = DRX_SplitFileName(target);
    // The temporary name lies in the same parent directory as the target, so moving aside and
    // moving back stay within one directory.
    aside = DRX_JoinPath(parts.directory, DRX_MakeTempName(DRX_GetFileName(target.c_str())));
    if (!DRX_MoveFileEx(target.c_str(), aside.c_str(), 0, error)) return 0;
  }
  if (!DRX_MoveFileEx(staged.c_str(), target.c_str(), 0, error)) {
    // No error pointer is passed here, so the caller still gets the error of the move that failed
    // and not the outcome of the way back.
    if (!aside.empty()) DRX_MoveFileEx(aside.c_str(), target.c_str(), 0);
    return 0;
  }
  // The result is not looked at: the new directory is already in place, and a leftover of the old
  // one does not turn the operation into a failure.
  if (!aside.empty()) DRX_DeleteDirectoryEx(aside.c_str(), DRX_DELETE_DIR_TREE);
  return 1;
}

// A name for reports: control bytes become "?", so a refused name cannot break a log line.
std::string Shown(const char* name) {
  // A null name is shown as an empty text. The cast to unsigned char below keeps bytes from 0x80
  // up, such as those of UTF-8 letters, from counting as control bytes; "a\nb" becomes "a?b".
  std::string shown = name != nullptr ? name : "";
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace

// Builds the form that DRX_IsCopyConfigName recognises. For 5 March 2024, 07:08:09, an own part
// "web" and a suffix "-copy" the result is "20240305-070809-web-copy"; with an empty own part its
// dash goes too, giving "20240305-070809-copy".
std::string DRX_MakeCopyConfigName(u64 absTime, const std::string& ownPart, const char* suffix) {
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  DRX_ConvertAbsTime(absTime, &date, &time);
  return DRX_Format("%.4d%.2d%.2d-%.2d%.2d%.2d%s%s%s", date.Year, date.Month, date.Day, time.Hour, time.Minute,
                    time.Second, ownPart.empty() ? "" : "-", ownPart.c_str(), suffix);
}

// Tests the shape only, not whether the digits make a real date: "99999999-999999" followed by the
// suffix passes. The length test comes first so that the fixed positions and the subtraction for
// the own part stay inside the name.
bool DRX_IsCopyConfigName(const std::string& name, const char* suffix) {
  const std::string_view end(suffix);
  if (name.size() < kCopyTimeLength + end.size() || !name.ends_with(end)) return false;
  for (size_t i = 0; i < kCopyTimeLength; ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    // Position 8 is the dash between the eight date digits and the six time digits; the other
    // positions must hold digits.
    if (i == 8 ? name[i] != '-' : !digit) return false;
  }
  // What lies between the time and the suffix, including its leading dash. Empty is accepted, a
  // lone "-" is not, and after the dash only ASCII letters, digits and dashes may follow, so an
  // own part such as "web_1" is not recognised.
  const std::string_view own = std::string_view(name).substr(kCopyTimeLength, name.size() - kCopyTimeLength - end.size());
  if (own.empty()) return true;
  if (own.size() < 2 || own[0] != '-') return false;
  for (char c : own.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  }
  return true;
}

// One state file copied out of a snapshot and waiting to be placed. StageSnapshotState fills it,
// PlaceStagedState uses it up.
struct DRX_SyncConfigList::StagedState {
  std::string command;  // the command's name in the snapshot
  // The pair id holds on both sides: PlaceStagedState combines it with the id the command has in
  // the running configuration, which may differ from its id in the snapshot.
  u32 pair_id;
  // The original file, named in reports only; the work is done on the staged copy, so the snapshot
  // keeps its state and can be loaded again.
  std::string snapshot_file;
  std::string staged_file;
};

// A directory of the operation's own below the config directory (a hidden temporary name),
// removed with what is left in it when the operation ends.
class DRX_SyncConfigList::StagingDir {
 public:
  StagingDir() = default;
  // Not copyable, because two objects with one path would both delete the directory.
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  // An empty path means that nothing was created or that the directory was released, and then
  // nothing is deleted. This covers the early returns of the methods that stage files.
  ~StagingDir() {
    if (!path_.empty()) DRX_DeleteDirectoryEx(path_.c_str(), DRX_DELETE_DIR_TREE);
  }
  int Create(const std::string& parent, const char* name, u32* error) {
    path_ = DRX_JoinPath(parent, DRX_MakeTempName(name));
    if (KRL_MakePrivateDir(path_, error)) return 1;
    // A directory that could not be made must not be deleted later, so the path is forgotten and
    // the destructor has nothing to do.
    path_.clear();
    return 0;
  }
  // The directory is someone else's now (renamed into place).
  void Release() { path_.clear(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A saved configuration read into memory, private to the operation that reads it. Changing it does
// not touch the running configuration or the file.
struct DRX_SyncConfigList::Snapshot {
  // Points into the catalogue and is not owned, so it may be used only while the mutex is held and
  // the entry exists. SetConfig leaves it null for a new name.
  DRX_SyncConfigInfo* info = nullptr;
  std::unique_ptr<DRX_SyncConfigUser> user;
};

// ---------------------------------------------------------------------------------------
// DRX_SyncConfigInfo

int DRX_SyncConfigInfo::SetConfigName(const char* name) {
  // The setters pass KRL_TEXT_REFUSE and hand on the result, which AddConfig relies on to reject a
  // name; Deserialize passes KRL_TEXT_CUT for the same fields instead.
  return KRL_StoreText(&d_.name, name, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_SyncConfigInfo::SetConfigName");
}
int DRX_SyncConfigInfo::SetConfigDate(const char* date) {
  return KRL_StoreText(&d_.date, date, DRX_MAX_SHORT, KRL_TEXT_REFUSE, "DRX_SyncConfigInfo::SetConfigDate");
}
int DRX_SyncConfigInfo::SetConfigTime(const char* time) {
  return KRL_StoreText(&d_.time, time, DRX_MAX_SHORT, KRL_TEXT_REFUSE, "DRX_SyncConfigInfo::SetConfigTime");
}

// Stamps the entry in memory only. SaveConfig and SetConfig call it after the snapshot file is
// written and before SaveLocked, so that the list file carries the new date.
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

// Does not judge the values: the results of the reads are ignored and 1 is returned for any
// record. DeserializeConfigList checks the id and the name afterwards.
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

// Empties the memory only: the list file, the snapshots and the damaged mark stay as they are.
int DRX_SyncConfigList::ClearAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  Clear();
  next_config_id_ = 0;
  return 1;
}

u32 DRX_SyncConfigList::GetNextConfigId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_config_id_;
}

int DRX_SyncConfigList::IsDamaged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return damaged_;
}

// The entry handed out still belongs to the list and is used after the lock is gone, so it is
// valid only until the entry is deleted or the list is cleared or loaded again. A null output
// makes this a plain test for existence.
int DRX_SyncConfigList::GetConfig(const char* name, DRX_SyncConfigInfo** out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Item* item = GetListItem(name);
  if (item == nullptr) return 0;
  if (out != nullptr) *out = item->GetData();
  return 1;
}

int DRX_SyncConfigList::IsConfigExists(const char* name) const { return GetConfig(name, nullptr); }

// Returns copies in list order, so the caller can go through them without the lock while entries
// come and go.
std::vector<std::string> DRX_SyncConfigList::ListNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) names.emplace_back(item->GetData()->GetConfigName());
  return names;
}

// Takes no lock: SaveConfig and SetConfig call it with the mutex held, and the mutex is not
// recursive. A name that is already there counts as success and gives the existing entry, id
// unchanged.
int DRX_SyncConfigList::AddConfig(const char* name, DRX_SyncConfigInfo** out) {
  if (Item* item = GetListItem(name); item != nullptr) {
    if (out != nullptr) *out = item->GetData();
    return 1;
  }
  std::unique_ptr<DRX_SyncConfigInfo> info(new (std::nothrow) DRX_SyncConfigInfo());
  if (!info) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::AddConfig: cannot create configuration info object");
    return 0;
  }
  info->SetConfigId(next_config_id_);
  // Null and empty names are ruled out before the name is stored. When the entry is not taken into
  // the list, the unique_ptr still owns it and frees it.
  if (name == nullptr || *name == '\0' || !info->SetConfigName(name) ||
      !AddItemToTail(info.get(), name, next_config_id_)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::AddConfig: cannot set configuration name");
    return 0;
  }
  // Counted up only after the entry is in the list, so a refused name uses no id.
  ++next_config_id_;
  // Must come before release(), after which the unique_ptr no longer has the pointer.
  if (out != nullptr) *out = info.get();
  info.release();  // owned by the list now
  return 1;
}

int DRX_SyncConfigList::Serialize(DRX_ConfigObj* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SerializeLocked(record);
}

// The body of Serialize without the lock, so that SaveLocked can call it while holding the mutex.
int DRX_SyncConfigList::SerializeLocked(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // Without a product configuration the record is marked as the server's.
  const u32 productType = config_ != nullptr ? config_->GetProductType() : KRL_PRODUCT_SERVER;
  record->AddField("FileType", DRX_CONFIG_LIST_FILE_TYPE);
  record->AddField("ProductType", productType);
  // The new child record goes on unchecked because SerializeConfigList reports a null one itself.
  return SerializeConfigList(record->AddConfigObj(kListRecord));
}

int DRX_SyncConfigList::SerializeConfigList(DRX_ConfigObj* list) {
  if (list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::SerializeConfigList: config object is invalid");
    return 0;
  }
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncConfigInfo* info = item->GetData();
    // The key is the plain decimal id, without the padding of the file names: the entry with id 7
    // has the key "7", its snapshot the name "config_0007.tdx".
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
  std::lock_guard<std::mutex> lock(mutex_);
  return DeserializeLocked(record);
}

// Adds to what the list already holds and does not clear it; Load clears first. The entries are
// read into a scratch list, so a bad one is found before the catalogue itself has been touched.
int DRX_SyncConfigList::DeserializeLocked(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  u32 fileType = 0;
  // fileType starts at 0, so a record without the key is reported as type 0 and refused like one
  // of a wrong type.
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
    // Both lists own their entries. Without this the scratch list would free, at the end of the
    // method, an entry that the catalogue now holds.
    item->SetData(nullptr);
    // Keeps the next id above the ids read, whatever their order: starting from 0, entries with
    // the ids 2, 7 and 4 leave it at 8.
    if (info->GetConfigId() >= next_config_id_) next_config_id_ = info->GetConfigId() + 1;
  }
  return 1;
}

// One bad entry refuses the whole list. Names and ids are compared both with the catalogue and
// with the entries read so far, so a duplicate inside the record is found as well as one with an
// entry already present.
int DRX_SyncConfigList::DeserializeConfigList(DRX_ConfigObj* list, DRX_OwningList<DRX_SyncConfigInfo>* entries) {
  for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
    if (!field->IsRecord()) continue;  // only entries are records
    std::unique_ptr<DRX_SyncConfigInfo> info(new (std::nothrow) DRX_SyncConfigInfo());
    if (!info) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Deserialize: cannot create config info object");
      return 0;
    }
    // The result needs no test because the record is not null; whatever it left in the entry is
    // checked next.
    info->Deserialize(static_cast<DRX_ConfigObj*>(field));
    const u32 id = info->GetConfigId();
    const char* name = info->GetConfigName();
    // An id or a name twice would make two entries share one snapshot file or one lookup.
    if (*name == '\0' || GetListItem(name) != nullptr || entries->GetListItem(name) != nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Deserialize: cannot set config info name");
      return 0;
    }
    // DRX_INVALID_ID marks "no id" elsewhere in this code and cannot name a snapshot. If the entry
    // is not added, the unique_ptr still frees it.
    if (id == DRX_INVALID_ID || GetListItem(id) != nullptr || entries->GetListItem(id) != nullptr ||
        !entries->AddItemToTail(info.get(), name, id)) {
      return 0;
    }
    info.release();  // owned by the scratch list
  }
  return 1;
}

// One line per entry, with the id padded as in the file names, so that "0007" leads to
// "config_0007.tdx". The stored texts pass through DRX_FormatPrintable before they reach the
// output.
std::string DRX_SyncConfigList::GetShowText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Count() == 0) return "No saved product configurations to display.\n";
  std::string text;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncConfigInfo* info = item->GetData();
    text += DRX_Format("%.4" PRIu32 " %s %s %s\n", info->GetConfigId(), DRX_FormatPrintable(info->GetConfigDate()).c_str(),
                       DRX_FormatPrintable(info->GetConfigTime()).c_str(),
                       DRX_FormatPrintable(info->GetConfigName()).c_str());
  }
  return text;
}

int DRX_SyncConfigList::Show() const {
  // GetShowText has released the mutex by the time the text is written, so slow output does not
  // hold up other users of the list.
  std::fputs(GetShowText().c_str(), stdout);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Files

std::string DRX_SyncConfigList::BuildConfigDir() const {
  // An empty result means that there is no directory to use. The other Build functions pass it on
  // instead of building a path from it, and the methods that read or write files test for it.
  return KRL_GetOwnDir(config_, KRL_CONF_DIR_CONFIG);
}

std::string DRX_SyncConfigList::BuildConfigListFileName() const {
  const std::string dir = BuildConfigDir();
  return dir.empty() ? dir : DRX_JoinPath(dir, kListFile);
}

std::string DRX_SyncConfigList::BuildConfigFileName(u32 id) const {
  const std::string dir = BuildConfigDir();
  // Four digits are the minimum, not the width: id 12 gives "config_0012.tdx" and id 12345 gives
  // "config_12345.tdx". ParseIdName accepts both.
  return dir.empty() ? dir : DRX_JoinPath(dir, DRX_Format("%s%.4" PRIu32 "%s", kConfigPrefix, id, kConfigSuffix));
}

// Shares the id with the snapshot file, so entry 12 owns "config_0012.tdx" and "state_0012". An id
// given out twice would therefore mix two configurations.
std::string DRX_SyncConfigList::BuildConfigStateDir(u32 id) const {
  const std::string dir = BuildConfigDir();
  return dir.empty() ? dir : DRX_JoinPath(dir, DRX_Format("%s%.4" PRIu32, kStatePrefix, id));
}

// Raises the next id above the numbers found in file and directory names. With "config_0009.tdx"
// and a leftover "state_0011" it becomes at least 12, so a new configuration cannot take over the
// files of an unlisted one. It never lowers the id, so it belongs after the list has been read.
void DRX_SyncConfigList::CountIdsOnDisk() {
  DRX_Dir listing;
  listing.ParseOptional(BuildConfigDir().c_str(), "*", nullptr);  // no directory yet: no ids
  for (const DRX_DirItem& item : listing) {
    const std::string& name = item.name;
    u32 id = 0;
    if ((ParseIdName(name, kConfigPrefix, kConfigSuffix, &id) || ParseIdName(name, kStatePrefix, "", &id)) &&
        id >= next_config_id_) {
      next_config_id_ = id + 1;
    }
  }
}

// Starts from an empty catalogue and rebuilds the next id in two steps: from the entries in the
// list file, then from the names on disk. A missing list file is a normal first start and gives an
// empty catalogue and 1.
int DRX_SyncConfigList::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  Clear();
  next_config_id_ = 0;
  damaged_ = 0;
  const std::string fileName = BuildConfigListFileName();
  // Without a config directory there is no file to call damaged, so this returns 0 and leaves the
  // damaged mark off.
  if (fileName.empty()) return 0;
  int loaded = 1;
  if (DRX_IsFileExists(fileName.c_str())) {
    DRX_ConfigObj record("SyncConfigList");
    u32 error = 0;
    if (!record.Load(fileName.c_str(), &error)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Load: cannot load config list file - %s", fileName.c_str());
      loaded = 0;
    } else if (!DeserializeLocked(&record)) {
      loaded = 0;
    }
  }
  if (!loaded) {
    // CheckWritable reads this mark. It makes SaveConfig, SetConfig and DeleteConfig refuse,
    // because saving now would replace the unreadable list with one that lacks its entries. A
    // later Load clears it when the file can be read again.
    damaged_ = 1;
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_SyncConfigList::Load: saved configurations are read-only until the list file is repaired - %s",
                 fileName.c_str());
  }
  // Snapshots on disk that the catalogue does not list keep their ids.
  CountIdsOnDisk();
  return loaded;
}

int DRX_SyncConfigList::Save() {
  std::lock_guard<std::mutex> lock(mutex_);
  return SaveLocked();
}

// Expects the mutex to be held; SaveConfig, SetConfig and DeleteConfig end here as well as Save.
int DRX_SyncConfigList::SaveLocked() {
  const std::string fileName = BuildConfigListFileName();
  DRX_ConfigObj record("SyncConfigList");
  u32 error = 0;
  // The order matters: the directory has to exist before the file is written, and the record has
  // to be complete before it replaces the previous list.
  if (fileName.empty() || !KRL_MakePrivateDir(BuildConfigDir(), &error) || !SerializeLocked(&record) ||
      !record.Save(fileName.c_str(), DRX_CONFIG_LIST_FILE_TYPE, DRX_RECORD_VERSION, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Save: Cannot save config list file - %s", fileName.c_str());
    return 0;
  }
  return 1;
}

// Comes first in the methods that change the catalogue, before an entry is added or a file is
// touched. Reading methods do not ask, so entries that are in memory can still be loaded.
int DRX_SyncConfigList::CheckWritable(const char* where) const {
  if (!damaged_) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: the saved configuration list could not be read; nothing is changed - %s", where,
               BuildConfigListFileName().c_str());
  return 0;
}

int DRX_SyncConfigList::CheckName(const char* where, const char* name) {
  // Names that are about to be stored follow the rules for command names. Methods that only look
  // up a name go through FindEntry instead, where an unknown one is simply not found.
  if (name != nullptr && DRX_ValidateCommandName(name)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: invalid configuration name - %s", where, Shown(name).c_str());
  return 0;
}

// Unlike GetConfig it takes no lock and reports a missing name under the caller's name. The output
// is written only when the entry exists.
int DRX_SyncConfigList::FindEntry(const char* where, const char* name, DRX_SyncConfigInfo** out) const {
  Item* item = GetListItem(name);
  if (item == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: invalid configuration name - %s", where, Shown(name).c_str());
    return 0;
  }
  *out = item->GetData();
  return 1;
}

// Turns a catalogue entry into a usable configuration: look up the entry, read its file, build a
// fresh object from the record and point that at the snapshot's state directory. The caller holds
// the mutex. After a 0 the snapshot may be partly filled and must not be used.
int DRX_SyncConfigList::ReadSnapshot(const char* where, const char* name, Snapshot* snapshot) {
  if (!FindEntry(where, name, &snapshot->info)) return 0;
  const u32 id = snapshot->info->GetConfigId();
  const std::string fileName = BuildConfigFileName(id);
  DRX_ConfigObj record("UserConfig");
  u32 error = 0;
  if (fileName.empty() || !ReadSnapshotFile(fileName, &record, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot load configuration file - %s", where, fileName.c_str());
    return 0;
  }
  snapshot->user.reset(new (std::nothrow) DRX_SyncConfigUser(config_, params_));
  char message[DRX_MAX_NAME] = "";
  int read = 0;
  if (snapshot->user != nullptr && snapshot->user->IsValid()) {
    ConfigWrite lock(snapshot->user->GetConfigLock());
    // A snapshot counts as read only when the record was accepted in strict mode, no part was left
    // unread and the state directory was set. With a part missing, a load would put an incomplete
    // configuration in place of the running one.
    read = snapshot->user->Deserialize(config_, &record, KRL_PART_ALL, KRL_SECRETS_SEALED, DRX_READ_STRICT, message,
                                       sizeof message) &&
           snapshot->user->GetUnreadParts() == 0 && snapshot->user->SetStateDirectory(BuildConfigStateDir(id).c_str());
  }
  if (!read) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot deserialize configuration - %s", where, name);
    if (message[0] != '\0') DRX_Report()(DRX_LEVEL_ERROR, "%s: %s", where, message);
    return 0;
  }
  return 1;
}

// A null name is reported like an unknown one. The command handed out belongs to the snapshot and
// goes away with it.
int DRX_SyncConfigList::FindSnapshotCommand(const char* where, Snapshot* snapshot, const char* commandName,
                                            DRX_SyncCommand** out) {
  if (commandName == nullptr || !snapshot->user->GetCommand(commandName, out)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Invalid command name - %s", where, Shown(commandName).c_str());
    return 0;
  }
  return 1;
}

// Two levels of test: first whether the command has a state, then for each of its pairs whether
// there is a state file. A status other than 1 is no error, and nothing is added for it; the
// method returns 0 only when a question cannot be answered.
int DRX_SyncConfigList::CollectSnapshotState(const char* where, Snapshot* snapshot, DRX_SyncCommand* command,
                                             std::vector<std::pair<std::string, u32>>* files) {
  u32 status = 0;
  char text[DRX_MAX_PATH] = "";
  if (!snapshot->user->CheckSyncState(command->GetId(), &status, text, sizeof text)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot check command sync state for - %s", where, command->GetName());
    return 0;
  }
  if (status != 1) return 1;
  for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    const u32 pairId = item->GetData()->GetId();
    std::string fileName;
    if (!snapshot->user->GetStateFileName(command->GetId(), pairId, &status, &fileName)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get saved state file name for %s (PairId=%" PRIu32 ")", where,
                   command->GetName(), pairId);
      return 0;
    }
    if (status == 1) files->emplace_back(fileName, pairId);
  }
  return 1;
}

// Copies the state files before the caller changes anything, so an unreadable or missing file ends
// a load while the running configuration is still untouched. The copies also leave the snapshot's
// own files alone when they are rewritten later.
int DRX_SyncConfigList::StageSnapshotState(const char* where, Snapshot* snapshot, StagingDir* staging,
                                           const CommandFilter& wanted, std::vector<StagedState>* staged) {
  u32 error = 0;
  if (!staging->Create(BuildConfigDir(), "restore", &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot copy state file (ERR:%" PRIu32 ") - %s", where, error,
                 BuildConfigStateDir(snapshot->info->GetConfigId()).c_str());
    return 0;
  }
  for (auto* item = snapshot->user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    // An empty filter takes in every command, which is how LoadConfig and StageState use it;
    // LoadCommands passes one that leaves out names already present.
    if (command == nullptr || (wanted && !wanted(command))) continue;
    std::vector<std::pair<std::string, u32>> files;
    if (!CollectSnapshotState(where, snapshot, command, &files)) return 0;
    for (const auto& [file, pairId] : files) {
      // The copy keeps its file name, which still carries the command id of the snapshot. The
      // right name for the running configuration is found only when it is placed.
      const std::string target = DRX_JoinPath(staging->Path(), DRX_GetFileName(file.c_str()));
      if (!DRX_CopyFileEx(file.c_str(), target.c_str(), 0, &error)) {
        DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot copy state file (ERR:%" PRIu32 ") - %s", where, error, file.c_str());
        return 0;
      }
      staged->push_back(StagedState{command->GetName(), pairId, file, target});
    }
  }
  return 1;
}

// Moves one staged file to where the running configuration expects the state of this command and
// pair. It takes no lock; LoadConfig and LoadCommands call it with the configuration's write lock
// held. A result of 1 can also mean that the state was refused and the command starts without one.
int DRX_SyncConfigList::PlaceStagedState(const char* where, const StagedState& state, u32 commandId) {
  u32 status = 0;
  std::string target;
  tagDRX_SYNC_STATE_HEADER owner;
  if (!user_config_->GetStateFileName(commandId, state.pair_id, &status, &target)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get current state file name for %s (PairId=%" PRIu32 ")", where,
                 state.command.c_str(), state.pair_id);
    return 0;
  }
  // The staged file still names the snapshot's command: it is rewritten for the command it
  // comes to (its id and key), or, when it cannot be that command's state, not placed.
  u32 error = 0;
  std::string reason;
  if (!user_config_->GetStateOwner(commandId, state.pair_id, &owner)) {
    // Sets an error as a failed rewrite would, so that both cases are sorted out by the same test
    // below.
    error = DRX_ERR_STATE_OTHER_PAIR;
    reason = "the sync pair keeps no state";
  } else {
    // The result is not used because the error number decides: a refusal of this state only gives
    // a warning, another error ends the load.
    DRX_RestampSyncStateFile(state.staged_file.c_str(), owner, DRX_StateFileTime::kKeep, &error, &reason);
  }
  if (error != DRX_ERR_NONE) {
    if (!DRX_IsStateRefusal(error)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot copy state file (%s) - %s", where, reason.c_str(),
                   state.snapshot_file.c_str());
      return 0;
    }
    // The command starts without a state (its first run merges), never with another's.
    if (status == 1) DRX_DeleteFile(target.c_str());
    DRX_Report()(DRX_LEVEL_WARNING, "%s: The state of sync pair %" PRIu32 " of %s is not placed: %s - %s", where,
                 state.pair_id, state.command.c_str(), reason.c_str(), state.snapshot_file.c_str());
    return 1;
  }
  // May replace the file that the command has now and may copy when a plain move is not possible.
  // The staged file has its new owner by this point, so no half-adapted state appears under the
  // final name.
  if (!DRX_MoveFileEx(state.staged_file.c_str(), target.c_str(),
                      DRX_MOVEFILE_REPLACE_EXISTING | DRX_MOVEFILE_COPY_ALLOWED, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot copy state file (ERR:%" PRIu32 ") - %s", where, error,
                 state.snapshot_file.c_str());
    return 0;
  }
  return 1;
}

// Adapts a state file that came from elsewhere to the pair it is meant for. The path is only taken
// apart to find that pair; the file that gets rewritten is the other argument. It returns 1
// without touching anything when the path is not a pair's last state or lies outside the state
// directories known here.
int DRX_SyncConfigList::TakeArrivedState(const std::string& path, const std::string& file, u32* error,
                                         std::string* reason) {
  static constexpr std::string_view kLastState = "_last_state.bin";
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
  // Without a slash the whole path is the file name and the directory stays empty.
  const std::string_view leaf = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (!leaf.ends_with(kLastState)) return 1;  // not a pair's last state
  // "<state key>_<pair id>": a configured command's key is its id in four digits at least.
  const std::string_view stem = leaf.substr(0, leaf.size() - kLastState.size());
  // Splits at the last underscore. "0012_0001_last_state.bin" leaves the stem "0012_0001", which
  // gives command 12 and pair 1.
  const size_t split = stem.rfind('_');
  u32 commandId = DRX_INVALID_ID, pairId = DRX_INVALID_ID;
  // Comparing with GetStateKey also refuses other spellings of the same number: "00012" reads as
  // 12 but is not the key this server would use. A name that fails here is not passed over; it
  // ends in the refusal below if the directory is a state directory.
  const bool named = split != std::string_view::npos &&
                     ParseIdName(std::string(stem.substr(split + 1)), "", "", &pairId) &&
                     ParseIdName(std::string(stem.substr(0, split)), "", "", &commandId) &&
                     DRX_SyncPairState::GetStateKey(commandId) == stem.substr(0, split);
  // Taken only now, since splitting the name needs no shared data. The list's mutex comes before
  // the configuration's lock here and in the other methods that take both; the reverse order could
  // deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  // Whose state directory: the running configuration's, or a snapshot's "state_NNNN".
  std::string running;
  {
    ConfigRead read(user_config_->GetConfigLock());
    running = user_config_->GetStateDirectory();
  }
  // A running configuration without a state directory of its own falls back to the default one, so
  // that the comparison below has a directory to work with.
  if (running.empty()) KRL_GetStateDir(&running, nullptr, config_ != nullptr ? config_->GetConfName() : nullptr);
  const size_t parentEnd = directory.rfind('/');
  u32 snapshotId = DRX_INVALID_ID;
  // The directories are compared as text, so the path has to be spelled as BuildConfigDir spells
  // it. For "<config directory>/state_0003" the snapshot id is 3.
  const bool inSnapshot = parentEnd != std::string::npos && directory.substr(0, parentEnd) == BuildConfigDir() &&
                          ParseIdName(directory.substr(parentEnd + 1), kStatePrefix, "", &snapshotId);
  if (directory != running && !inSnapshot) return 1;  // no state place of this configuration

  tagDRX_SYNC_STATE_HEADER owner;
  int known = 0;
  if (named && directory == running) {
    ConfigRead read(user_config_->GetConfigLock());
    known = user_config_->GetStateOwner(commandId, pairId, &owner);
  } else if (named) {
    // The directory name alone is not enough: the catalogue must list that id. The snapshot is
    // then read in full, because only its commands and pairs tell who owns the file.
    Item* item = GetListItem(snapshotId);
    Snapshot snapshot;
    known = item != nullptr && ReadSnapshot("DRX_SyncConfigList::TakeArrivedState", item->GetData()->GetConfigName(),
                                            &snapshot) &&
            snapshot.user->GetStateOwner(commandId, pairId, &owner);
  }
  // Reached for a state directory with an unusable name, an unlisted snapshot or a pair that keeps
  // no state. The file is refused, since there is no owner to write into it.
  if (!known) {
    if (error != nullptr) *error = DRX_ERR_STATE_OTHER_PAIR;
    if (reason != nullptr) *reason = "no stateful sync pair of this server has the state file " + std::string(leaf);
    return 0;
  }
  // Passes kRunTime where PlaceStagedState passes kKeep for a state restored from a snapshot.
  return DRX_RestampSyncStateFile(file.c_str(), owner, DRX_StateFileTime::kRunTime, error, reason);
}

// Defined here, where StagingDir is a complete type; the unique_ptr member needs that to delete
// it.
DRX_SyncConfigList::StateStage::StateStage() = default;
DRX_SyncConfigList::StateStage::~StateStage() = default;

// Places the files staged under this command name and returns 1 when there are none. A placed file
// has left the staging directory, so one call per command is what the stage allows. An unfilled
// stage has no files, so its list pointer is not used.
int DRX_SyncConfigList::StateStage::Place(const char* commandName, u32 commandId) {
  for (const StagedState& state : files_) {
    if (state.command == commandName && !list_->PlaceStagedState("DRX_SyncConfigList::StateStage::Place", state, commandId)) {
      return 0;
    }
  }
  return 1;
}

int DRX_SyncConfigList::StageState(const char* name, StateStage* stage) {
  static constexpr const char* kWhere = "DRX_SyncConfigList::StageState";
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot snapshot;
  if (stage == nullptr || !ReadSnapshot(kWhere, name, &snapshot)) return 0;
  // The stage keeps a plain pointer to this list, which therefore has to outlive it.
  stage->list_ = this;
  // Filling a stage again drops its earlier directory along with the files in it, so the list of
  // files is emptied together with it.
  stage->dir_ = std::make_unique<StagingDir>();
  stage->files_.clear();
  return StageSnapshotState(kWhere, &snapshot, stage->dir_.get(), nullptr, &stage->files_);
}

// Lets the caller's check refuse commands before anything is changed. The check is given the
// command and the one it replaces, or null when there is none. It runs with this list's mutex
// held, so it must not call back into the locking methods of the list.
int DRX_SyncConfigList::CheckCommands(DRX_SyncConfigUser* user, const DRX_ConfigCommandCheck& check,
                                      const CommandFilter& wanted, DRX_SyncConfigUser* previous) {
  if (!check) return 1;
  for (auto* item = user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    if (command == nullptr || (wanted && !wanted(command))) continue;
    if (previous == nullptr) {
      if (!check(command, nullptr)) return 0;
      continue;
    }
    // Held during the check because the replaced command belongs to the previous configuration.
    // The lock is not recursive, so neither the caller nor the check may hold or take the write
    // lock of that configuration.
    ConfigRead read(previous->GetConfigLock());
    DRX_SyncCommand* replaced = nullptr;
    // Matched by id and not by name, so a renamed command is compared with its former self. A
    // failed lookup resets the pointer, so the check sees a clear null.
    if (!previous->GetCommandList()->GetCommand(command->GetId(), &replaced)) replaced = nullptr;
    if (!check(command, replaced)) return 0;
  }
  return 1;
}

// Writes the running configuration as a snapshot. All copying goes into a staging directory first;
// the old snapshot is replaced only after the record and every state file have been gathered. The
// list file comes last, so it does not list a new snapshot whose files are missing.
int DRX_SyncConfigList::SaveConfig(const char* name) {
  static constexpr const char* kWhere = "DRX_SyncConfigList::SaveConfig";
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckWritable(kWhere) || !CheckName(kWhere, name)) return 0;
  // Must be read before AddConfig, after which the name exists in either case.
  const bool isNew = GetListItem(name) == nullptr;
  DRX_SyncConfigInfo* info = nullptr;
  if (!AddConfig(name, &info)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot add configuration - %s", kWhere, name);
    return 0;
  }
  const u32 id = info->GetConfigId();
  // A new entry whose snapshot was not written goes again (its id stays used).
  auto fail = [&]() {
    if (isNew) DeleteItem(id);
    return 0;
  };
  const std::string dir = BuildConfigDir();
  const std::string fileName = BuildConfigFileName(id);
  StagingDir staging;
  u32 error = 0;
  // The config directory is made first because the staging directory lies inside it.
  if (dir.empty() || !KRL_MakePrivateDir(dir, &error) ||
      !staging.Create(dir, DRX_Format("%s%.4" PRIu32, kStatePrefix, id).c_str(), &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot save configuration file - %s", kWhere, fileName.c_str());
    return fail();
  }

  DRX_ConfigObj record("UserConfig");
  {
    // One read lock spans the record and the copies of the state files, so both belong to the same
    // set of commands and pairs.
    ConfigRead read(user_config_->GetConfigLock());
    if (!user_config_->Serialize(&record)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot serialize product configuration", kWhere);
      return fail();
    }
    for (auto* item = user_config_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncCommand* command = item->GetData();
      u32 status = 0;
      char text[DRX_MAX_PATH] = "";
      if (!user_config_->CheckSyncState(command->GetId(), &status, text, sizeof text)) {
        DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot check command sync state for - %s", kWhere, command->GetName());
        return fail();
      }
      if (status != 1) continue;
      for (auto* pairItem = command->GetPairList()->GetHead(); pairItem != nullptr; pairItem = pairItem->GetNext()) {
        const u32 pairId = pairItem->GetData()->GetId();
        std::string current;
        if (!user_config_->GetStateFileName(command->GetId(), pairId, &status, &current)) {
          DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot get state file name for sync pair %" PRIu32, command->GetName(),
                       pairId);
          return fail();
        }
        if (status != 1) continue;
        // Named by the same command and pair ids as in the record, so the snapshot finds its
        // states once this directory has become its state directory.
        const std::string copy =
            DRX_SyncPairState::GetStateFileName(staging.Path().c_str(), command->GetId(), pairId, 0);
        if (!DRX_CopyFileEx(current.c_str(), copy.c_str(), 0, &error)) {
          DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot copy state file (ERR:%" PRIu32 ") - %s", kWhere, error,
                       current.c_str());
          return fail();
        }
      }
    }
  }

  // A damaged snapshot of that name is kept beside the new one, never written over unseen.
  DRX_ConfigObj previous("UserConfig");
  std::string keptAs;
  // The conditions are tested in turn: only an existing entry whose file is there and cannot be
  // read is moved aside. A readable snapshot is simply replaced.
  if (!isNew && DRX_IsFileExists(fileName.c_str()) && !ReadSnapshotFile(fileName, &previous, &error) &&
      DRX_MoveRecordFileAside(fileName.c_str(), &keptAs, &error)) {
    DRX_Report()(DRX_LEVEL_WARNING, "%s: damaged configuration file kept as %s", kWhere, keptAs.c_str());
  }
  if (!WriteSnapshotFile(record, fileName, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot save configuration file - %s", kWhere, fileName.c_str());
    return fail();
  }
  const std::string stateDir = BuildConfigStateDir(id);
  // Done after the snapshot file is written. A failure from here on returns without fail(), so the
  // entry stays in the catalogue because its file exists already.
  if (!ReplaceDirectory(staging.Path(), stateDir, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot copy state file (ERR:%" PRIu32 ") - %s", kWhere, error,
                 stateDir.c_str());
    return 0;
  }
  // The directory now has its final name; the staging object must forget the old path so that its
  // destructor does not act on it.
  staging.Release();
  info->UpdateConfigDate();
  if (!SaveLocked()) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot save configuration list", kWhere);
    return 0;
  }
  return 1;
}

// Hands out the record as it is in the file. No configuration object is built, so the contents are
// not checked beyond being decodable.
int DRX_SyncConfigList::LoadConfig(const char* name, DRX_ConfigObj* record) {
  static constexpr const char* kWhere = "DRX_SyncConfigList::LoadConfig";
  std::lock_guard<std::mutex> lock(mutex_);
  DRX_SyncConfigInfo* info = nullptr;
  if (record == nullptr || !FindEntry(kWhere, name, &info)) return 0;
  const std::string fileName = BuildConfigFileName(info->GetConfigId());
  u32 error = 0;
  if (fileName.empty() || !ReadSnapshotFile(fileName, record, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot load configuration file - %s", kWhere, fileName.c_str());
    return 0;
  }
  return 1;
}

// Sets a configuration the caller supplies; nothing is saved and no state files are placed. The
// caller must not hold the target's lock, which is taken here.
int DRX_SyncConfigList::LoadConfig(const char* name, DRX_SyncConfigUser* target) {
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot snapshot;
  if (target == nullptr || !ReadSnapshot("DRX_SyncConfigList::LoadConfig", name, &snapshot)) return 0;
  ConfigWrite write(target->GetConfigLock());
  return target->SetConfig(config_, snapshot.user.get(), KRL_PART_ALL);
}

// Makes a snapshot the running configuration. Reading, checking and staging come first and can
// fail without effect; then the configuration is replaced and saved under the write lock, and the
// state files follow.
int DRX_SyncConfigList::LoadConfig(const char* name, const DRX_ConfigCommandCheck& check) {
  static constexpr const char* kWhere = "DRX_SyncConfigList::LoadConfig";
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot snapshot;
  // Has to be finished before the write lock is taken below, because CheckCommands takes the read
  // lock of the running configuration itself.
  if (!ReadSnapshot(kWhere, name, &snapshot) || !CheckCommands(snapshot.user.get(), check, nullptr, user_config_)) {
    return 0;
  }
  StagingDir staging;
  std::vector<StagedState> staged;
  if (!StageSnapshotState(kWhere, &snapshot, &staging, nullptr, &staged)) return 0;

  // Held to the end, so nobody sees the new commands before their state files are settled.
  ConfigWrite write(user_config_->GetConfigLock());
  // The configuration as it was, in memory only, for a load whose save fails.
  DRX_ConfigObj before("UserConfig");
  if (!user_config_->Serialize(&before, KRL_SECRETS_COPY)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot read the current configuration", kWhere);
    return 0;
  }
  if (!user_config_->SetConfig(config_, snapshot.user.get(), KRL_PART_ALL)) {
    // A failed SetConfig may have changed part of the object, so the saved record is read back in
    // full. The record uses KRL_SECRETS_COPY in both directions.
    user_config_->Deserialize(config_, &before, KRL_PART_ALL, KRL_SECRETS_COPY);
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot deserialize configuration - %s", kWhere, name);
    return 0;
  }
  // Comes before the save, so the timers are already reset in what is written.
  user_config_->GetCommandList()->ResetActiveTimers();
  u32 error = 0;
  if (!user_config_->SaveConfig(&error)) {
    user_config_->Deserialize(config_, &before, KRL_PART_ALL, KRL_SECRETS_COPY);
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot save product configuration file.", kWhere);
    return 0;
  }
  // Placed after the save and looked up by name, since the file names depend on the ids in the
  // running configuration. The new configuration is in force and saved by now; a 0 from this loop
  // does not bring the old one back.
  for (const StagedState& state : staged) {
    DRX_SyncCommand* command = nullptr;
    if (!user_config_->GetCommand(state.command.c_str(), &command) ||
        !PlaceStagedState(kWhere, state, command->GetId())) {
      return 0;
    }
  }
  return 1;
}

// Adds commands and leaves those already present alone, their states included. Either all the
// missing ones are added and saved, or undo takes out the ones added so far.
int DRX_SyncConfigList::LoadCommands(const char* name, const DRX_ConfigCommandCheck& check) {
  static constexpr const char* kWhere = "DRX_SyncConfigList::LoadCommands";
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot snapshot;
  if (!ReadSnapshot(kWhere, name, &snapshot)) return 0;
  // Only the commands whose names are not in the running configuration come in.
  auto absent = [this](DRX_SyncCommand* command) {
    ConfigRead read(user_config_->GetConfigLock());
    return !user_config_->GetCommandList()->IsCommandExists(command->GetName());
  };
  if (!CheckCommands(snapshot.user.get(), check, absent, nullptr)) return 0;
  StagingDir staging;
  std::vector<StagedState> staged;
  if (!StageSnapshotState(kWhere, &snapshot, &staging, absent, &staged)) return 0;

  ConfigWrite write(user_config_->GetConfigLock());
  DRX_SyncCommandList* list = user_config_->GetCommandList();
  // The commands added so far leave again, with the state files placed for them, when a
  // later one or the save fails: memory then matches the file.
  std::vector<u32> added;
  const auto undo = [&] {
    for (u32 id : added) {
      // Detach gives up the command without freeing it, and the unique_ptr then does. Returning 0
      // lets the callers leave with "return undo()".
      std::unique_ptr<DRX_SyncCommand> dropped(list->Detach(id, nullptr));
      user_config_->DeleteCommandState(id);
    }
    return 0;
  };
  for (auto* item = snapshot.user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    // Asked again, directly on the list, because the configuration could change between staging
    // and the write lock. It also skips a second command of the same name within the snapshot.
    if (command == nullptr || list->IsCommandExists(command->GetName())) continue;
    u32 id = DRX_INVALID_ID;
    if (!list->AddCommand(command, &id)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot add command - %s", kWhere, command->GetName());
      return undo();
    }
    // Noted before any later step can fail, so that undo also covers the command being worked on.
    added.push_back(id);
    DRX_SyncCommand* copy = nullptr;
    if (!user_config_->GetCommand(id, &copy)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot get command - %" PRIu32, kWhere, id);
      return undo();
    }
    // Matched by name because the command gets a new id: one with id 3 in the snapshot may become
    // 9 here, and its state files are rewritten for 9.
    for (const StagedState& state : staged) {
      if (state.command == command->GetName() && !PlaceStagedState(kWhere, state, id)) return undo();
    }
    // Applies to the command in the running configuration, not to the one in the snapshot, which
    // is thrown away.
    DRX_ResetActiveTimer(copy);
  }
  u32 error = 0;
  // With nothing to add the configuration file is not written, and the result is still 1.
  if (!added.empty() && !user_config_->SaveConfig(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot save product configuration file.", kWhere);
    return undo();
  }
  return 1;
}

// The short form: sealed secrets, all parts and no check of the commands.
int DRX_SyncConfigList::SetConfig(const char* name, DRX_ConfigObj* record) {
  return SetConfig(name, record, KRL_SECRETS_SEALED, KRL_PART_ALL);
}

// Stores a record from a caller as a snapshot. It is read into a configuration object and written
// out again from there, so the file holds what this server understood and not the record as it
// came. The running configuration and the snapshot's state directory are not touched.
int DRX_SyncConfigList::SetConfig(const char* name, DRX_ConfigObj* record, u32 secretsMode, u32 flags,
                                  const DRX_ConfigCommandCheck& check) {
  static constexpr const char* kWhere = "DRX_SyncConfigList::SetConfig";
  std::lock_guard<std::mutex> lock(mutex_);
  if (record == nullptr || !CheckWritable(kWhere) || !CheckName(kWhere, name)) return 0;
  // The record is read over the snapshot it replaces, so that a blank secret keeps the
  // saved one; a snapshot that cannot be read is not replaced.
  Snapshot snapshot;
  const bool isNew = GetListItem(name) == nullptr;
  if (isNew) {
    snapshot.user.reset(new (std::nothrow) DRX_SyncConfigUser(config_, params_));
    if (snapshot.user == nullptr || !snapshot.user->IsValid()) return 0;
  } else if (!ReadSnapshot(kWhere, name, &snapshot)) {
    return 0;
  }
  // The commands as the snapshot held them, for the check of what the record changes.
  std::unique_ptr<DRX_SyncConfigUser> replaced;
  // The copy has to be made before Deserialize changes the snapshot; without a check or without a
  // predecessor it is not needed.
  if (check && !isNew) {
    ConfigRead read(snapshot.user->GetConfigLock());
    replaced.reset(snapshot.user->Clone(config_));
    if (replaced == nullptr) return 0;
  }
  char message[DRX_MAX_NAME] = "";
  DRX_ConfigObj sealed("UserConfig");
  {
    ConfigWrite write(snapshot.user->GetConfigLock());
    // Taken before the record is read, for comparison afterwards. If it is empty before and names
    // an account after, the record is refused; if both name the same account it passes; a
    // different account is refused again.
    const std::string clash = DRX_AccountNamedAsServer(snapshot.user.get());
    if (!snapshot.user->Deserialize(config_, record, flags, secretsMode, DRX_READ_STRICT, message, sizeof message) ||
        snapshot.user->GetUnreadParts() != 0) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot deserialize configuration - %s", kWhere, name);
      if (message[0] != '\0') DRX_Report()(DRX_LEVEL_ERROR, "%s: %s", kWhere, message);
      return 0;
    }
    // An account may not get the server user name (a snapshot stored so already keeps it).
    if (const std::string now = DRX_AccountNamedAsServer(snapshot.user.get()); !now.empty() && clash != now) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: %s - %s", kWhere, name, DRX_ServerNameClashText(now).c_str());
      return 0;
    }
    // The last point at which the record can be refused. Neither the catalogue nor a file has
    // changed yet.
    if (!CheckCommands(snapshot.user.get(), check, nullptr, replaced.get()) || !snapshot.user->Serialize(&sealed)) {
      return 0;
    }
  }
  // The entry is made only for an accepted record, so a refused one uses up no id.
  DRX_SyncConfigInfo* info = nullptr;
  if (!AddConfig(name, &info)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot add configuration - %s", kWhere, name);
    return 0;
  }
  const std::string dir = BuildConfigDir();
  const std::string fileName = BuildConfigFileName(info->GetConfigId());
  u32 error = 0;
  if (dir.empty() || !KRL_MakePrivateDir(dir, &error) || !WriteSnapshotFile(sealed, fileName, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot save configuration file - %s", kWhere, fileName.c_str());
    // Takes back the entry made above, since it has no snapshot. An existing entry stays, and its
    // id is not given out again in either case.
    if (isNew) DeleteItem(info->GetConfigId());
    return 0;
  }
  info->UpdateConfigDate();
  if (!SaveLocked()) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot save configuration list", kWhere);
    return 0;
  }
  return 1;
}

// Saves the list without the entry first and deletes the files afterwards. If it stops in between,
// unlisted files remain, whose ids CountIdsOnDisk keeps from being reused; the other order could
// leave an entry without its snapshot.
int DRX_SyncConfigList::DeleteConfig(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  DRX_SyncConfigInfo* info = nullptr;
  if (!CheckWritable("DRX_SyncConfigList::DeleteConfig") || !FindEntry("DRX_SyncConfigList::LoadConfig", name, &info)) {
    return 0;
  }
  // A copy, because DeleteItem frees the entry and both the id and the way back still need its
  // values.
  const DRX_SyncConfigInfo kept(*info);
  const u32 id = kept.GetConfigId();
  DeleteItem(id);
  if (!SaveLocked()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigList::SaveConfig: cannot save configuration list");
    // The catalogue on disk still lists it: so does this one, and its files stay.
    auto restored = std::make_unique<DRX_SyncConfigInfo>(kept);
    // The entry comes back at the tail, so it may stand behind others that used to follow it. It
    // is released only if the list has taken it.
    if (AddItemToTail(restored.get(), restored->GetConfigName(), id)) restored.release();
    return 0;
  }
  const std::string fileName = BuildConfigFileName(id);
  const std::string stateDir = BuildConfigStateDir(id);
  u32 error = 0;
  // The configuration counts as deleted once the list is saved, so leftover files only give a
  // warning. A file or directory that is not there is no reason for one, as with a snapshot stored
  // by SetConfig, which makes no state directory.
  if (!DRX_DeleteFileEx(fileName.c_str(), 0, &error) && error != DRX_ERR_NOT_FOUND) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncConfigList::DeleteConfig: Cannot delete configuration file - %s",
                 fileName.c_str());
  }
  if (!DRX_DeleteDirectoryEx(stateDir.c_str(), DRX_DELETE_DIR_TREE, &error) && error != DRX_ERR_NOT_FOUND) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncConfigList::DeleteConfig: Cannot delete state directory - %s",
                 stateDir.c_str());
  }
  return 1;
}

// Reads the whole snapshot on each call and asks it, not the running configuration, for the state
// of the command. The status comes straight from that question; the text is optional.
int DRX_SyncConfigList::CheckSyncState(const char* configName, const char* commandName, u32* status,
                                       std::string* text) {
  static constexpr const char* kWhere = "DRX_SyncConfigList::CheckSyncState";
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot snapshot;
  DRX_SyncCommand* command = nullptr;
  if (!ReadSnapshot(kWhere, configName, &snapshot) || !FindSnapshotCommand(kWhere, &snapshot, commandName, &command)) {
    return 0;
  }
  char buffer[DRX_MAX_PATH] = "";
  if (!snapshot.user->CheckSyncState(command->GetId(), status, buffer, sizeof buffer)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot create sync pair state object", kWhere);
    return 0;
  }
  if (text != nullptr) *text = buffer;
  return 1;
}

// Looks the file up in the snapshot's own state directory, which ReadSnapshot has set. The name is
// cleared at the start, so an early failure does not leave an old path with the caller.
int DRX_SyncConfigList::GetStateFileName(const char* configName, const char* commandName, u32 pairId, u32* status,
                                         std::string* fileName) {
  static constexpr const char* kWhere = "DRX_SyncConfigList::GetStateFileName";
  std::lock_guard<std::mutex> lock(mutex_);
  if (fileName != nullptr) fileName->clear();
  Snapshot snapshot;
  DRX_SyncCommand* command = nullptr;
  if (!ReadSnapshot(kWhere, configName, &snapshot) || !FindSnapshotCommand(kWhere, &snapshot, commandName, &command)) {
    return 0;
  }
  // Checked here so that an unknown pair is reported under its id and the command's name.
  if (command->GetPair(pairId) == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Invalid pair ID %" PRIu32 " in command - %s", kWhere, pairId,
                 command->GetName());
    return 0;
  }
  return snapshot.user->GetStateFileName(command->GetId(), pairId, status, fileName);
}
