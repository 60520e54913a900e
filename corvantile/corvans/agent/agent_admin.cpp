// The connection agent's administration operations: the debug log, status report mail, the
// product and user configuration, advanced options, the server's login and port, web and
// server stop requests, network drives and shares, space monitors, accounts, history and
// reports. Every change is saved before the operation answers.
#include <cinttypes>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "corvans/agent/corvantileagent.h"
#include "libbase/drx_netserver.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/reports/syncreport.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_crashlog.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_netdrive.h"
#include "libkrl/krl_netuse.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_spacemon.h"
#include "libkrl/krl_users.h"

namespace {

// The operations turn a peer's request into a call on the service, the host or the system and
// answer 1 when it was carried out, 0 when it was refused or failed. Reads of the configuration
// run a callback inside ReadConfiguration, and those that return a record fill it through
// HandOutRecord. Changes pass a callback to ChangeAndSave, ChangeProductConfig or
// ReplaceConfiguration, and a 0 from the callback refuses the change. What a login may see or
// alter follows from its permission bits: SecretsFor decides how passwords are treated, and
// MayGrant compares an account's bits with those of the caller. ChangeMonitors, ReadMonitors and
// ChangeUser wrap these paths for the monitor list and the accounts.
constexpr u32 kPermissionServerConfig = 32;
// Like the value above, this is a single bit of the permission mask, so a login can hold either
// right without the other; the code therefore chooses the right separately for accounts and for
// other secrets.
constexpr u32 kPermissionUserAccounts = 64;
// A space monitor switched off shows this state.
constexpr u32 kMonitorDisabledState = 10;

// Gives the drive calls one form of "not given": a null pointer and an empty string both come out
// as null.
const char* Absent(const char* text) { return text != nullptr && *text != '\0' ? text : nullptr; }

// Keeps at most `count` "Message" children (the oldest ones, right after the client's last
// message, so that it reads the rest with its next request); 0 keeps them all.
void LimitMessages(DRX_ConfigObj* record, u32 count) {
  if (count == 0) return;
  u32 seen = 0;
  // The index moves on only when nothing was deleted, because after a deletion the next field
  // stands at the same index; the field count is read again on each pass for the same reason. With
  // count 2 and four messages in a row, the third and the fourth are both deleted at index 2.
  for (u32 i = 0; i < record->GetFieldCount();) {
    DRX_Field* field = nullptr;
    // The increment stands last in the condition, so it runs for messages only: other fields
    // neither use up the limit nor get deleted.
    if (record->GetFieldByIndex(i, &field) && std::string_view(field->GetName()) == "Message" && ++seen > count) {
      record->DeleteFieldByIndex(i);
      continue;
    }
    ++i;
  }
}

// Sets a monitor on or off; off also shows the disabled state.
void SwitchMonitor(DRX_SpaceMon* monitor, u32 status) {
  monitor->SetEnabled(status != 0);
  // Switching on writes no status here; both callers follow with UpdateMonitorsStatus on the list.
  if (status == 0) monitor->SetStatus(kMonitorDisabledState);
}

}  // namespace

// ---- server, debug log, configuration records ----

int DRX_CorvantileAgent::GetDebugLog(u32 lastMessageId, u32 count, u32* logSessionId, DRX_ConfigObj** debugLogObj) {
  // Without a debug log the call fails before either output is written. Otherwise the session id
  // is set first, so it is filled in even when the record cannot be built.
  if (debug_log_ == nullptr) return 0;
  *logSessionId = debug_log_->GetSessionId();
  return HandOutRecord(debugLogObj, "DebugLog", "DRX_CorvantileAgent::GetDebugLog: Cannot serialize debug log.",
                       [&](DRX_ConfigObj* record) {
                         // The record must be complete before it is cut, so the limit is applied
                         // after Serialize. If the client's last message is 40, messages 41 to 60
                         // are waiting and count is 10, then 41 to 50 stay, and the next request
                         // with 50 fetches the rest.
                         if (!debug_log_->Serialize(record, lastMessageId)) return 0;
                         LimitMessages(record, count);
                         return 1;
                       });
}

// The notice is written after Clear; in the reverse order a log that receives reports would lose
// it at once.
int DRX_CorvantileAgent::ClearDebugLog() {
  if (debug_log_ == nullptr) return 0;
  debug_log_->Clear();
  DRX_Report()(DRX_LEVEL_INFO, "Clear Debug Log");
  return 1;
}

