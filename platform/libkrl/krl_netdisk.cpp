// Network disks and network shares: records with sealed passwords, status icons and the
// two lists.

#include "libkrl/krl_netdisk.h"

#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

// Keeps network disks and network shares, each with its login, status and free space, in two
// owning lists that load and save as records. Disk and share embed the same login structure, which
// wipes its plain password whenever it is replaced or destroyed. The two lists run through shared
// templates, with a small traits type supplying the id accessors and record names. Loading a list
// builds all new entries beside the old ones, takes over old values by id, and only then replaces
// the content. An entry read by itself likewise works on a copy, so a refused record leaves it as
// it was.
struct StatusIcon {
  u32 status;
  const char* icon;
};

// Several statuses share an icon, for example 1 and 26. A status without a row gets the fallback
// of GetStatusIcon.
constexpr StatusIcon kStatusIcons[] = {
    {0, ":/images/error_16px.png"}, {1, ":/images/ready_16px.png"}, {26, ":/images/ready_16px.png"},
    {10, ":/images/idle_16px.png"}, {27, ":/images/idle_16px.png"}, {11, ":/images/bar_16px.png"},
};

// The smallest id above every id of the list (ids start at 1).
template <typename T, typename GetId>
u32 NextId(const DRX_List<T*>& list, GetId getId) {
  // Gaps are not filled: ids 3 and 7 give 8, and an empty list gives 1. DRX_INVALID_ID is skipped
  // because it marks an entry without an id and must not push the count up.
  u32 next = 1;
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) {
    const u32 id = getId(item->GetData());
    if (id != DRX_INVALID_ID && id >= next) next = id + 1;
  }
  return next;
}

// What the disk and share lists share: the record's id and name accessors.
template <typename T>
struct IdNamed;
// The key name must match the field that DRX_NetDisk::Serialize writes, since the list looks up
// the id by it before the disk itself is read.
template <>
struct IdNamed<DRX_NetDisk> {
  static u32 Id(const DRX_NetDisk* d) { return d->GetDiskId(); }
  static void SetId(DRX_NetDisk* d, u32 id) { d->SetDiskId(id); }
  static constexpr const char* kChild = "Disk";
  static constexpr const char* kIdKey = "DiskId";
  static constexpr const char* kWhere = "DRX_NetDiskList";
};
// Same contract for shares: kIdKey has to stay equal to the id field in
// DRX_NetShareInfo::Serialize.
template <>
struct IdNamed<DRX_NetShareInfo> {
  static u32 Id(const DRX_NetShareInfo* s) { return s->GetShareId(); }
  static void SetId(DRX_NetShareInfo* s, u32 id) { s->SetShareId(id); }
  static constexpr const char* kChild = "Share";
  static constexpr const char* kIdKey = "ShareId";
  static constexpr const char* kWhere = "DRX_NetShareList";
};

// Appends an item (taken over); an id of 0 or one listed already becomes the next free id.
template <typename T>
int AddWithId(DRX_OwningList<T>* list, T* object) {
  // Ownership is taken at once, so a refused object is deleted here and the caller must not use
  // its pointer after a return of 0.
  std::unique_ptr<T> owned(object);
  if (!owned || *owned->GetShareName() == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "%s::Add: An entry needs a share name", IdNamed<T>::kWhere);
    return 0;
  }
  const u32 id = IdNamed<T>::Id(owned.get());
  // With ids 1 and 4 listed, a new entry with id 4 becomes 5, while one with id 9 keeps it. The
  // new id is written into the object, where the caller can read it.
  if (id == 0 || id == DRX_INVALID_ID || list->FindValueItem([&](const T* other) { return IdNamed<T>::Id(other) == id; })) {
    IdNamed<T>::SetId(owned.get(), NextId(*list, [](T* other) { return IdNamed<T>::Id(other); }));
  }
  // The id is read again because it may just have changed; the list item carries the share name
  // and id beside the object.
  if (!list->AddItemToTail(owned.get(), owned->GetShareName(), IdNamed<T>::Id(owned.get()))) return 0;
  // Released only after the list has accepted the object; earlier, a failed add would leak it.
  owned.release();
  return 1;
}

