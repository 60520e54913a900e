// The login exchange (login.h): key texts bound to the connection, the client's login data
// and results, and the server's check with its pacing of failed attempts.

#include "libcore/protocol/login.h"

#include <algorithm>
#include <cinttypes>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_logon.h"
#include "libbase/drx_netserver.h"
#include "libbase/drx_nettransport.h"
#include "libbase/drx_peercred.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_options_table.h"
#include "libkrl/krl_signature.h"
#include "libkrl/krl_users.h"

namespace {

// Carries a login from sealed client record to judged, sealed reply. The client proves its account
// as the server's login mode asks, and DRX_CorvantileInterface::Login sends the record and reads
// the answer. DRX_CheckLogin takes the turn of the peer's group from the pacer, opens the record,
// lets CheckMode judge it, asks the connection to admit it and seals the result. Both ends must
// derive identical key texts and signed texts from the connection's times, so a change to either
// format has to be made for both. A turn taken with Begin must be given back with End.
constexpr u32 kTextSize = 260;  // names and passwords the login carries

// A string that wipes itself (key texts, passwords, signed texts).
struct SecretText {
  std::string text;
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { DRX_Cleanse(text.data(), text.size()); }
};

// The text "%s_%I64u%I64u_%s" that mode 2 signs: user, the server's two times, password.
int BuildSignature(const std::string& user, u64 serverStart, u64 serverConnect, const std::string& password,
                   std::string* signature) {
  SecretText signedText;
  // The two times run together without a separator: user ann, times 5 and 7 and password pw give
  // "ann_57_pw". Client and server both build the text here, so their signatures agree only when
  // name, times and password all do.
  signedText.text = DRX_Format("%s_%" PRIu64 "%" PRIu64 "_%s", user.c_str(), serverStart, serverConnect,
                               password.c_str());
  return DRX_CalcSigSHA256(signedText.text.data(), signedText.text.size(), signature);
}

// Seals or opens a login record with one of the connection's key texts.
int ApplyKey(DRX_NetTransport* transport, DRX_LoginKeyText which, DRX_ConfigObj* record, bool seal) {
  SecretText key;
  // Without a key text nothing is sealed or opened, and the record stays as it was.
  if (!DRX_BuildLoginKeyText(transport, which, &key.text)) return 0;
  return seal ? record->Encrypt(key.text.c_str(), 0, 0) : record->Decrypt(key.text.c_str(), 0, 0);
}

// Reads a text field of at most 259 bytes; 0 when missing, empty or longer.
int ReadText(DRX_ConfigObj* record, const char* name, std::string* value) {
  std::string text;
  if (!record->GetField(name, &text) || text.empty() || text.size() >= kTextSize) {
    // A refused value may still be a password or a signature, so it is wiped before it is dropped;
    // *value is untouched on this path.
    DRX_Cleanse(text.data(), text.size());
    return 0;
  }
  value->swap(text);
  return 1;
}

// Reports a refusal on the connection: at level 5 the first time, never again after that.
void Refuse(DRX_NetServerAgent* connection, const std::string& text) {
  // The text goes through "%s" because it can contain names the client sent, whose percent signs
  // must not be read as a format.
  if (connection->TakeRefusalReport()) DRX_Report()(DRX_LEVEL_ERROR, "%s", text.c_str());
}

// The rights of an account of the machine that matched no account of the list.
void GrantSystemUser(const std::string& user, DRX_LoginOutcome* outcome) {
  if (DRX_IsAdminUser(user.c_str())) {
    outcome->clientUserId = DRX_LOGIN_ALL_USERS_ID;
    outcome->permissions = DRX_LOGIN_ALL_PERMISSIONS;
  } else {
    outcome->clientUserId = DRX_LOGIN_UNLISTED_USER_ID;
    outcome->permissions = 0;
  }
}

const DRX_LoginAccount* FindAccount(const DRX_LoginCheckInput& input, const std::string& name) {
  // The comparison is exact, including case, and the first match in list order wins. The pointer
  // refers into input.accounts, so it holds only while that vector is unchanged.
  for (const DRX_LoginAccount& account : input.accounts) {
    if (account.name == name) return &account;
  }
  return nullptr;
}

// The account a signature login (mode 2) of that name is checked against: none for the server
// user name, whose login is the server account's even where an account has the name too.
const DRX_LoginAccount* FindSignatureAccount(const DRX_LoginCheckInput& input, const std::string& name) {
  return name == input.serverUserName ? nullptr : FindAccount(input, name);
}

// Mode 0: the client checked the account on its own machine. Only a client on this machine
// whose socket belonged to that very account when the connection was accepted is believed.
int CheckLocalUser(DRX_NetServerAgent* connection, const std::string& user) {
  // The return value here is the verdict itself: CheckMode stores it in *accepted and still calls
  // the request well formed, so a refused client gets a LoginResults record with status 0.
  const char* peer = connection->GetPeerAddress();
  u32 claimed = 0;
  if (!DRX_IsLoopbackAddress(peer)) {
    Refuse(connection, DRX_Format("DRX_CorvantileAgent::LoginEx2: a system logon without password is accepted only "
                                  "from this machine; refused '%s' from %s",
                                  user.c_str(), peer));
    return 0;
  }
  if (!DRX_GetUserIdByName(user.c_str(), &claimed)) {
    Refuse(connection, DRX_Format("DRX_CorvantileAgent::LoginEx2: '%s' is not an account of this machine (from %s)",
                                  user.c_str(), peer));
    return 0;
  }
  // Must come before GetLocalUid is used: without an identity found at accept time there is no
  // owner to compare with the claimed account.
  if (!connection->HasLocalIdentity()) {
    Refuse(connection, DRX_Format("DRX_CorvantileAgent::LoginEx2: cannot tell who connected from %s (no established "
                                  "socket of this machine was found when the connection was accepted)",
                                  peer));
    return 0;
  }
  // The two sides are user ids, not names: if the claimed name resolves to 1001 and the socket
  // belonged to 1000, the login is refused.
  const u32 owner = connection->GetLocalUid();
  if (owner != claimed) {
    Refuse(connection, DRX_Format("DRX_CorvantileAgent::LoginEx2: the connection from %s belongs to user id %" PRIu32
                                  ", not to '%s'; system logon refused",
                                  peer, owner, user.c_str()));
    return 0;
  }
  return 1;
}

// Mode 1: the password (inside the secure channel) checked by the system.
int CheckSystemPassword(DRX_NetServerAgent* connection, DRX_ConfigObj* loginData, const std::string& user,
                        int* accepted) {
  SecretText password;
  // A missing password makes the request malformed (return 0), while a wrong one below is a judged
  // attempt (return 1 with *accepted 0). DRX_CheckLogin answers the two differently.
  if (!ReadText(loginData, "Password", &password.text)) {
    Refuse(connection, "DRX_CorvantileAgent::LoginEx2: the login data is invalid (no password)");
    return 0;
  }
  u32 code = DRX_ERR_NONE;
  *accepted = DRX_LogonUser(user.c_str(), password.text.c_str(), 0, &code);
  if (!*accepted) {
    char description[kTextSize];
    DRX_GetErrorDescr(code, description, sizeof(description));
    Refuse(connection, DRX_Format("User authentication failed (%s)", description));
  }
  return 1;
}

// Mode 2: the signature of the account's (or the server account's) password. A name that
// matches no account logs in only when it is the server user name (compared as accounts are
// found): the server account's signature under another name would put a false name in the log.
// A password that is empty (a secret that could not be opened, a damaged record) never matches.
int CheckSignature(DRX_NetServerAgent* connection, DRX_ConfigObj* loginData, const DRX_LoginCheckInput& input,
                   const std::string& user, int* accepted, DRX_LoginOutcome* outcome) {
  DRX_NetTransport* transport = connection->GetTransport();
  const DRX_LoginAccount* account = FindSignatureAccount(input, user);
  // For a name that is neither listed nor the server's, the lines below still pick the server
  // account's name and password, so the signature comparison runs, but this flag keeps *accepted
  // at 0.
  const bool named = account != nullptr || user == input.serverUserName;
  const std::string& name = account ? account->name : input.serverUserName;
  const std::string& password = account ? account->password : input.serverPassword;
  SecretText expected, received;
  // The expected text uses the times this end of the connection holds, so a signature made with
  // other times does not match.
  if (!BuildSignature(name, transport->GetServerStartTime(), transport->GetServerConnectTime(), password,
                      &expected.text)) {
    return 0;
  }
  if (!ReadText(loginData, "AuthSig", &received.text)) {
    // The text as the system has always written it.
    Refuse(connection, "DRX_BrastelwynAgent::LoginEx2: the login data is invalid (no signature)");
    return 0;
  }
  *accepted = named && DRX_IsSameSignature(expected.text, received.text);
  // This overrides a matching signature: with an empty password the signed text has no secret in
  // it, so anyone who knows the name and times could produce it.
  if (named && (name.empty() || password.empty())) {
    *accepted = 0;
    Refuse(connection, DRX_Format("DRX_CorvantileAgent::LoginEx2: login of '%s' from %s refused: the %s has no "
                                  "password that can be used (it could not be opened or is empty)",
                                  user.c_str(), connection->GetPeerAddress(),
                                  account ? "account" : "server account"));
    return 1;
  }
  // A null account together with *accepted means the server account. Its built-in default password
  // is known beforehand, so a correct signature counts only from a local administrator. Here the
  // client is also told the reason through outcome->message.
  if (*accepted && !account && input.serverPassword == DRX_GetDefaultServerPassword() &&
      !DRX_MayUseDefaultPassword(connection->GetPeerAddress(), connection->HasLocalIdentity(),
                                 connection->GetLocalUid())) {
    *accepted = 0;
    outcome->message = DRX_DEFAULT_PASSWORD_REFUSED;
    Refuse(connection, DRX_Format("DRX_CorvantileAgent::LoginEx2: login of '%s' from %s refused: %s", user.c_str(),
                                  connection->GetPeerAddress(), DRX_DEFAULT_PASSWORD_REFUSED));
    return 1;
  }
  if (!*accepted) Refuse(connection, "User authentication failed.");
  return 1;
}

// Runs the checks of the mode; 1 with *accepted set, 0 when the request is malformed.
int CheckMode(DRX_NetServerAgent* connection, DRX_ConfigObj* loginData, const DRX_LoginCheckInput& input,
              int* accepted, DRX_LoginOutcome* outcome) {
  const std::string& user = outcome->userName;
  // Used by modes 0 and 1, where a listed account supplies the id and rights although the system
  // checked the user. Mode 2 looks the account up again by its own rule.
  const DRX_LoginAccount* account = FindAccount(input, user);
  switch (input.loginMode) {
    case 0:
      *accepted = CheckLocalUser(connection, user);
      break;
    case 1:
      if (!CheckSystemPassword(connection, loginData, user, accepted)) return 0;
      break;
    case 2:
      if (!CheckSignature(connection, loginData, input, user, accepted, outcome)) return 0;
      // The server account holds every right.
      account = FindSignatureAccount(input, user);
      // Set even when the signature did not match; DRX_CheckLogin overwrites both values before a
      // refused outcome is used.
      outcome->clientUserId = account ? account->id : DRX_LOGIN_ALL_USERS_ID;
      outcome->permissions = account ? account->permissions : DRX_LOGIN_ALL_PERMISSIONS;
      return 1;
    default:
      Refuse(connection, DRX_Format("DRX_CorvantileAgent::LoginEx2: invalid server login mode - %" PRIu32,
                                    input.loginMode));
      return 0;
  }
  // As in mode 2, this runs whatever *accepted says. A listed account comes before the machine's
  // groups: an administrator who is in the list gets the listed permissions, not every right.
  if (account) {
    outcome->clientUserId = account->id;
    outcome->permissions = account->permissions;
  } else {
    GrantSystemUser(user, outcome);
  }
  return 1;
}

// What the caps on logged-in connections count a login by: the listed account it matched (by
// id), or else the name it logged in with (the server account, an account of the machine).
std::string AccountKey(const DRX_LoginOutcome& outcome) {
  // The prefixes keep ids and names apart: listed account 7 counts as "account 7", an unlisted
  // user named 7 as "user 7". The two special ids are shared by different users, so those logins
  // are told apart by name.
  if (outcome.clientUserId != DRX_LOGIN_ALL_USERS_ID && outcome.clientUserId != DRX_LOGIN_UNLISTED_USER_ID) {
    return "account " + std::to_string(outcome.clientUserId);
  }
  return "user " + outcome.userName;
}

// Builds and seals "LoginResults"; 0 with its report.
int SealResults(DRX_NetTransport* transport, const DRX_LoginOutcome& outcome,
                std::unique_ptr<DRX_ConfigObj>* results) {
  auto record = std::make_unique<DRX_ConfigObj>("LoginResults");
  // "Message" is left out when empty, and DRX_ReadLoginResults takes its absence as an empty text.
  // The other three fields are required there.
  if (!record->AddField("LoginStatus", outcome.status) || !record->AddField("ClientUserId", outcome.clientUserId) ||
      !record->AddField("Permissions", outcome.permissions) ||
      (!outcome.message.empty() && !record->AddField("Message", outcome.message))) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: cannot create login results object");
    return 0;
  }
  if (!ApplyKey(transport, DRX_LoginKeyText::kReply, record.get(), true)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: cannot format login results");
    return 0;
  }
  *results = std::move(record);
  return 1;
}

}  // namespace