int DRX_CorvantileAgent::SendStatusReport(const char* emailAddress, const char* subject, u32 format) {
  // Without the server-configuration right the report goes only where the user options send
  // status reports, under their subject (an empty value means theirs).
  bool own = true;
  Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    // The comparison is exact, including case: an address that differs from the configured one in
    // a single letter counts as a foreign one.
    const auto ownOrEmpty = [](const char* given, const char* configured) {
      return given == nullptr || *given == '\0' || std::strcmp(given, configured) == 0;
    };
    // Both values have to match. The configured address with a different subject still needs the
    // right, while the format plays no part in the test.
    own = ownOrEmpty(emailAddress, user->GetStatusReportsAddress()) &&
          ownOrEmpty(subject, user->GetStatusReportsOptions()->GetSubject());
    return 1;
  });
  // The configured values serve only for the comparison. Empty arguments are passed to the host as
  // they came, and it is the host that handles them.
  if (!own && !CheckPermission(kPermissionServerConfig)) return 0;
  return host_->SendStatusReport(emailAddress, subject, format);
}

// Both totals are set in one callback, so they are reset and saved together as one change to the
// options part.
int DRX_CorvantileAgent::ResetTasksStatistics() {
  return ChangeAndSave("DRX_CorvantileAgent::ResetTasksStatistics", KRL_PART_OPTIONS, [](DRX_SyncConfigUser* user) {
    user->SetTotalFiles(0);
    user->SetTotalSpace(0);
    return 1;
  });
}

// Two callbacks are nested: HandOutRecord supplies the record and ReadConfiguration supplies the
// product settings that fill it. The inner result travels outwards, so a failed Serialize makes
// the whole call fail.
int DRX_CorvantileAgent::GetProductConfig(DRX_ConfigObj** config) {
  return HandOutRecord(config, "ProductConfig", "DRX_CorvantileAgent::GetProductConfig: Cannot create config object",
                       [this](DRX_ConfigObj* record) {
                         return Service()->ReadConfiguration(
                             [record](DRX_SyncConfigUser*, KRL_Config* product) { return product->Serialize(record); });
                       });
}

int DRX_CorvantileAgent::SetProductConfig(DRX_ConfigObj* config) {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::SetProductConfig";
  // The previous values come back when the record is refused or the file cannot be
  // written, so memory and file agree.
  if (!Service()->ChangeProductConfig(
          Caller(kMethod),
          [config](KRL_Config* product, DRX_ServiceOutcome*) {
            // A null record takes the same path as one that cannot be read, so both are reported
            // and refused.
            if (config != nullptr && product->Deserialize(config)) return 1;
            DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot deserialize configuration object", kMethod);
            return 0;
          },
          ReplyReason())) {
    return 0;
  }
  DRX_Report()(DRX_LEVEL_INFO, "Product Configuration File Saved");
  return 1;
}

// Two different rights meet in one record. Secrets of the configuration follow the
// server-configuration right, those of the accounts follow the user-accounts right, so the account
// list that user->Serialize wrote is thrown away and written again by SerializeAccounts.
int DRX_CorvantileAgent::SerializeForPeer(DRX_SyncConfigUser* user, DRX_ConfigObj* record) const {
  if (!user->Serialize(record, SecretsFor(kPermissionServerConfig))) return 0;
  DRX_ConfigObj* users = nullptr;
  // A record without an account list has nothing to rewrite and is already complete.
  if (!record->GetField("UserList", &users) || users == nullptr) return 1;
  // Clear has to come first: without it the accounts written under the server-configuration right
  // would stay in the record beside the new ones, possibly with passwords this login may not read.
  return users->Clear() && SerializeAccounts(user->GetUserList(), users) ? 1 : 0;
}

int DRX_CorvantileAgent::SerializeAccounts(const DRX_KrlUserList* users, DRX_ConfigObj* record) const {
  for (auto* item = users->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ConfigObj* child = record->AddConfigObj("User");
    // The first account that cannot be written ends the loop with 0, so that the peer does not
    // take a shortened list for the complete one.
    if (child == nullptr || !SerializeAccount(item->GetData(), child)) return 0;
  }
  return 1;
}

int DRX_CorvantileAgent::SerializeAccount(const DRX_KrlUser* user, DRX_ConfigObj* record) const {
  // A password read in clear logs in as its account: only a login that holds every bit of
  // that account may read it, as only such a login may set it.
  const u32 granted = Granted();
  // The mask leaves the bits that the account has and the login lacks. With granted 0x60, an
  // account with 0x20 leaves 0 and is within reach; an account with 0x21 leaves 0x01 and is not.
  const bool within = granted == 0xFFFFFFFF || (user->GetPermissions() & ~granted) == 0;
  // Being within reach is not enough by itself: SecretsFor still asks for the user-accounts right.
  // An account out of reach is written all the same, but with its secrets omitted.
  return user->Serialize(record, within ? SecretsFor(kPermissionUserAccounts) : KRL_SECRETS_OMIT);
}

