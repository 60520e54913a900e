// DRX_NetUse records and the mount-table reader behind DRX_NetUseList::Update.

#include "libkrl/krl_netuse.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

// Handed to the text helpers by the setters and by Deserialize as the place the text belongs to.
constexpr const char* kWhere = "DRX_NetUse";

// The network file systems by mount type; every other type is local and passed over.
struct NetFsRow {
  // Compared whole and case-sensitively with the type word of a mount line, so each variant, such
  // as "nfs" and "nfs4", needs its own row.
  const char* fs_type;
  u32 type;
};
constexpr NetFsRow kNetFileSystems[] = {
    {"cifs", DRX_NETUSE_TYPE_SMB},         {"smb3", DRX_NETUSE_TYPE_SMB},
    {"smbfs", DRX_NETUSE_TYPE_SMB},        {"nfs", DRX_NETUSE_TYPE_NFS},
    {"nfs4", DRX_NETUSE_TYPE_NFS},         {"sshfs", DRX_NETUSE_TYPE_SSHFS},
    {"fuse.sshfs", DRX_NETUSE_TYPE_SSHFS}, {"davfs", DRX_NETUSE_TYPE_WEBDAV},
    {"fuse.davfs2", DRX_NETUSE_TYPE_WEBDAV}, {"fuse.rclone", DRX_NETUSE_TYPE_FUSE},
    {"fuse.s3fs", DRX_NETUSE_TYPE_FUSE},   {"fuse.gcsfuse", DRX_NETUSE_TYPE_FUSE},
    {"fuse.glusterfs", DRX_NETUSE_TYPE_FUSE},
};

// Pairs a type with its display name; a new type constant needs a row here, or
// DRX_GetNetUseTypeName answers "INV" for it.
struct TypeName {
  u32 type;
  const char* name;
};
constexpr TypeName kTypeNames[] = {
    {DRX_NETUSE_TYPE_SMB, "SMB"},       {DRX_NETUSE_TYPE_NFS, "NFS"},   {DRX_NETUSE_TYPE_SSHFS, "SSHFS"},
    {DRX_NETUSE_TYPE_WEBDAV, "WebDAV"}, {DRX_NETUSE_TYPE_FUSE, "FUSE"},
};

u32 NetFsType(const std::string& fsType) {
  for (const NetFsRow& row : kNetFileSystems) {
    if (fsType == row.fs_type) return row.type;
  }
  // 0 can stand for "not a network file system" because the type constants start at 1.
  return 0;
}

// Undoes the mount table's octal escapes ("\040" for a space, "\011", "\012", "\134").
std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash counts as an escape just when three octal digits follow; otherwise it is copied
    // as it stands. The first digit stops at 3 so that the value fits a byte: "\377" is 3*64 + 7*8
    // + 7 = 255.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      // For "\040" this gives 0*64 + 4*8 + 0 = 32, a space.
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The value of "key=value" among comma-separated options; "" when absent.
std::string OptionValue(const std::string& options, const char* key) {
  std::stringstream stream(options);
  std::string option;
  const size_t keyLength = std::strlen(key);
  while (std::getline(stream, option, ',')) {
    // The size test keeps the index in range, and the '=' test rejects longer keys: looking for
    // "user" in "username=bob" finds 'n' at position 4 and moves on. The first match wins.
    if (option.size() > keyLength && option.compare(0, keyLength, key) == 0 && option[keyLength] == '=') {
      // Unescaped after the split, so a comma written as "\054" stays part of the value instead of
      // ending it.
      return Unescape(option.substr(keyLength + 1));
    }
  }
  return "";
}

bool HasOption(const std::string& options, const char* name) {
  std::stringstream stream(options);
  std::string option;
  while (std::getline(stream, option, ',')) {
    // The whole option must match, so "ro" is not found inside "errors=remount-ro".
    if (option == name) return true;
  }
  return false;
}