int DRX_BuildLoginKeyText(DRX_NetTransport* transport, DRX_LoginKeyText which, std::string* text) {
  u8 key[DRX_NET_LOGIN_KEY_SIZE];
  // Leaves *text unchanged when the key cannot be exported.
  if (!transport || !text || !transport->ExportLoginKey(key)) return 0;
  const u64 client[2] = {transport->GetClientStartTime(), transport->GetClientConnectTime()};
  const u64 server[2] = {transport->GetServerStartTime(), transport->GetServerConnectTime()};
  // The order of the times makes the two directions use different key texts. With client times 10
  // and 20 and server times 30 and 40, the request's text starts with 10203040 and the reply's
  // with 30401020, each followed by the same key in hex.
  const u64* first = which == DRX_LoginKeyText::kRequest ? client : server;
  const u64* second = which == DRX_LoginKeyText::kRequest ? server : client;
  *text = DRX_Format("%" PRIu64 "%" PRIu64 "%" PRIu64 "%" PRIu64, first[0], first[1], second[0], second[1]) +
          DRX_HexEncode(key, sizeof(key));
  DRX_Cleanse(key, sizeof(key));
  return 1;
}

// ---- client ----

int DRX_BuildLoginData(DRX_NetTransport* transport, const char* user, const char* password,
                       std::unique_ptr<DRX_ConfigObj>* record) {
  // Cleared first, so that each failure below leaves the caller with no record to send.
  record->reset();
  if (!transport || !user || !password) return 0;
  auto data = std::make_unique<DRX_ConfigObj>("LoginData");
  // Zeroed so that it is a terminated string whatever the call writes. The server refuses a record
  // whose HostName is empty.
  char host[kTextSize] = {};
  DRX_GetHostName(host, sizeof(host));
  data->AddField("HostName", host);
  data->AddField("UserName", user);

  const u32 mode = transport->GetServerLoginMode();
  switch (mode) {
    case 0: {
      u32 code = DRX_ERR_NONE;
      // The password is used up here and does not go into the record. The server makes its own
      // decision from the owner of the socket, so this check spares a useless request and does not
      // replace the server's.
      if (!DRX_LogonUser(user, password, 0, &code)) {
        char description[kTextSize];
        DRX_GetErrorDescr(code, description, sizeof(description));
        DRX_Report()(DRX_LEVEL_ERROR, "User authentication error (%s)", description);
        return 0;
      }
      break;
    }
    case 1:
      // The password itself travels in this mode, because the server has to hand it to the
      // system's logon. It is in the record before ApplyKey seals it below.
      data->AddField("Password", password);
      break;
    case 2: {
      SecretText signature;
      // Signs the name exactly as typed. The server signs the name it has stored, so a difference
      // in case alone makes the login fail.
      if (!BuildSignature(user, transport->GetServerStartTime(), transport->GetServerConnectTime(), password,
                          &signature.text)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileInterface::Login: login data error");
        return 0;
      }
      data->AddField("AuthSig", signature.text);
      break;
    }
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileInterface::Login: invaid server login mode - %" PRIu32, mode);
      return 0;
  }
  if (!ApplyKey(transport, DRX_LoginKeyText::kRequest, data.get(), true)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileInterface::Login: login data error");
    return 0;
  }
  *record = std::move(data);
  return 1;
}

