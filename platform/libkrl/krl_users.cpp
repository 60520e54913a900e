// User accounts: the account record with its sealed password, and the account list.

#include "libkrl/krl_users.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libkrl/krl_secret.h"

// ---------------------------------------------------------------------------------------
// DRX_KrlUser

DRX_KrlUser::~DRX_KrlUser() { KRL_WipeText(&d_.password); }

int DRX_KrlUser::SetUserName(const char* name) {
  // Only the length is refused here. An empty name is turned away by the callers in AddUser and
  // Deserialize.
  return KRL_StoreText(&d_.user_name, name, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_KrlUser::SetUserName");
}

int DRX_KrlUser::SetPassword(const char* password) {
  // The new text goes into a local first, so a refused password returns before the old one or the
  // sealed text is touched.
  std::string next;
  if (!KRL_StoreText(&next, password, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_KrlUser::SetPassword")) return 0;
  // Wiped before the swap, because the swap hands the old buffer to next, whose destructor frees
  // the memory without clearing it.
  KRL_WipeText(&d_.password);
  d_.password.swap(next);
  // From here IsPasswordUnopened returns 0, and Serialize no longer passes on the old sealed text.
  d_.sealed_password.clear();
  return 1;
}

int DRX_KrlUser::CheckPassword(const char* password) const {
  // An account without a password (one whose sealed password could not be opened, say)
  // never matches.
  if (password == nullptr || d_.password.empty()) return 0;
  const size_t length = std::strlen(password);
  const size_t stored = d_.password.size();
  // Constant time over the stored length: the time does not tell how many bytes matched.
  unsigned diff = length == stored ? 0u : 1u;
  // The loop never stops early, and a wrong length is already noted in diff. With "abcd" stored,
  // "abcde" matches in all four rounds and fails only through the starting 1, while "abc" also
  // differs in the fourth round.
  for (size_t i = 0; i < stored; ++i) {
    // The zero stands in for bytes past the end of a shorter password, which must not be read.
    const unsigned char given = i < length ? static_cast<unsigned char>(password[i]) : 0u;
    diff |= given ^ static_cast<unsigned char>(d_.password[i]);
  }
  return diff == 0 ? 1 : 0;
}

int DRX_KrlUser::SetContent(const DRX_KrlUser* other) {
  if (other == nullptr) return 0;
  // Without this test a copy onto itself would wipe the password first and then copy the emptied
  // text.
  if (other != this) {
    KRL_WipeText(&d_.password);
    d_ = other->d_;
  }
  return 1;
}

int DRX_KrlUser::Serialize(DRX_ConfigObj* record, u32 secretsMode) const {
  if (record == nullptr) return 0;
  // The chain stops at the first field that fails, so a result of 0 can leave the record partly
  // filled.
  return record->AddField("UserId", d_.user_id) && record->AddField("UserName", d_.user_name) &&
         KRL_WriteSecret(record, "Password", d_.password.c_str(), secretsMode, d_.sealed_password) &&
         record->AddField("Permissions", d_.permissions);
}

namespace {

// A refused value as a message shows it: at most 64 bytes, control bytes as "?".
std::string ShownValue(DRX_ConfigObj* record, const char* key) {
  std::string value;
  record->GetField(key, &value);
  // The cut comes before the masking: a value of 70 bytes is shown as its first 64 followed by
  // "...".
  std::string shown = value.substr(0, 64);
  for (char& c : shown) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // masked as control bytes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown.size() < value.size() ? shown + "..." : shown;
}

}  // namespace

// The null refusal selects the lenient reading, in which an unreadable number does not fail the
// account.
int DRX_KrlUser::Deserialize(DRX_ConfigObj* record, u32 secretsMode) { return Deserialize(record, secretsMode, nullptr); }

int DRX_KrlUser::Deserialize(DRX_ConfigObj* record, u32 secretsMode, std::string* refusal) {
  if (record == nullptr) return 0;
  // Everything is read into this copy and d_ is replaced only at the end, so a failing return
  // leaves the account as it was. The copy also holds the password, hence the wipe on each failing
  // path.
  Data next = d_;
  if (!KRL_ReadText(record, "UserName", &next.user_name, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_KrlUser::Deserialize") ||
      next.user_name.empty()) {
    KRL_WipeText(&next.password);
    if (refusal != nullptr) *refusal = "Invalid UserName - " + ShownValue(record, "UserName");
    return 0;
  }
  for (const auto& [key, member] : {std::pair{"UserId", &next.user_id}, std::pair{"Permissions", &next.permissions}}) {
    // Passes a number that was read, a key that is absent, and, for callers without a refusal
    // string, a value that could not be read.
    if (record->GetField(key, member) || !record->IsFieldExists(key) || refusal == nullptr) continue;
    *refusal = std::string("Invalid ") + key + " - " + ShownValue(record, key);
    KRL_WipeText(&next.password);
    return 0;
  }
  std::string password;
  std::string sealed;
  switch (KRL_ReadSecretField(record, "Password", &password, &sealed, secretsMode)) {
    case KRL_SECRET_READ:
      // Same limit as SetPassword. A longer password does not fail the read: the account keeps the
      // password it had, and the report names the user only.
      if (password.size() < DRX_MAX_NAME) {
        KRL_WipeText(&next.password);
        next.password.swap(password);
        next.sealed_password.clear();
      } else {
        DRX_Report()(DRX_LEVEL_WARNING, "DRX_KrlUser::Deserialize: Password of user refused - %s",
                     next.user_name.c_str());
      }
      break;
    case KRL_SECRET_UNOPENED:
      KRL_WipeText(&next.password);
      next.sealed_password.swap(sealed);
      break;
    default:
      break;
  }
  // This local may still hold a refused password, and d_.password the one about to be replaced.
  // Both are wiped before their buffers are given up.
  KRL_WipeText(&password);
  KRL_WipeText(&d_.password);
  d_ = std::move(next);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_KrlUserList

DRX_ListItem<DRX_KrlUser*>* DRX_KrlUserList::FindItem(const char* name) const {
  if (name == nullptr) return nullptr;
  // A linear walk with an exact byte comparison, so "Admin" and "admin" are two accounts.
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    if (std::strcmp(item->GetData()->GetUserName(), name) == 0) return item;
  }
  return nullptr;
}

u32 DRX_KrlUserList::NextId() const {
  u32 next = 1;
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const u32 id = item->GetData()->GetUserId();
    // One past the highest id, so gaps are not filled: ids 1, 2 and 7 give 8, and an empty list
    // gives 1. Once the account with the highest id is deleted, that id is given out again.
    if (id != DRX_INVALID_ID && id >= next) next = id + 1;
  }
  return next;
}

int DRX_KrlUserList::GetUser(u32 id, DRX_KrlUser** user) const {
  return FindValue([&](const DRX_KrlUser* u) { return u->GetUserId() == id; }, user);
}

int DRX_KrlUserList::GetUser(const char* name, DRX_KrlUser** user) const {
  auto* item = FindItem(name);
  if (item == nullptr) return 0;
  // The account still belongs to the list, so the caller must not delete it. When the name is not
  // found, *user is left untouched.
  if (user != nullptr) *user = item->GetData();
  return 1;
}

int DRX_KrlUserList::IsUserExists(const char* name) const { return FindItem(name) != nullptr; }

int DRX_KrlUserList::AddUser(const char* name, const char* password, u32 permissions, DRX_KrlUser** user) {
  if (name == nullptr || *name == '\0' || password == nullptr || *password == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_KrlUserList::AddUser: A user needs a name and a password");
    return 0;
  }
  if (FindItem(name) != nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_KrlUserList::AddUser: User already exists - %s", name);
    return 0;
  }
  // The pointer owns the account until the list has taken it, so each failing return below frees
  // it.
  std::unique_ptr<DRX_KrlUser> added(new (std::nothrow) DRX_KrlUser());
  if (!added || !added->SetUserName(name) || !added->SetPassword(password)) return 0;
  added->SetPermissions(permissions);
  added->SetUserId(NextId());
  // Name and id must be set by now, since the list item is given both.
  if (!AddItemToTail(added.get(), added->GetUserName(), added->GetUserId())) return 0;
  if (user != nullptr) *user = added.get();
  // Released only after the list accepted the account: sooner would leak it on failure, and not at
  // all would delete an account the list holds.
  added.release();
  return 1;
}

int DRX_KrlUserList::DeleteUser(const char* name) { return DeleteListItem(FindItem(name)); }

int DRX_KrlUserList::MoveUserUp(const char* name) { return MoveItemUp(FindItem(name)); }

int DRX_KrlUserList::MoveUserDown(const char* name) {
  // Looked up here because two cases must differ: an unknown name gives 0, the last account gives
  // 1 without moving.
  auto* item = FindItem(name);
  if (item == nullptr) return 0;
  // Moving an item down is moving its successor up.
  return item->GetNext() != nullptr ? MoveItemUp(item->GetNext()) : 1;
}

int DRX_KrlUserList::ClearAll() { return Clear(); }

int DRX_KrlUserList::Serialize(DRX_ConfigObj* record, u32 secretsMode) const {
  if (record == nullptr) return 0;
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ConfigObj* child = record->AddConfigObj("User");
    if (child == nullptr || !item->GetData()->Serialize(child, secretsMode)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_KrlUserList::Serialize: Cannot serialize user - %s",
                   item->GetData()->GetUserName());
      return 0;
    }
  }
  return 1;
}

int DRX_KrlUserList::Deserialize(DRX_ConfigObj* record, u32 secretsMode) {
  if (record == nullptr) return 0;
  // The new accounts gather here while the old list still stands, because each child looks up its
  // current account in it.
  std::vector<std::unique_ptr<DRX_KrlUser>> read;
  std::set<u32> ids;
  std::set<std::string> names;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    auto* child = dynamic_cast<DRX_ConfigObj*>(field);
    if (child == nullptr || !child->HasName("User")) continue;
    std::unique_ptr<DRX_KrlUser> user(new (std::nothrow) DRX_KrlUser());
    if (!user) return 0;
    // Start from the account listed now under that id (or, without one, under that name): an
    // empty password means "unchanged".
    u32 id = 0;
    std::string name;
    DRX_KrlUser* current = nullptr;
    // The id is tried first so that a rename keeps the password: a child with UserId 3 and a new
    // UserName starts from account 3. Id 0 counts as no id.
    if ((child->GetField("UserId", &id) && id != 0 && GetUser(id, &current)) ||
        (child->GetField("UserName", &name) && GetUser(name.c_str(), &current))) {
      // A copy, so nothing read here depends on the old accounts once Clear has run.
      user->SetContent(current);
    }
    if (!user->Deserialize(child, secretsMode)) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_KrlUserList::Deserialize: User without a valid name skipped");
      continue;
    }
    // An invalid id is treated like a missing one, and the account is numbered below.
    if (user->GetUserId() == DRX_INVALID_ID) user->SetUserId(0);
    // Tested before the name is recorded, so a child skipped for its id does not block its name
    // for a later child.
    if (user->GetUserId() != 0 && ids.count(user->GetUserId()) != 0) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_KrlUserList::Deserialize: Repeated user id %" PRIu32 " skipped",
                   user->GetUserId());
      continue;
    }
    if (!names.insert(user->GetUserName()).second) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_KrlUserList::Deserialize: Repeated user name skipped - %s",
                   user->GetUserName());
      continue;
    }
    // Recorded only once the name has passed too, so a child skipped for its name does not use up
    // its id.
    if (user->GetUserId() != 0) ids.insert(user->GetUserId());
    read.push_back(std::move(user));
  }
  // Accounts without an id get the next free ones.
  u32 next = 1;
  // Ends one past the highest id read: ids 2 and 5 take next from 1 to 3 and then to 6.
  for (u32 id : ids) next = id >= next ? id + 1 : next;
  Clear();
  for (auto& user : read) {
    if (user->GetUserId() == 0) user->SetUserId(next++);
    if (!AddItemToTail(user.get(), user->GetUserName(), user->GetUserId())) return 0;
    user.release();
  }
  return 1;
}

int DRX_KrlUserList::Show() const {
  std::printf("%-8s %-32s %s\n", "Id", "User Name", "Permissions");
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_KrlUser* user = item->GetData();
    // The formatted name is a temporary that lives until printf returns, so its c_str() is valid
    // for the call.
    std::printf("%-8" PRIu32 " %-32s 0x%.8" PRIX32 "\n", user->GetUserId(),
                DRX_FormatPrintable(user->GetUserName()).c_str(), user->GetPermissions());
  }
  return 1;
}