// One line of the mount table: "id parent major:minor root mountpoint options [optional...]
// - fstype source superoptions". Null for a local file system or a line it cannot read.
std::unique_ptr<DRX_NetUse> ParseMountLine(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  // The optional fields vary in number, so the "-" is searched from word 6, the first place it can
  // stand. In "36 35 98:0 / /mnt/a rw shared:1 - nfs4 srv:/x rw" it is word 7, which makes the
  // type word 8, the source word 9 and the super options word 10.
  size_t dash = 6;
  while (dash < words.size() && words[dash] != "-") ++dash;
  // A type and a source must follow the dash; the super options may be missing and are then taken
  // as empty.
  if (words.size() < 6 || dash + 2 >= words.size()) return nullptr;
  const u32 type = NetFsType(words[dash + 1]);
  if (type == 0) return nullptr;
  auto use = std::make_unique<DRX_NetUse>();
  u32 id = 0;
  // An id that is not a number rejects the line; the half-filled entry is freed on return.
  if (std::sscanf(words[0].c_str(), "%" SCNu32, &id) != 1) return nullptr;
  use->SetUseId(id);
  use->SetLocalName(Unescape(words[4]).c_str());
  const std::string source = Unescape(words[dash + 2]);
  use->SetRemoteName(source.c_str());
  const std::string super = dash + 3 < words.size() ? words[dash + 3] : "";
  std::string user = OptionValue(super, "username");
  if (user.empty()) user = OptionValue(super, "user");
  const size_t at = source.find('@');
  // For SSHFS the login may stand in the source itself. "bob@host:/dir" has '@' at 3 before ':' at
  // 8 and gives "bob"; in "host:/a@b" the '@' comes after the colon and belongs to the path. A
  // name from the options takes precedence.
  if (user.empty() && type == DRX_NETUSE_TYPE_SSHFS && at != std::string::npos && at < source.find(':')) {
    user = source.substr(0, at);
  }
  use->SetUserName(user.c_str());
  use->SetDomainName(OptionValue(super, "domain").c_str());
  use->SetType(type);
  use->SetStatus(HasOption(words[5], "ro") ? DRX_NETUSE_STATUS_READ_ONLY : DRX_NETUSE_STATUS_OK);
  return use;
}

// Makes the entries the list's content, each named by its remote name. 0 when an item
// cannot be added (the entries not added are freed).
int ReplaceEntries(DRX_NetUseList* list, std::vector<std::unique_ptr<DRX_NetUse>>* entries) {
  // The old content goes first, so a failure further down leaves the list with just the entries
  // added up to then.
  list->Clear();
  for (auto& use : *entries) {
    if (!list->AddItemToTail(use.get(), use->GetRemoteName())) return 0;
    // Given up after the list has accepted the item; releasing earlier would leak it when the add
    // fails.
    use.release();
  }
  return 1;
}

}  // namespace

const char* DRX_GetNetUseTypeName(u32 type) {
  for (const TypeName& row : kTypeNames) {
    if (row.type == type) return row.name;
  }
  return "INV";
}