int DRX_ReadLoginResults(DRX_NetTransport* transport, DRX_ConfigObj* results, u32* status, u32* clientUserId,
                         u32* permissions, std::string* message) {
  if (!results || !ApplyKey(transport, DRX_LoginKeyText::kReply, results, false)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileInterface::Login: login results error");
    return 0;
  }
  struct Result {
    const char* field;
    u32* value;
    const char* missing;
  };
  const Result fields[] = {
      {"LoginStatus", status, "DRX_CorvantileInterface::Login: cannot get login status"},
      {"ClientUserId", clientUserId, "DRX_CorvantileInterface::Login: cannot get client user ID"},
      {"Permissions", permissions, "DRX_CorvantileInterface::Login: cannot get user permissions"},
  };
  for (const Result& result : fields) {
    // Read into a local first, so that a missing field leaves the caller's variable alone and a
    // null output can be skipped. The field must be present even when the caller does not want it.
    u32 value = 0;
    if (!results->GetField(result.field, &value)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s", result.missing);
      return 0;
    }
    if (result.value) *result.value = value;
  }
  if (message != nullptr && !results->GetField("Message", message)) message->clear();
  return 1;
}

// A return of 1 means that the exchange worked, not that the login was accepted: a refusal also
// returns 1, with status 0 and perhaps a text in login_message_. A return of 0 means that no
// usable answer was read.
int DRX_CorvantileInterface::Login(const char* userName, const char* password, u32* loginStatus, u32* clientUserId,
                                   u32* permissions) {
  login_message_.clear();
  std::unique_ptr<DRX_ConfigObj> data;
  if (!DRX_BuildLoginData(GetNetTransport(), userName, password, &data)) return 0;
  DRX_ConfigObj* reply = nullptr;
  if (!LoginEx2(data.get(), &reply) || !reply) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileInterface::Login: cannot communicate with the server");
    // The operation may have failed and still handed out a record; deleting a null pointer does
    // nothing.
    delete reply;
    return 0;
  }
  std::unique_ptr<DRX_ConfigObj> results(reply);
  if (!DRX_ReadLoginResults(GetNetTransport(), results.get(), loginStatus, clientUserId, permissions,
                            &login_message_)) {
    return 0;
  }
  // A refused login leaves login_user_ at its earlier value.
  if (loginStatus != nullptr && *loginStatus == 1) login_user_ = userName != nullptr ? userName : "";
  return 1;
}