// Takes the accounts part out of the mask instead of refusing the request, so the other selected
// parts can still be applied. A request for options and accounts from a peer without the right
// becomes one for options only. KRL_SECRETS_PLAIN serves here as the sign that the peer holds the
// right.
u32 DRX_CorvantileAgent::PeerConfigParts(u32 flags) const {
  // Accounts are changed only by a peer that may manage them.
  return SecretsFor(kPermissionUserAccounts) == KRL_SECRETS_PLAIN ? flags : flags & ~KRL_PART_USERS;
}

// The record is filled by SerializeForPeer and not by user->Serialize directly, since only the
// former applies the account rule to the passwords in the list.
int DRX_CorvantileAgent::GetUserConfig(DRX_ConfigObj** config) {
  return HandOutRecord(config, "UserConfig", "DRX_CorvantileAgent::GetUserConfig: Cannot create config object",
                       [this](DRX_ConfigObj* record) {
                         return Service()->ReadConfiguration([this, record](DRX_SyncConfigUser* user, KRL_Config*) {
                           return SerializeForPeer(user, record);
                         });
                       });
}

int DRX_CorvantileAgent::SetUserConfig(DRX_ConfigObj* config, u32 flags) {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::SetUserConfig";
  static constexpr const char* kRefused = "DRX_CorvantileAgent::SetUserConfig: Cannot deserialize configuration object";
  if (config == nullptr) return 0;
  // A request that selects no part would answer OK and change nothing.
  if (flags == 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: the request selects no part of the configuration (Flags 0); nothing is changed",
                 kMethod);
    return 0;
  }
  // The mask is reduced before anything is read, and the same reduced mask goes to both
  // Deserialize and ReplaceConfiguration. Using the peer's own flags in either place would let
  // account changes through.
  flags = PeerConfigParts(flags);
  const u32 secrets = SecretsFor(kPermissionServerConfig);

  // The record is read into a copy first: a refused record changes nothing, and a blank
  // secret keeps the stored one.
  std::unique_ptr<DRX_SyncConfigUser> fresh;
  KRL_Config* product = nullptr;
  // The copy is made inside the callback, where the live configuration may be read. The product
  // settings pointer is kept as well, because Deserialize needs it after the callback has ended.
  Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config* productConfig) {
    product = productConfig;
    fresh.reset(user->Clone(productConfig));
    return 1;
  });
  // Covers a clone that failed as well as a callback that was not run, since fresh stays null in
  // both cases.
  if (fresh == nullptr) return 0;
  char message[512] = "";
  // The message buffer starts out empty, so the second report below appears only when Deserialize
  // gave a reason. Up to this point only the copy has been touched, and dropping it is all the
  // undoing a refusal needs.
  if (!fresh->Deserialize(product, config, flags, secrets, DRX_READ_STRICT, message, sizeof(message))) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s", kRefused);
    if (message[0] != '\0') DRX_Report()(DRX_LEVEL_ERROR, "%s: %s", kMethod, message);
    return 0;
  }
  // Here the live configuration changes for the first time, limited by the reduced mask. The
  // success report follows only when this call has succeeded.
  if (!Service()->ReplaceConfiguration(Caller(kMethod), fresh.get(), flags, false, ReplyReason())) return 0;
  DRX_Report()(DRX_LEVEL_INFO, "User Configuration File Saved");
  return 1;
}

int DRX_CorvantileAgent::GetAdvancedOption(const char* name, u32* value) {
  return Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    *value = user->GetAdvancedOption(name) ? 1 : 0;
    return 1;
  });
}

int DRX_CorvantileAgent::SetAdvancedOption(const char* name, u32 value) {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::SetAdvancedOption";
  if (!ChangeAndSave(kMethod, KRL_PART_ADVANCED, [&](DRX_SyncConfigUser* user) {
        // The setter decides whether the name and value are acceptable. When it refuses, the
        // callback returns 0, so no success is reported for an option that was not set.
        if (user->SetAdvancedOption(name, static_cast<int>(value))) return 1;
        DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot set advanced option - %s", kMethod, name != nullptr ? name : "");
        return 0;
      })) {
    return 0;
  }
  DRX_Report()(DRX_LEVEL_INFO, "Set Advanced Option: %s = %s", name, value != 0 ? "Enabled" : "Disabled");
  return 1;
}