void DRX_NetUse::SetLocalName(const char* text) { KRL_StoreText(&d_.local_name_, text, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere); }
void DRX_NetUse::SetRemoteName(const char* text) {
  KRL_StoreText(&d_.remote_name_, text, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
}
void DRX_NetUse::SetUserName(const char* text) { KRL_StoreText(&d_.user_name_, text, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere); }
void DRX_NetUse::SetDomainName(const char* text) {
  KRL_StoreText(&d_.domain_name_, text, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
}

int DRX_NetUse::Serialize(DRX_ConfigObj* record) const {
  // The chain stops at the first field that cannot be added, and the fields before it stay in the
  // record.
  return record != nullptr && record->AddField("UseId", d_.use_id_) && record->AddField("LocalName", d_.local_name_) &&
         record->AddField("RemoteName", d_.remote_name_) && record->AddField("UserName", d_.user_name_) &&
         record->AddField("DomainName", d_.domain_name_) && record->AddField("Status", d_.status_) &&
         record->AddField("Type", d_.type_) && record->AddField("RefCount", d_.ref_count_) &&
         record->AddField("UseCount", d_.use_count_);
}

int DRX_NetUse::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // The results of the reads are ignored on purpose: a missing field leaves the member as it was,
  // and the call still returns 1.
  record->GetField("UseId", &d_.use_id_);
  KRL_ReadText(record, "LocalName", &d_.local_name_, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  KRL_ReadText(record, "RemoteName", &d_.remote_name_, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  KRL_ReadText(record, "UserName", &d_.user_name_, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  KRL_ReadText(record, "DomainName", &d_.domain_name_, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  record->GetField("Status", &d_.status_);
  record->GetField("Type", &d_.type_);
  record->GetField("RefCount", &d_.ref_count_);
  record->GetField("UseCount", &d_.use_count_);
  return 1;
}

int DRX_NetUseList::Update(u32* error, const char* mountinfoPath) {
  const char* path = mountinfoPath != nullptr ? mountinfoPath : DRX_MOUNTINFO_PATH;
  std::string table;
  u32 cause = 0;
  // Read completely before the list is touched, which is why a failed read leaves the old entries
  // in place.
  if (!DRX_ReadWholeFile(path, &table, 1ull << 30, &cause)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_NetUseList::Update: Cannot read the mount table - %s", path);
    if (error != nullptr) *error = cause;
    return 0;
  }
  std::istringstream in(table);
  std::vector<std::unique_ptr<DRX_NetUse>> read;
  std::map<std::string, u32> mounts;  // remote name -> number of its mount points
  for (std::string line; std::getline(in, line);) {
    std::unique_ptr<DRX_NetUse> use = ParseMountLine(line);
    // Null covers both local file systems and unreadable lines; neither is reported.
    if (!use) continue;
    ++mounts[use->GetRemoteName()];
    read.push_back(std::move(use));
  }
  // Needs a second pass, because the count of a name is known just after the last line. With
  // srv:/x mounted on /a and /b, both entries get a use count of 2.
  for (auto& use : read) use->SetUseCount(mounts[use->GetRemoteName()]);
  const int replaced = ReplaceEntries(this, &read);
  // Written on success too, as 0, so the caller need not preset it.
  if (error != nullptr) *error = replaced ? 0u : static_cast<u32>(DRX_ERR_NO_OBJECT);
  return replaced;
}

void DRX_NetUseList::Show() const {
  if (Count() == 0) {
    std::printf("No network shares are connected.\n");
    return;
  }
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_NetUse* use = item->GetData();
    // Names come from the mount table or a record, so they pass through DRX_FormatPrintable before
    // reaching the terminal; the type and status texts are fixed.
    std::printf("\n%s\n\n", DRX_FormatPrintable(use->GetRemoteName()).c_str());
    std::printf("%-20s - %s\n", "Local Name", DRX_FormatPrintable(use->GetLocalNameEx()).c_str());
    std::printf("%-20s - %s\n", "Type", DRX_GetNetUseTypeName(use->GetType()));
    // Any status other than DRX_NETUSE_STATUS_OK is shown as read-only.
    std::printf("%-20s - %s\n", "Status", use->GetStatus() == DRX_NETUSE_STATUS_OK ? "Read-write" : "Read-only");
    if (*use->GetUserName() != '\0') {
      std::printf("%-20s - %s\n", "User Name", DRX_FormatPrintable(use->GetUserName()).c_str());
    }
    if (*use->GetDomainName() != '\0') {
      std::printf("%-20s - %s\n", "Domain Name", DRX_FormatPrintable(use->GetDomainName()).c_str());
    }
  }
}

int DRX_NetUseList::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ConfigObj* child = record->AddConfigObj("NetUse");
    // Stops at the first entry that fails; the children already added remain in the record.
    if (child == nullptr || !item->GetData()->Serialize(child)) return 0;
  }
  return 1;
}

int DRX_NetUseList::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // Entries are gathered here first, so the list is cleared once all children have been read. A
  // record without "NetUse" children therefore empties the list and gives 1, while a null record
  // leaves it alone.
  std::vector<std::unique_ptr<DRX_NetUse>> read;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    auto* child = dynamic_cast<DRX_ConfigObj*>(field);
    // The cast gives null for a plain field, which is passed over like a child record of another
    // name.
    if (child == nullptr || !child->HasName("NetUse")) continue;
    auto use = std::make_unique<DRX_NetUse>();
    use->Deserialize(child);
    read.push_back(std::move(use));
  }
  return ReplaceEntries(this, &read);
}