// ---- server ----

DRX_LoginPacer::DRX_LoginPacer(const DRX_LoginPacingSettings& settings) : settings_(settings) {}

// Delays and expiry are computed from the settings each time an entry is looked at, so new values
// apply at once to groups already remembered, and to waiting attempts on their next pass.
void DRX_LoginPacer::SetSettings(const DRX_LoginPacingSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
}

u32 DRX_LoginPacer::DelayOf(u32 failures) const {
  if (failures == 0) return 0;
  u64 delay = settings_.baseDelay;
  // With the default settings, failures 1 to 6 give 250, 500, 1000, 2000, 4000 and 5000 ms, the
  // last one cut from 8000. The loop stops once the maximum is reached, and 64 bits hold the last
  // doubling for any 32-bit setting.
  for (u32 i = 1; i < failures && delay < settings_.maxDelay; ++i) delay *= 2;
  return static_cast<u32>(std::min<u64>(delay, settings_.maxDelay));
}

void DRX_LoginPacer::Prune(Clock::time_point now) {
  const auto expiry = std::chrono::milliseconds(settings_.expiry);
  // A busy entry is kept however old it is, because its flag is what holds off the group's other
  // attempts.
  std::erase_if(entries_, [&](const auto& item) { return !item.second.busy && now - item.second.last >= expiry; });
  // Both callers add an entry right afterwards, so this frees a place at the limit, not just above
  // it. A limit of 0 works as 1. An evicted group loses its failure count and starts again without
  // delay.
  while (entries_.size() >= std::max<u32>(settings_.maxEntries, 1)) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!it->second.busy && (oldest == entries_.end() || it->second.last < oldest->second.last)) oldest = it;
    }
    // All remaining entries are busy, so the table is allowed to grow past its limit for the
    // moment.
    if (oldest == entries_.end()) return;
    entries_.erase(oldest);
  }
}