int DRX_CorvantileAgent::SetServerUserName(const char* userName) {
  // An empty name (or password, below) would leave the server account without a usable login.
  if (userName == nullptr || *userName == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::SetServerUserName: the server user name cannot be empty");
    return 0;
  }
  // The callback returns the setter's own result, so a name that the configuration refuses makes
  // the whole call fail.
  if (!ChangeAndSave("DRX_CorvantileAgent::SetServerUserName", KRL_PART_OPTIONS,
                     [&](DRX_SyncConfigUser* user) { return user->SetServerUserName(userName); })) {
    return 0;
  }
  DRX_Report()(DRX_LEVEL_INFO, "Set Corvantile User Name: %s", userName);
  return 1;
}

int DRX_CorvantileAgent::SetServerPassword(const char* password) {
  if (password == nullptr || *password == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::SetServerPassword: the server password cannot be empty");
    return 0;
  }
  // As with the user name, the setter can still refuse a password that passed the check for empty
  // text.
  if (!ChangeAndSave("DRX_CorvantileAgent::SetServerPassword", KRL_PART_OPTIONS,
                     [&](DRX_SyncConfigUser* user) { return user->SetServerPassword(password); })) {
    return 0;
  }
  // The password itself never reaches a report.
  DRX_Report()(DRX_LEVEL_INFO, "Set Corvantile Password");
  return 1;
}

int DRX_CorvantileAgent::SetServerPort(u32 port) {
  if (!ChangeAndSave("DRX_CorvantileAgent::SetServerPort", KRL_PART_OPTIONS, [&](DRX_SyncConfigUser* user) {
        user->SetServerControlPort(static_cast<u16>(port & 0xFFFF));
        return 1;
      })) {
    return 0;
  }
  // Reports the low 16 bits, the same value that was stored: a request with 65616 stores 80, and
  // the report says 80.
  DRX_Report()(DRX_LEVEL_INFO, "Set Corvantile Server Control Port - %" PRIu32, port & 0xFFFF);
  return 1;
}

// Only posts the request and returns without waiting. An answer of 1 means that the request was
// handed to the host, not that the web server is already running; the same holds for
// StopWebServer.
int DRX_CorvantileAgent::StartWebServer() {
  host_->PostRequest(DRX_AgentRequest::WebStart);
  return 1;
}

int DRX_CorvantileAgent::StopWebServer() {
  host_->PostRequest(DRX_AgentRequest::WebStop);
  return 1;
}

int DRX_CorvantileAgent::StopServer() {
  DRX_Event* stop = host_->GetStopServerEvent();
  // Setting the event signals the stop and does not wait for it, so the method returns while the
  // server is still up.
  if (stop != nullptr) stop->Set();
  return 1;
}

// ---- network drives and shares ----

int DRX_CorvantileAgent::ConnectNetworkDrive(const char* localName, const char* remoteName, const char* userName,
                                             const char* password, u32* status, u32* errorCode) {
  u32 error = 0;
  // A failed connection still makes the method return 1, because the request itself was carried
  // out: the outcome travels in status, and the system's error number in errorCode, which is 0
  // after a success. Local name, user and password are optional and may go on as null; the remote
  // name is passed on exactly as it came.
  const int done = DRX_ConnectNetworkDrive(Absent(localName), remoteName, Absent(userName), Absent(password), &error);
  *status = done ? 1 : 0;
  *errorCode = done ? 0 : error;
  return 1;
}

int DRX_CorvantileAgent::DisconnectNetworkDrive(const char* resourceName, u32 force, u32* status, u32* errorCode) {
  u32 error = 0;
  // The outcome is reported as in ConnectNetworkDrive: the return value says that the attempt was
  // made, status whether it worked. Any nonzero force counts as true.
  const int done = DRX_DisconnectNetworkDrive(resourceName, force != 0, &error);
  *status = done ? 1 : 0;
  *errorCode = done ? 0 : error;
  return 1;
}

int DRX_CorvantileAgent::GetAvailableDiskLetters(DRX_ConfigObj** letters) {
  return HandOutRecord(letters, "DiskLetters",
                       "DRX_CorvantileAgent::GetAvailableDiskLetters: Cannot get available disk letters.",
                       [](DRX_ConfigObj* record) { return DRX_GetAvailableDiskLetters(record); });
}

