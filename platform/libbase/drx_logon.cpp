// The PAM logon check and the account lookups of drx_logon.h.

#include "libbase/drx_logon.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"

namespace {

int Fail(u32 code, u32* error) {
  if (error) *error = code;
  return 0;
}

struct Credentials {
  const char* user;
  const char* password;
};

// Answers PAM's prompts: the password for a hidden prompt, the user name for a visible one;
// messages are acknowledged without an answer. Nothing is logged.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0 || !messages || !responses) return PAM_CONV_ERR;
  const auto* credentials = static_cast<const Credentials*>(data);
  auto* answers = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* text = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        text = credentials->password;
        break;
      case PAM_PROMPT_ECHO_ON:
        text = credentials->user;
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        continue;
      default:
        text = nullptr;
        break;
    }
    if (!text || !(answers[i].resp = strdup(text))) {
      for (int j = 0; j < i; ++j) {
        if (answers[j].resp) {
          DRX_Cleanse(answers[j].resp, strlen(answers[j].resp));
          free(answers[j].resp);
        }
      }
      free(answers);
      return PAM_CONV_ERR;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

// Replaces PAM's own delay after a failure: the server holds failed logins back itself, per
// peer address, without blocking the check of the next one.
void NoDelay(int, unsigned, void*) {}

// The account's passwd entry; 0 when there is none.
// The account entry by name (user) or, with a null name, by id.
int LookUp(const char* user, uid_t id, passwd* entry, std::vector<char>* buffer) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer->resize(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd* found = nullptr;
  for (;;) {
    int result = user ? getpwnam_r(user, entry, buffer->data(), buffer->size(), &found)
                      : getpwuid_r(id, entry, buffer->data(), buffer->size(), &found);
    if (result == ERANGE && buffer->size() < (1u << 20)) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    return result == 0 && found ? 1 : 0;
  }
}

int LookUp(const char* user, passwd* entry, std::vector<char>* buffer) { return LookUp(user, 0, entry, buffer); }

// Root, or a member of the administrators' group (primary or supplementary).
int IsAdminEntry(const passwd& entry) {
  if (entry.pw_uid == 0) return 1;
  group admins{};
  group* found = nullptr;
  std::vector<char> groupBuffer(16384);
  while (getgrnam_r(DRX_ADMIN_GROUP, &admins, groupBuffer.data(), groupBuffer.size(), &found) == ERANGE &&
         groupBuffer.size() < (1u << 20)) {
    groupBuffer.resize(groupBuffer.size() * 2);
  }
  if (!found) return 0;
  const gid_t adminGid = admins.gr_gid;

  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  while (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) return 0;
    groups.resize(static_cast<size_t>(count));
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == adminGid) return 1;
  }
  return 0;
}

}  // namespace

int DRX_LogonUser(const char* user, const char* password, u32 flags, u32* error) {
  if (!user || !*user || !password || flags != 0) return Fail(DRX_ERR_INVALID_ARGUMENT, error);
  // Some PAM modules use the C library's non-reentrant account lookups: one check at a time.
  static std::mutex pamMutex;
  std::lock_guard<std::mutex> lock(pamMutex);
  Credentials credentials{user, password};
  const pam_conv conversation{Converse, &credentials};
  pam_handle_t* handle = nullptr;
  if (pam_start(DRX_LOGON_SERVICE, user, &conversation, &handle) != PAM_SUCCESS) {
    if (handle) pam_end(handle, PAM_SYSTEM_ERR);
    return Fail(DRX_ERR_LOGON_SERVICE, error);
  }
  pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&NoDelay));
  int result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (result == PAM_SUCCESS) result = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, result);
  if (result != PAM_SUCCESS) return Fail(DRX_ERR_LOGON_FAILED, error);
  if (error) *error = DRX_ERR_NONE;
  return 1;
}

int DRX_GetUserIdByName(const char* user, u32* uid) {
  if (!user || !*user) return 0;
  passwd entry{};
  std::vector<char> buffer;
  if (!LookUp(user, &entry, &buffer)) return 0;
  if (uid) *uid = entry.pw_uid;
  return 1;
}

std::string DRX_GetUserNameById(u32 uid) {
  passwd entry{};
  std::vector<char> buffer;
  if (!LookUp(nullptr, static_cast<uid_t>(uid), &entry, &buffer)) return std::to_string(uid);
  return entry.pw_name;
}

int DRX_IsAdminUser(const char* user) {
  if (!user || !*user) return 0;
  passwd entry{};
  std::vector<char> buffer;
  return LookUp(user, &entry, &buffer) ? IsAdminEntry(entry) : 0;
}

int DRX_IsAdminUserId(u32 uid) {
  if (uid == 0) return 1;
  passwd entry{};
  std::vector<char> buffer;
  return LookUp(nullptr, static_cast<uid_t>(uid), &entry, &buffer) ? IsAdminEntry(entry) : 0;
}