// The pointer stays valid while other groups are inserted, but not once the entry is erased. It
// must therefore not be kept after mutex_ is released.
DRX_LoginPacer::Entry* DRX_LoginPacer::Find(const std::string& group, Clock::time_point now) {
  auto found = entries_.find(group);
  if (found == entries_.end()) return nullptr;
  if (!found->second.busy && now - found->second.last >= std::chrono::milliseconds(settings_.expiry)) {
    entries_.erase(found);
    return nullptr;
  }
  return &found->second;
}

void DRX_LoginPacer::Take(const std::string& group, Clock::time_point now) {
  if (entries_.find(group) == entries_.end()) {
    Prune(now);
    // A new entry gets the present time, since a default time point would make it look expired or
    // oldest. For a known group, last and failures stay as they are, so taking a turn does not
    // restart its delay.
    entries_[group].last = now;
  }
  entries_[group].busy = true;
}

int DRX_LoginPacer::Begin(const std::string& group, const std::function<bool()>& abandon, u32* delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    // Looked up again on each pass: the wait below releases the mutex, and meanwhile the entry may
    // have been erased or gained a failure.
    Entry* entry = Find(group, now);
    const u32 due = entry ? DelayOf(entry->failures) : 0;
    const Clock::time_point from = entry && entry->failures > 0 ? entry->last : now;
    const Clock::time_point ready = from + std::chrono::milliseconds(due);
    if ((entry == nullptr || !entry->busy) && now >= ready) {
      Take(group, now);
      if (delay != nullptr) *delay = due;
      return 1;
    }
    // Asked after the test above, so a turn that is free now is taken without asking. It runs with
    // mutex_ held and must not call back into this pacer, which would deadlock.
    if (abandon && abandon()) return 0;
    Clock::duration wait = std::chrono::milliseconds(50);
    // The wait ends at the due time if that is nearer than 50 ms: 20 ms left waits 20, 400 ms left
    // waits 50 and asks abandon again. Early wake-ups do no harm, because the loop tests
    // everything anew.
    if (entry == nullptr || !entry->busy) wait = std::min<Clock::duration>(wait, ready - now);
    turn_.wait_for(lock, wait);
  }
}