int DRX_CorvantileAgent::GetNetShareList(DRX_ConfigObj** netShareListObj) {
  // Share secrets follow the server-configuration right, here and in SetNetShareList, so one right
  // governs both reading and writing them.
  const u32 secrets = SecretsFor(kPermissionServerConfig);
  return HandOutRecord(netShareListObj, "NetShares",
                       "DRX_CorvantileAgent::GetNetShareList: cannot serialize network shares",
                       [&](DRX_ConfigObj* record) {
                         return Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
                           return user->GetNetShares()->Serialize(record, secrets);
                         });
                       });
}

int DRX_CorvantileAgent::SetNetShareList(DRX_ConfigObj* netShareListObj) {
  const u32 secrets = SecretsFor(kPermissionServerConfig);
  return ChangeAndSave("DRX_CorvantileAgent::SetNetShareList", DRX_PART_NET_SHARES, [&](DRX_SyncConfigUser* user) {
    // A missing record and one that Deserialize refuses end alike, with a report and a 0 that
    // refuses the change.
    if (netShareListObj != nullptr && user->GetNetShares()->Deserialize(netShareListObj, secrets)) return 1;
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::SetNetShareList: cannot deserialize net share list");
    return 0;
  });
}

int DRX_CorvantileAgent::GetNetUseList(DRX_ConfigObj** netUseList) {
  DRX_NetUseList list;
  u32 error = 0;
  // Asks the system for the connections that exist now, which need not be the shares kept in the
  // configuration, so ReadConfiguration is not involved. The update runs before HandOutRecord
  // because its report carries the error number, while HandOutRecord is given a fixed text.
  if (!list.Update(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_CorvantileAgent::GetNetUseList: cannot update list of connected shares (ERR:%" PRIu32 ")", error);
    return 0;
  }
  return HandOutRecord(netUseList, "NetShares", "DRX_CorvantileAgent::GetNetUseList: cannot serialize net use list",
                       [&](DRX_ConfigObj* record) { return list.Serialize(record); });
}

// ---- space monitors (the list locks itself too; changes go through the service) ----

int DRX_CorvantileAgent::ChangeMonitors(const std::function<int(DRX_SpaceMonList*)>& change) {
  // The monitor changes go through this one call, so they share a method name and are saved as the
  // same configuration part. The callback's result decides: 0 refuses, 1 lets the change be saved.
  return ChangeAndSave("DRX_CorvantileAgent::SpaceMonitors", DRX_PART_SPACE_MONITORS,
                       [&change](DRX_SyncConfigUser* user) { return change(user->GetSpaceMonitors()); });
}

int DRX_CorvantileAgent::ReadMonitors(const std::function<int(DRX_SpaceMonList*)>& read) {
  // The list belongs to the configuration, so callers must do all their work inside the callback
  // and not keep the pointer or a monitor taken from it.
  return Service()->ReadConfiguration(
      [&read](DRX_SyncConfigUser* user, KRL_Config*) { return read(user->GetSpaceMonitors()); });
}

int DRX_CorvantileAgent::GetSpaceMonitorListObj(DRX_ConfigObj** spaceMonListObj, u32 addRuntimeData) {
  return HandOutRecord(spaceMonListObj, "SpaceMonList",
                       "DRX_CorvantileAgent::GetSpaceMonListObj: cannot serialize space monitor list",
                       [&](DRX_ConfigObj* record) {
                         return ReadMonitors(
                             [&](DRX_SpaceMonList* list) { return list->Serialize(record, addRuntimeData != 0); });
                       });
}

int DRX_CorvantileAgent::GetSpaceMonitorsStatusObj(DRX_ConfigObj** monitorsStatus) {
  // Passes null where the other operations give a failure text, so this one supplies no message of
  // its own.
  return HandOutRecord(monitorsStatus, "MonitorsStatus", nullptr, [this](DRX_ConfigObj* record) {
    return ReadMonitors([record](DRX_SpaceMonList* list) { return list->BuildStatusList(record); });
  });
}

// A null record is refused before ChangeMonitors is entered, so it causes no save. The && also
// reduces the result to 1 or 0.
int DRX_CorvantileAgent::AddSpaceMonitorObj(DRX_ConfigObj* spaceMonObj) {
  return spaceMonObj != nullptr &&
         ChangeMonitors([spaceMonObj](DRX_SpaceMonList* list) { return list->AddMonitorA(spaceMonObj); });
}

int DRX_CorvantileAgent::SetSpaceMonitorObj(u32 monitorId, DRX_ConfigObj* spaceMonObj) {
  return spaceMonObj != nullptr &&
         ChangeMonitors([=](DRX_SpaceMonList* list) { return list->SetMonitor(monitorId, spaceMonObj); });
}

int DRX_CorvantileAgent::GetSpaceMonitorObj(u32 monitorId, u32 addRuntimeData, DRX_ConfigObj** spaceMonObj) {
  return ReadMonitors([&](DRX_SpaceMonList* list) {
    // The lock is taken before the lookup and held until the record is filled, because monitor
    // points into the list: a deletion in between would leave the pointer dangling.
    DRX_MutexLock hold(*list->GetMutex());
    DRX_SpaceMon* monitor = nullptr;
    if (!list->GetMonitor(monitorId, &monitor) || monitor == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_BrastelwynAgent::GetSpaceMonitorObj: invalid monitor id - %" PRIu32,
                   monitorId);
      return 0;
    }
    // The text is kept in a local string, since HandOutRecord receives only a pointer to its
    // characters and they must stay valid during the call.
    const std::string failure =
        DRX_Format("DRX_BrastelwynAgent::GetSpaceMonitorObj: cannot serialize space monitor - %" PRIu32, monitorId);
    return HandOutRecord(spaceMonObj, "SpaceMon", failure.c_str(),
                         [&](DRX_ConfigObj* record) { return monitor->Serialize(record, addRuntimeData != 0); });
  });
}