// Stops at the first entry that fails. Child records added before that stay in the record, so the
// caller should discard it on 0.
template <typename T>
int SerializeList(const DRX_List<T*>& list, DRX_ConfigObj* record, u32 secretsMode) {
  if (record == nullptr) return 0;
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ConfigObj* child = record->AddConfigObj(IdNamed<T>::kChild);
    if (child == nullptr || !item->GetData()->Serialize(child, secretsMode)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s::Serialize: Cannot serialize entry - %s", IdNamed<T>::kWhere,
                   item->GetData()->GetShareName());
      return 0;
    }
  }
  return 1;
}

// Works in two phases: read and check every child, then swap the content. Faulty entries are
// skipped with a warning rather than failing the load, and running out of memory while reading
// leaves the old list untouched.
template <typename T>
int DeserializeList(DRX_OwningList<T>* list, DRX_ConfigObj* record, u32 secretsMode) {
  if (record == nullptr) return 0;
  std::vector<std::unique_ptr<T>> read;
  std::set<u32> ids;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    // The record may hold other things too: plain fields give null in the cast, and child records
    // of another name are passed over.
    auto* child = dynamic_cast<DRX_ConfigObj*>(field);
    if (child == nullptr || !child->HasName(IdNamed<T>::kChild)) continue;
    std::unique_ptr<T> entry(new (std::nothrow) T());
    if (!entry) return 0;
    // Start from the entry listed now under that id: an empty password means "unchanged".
    u32 id = 0;
    // The id is read ahead of the entry itself because it decides which old values to start from.
    // This needs the old list, so it has to happen before Clear.
    if (child->GetField(IdNamed<T>::kIdKey, &id) && id != 0) {
      auto* current = list->FindValueItem([&](const T* other) { return IdNamed<T>::Id(other) == id; });
      if (current != nullptr) entry->SetContent(current->GetData());
    }
    // The name is checked after reading, so an entry whose record has no share name is still valid
    // when its listed predecessor supplied one.
    if (!entry->Deserialize(child, secretsMode) || *entry->GetShareName() == '\0') {
      DRX_Report()(DRX_LEVEL_WARNING, "%s::Deserialize: Entry without a valid share name skipped", IdNamed<T>::kWhere);
      continue;
    }
    // The old value is kept in entryId while the entry itself is reset to 0, so an invalid id is
    // later treated like a missing one.
    const u32 entryId = IdNamed<T>::Id(entry.get());
    if (entryId == DRX_INVALID_ID) IdNamed<T>::SetId(entry.get(), 0);
    // The first entry with an id wins and later ones are dropped. Entries without an id are not
    // entered in the set, so many of them can coexist.
    if (entryId != 0 && entryId != DRX_INVALID_ID && !ids.insert(entryId).second) {
      DRX_Report()(DRX_LEVEL_WARNING, "%s::Deserialize: Repeated id %" PRIu32 " skipped", IdNamed<T>::kWhere, entryId);
      continue;
    }
    read.push_back(std::move(entry));
  }
  // Entries without an id get ids above every id read.
  u32 next = 1;
  // The set runs in ascending order, so next ends one above the largest: ids 2 and 5 give 3, then
  // 6. Two entries without an id then become 6 and 7.
  for (u32 id : ids) next = id >= next ? id + 1 : next;
  for (auto& entry : read) {
    if (IdNamed<T>::Id(entry.get()) == 0) IdNamed<T>::SetId(entry.get(), next++);
  }
  // Must come before the adding loop: AddWithId would otherwise find the old ids taken and
  // renumber the entries. Pointers to earlier entries are invalid from here on.
  list->Clear();
  for (auto& entry : read) {
    // The ids are already unique, so AddWithId keeps them. A failure here returns 0 with only the
    // entries added so far in the list.
    if (!AddWithId(list, entry.release())) return 0;
  }
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// KRL_ShareLogin

KRL_ShareLogin& KRL_ShareLogin::operator=(const KRL_ShareLogin& other) {
  // The old password is wiped before assignment, because a string that reallocates would free its
  // old buffer with the text still in it. Without the self check the wipe would destroy the very
  // password to be copied.
  if (this != &other) {
    KRL_WipeText(&password);
    assign_drive_letter = other.assign_drive_letter;
    drive_letter = other.drive_letter;
    share_name = other.share_name;
    use_custom_login = other.use_custom_login;
    user_name = other.user_name;
    password = other.password;
    sealed_password = other.sealed_password;
  }
  return *this;
}