int DRX_LoginPacer::TryBegin(const std::string& group, u32* seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  Entry* entry = Find(group, now);
  if (entry != nullptr) {
    const auto ready = entry->last + std::chrono::milliseconds(DelayOf(entry->failures));
    if (entry->busy || (entry->failures > 0 && now < ready)) {
      // Rounds up to whole seconds: 1200 ms left gives 2. While another attempt is being judged
      // the due time may already have passed, and the negative rest is raised to 1.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ready - now).count();
      if (seconds != nullptr) *seconds = static_cast<u32>(std::max<i64>(1, (left + 999) / 1000));
      return 0;
    }
  }
  Take(group, now);
  return 1;
}

void DRX_LoginPacer::End(const std::string& group, bool accepted) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(group);
    // Must precede the outcome: ClearLocked leaves a busy entry alone, so a success would
    // otherwise not clear the group.
    if (found != entries_.end()) found->second.busy = false;
    // Noted before the lock goes, so that the next attempt sees this one's outcome.
    if (accepted) {
      ClearLocked(group);
    } else {
      FailLocked(group, Clock::now());
    }
  }
  // All groups wait on the one condition variable, so waking a single waiter could pick one of
  // another group and leave the right one asleep until its timeout.
  turn_.notify_all();
}

u32 DRX_LoginPacer::FailLocked(const std::string& group, Clock::time_point now) {
  // Find drops an expired entry, so a failure long after the previous one counts as the group's
  // first again.
  Entry* entry = Find(group, now);
  if (entry == nullptr) {
    // Pruning comes before the insertion, so the new entry, whose time is not set yet, cannot
    // itself be evicted as the oldest.
    Prune(now);
    entry = &entries_[group];
  }
  // The cap bounds the count and with it the loop in DelayOf.
  entry->failures = std::min<u32>(entry->failures + 1, 32);
  entry->last = now;
  return DelayOf(entry->failures);
}