int DRX_CorvantileAgent::EnableSpaceMonitor(u32 monitorId, u32 status) {
  return ChangeMonitors([=](DRX_SpaceMonList* list) {
    // One lock covers lookup, switch and status update, so another thread that locks the list
    // cannot see a monitor that is switched while the statuses are still the old ones.
    DRX_MutexLock hold(*list->GetMutex());
    DRX_SpaceMon* monitor = nullptr;
    // An id that no monitor has changes nothing and still succeeds.
    if (!list->GetMonitor(monitorId, &monitor) || monitor == nullptr) return 1;
    SwitchMonitor(monitor, status);
    list->UpdateMonitorsStatus();
    return 1;
  });
}

int DRX_CorvantileAgent::EnableAllSpaceMonitors(u32 status, u32* monitorCount) {
  // Counting goes into a local and reaches the caller only after the change was saved, so a failed
  // call leaves *monitorCount untouched. Entries without a monitor are neither switched nor
  // counted, and an empty list succeeds with 0.
  u32 count = 0;
  if (!ChangeMonitors([&](DRX_SpaceMonList* list) {
        DRX_MutexLock hold(*list->GetMutex());
        for (auto* item = list->GetHead(); item != nullptr; item = item->GetNext()) {
          if (item->GetData() == nullptr) continue;
          SwitchMonitor(item->GetData(), status);
          ++count;
        }
        list->UpdateMonitorsStatus();
        return 1;
      })) {
    return 0;
  }
  *monitorCount = count;
  return 1;
}

// The callback returns 1 whatever the list did, so a request that moves nothing also succeeds and
// goes through the save. MoveSpaceMonitorDown and DeleteSpaceMonitor follow the same rule.
int DRX_CorvantileAgent::MoveSpaceMonitorUp(u32 monitorId) {
  return ChangeMonitors([monitorId](DRX_SpaceMonList* list) {
    list->MoveMonitorUp(monitorId);
    return 1;
  });
}

int DRX_CorvantileAgent::MoveSpaceMonitorDown(u32 monitorId) {
  return ChangeMonitors([monitorId](DRX_SpaceMonList* list) {
    list->MoveMonitorDown(monitorId);
    return 1;
  });
}

int DRX_CorvantileAgent::DeleteSpaceMonitor(u32 monitorId) {
  return ChangeMonitors([monitorId](DRX_SpaceMonList* list) {
    list->DeleteMonitorA(monitorId);
    return 1;
  });
}

int DRX_CorvantileAgent::DeleteAllSpaceMonitors() {
  return ChangeMonitors([](DRX_SpaceMonList* list) {
    list->ClearAll();
    return 1;
  });
}

// ---- user accounts (changed through the service, part KRL_PART_USERS) ----

int DRX_CorvantileAgent::FindUser(DRX_SyncConfigUser* config, const char* userName, DRX_KrlUser** user) {
  // Both the result and the pointer are tested, so after a 1 the callers can use *user without a
  // check of their own. After a 0 the report is already written and they simply return. The
  // account belongs to the configuration and may be used only inside the callback that supplied
  // it.
  if (config->GetUserList()->GetUser(userName, user) && *user != nullptr) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::GetUserObj: invalid user name - %s",
               userName != nullptr ? userName : "");
  return 0;
}