// Covers temporary copies too, such as the working copies made by the Deserialize methods.
KRL_ShareLogin::~KRL_ShareLogin() { KRL_WipeText(&password); }

// The owner only forms the prefix of a report, as in "DRX_NetDisk::SetDriveLetter". Too long a
// text is refused and not cut, because a shortened letter, share or user name would mean something
// else.
int KRL_ShareLogin::SetDriveLetter(const char* text, const char* owner) {
  return KRL_StoreText(&drive_letter, text, DRX_MAX_SHORT, KRL_TEXT_REFUSE,
                       DRX_Format("%s::SetDriveLetter", owner).c_str());
}
int KRL_ShareLogin::SetShareName(const char* name, const char* owner) {
  return KRL_StoreText(&share_name, name, DRX_MAX_NAME, KRL_TEXT_REFUSE, DRX_Format("%s::SetShareName", owner).c_str());
}
int KRL_ShareLogin::SetUserName(const char* name, const char* owner) {
  return KRL_StoreText(&user_name, name, DRX_MAX_NAME, KRL_TEXT_REFUSE, DRX_Format("%s::SetUserName", owner).c_str());
}
// The text goes into a local string first, so a refused password leaves both the old one and its
// sealed form in place.
int KRL_ShareLogin::SetPassword(const char* text, const char* owner) {
  std::string next;
  if (!KRL_StoreText(&next, text, DRX_MAX_NAME, KRL_TEXT_REFUSE, DRX_Format("%s::SetPassword", owner).c_str())) {
    return 0;
  }
  // Wiping has to precede the swap: next receives the old string and is destroyed without a wipe
  // of its own.
  KRL_WipeText(&password);
  password.swap(next);
  // The sealed form belonged to the old password and must not be written for the new one.
  sealed_password.clear();
  return 1;
}

// The record must not be null; the Serialize methods check that before calling. The held sealed
// form is passed along with the plain password, so both must stay in step.
int KRL_ShareLogin::Write(DRX_ConfigObj* record, u32 secretsMode) const {
  return record->AddField("AssignDriveLetter", assign_drive_letter) && record->AddField("DriveLetter", drive_letter) &&
         record->AddField("ShareName", share_name) && record->AddField("UseCustomLogin", use_custom_login) &&
         record->AddField("UserName", user_name) && KRL_WriteSecret(record, "Password", password.c_str(), secretsMode, sealed_password);
}