void DRX_LoginPacer::ClearLocked(const std::string& group) {
  auto found = entries_.find(group);
  // While an attempt of the group is being judged, a success noted from elsewhere does not remove
  // the entry, as that would free the turn. The outcome passed to End then decides.
  if (found != entries_.end() && !found->second.busy) entries_.erase(found);
}

u32 DRX_LoginPacer::NoteFailure(const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An attempt already waiting in Begin is not woken, but it works out the due time anew on each
  // pass and so waits out the longer delay.
  return FailLocked(group, Clock::now());
}

void DRX_LoginPacer::NoteSuccess(const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked(group);
}

DRX_LoginPacer* DRX_LoginPacer::GetDefault() {
  // Created on first use, which the language makes thread-safe, and shared by callers until the
  // program ends.
  static DRX_LoginPacer pacer;
  return &pacer;
}

int DRX_IsLocalAdministrator(const char* peerAddress, int hasIdentity, u32 uid) {
  // A loopback address alone is not enough, since any user of the machine can connect that way.
  // uid is looked at only once an identity is known to exist.
  if (!DRX_IsLoopbackAddress(peerAddress) || !hasIdentity) return 0;
  return uid == 0 || uid == DRX_GetProcessUserId() || DRX_IsAdminUserId(uid) ? 1 : 0;
}

int DRX_MayUseDefaultPassword(const char* peerAddress, int hasIdentity, u32 uid) {
  return DRX_IsLocalAdministrator(peerAddress, hasIdentity, uid);
}

DRX_LoginCheckInput::~DRX_LoginCheckInput() {
  for (DRX_LoginAccount& account : accounts) DRX_Cleanse(account.password.data(), account.password.size());
  DRX_Cleanse(serverPassword.data(), serverPassword.size());
}

void DRX_LoginCheckInput::SetAccounts(const DRX_KrlUserList& users) {
  // Wipes the passwords of an earlier call before their strings are released, so the function can
  // be called again to replace the list.
  for (DRX_LoginAccount& account : accounts) DRX_Cleanse(account.password.data(), account.password.size());
  accounts.clear();
  for (auto* item = users.GetHead(); item; item = item->GetNext()) {
    const DRX_KrlUser* user = item->GetData();
    // The values are matched by position with DRX_LoginAccount: id, name, password, permissions.
    // List order is kept, and it decides which account FindAccount returns for a duplicate name.
    accounts.push_back({user->GetUserId(), user->GetUserName(), user->GetPassword(), user->GetPermissions()});
  }
}

const char* DRX_GetDefaultServerPassword() {
  // Looked up once, on the first call. The index is used directly, so the options table must
  // contain "ServerPassword".
  static const char* const password = KRL_OPTIONS[KRL_FindOption("ServerPassword")].text;
  return password;
}