int DRX_CorvantileAgent::GetUserListObj(DRX_ConfigObj** userListObj) {
  return HandOutRecord(userListObj, "UserList", "DRX_CorvantileAgent::GetUserListObj: cannot serialize user list",
                       [&](DRX_ConfigObj* record) {
                         return Service()->ReadConfiguration([&](DRX_SyncConfigUser* config, KRL_Config*) {
                           return SerializeAccounts(config->GetUserList(), record);
                         });
                       });
}

// The return value says that the question could be answered; the answer itself is in *status.
int DRX_CorvantileAgent::IsUserExists(const char* userName, u32* status) {
  return Service()->ReadConfiguration([&](DRX_SyncConfigUser* config, KRL_Config*) {
    *status = config->GetUserList()->IsUserExists(userName) ? 1 : 0;
    return 1;
  });
}

int DRX_CorvantileAgent::MayGrant(const char* method, const char* userName, u32 permissions) {
  const u32 granted = Granted();
  // Every bit asked for must also be held by the caller. With granted 0x60, a request for 0x64
  // leaves 0x04, which is refused and is the number shown in the report; permissions of 0 pass for
  // any login.
  if ((permissions & ~granted) == 0) return 1;
  // TakeRefusalReport decides only whether this refusal is written to the report. The answer is 0
  // either way.
  if (TakeRefusalReport()) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "%s: refused for account '%s': it holds or would hold permissions (0x%" PRIX32
                 ") that this login does not have",
                 method, userName != nullptr ? userName : "", permissions & ~granted);
  }
  return 0;
}

int DRX_CorvantileAgent::AddUser(const char* userName, const char* password, u32 permissions, u32* userId) {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::AddUser";
  // The wanted bits come with the request, so the check needs no configuration and runs before any
  // change begins.
  if (!MayGrant(kMethod, userName, permissions)) return 0;
  return ChangeAndSave(kMethod, KRL_PART_USERS, [&](DRX_SyncConfigUser* config) {
    DRX_KrlUser* user = nullptr;
    // A success without an account counts as a failure too, because the new id is read from that
    // account.
    if (!config->GetUserList()->AddUser(userName, password, permissions, &user) || user == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::AddUser: cannot add user - %s",
                   userName != nullptr ? userName : "");
      return 0;
    }
    *userId = user->GetUserId();
    return 1;
  });
}

int DRX_CorvantileAgent::GetUserObj(const char* userName, DRX_ConfigObj** userObj) {
  return Service()->ReadConfiguration([&](DRX_SyncConfigUser* config, KRL_Config*) {
    DRX_KrlUser* user = nullptr;
    if (!FindUser(config, userName, &user)) return 0;
    const std::string failure = DRX_Format("DRX_CorvantileAgent::GetUserObj: cannot serialize user - %s", userName);
    // The record is filled inside the read callback, as user points into the live configuration.
    // SerializeAccount decides whether this login gets the password.
    return HandOutRecord(userObj, "User", failure.c_str(),
                         [&](DRX_ConfigObj* record) { return SerializeAccount(user, record); });
  });
}

int DRX_CorvantileAgent::SetUserObj(const char* userName, DRX_ConfigObj* userObj) {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::SetUserObj";
  const u32 secrets = SecretsFor(kPermissionUserAccounts);
  return ChangeAndSave(kMethod, KRL_PART_USERS, [&](DRX_SyncConfigUser* config) {
    DRX_KrlUser* user = nullptr;
    // The first check looks at the account as it stands: a caller cannot edit an account with more
    // rights than its own, not even to lower them.
    if (!FindUser(config, userName, &user) || !MayGrant(kMethod, userName, user->GetPermissions())) return 0;
    // Read strictly into a copy: a refused record, or a new name that another account has,
    // changes nothing. The account keeps its id.
    DRX_KrlUser fresh;
    DRX_KrlUser* other = nullptr;
    std::string refusal;
    // The copy is filled from the stored account before the record is read over it, so Deserialize
    // starts from the present values and not from an empty account.
    if (userObj == nullptr || !fresh.SetContent(user) || !fresh.Deserialize(userObj, secrets, &refusal)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: the account record is refused - %s", kMethod,
                   refusal.empty() ? userName : refusal.c_str());
      return 0;
    }
    // Done after reading, so that an id in the record cannot replace the stored one.
    fresh.SetUserId(user->GetUserId());
    // The second check looks at the rights the account would get. If caller and account both hold
    // 0x20 and the record asks for 0x60, the first check passes and this one refuses because of
    // 0x40.
    if (!MayGrant(kMethod, userName, fresh.GetPermissions())) return 0;
    // With an unchanged name the lookup finds the account itself, which is why only a different
    // account counts as a clash. The live account is written by SetContent as the last step, after
    // all the checks have passed.
    if ((config->GetUserList()->GetUser(fresh.GetUserName(), &other) && other != user) ||
        !user->SetContent(&fresh)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::GetUserObj: cannot deserialize user - %s", userName);
      return 0;
    }
    return 1;
  });
}