// Only the three texts can make this fail. Because the share name may already be changed when a
// later text is refused, callers read into a copy and drop it on 0.
int KRL_ShareLogin::Read(DRX_ConfigObj* record, u32 secretsMode, const char* where) {
  if (!KRL_ReadText(record, "ShareName", &share_name, DRX_MAX_NAME, KRL_TEXT_REFUSE, where) ||
      !KRL_ReadText(record, "DriveLetter", &drive_letter, DRX_MAX_SHORT, KRL_TEXT_REFUSE, where) ||
      !KRL_ReadText(record, "UserName", &user_name, DRX_MAX_NAME, KRL_TEXT_REFUSE, where)) {
    return 0;
  }
  KRL_ReadFlag(record, "AssignDriveLetter", &assign_drive_letter);
  KRL_ReadFlag(record, "UseCustomLogin", &use_custom_login);
  // The result is not checked, so trouble with the password does not cost the whole entry.
  KRL_ReadHeldSecret(record, "Password", DRX_MAX_NAME, &password, &sealed_password, secretsMode, where);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_NetDisk

DRX_NetDisk::DRX_NetDisk() = default;

DRX_NetDisk::~DRX_NetDisk() = default;

// This is only shown to the user, so a long text is cut where names and letters are refused.
int DRX_NetDisk::SetStatusString(const char* text) {
  return KRL_StoreText(&d_.status_string, text, DRX_MAX_SHORT, KRL_TEXT_CUT, "DRX_NetDisk::SetStatusString");
}
int DRX_NetDisk::SetDriveLetter(const char* text) { return d_.login.SetDriveLetter(text, "DRX_NetDisk"); }
int DRX_NetDisk::SetShareName(const char* name) { return d_.login.SetShareName(name, "DRX_NetDisk"); }
int DRX_NetDisk::SetUserName(const char* name) { return d_.login.SetUserName(name, "DRX_NetDisk"); }
int DRX_NetDisk::SetPassword(const char* password) { return d_.login.SetPassword(password, "DRX_NetDisk"); }

const char* DRX_NetDisk::GetStatusIcon(u32 status) {
  for (const StatusIcon& entry : kStatusIcons) {
    if (entry.status == status) return entry.icon;
  }
  return ":/images/ask_16px.png";
}

// The id and the password are copied as well, so the copy counts as the same disk when added to a
// list.
int DRX_NetDisk::SetContent(const DRX_NetDisk* other) {
  if (other == nullptr) return 0;
  if (other != this) d_ = other->d_;
  return 1;
}

int DRX_NetDisk::Serialize(DRX_ConfigObj* record, u32 secretsMode) const {
  if (record == nullptr) return 0;
  int ok = record->AddField("DiskId", d_.disk_id) && d_.login.Write(record, secretsMode) &&
           record->AddField("LastConnectTime", d_.last_connect_time);
  // Status and space describe the current state, so the sealed mode leaves them out; the other
  // modes include them.
  if (ok && secretsMode != KRL_SECRETS_SEALED) {
    ok = record->AddField("Status", d_.status) && record->AddField("StatusCode", d_.status_code) &&
         record->AddField("StatusString", d_.status_string) && record->AddField("TotalDiskSpace", d_.total_disk_space) &&
         record->AddField("FreeDiskSpace", d_.free_disk_space);
  }
  return ok;
}

// Absent fields keep their present values since the copy starts from d_. Status fields are taken
// whenever the record has them, whatever the secrets mode.
int DRX_NetDisk::Deserialize(DRX_ConfigObj* record, u32 secretsMode) {
  if (record == nullptr) return 0;
  static constexpr const char* kWhere = "DRX_NetDisk::Deserialize";
  Data next = d_;
  if (!next.login.Read(record, secretsMode, kWhere)) return 0;
  KRL_ReadText(record, "StatusString", &next.status_string, DRX_MAX_SHORT, KRL_TEXT_CUT, kWhere);
  record->GetField("DiskId", &next.disk_id);
  record->GetField("LastConnectTime", &next.last_connect_time);
  record->GetField("Status", &next.status);
  record->GetField("StatusCode", &next.status_code);
  record->GetField("TotalDiskSpace", &next.total_disk_space);
  record->GetField("FreeDiskSpace", &next.free_disk_space);
  // The only change to the object, made once nothing can fail any more.
  d_ = std::move(next);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_NetDiskList

int DRX_NetDiskList::AddDisk(DRX_NetDisk* disk) { return AddWithId<DRX_NetDisk>(this, disk); }

// The disk remains owned by the list, so the pointer is good only until that disk is deleted or
// the list is cleared or reloaded.
int DRX_NetDiskList::GetDisk(u32 id, DRX_NetDisk** disk) const {
  return FindValue([&](const DRX_NetDisk* d) { return d->GetDiskId() == id; }, disk);
}

// Compares byte for byte and yields the first match. Adding checks only ids, so several disks may
// have the same share name.
int DRX_NetDiskList::GetDisk(const char* name, DRX_NetDisk** disk) const {
  if (name == nullptr) return 0;
  return FindValue([&](const DRX_NetDisk* d) { return std::strcmp(d->GetShareName(), name) == 0; }, disk);
}

// Passes null for the result since only the return value matters; a null name gives 0.
int DRX_NetDiskList::IsDiskExists(const char* name) const { return GetDisk(name, nullptr); }

// Ignores case, so "//NAS/Data" finds "//nas/data", which GetDisk by name would miss.
int DRX_NetDiskList::GetDiskNoCase(const char* share, DRX_NetDisk** disk) const {
  if (share == nullptr) return 0;
  return FindValue([&](const DRX_NetDisk* d) { return DRX_StrCompareNoCase(d->GetShareName(), share) == 0; }, disk);
}

int DRX_NetDiskList::DeleteDisk(u32 id) {
  return DeleteListItem(FindValueItem([&](DRX_NetDisk* d) { return d->GetDiskId() == id; }));
}

int DRX_NetDiskList::ClearAll() { return Clear(); }

int DRX_NetDiskList::Serialize(DRX_ConfigObj* record, u32 secretsMode) const {
  return SerializeList<DRX_NetDisk>(*this, record, secretsMode);
}

// Replaces the whole list: disks absent from the record disappear, and even those with the same id
// become new objects.
int DRX_NetDiskList::Deserialize(DRX_ConfigObj* record, u32 secretsMode) {
  return DeserializeList<DRX_NetDisk>(this, record, secretsMode);
}

// ---------------------------------------------------------------------------------------
// DRX_NetShareInfo

DRX_NetShareInfo::DRX_NetShareInfo() = default;

DRX_NetShareInfo::~DRX_NetShareInfo() = default;

int DRX_NetShareInfo::SetDriveLetter(const char* text) { return d_.login.SetDriveLetter(text, "DRX_NetShareInfo"); }
int DRX_NetShareInfo::SetShareName(const char* name) { return d_.login.SetShareName(name, "DRX_NetShareInfo"); }
int DRX_NetShareInfo::SetUserName(const char* name) { return d_.login.SetUserName(name, "DRX_NetShareInfo"); }
int DRX_NetShareInfo::SetPassword(const char* password) { return d_.login.SetPassword(password, "DRX_NetShareInfo"); }

int DRX_NetShareInfo::SetContent(const DRX_NetShareInfo* other) {
  if (other == nullptr) return 0;
  if (other != this) d_ = other->d_;
  return 1;
}

// AutoConnect is a setting and is written in every mode, unlike the status and space fields below.
int DRX_NetShareInfo::Serialize(DRX_ConfigObj* record, u32 secretsMode) const {
  if (record == nullptr) return 0;
  int ok = record->AddField("ShareId", d_.share_id) && record->AddField("AutoConnect", d_.auto_connect) &&
           d_.login.Write(record, secretsMode);
  if (ok && secretsMode != KRL_SECRETS_SEALED) {
    ok = record->AddField("Status", d_.status) && record->AddField("TotalDiskSpace", d_.total_disk_space) &&
         record->AddField("FreeDiskSpace", d_.free_disk_space);
  }
  return ok;
}

// Follows the same copy-then-commit order as the disk: a refused login text leaves the share
// entirely unchanged.
int DRX_NetShareInfo::Deserialize(DRX_ConfigObj* record, u32 secretsMode) {
  if (record == nullptr) return 0;
  static constexpr const char* kWhere = "DRX_NetShareInfo::Deserialize";
  Data next = d_;
  if (!next.login.Read(record, secretsMode, kWhere)) return 0;
  record->GetField("ShareId", &next.share_id);
  KRL_ReadFlag(record, "AutoConnect", &next.auto_connect);
  record->GetField("Status", &next.status);
  record->GetField("TotalDiskSpace", &next.total_disk_space);
  record->GetField("FreeDiskSpace", &next.free_disk_space);
  d_ = std::move(next);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_NetShareList

int DRX_NetShareList::AddShare(DRX_NetShareInfo* share) { return AddWithId<DRX_NetShareInfo>(this, share); }

int DRX_NetShareList::GetShare(u32 id, DRX_NetShareInfo** share) const {
  return FindValue([&](const DRX_NetShareInfo* s) { return s->GetShareId() == id; }, share);
}

// Case matters here, and the first of several shares with the same name is returned.
int DRX_NetShareList::GetShare(const char* name, DRX_NetShareInfo** share) const {
  if (name == nullptr) return 0;
  return FindValue([&](const DRX_NetShareInfo* s) { return std::strcmp(s->GetShareName(), name) == 0; }, share);
}

int DRX_NetShareList::IsShareExists(const char* name) const { return GetShare(name, nullptr); }

// The share object goes with its list item, so pointers obtained earlier from GetShare must not be
// used afterwards.
int DRX_NetShareList::DeleteShare(u32 id) {
  return DeleteListItem(FindValueItem([&](DRX_NetShareInfo* s) { return s->GetShareId() == id; }));
}

int DRX_NetShareList::ClearAll() { return Clear(); }

int DRX_NetShareList::Serialize(DRX_ConfigObj* record, u32 secretsMode) const {
  return SerializeList<DRX_NetShareInfo>(*this, record, secretsMode);
}

// Reads against the present list, so shares matched by id keep values the record omits; call it on
// the filled list, not after ClearAll, when that matters.
int DRX_NetShareList::Deserialize(DRX_ConfigObj* record, u32 secretsMode) {
  return DeserializeList<DRX_NetShareInfo>(this, record, secretsMode);
}