int DRX_CheckLogin(DRX_NetServerAgent* connection, DRX_ConfigObj* loginData, const DRX_LoginCheckInput& input,
                   std::unique_ptr<DRX_ConfigObj>* results, DRX_LoginOutcome* outcome) {
  *outcome = DRX_LoginOutcome{};
  results->reset();
  DRX_NetTransport* transport = connection->GetTransport();
  // Whatever happens below, the connection holds no rights until this login succeeds.
  connection->SetAuthenticated(0);
  connection->SetPermissions(0);
  connection->SetUserName(std::string());

  // One attempt of the peer's group at a time, after the group's delay.
  DRX_LoginPacer* pacer = input.pacer ? input.pacer : DRX_LoginPacer::GetDefault();
  const std::string& group = connection->GetPeerGroup();
  // A return of 0 here holds no turn, so End must not be called. From here on, each way out calls
  // End exactly once; a path that forgot it would leave the group busy and block its later logins.
  if (!pacer->Begin(group, [connection] { return connection->IsClosing(); }, &outcome->delay)) return 0;

  // The two flags separate three results: malformed (no reply record), judged and refused (a
  // record with status 0), and accepted.
  int accepted = 0;
  int wellFormed = 0;
  if (!loginData || !ApplyKey(transport, DRX_LoginKeyText::kRequest, loginData, false)) {
    Refuse(connection, "DRX_CorvantileAgent::LoginEx2: the login data is invalid (incorrect format)");
  } else if (!ReadText(loginData, "HostName", &outcome->hostName)) {
    Refuse(connection, "DRX_CorvantileAgent::LoginEx2: the login data is invalid (no host name)");
  } else if (!ReadText(loginData, "UserName", &outcome->userName)) {
    Refuse(connection, "DRX_CorvantileAgent::LoginEx2: the login data is invalid (no user name)");
  } else {
    wellFormed = CheckMode(connection, loginData, input, &accepted, outcome);
  }

  if (!accepted || !wellFormed) {
    // A malformed request lengthens the group's delay just as a wrong password does. The turn goes
    // back before the reply is sealed, so the next attempt need not wait for that.
    pacer->End(group, false);
    // A refused login learns nothing about the account and gets no identity.
    outcome->status = 0;
    // CheckMode may already have filled in the id and rights of the named account; these lines
    // keep them out of the reply.
    outcome->clientUserId = DRX_LOGIN_UNLISTED_USER_ID;
    outcome->permissions = 0;
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_CorvantileAgent::LoginEx2: failed login of '%s' from %s (paced %" PRIu32 " ms)",
                 outcome->userName.c_str(), connection->GetPeerAddress(), outcome->delay);
    // Without a readable record there is nothing to answer in detail, so *results stays empty.
    if (!wellFormed) return 0;
    return SealResults(transport, *outcome, results);
  }

  // The password was right; the caps on logged-in connections still decide. A login over a
  // cap is told why and its connection is closed once the reply is sent; the server reports
  // such refusals in counts, so they are not reported here.
  const bool reserved = (outcome->permissions & KRL_PERM_SERVER_CONFIG) != 0 ||
                        DRX_IsLocalAdministrator(connection->GetPeerAddress(), connection->HasLocalIdentity(),
                                                 connection->GetLocalUid());
  std::string refusal;
  if (!connection->AdmitLogin(AccountKey(*outcome), reserved, &refusal)) {
    // Counted as a success, because the credentials were right: being over a cap clears the
    // group's failures and adds no delay.
    pacer->End(group, true);
    outcome->status = 0;
    outcome->clientUserId = DRX_LOGIN_UNLISTED_USER_ID;
    outcome->permissions = 0;
    outcome->message = refusal;
    connection->CloseAfterReply();
    return SealResults(transport, *outcome, results);
  }

  // Set before sealing, because the record carries the status.
  outcome->status = 1;
  // The connection is marked only after the reply exists. If sealing fails, it keeps the state
  // without rights set at the start, and the client is not logged in without knowing it.
  if (!SealResults(transport, *outcome, results)) {
    pacer->End(group, false);
    outcome->status = 0;
    outcome->clientUserId = DRX_LOGIN_UNLISTED_USER_ID;
    outcome->permissions = 0;
    return 0;
  }
  pacer->End(group, true);
  // Rights and name are set before the authenticated flag, so the connection is not marked as
  // logged in while it still has the cleared values.
  connection->SetPermissions(outcome->permissions);
  connection->SetUserName(outcome->userName);
  connection->SetAuthenticated(1);
  DRX_Report()(DRX_LEVEL_INFO, "Connected: %s@%s from %s", outcome->userName.c_str(), outcome->hostName.c_str(),
               connection->GetPeerAddress());
  return 1;
}