int DRX_CorvantileAgent::ChangeUser(const char* method, const char* userName,
                                    const std::function<void(DRX_KrlUserList*)>& change) {
  return ChangeAndSave(method, KRL_PART_USERS, [&](DRX_SyncConfigUser* config) {
    // An unknown name changes nothing and succeeds, as it always has.
    DRX_KrlUser* user = nullptr;
    // The target's present permissions are checked for every change made through here, so even
    // moving an account in the list needs all of its bits.
    if (config->GetUserList()->GetUser(userName, &user) && user != nullptr &&
        !MayGrant(method, userName, user->GetPermissions())) {
      return 0;
    }
    change(config->GetUserList());
    return 1;
  });
}

int DRX_CorvantileAgent::MoveUserUp(const char* userName) {
  return ChangeUser("DRX_CorvantileAgent::MoveUserUp", userName,
                    [userName](DRX_KrlUserList* list) { list->MoveUserUp(userName); });
}

int DRX_CorvantileAgent::MoveUserDown(const char* userName) {
  return ChangeUser("DRX_CorvantileAgent::MoveUserDown", userName,
                    [userName](DRX_KrlUserList* list) { list->MoveUserDown(userName); });
}

int DRX_CorvantileAgent::DeleteUser(const char* userName) {
  return ChangeUser("DRX_CorvantileAgent::DeleteUser", userName,
                    [userName](DRX_KrlUserList* list) { list->DeleteUser(userName); });
}

int DRX_CorvantileAgent::DeleteAllUsers() {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::DeleteAllUsers";
  return ChangeAndSave(kMethod, KRL_PART_USERS, [&](DRX_SyncConfigUser* config) {
    // All or nothing: one account the caller could not delete keeps every account.
    for (auto* item = config->GetUserList()->GetHead(); item != nullptr; item = item->GetNext()) {
      // All accounts are checked before ClearAll runs. Deleting them one by one in this loop would
      // leave the list half emptied when a later account is refused. An empty list passes and
      // succeeds.
      if (!MayGrant(kMethod, item->GetData()->GetUserName(), item->GetData()->GetPermissions())) return 0;
    }
    config->GetUserList()->ClearAll();
    return 1;
  });
}

// ---- history and reports ----

int DRX_CorvantileAgent::GetSyncHistory(DRX_ConfigObj** historyObj) {
  return HandOutRecord(historyObj, "SyncHistory", "DRX_CorvantileAgent::GetSyncHistory: Cannot serialize sync history",
                       [this](DRX_ConfigObj* record) {
                         // The history is part of the user configuration, so it is read inside the
                         // callback, unlike the report index, which comes from the host.
                         return Service()->ReadConfiguration([record](DRX_SyncConfigUser* config, KRL_Config*) {
                           return config->GetSyncHistory()->Serialize(record);
                         });
                       });
}

int DRX_CorvantileAgent::GetReportIndex(DRX_ConfigObj** indexObj) {
  // The host may have no index; the call then fails before a record is created.
  DRX_SyncReportIndex* index = host_->GetReportIndex();
  if (index == nullptr) return 0;
  return HandOutRecord(indexObj, "ReportIndex",
                       "DRX_CorvantileAgent::GetReportIndex: Cannot serialize sync report index",
                       [index](DRX_ConfigObj* record) { return index->Serialize(record); });
}

int DRX_CorvantileAgent::GetReport(u32 reportId, DRX_ConfigObj** reportObj) {
  DRX_SyncReportIndex* index = host_->GetReportIndex();
  if (index == nullptr) return 0;
  // The report is built on both configuration objects, so loading and serializing take place
  // inside the callback that supplies them.
  return Service()->ReadConfiguration([&](DRX_SyncConfigUser* config, KRL_Config* product) {
    DRX_SyncReport report(product, config);
    if (!index->LoadReport(reportId, &report)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::GetReport: Cannot load sync report - %" PRIu32, reportId);
      return 0;
    }
    // The record has to be filled here, while the local report still exists; it is destroyed when
    // the callback returns.
    return HandOutRecord(reportObj, "Report", "DRX_CorvantileAgent::GetReport: Cannot serialize sync report",
                         [&](DRX_ConfigObj* record) { return report.Serialize(record); });
  });
}
