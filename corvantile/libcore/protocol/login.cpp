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

constexpr u32 kTextSize = 260;  // names and passwords the login carries
constexpr const char* kRetry = "Please, login with a valid user name and password.";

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
  signedText.text = DRX_Format("%s_%" PRIu64 "%" PRIu64 "_%s", user.c_str(), serverStart, serverConnect,
                               password.c_str());
  return DRX_CalcSigSHA256(signedText.text.data(), signedText.text.size(), signature);
}

// Seals or opens a login record with one of the connection's key texts.
int ApplyKey(DRX_NetTransport* transport, DRX_LoginKeyText which, DRX_ConfigObj* record, bool seal) {
  SecretText key;
  if (!DRX_BuildLoginKeyText(transport, which, &key.text)) return 0;
  return seal ? record->Encrypt(key.text.c_str(), 0, 0) : record->Decrypt(key.text.c_str(), 0, 0);
}

// Reads a text field of at most 259 bytes; 0 when missing, empty or longer.
int ReadText(DRX_ConfigObj* record, const char* name, std::string* value) {
  std::string text;
  if (!record->GetField(name, &text) || text.empty() || text.size() >= kTextSize) {
    DRX_Cleanse(text.data(), text.size());
    return 0;
  }
  value->swap(text);
  return 1;
}

// The address of "host:port" without the port (the pacer's key).
std::string HostOf(const char* peer) {
  std::string host;
  u16 port = 0;
  return DRX_SplitAddressText(peer, &host, &port) ? host : std::string(peer ? peer : "");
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
  for (const DRX_LoginAccount& account : input.accounts) {
    if (account.name == name) return &account;
  }
  return nullptr;
}

// Mode 0: the client checked the account on its own machine. Only a client on this machine
// whose socket belongs to that very account is believed.
int CheckLocalUser(DRX_NetServerAgent* connection, const std::string& user) {
  DRX_NetTransport* transport = connection->GetTransport();
  const char* peer = connection->GetPeerAddress();
  u32 claimed = 0, owner = 0, code = DRX_ERR_NONE;
  if (!DRX_IsLoopbackAddress(peer)) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_CorvantileAgent::LoginEx2: a system logon without password is accepted only from this "
                 "machine; refused '%s' from %s",
                 user.c_str(), peer);
    return 0;
  }
  if (!DRX_GetUserIdByName(user.c_str(), &claimed)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: '%s' is not an account of this machine (from %s)",
                 user.c_str(), peer);
    return 0;
  }
  if (!DRX_GetTcpPeerUid(transport->GetLocalAddress().c_str(), peer, &owner, &code)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: cannot tell who connected from %s (%s)", peer,
                 DRX_GetErrorText(code).c_str());
    return 0;
  }
  if (owner != claimed) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_CorvantileAgent::LoginEx2: the connection from %s belongs to user id %" PRIu32
                 ", not to '%s'; system logon refused",
                 peer, owner, user.c_str());
    return 0;
  }
  return 1;
}

// Mode 1: the password (inside the secure channel) checked by the system.
int CheckSystemPassword(DRX_ConfigObj* loginData, const std::string& user, int* accepted) {
  SecretText password;
  if (!ReadText(loginData, "Password", &password.text)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: the login data is invalid (no password)");
    return 0;
  }
  u32 code = DRX_ERR_NONE;
  *accepted = DRX_LogonUser(user.c_str(), password.text.c_str(), 0, &code);
  if (!*accepted) {
    char description[kTextSize];
    DRX_GetErrorDescr(code, description, sizeof(description));
    DRX_Report()(DRX_LEVEL_ERROR, "User authentication failed (%s)", description);
    DRX_Report()(DRX_LEVEL_ERROR, "%s", kRetry);
  }
  return 1;
}

// Mode 2: the signature of the account's (or the server account's) password.
int CheckSignature(DRX_NetServerAgent* connection, DRX_ConfigObj* loginData, const DRX_LoginCheckInput& input,
                   const std::string& user, int* accepted) {
  DRX_NetTransport* transport = connection->GetTransport();
  const DRX_LoginAccount* account = FindAccount(input, user);
  const std::string& name = account ? account->name : input.serverUserName;
  const std::string& password = account ? account->password : input.serverPassword;
  SecretText expected, received;
  if (!BuildSignature(name, transport->GetServerStartTime(), transport->GetServerConnectTime(), password,
                      &expected.text)) {
    return 0;
  }
  if (!ReadText(loginData, "AuthSig", &received.text)) {
    // The text as the system has always written it.
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_BrastelwynAgent::LoginEx2: the login data is invalid (no signature)");
    return 0;
  }
  *accepted = DRX_IsSameSignature(expected.text, received.text);
  if (*accepted && !account && input.serverPassword == DRX_GetDefaultServerPassword() &&
      !DRX_IsLoopbackAddress(connection->GetPeerAddress())) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_CorvantileAgent::LoginEx2: login of '%s' from %s refused: the server account still has the "
                 "built-in default password, which is accepted only from this machine. Change the server "
                 "password (ServerPassword) to log in from other computers.",
                 user.c_str(), connection->GetPeerAddress());
    *accepted = 0;
    return 1;
  }
  if (!*accepted) {
    DRX_Report()(DRX_LEVEL_ERROR, "User authentication failed.");
    DRX_Report()(DRX_LEVEL_ERROR, "%s", kRetry);
  }
  return 1;
}

// Runs the checks of the mode; 1 with *accepted set, 0 when the request is malformed.
int CheckMode(DRX_NetServerAgent* connection, DRX_ConfigObj* loginData, const DRX_LoginCheckInput& input,
              int* accepted, DRX_LoginOutcome* outcome) {
  const std::string& user = outcome->userName;
  const DRX_LoginAccount* account = FindAccount(input, user);
  switch (input.loginMode) {
    case 0:
      *accepted = CheckLocalUser(connection, user);
      break;
    case 1:
      if (!CheckSystemPassword(loginData, user, accepted)) return 0;
      break;
    case 2:
      if (!CheckSignature(connection, loginData, input, user, accepted)) return 0;
      // The server account (no account of the list has the name) holds every right.
      outcome->clientUserId = account ? account->id : DRX_LOGIN_ALL_USERS_ID;
      outcome->permissions = account ? account->permissions : DRX_LOGIN_ALL_PERMISSIONS;
      return 1;
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: invalid server login mode - %" PRIu32,
                   input.loginMode);
      return 0;
  }
  if (account) {
    outcome->clientUserId = account->id;
    outcome->permissions = account->permissions;
  } else {
    GrantSystemUser(user, outcome);
  }
  return 1;
}

// Builds and seals "LoginResults"; 0 with its report.
int SealResults(DRX_NetTransport* transport, const DRX_LoginOutcome& outcome,
                std::unique_ptr<DRX_ConfigObj>* results) {
  auto record = std::make_unique<DRX_ConfigObj>("LoginResults");
  if (!record->AddField("LoginStatus", outcome.status) || !record->AddField("ClientUserId", outcome.clientUserId) ||
      !record->AddField("Permissions", outcome.permissions)) {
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
  if (!transport || !text || !transport->ExportLoginKey(key)) return 0;
  const u64 client[2] = {transport->GetClientStartTime(), transport->GetClientConnectTime()};
  const u64 server[2] = {transport->GetServerStartTime(), transport->GetServerConnectTime()};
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
  record->reset();
  if (!transport || !user || !password) return 0;
  auto data = std::make_unique<DRX_ConfigObj>("LoginData");
  char host[kTextSize] = {};
  DRX_GetHostName(host, sizeof(host));
  data->AddField("HostName", host);
  data->AddField("UserName", user);

  const u32 mode = transport->GetServerLoginMode();
  switch (mode) {
    case 0: {
      u32 code = DRX_ERR_NONE;
      if (!DRX_LogonUser(user, password, 0, &code)) {
        char description[kTextSize];
        DRX_GetErrorDescr(code, description, sizeof(description));
        DRX_Report()(DRX_LEVEL_ERROR, "User authentication error (%s)", description);
        return 0;
      }
      break;
    }
    case 1:
      data->AddField("Password", password);
      break;
    case 2: {
      SecretText signature;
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
                         u32* permissions) {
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
    u32 value = 0;
    if (!results->GetField(result.field, &value)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s", result.missing);
      return 0;
    }
    if (result.value) *result.value = value;
  }
  return 1;
}

int DRX_CorvantileInterface::Login(const char* userName, const char* password, u32* loginStatus, u32* clientUserId,
                                   u32* permissions) {
  std::unique_ptr<DRX_ConfigObj> data;
  if (!DRX_BuildLoginData(GetNetTransport(), userName, password, &data)) return 0;
  DRX_ConfigObj* reply = nullptr;
  if (!LoginEx2(data.get(), &reply) || !reply) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileInterface::Login: cannot communicate with the server");
    delete reply;
    return 0;
  }
  std::unique_ptr<DRX_ConfigObj> results(reply);
  return DRX_ReadLoginResults(GetNetTransport(), results.get(), loginStatus, clientUserId, permissions);
}

// ---- server ----

DRX_LoginPacer::DRX_LoginPacer(const DRX_LoginPacingSettings& settings) : settings_(settings) {}

void DRX_LoginPacer::SetSettings(const DRX_LoginPacingSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
}

void DRX_LoginPacer::Prune(Clock::time_point now) {
  const auto expiry = std::chrono::milliseconds(settings_.expiry);
  std::erase_if(entries_, [&](const auto& item) { return now - item.second.last >= expiry; });
  while (!entries_.empty() && entries_.size() >= std::max<u32>(settings_.maxEntries, 1)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    entries_.erase(oldest);
  }
}

u32 DRX_LoginPacer::NoteFailure(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  auto found = entries_.find(address);
  if (found == entries_.end() || now - found->second.last >= std::chrono::milliseconds(settings_.expiry)) {
    Prune(now);
    found = entries_.insert_or_assign(address, Entry{}).first;
  }
  Entry& entry = found->second;
  entry.failures = std::min<u32>(entry.failures + 1, 32);
  entry.last = now;
  u64 delay = settings_.baseDelay;
  for (u32 i = 1; i < entry.failures && delay < settings_.maxDelay; ++i) delay *= 2;
  return static_cast<u32>(std::min<u64>(delay, settings_.maxDelay));
}

void DRX_LoginPacer::NoteSuccess(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(address);
}

DRX_LoginPacer* DRX_LoginPacer::GetDefault() {
  static DRX_LoginPacer pacer;
  return &pacer;
}

DRX_LoginCheckInput::~DRX_LoginCheckInput() {
  for (DRX_LoginAccount& account : accounts) DRX_Cleanse(account.password.data(), account.password.size());
  DRX_Cleanse(serverPassword.data(), serverPassword.size());
}

void DRX_LoginCheckInput::SetAccounts(const DRX_KrlUserList& users) {
  for (DRX_LoginAccount& account : accounts) DRX_Cleanse(account.password.data(), account.password.size());
  accounts.clear();
  for (auto* item = users.GetHead(); item; item = item->GetNext()) {
    const DRX_KrlUser* user = item->GetData();
    accounts.push_back({user->GetUserId(), user->GetUserName(), user->GetPassword(), user->GetPermissions()});
  }
}

const char* DRX_GetDefaultServerPassword() {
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

  int accepted = 0;
  int wellFormed = 0;
  if (!loginData || !ApplyKey(transport, DRX_LoginKeyText::kRequest, loginData, false)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: the login data is invalid (incorrect format)");
  } else if (!ReadText(loginData, "HostName", &outcome->hostName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: the login data is invalid (no host name)");
  } else if (!ReadText(loginData, "UserName", &outcome->userName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: the login data is invalid (no user name)");
  } else {
    wellFormed = CheckMode(connection, loginData, input, &accepted, outcome);
  }

  DRX_LoginPacer* pacer = input.pacer ? input.pacer : DRX_LoginPacer::GetDefault();
  const std::string address = HostOf(connection->GetPeerAddress());
  if (!accepted || !wellFormed) {
    // A refused login learns nothing about the account and gets no identity.
    outcome->status = 0;
    outcome->clientUserId = DRX_LOGIN_UNLISTED_USER_ID;
    outcome->permissions = 0;
    outcome->delay = pacer->NoteFailure(address);
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_CorvantileAgent::LoginEx2: failed login of '%s' from %s; answer held %" PRIu32 " ms",
                 outcome->userName.c_str(), connection->GetPeerAddress(), outcome->delay);
    DRX_Sleep(outcome->delay);
    if (!wellFormed) return 0;
    return SealResults(transport, *outcome, results);
  }

  outcome->status = 1;
  if (!SealResults(transport, *outcome, results)) {
    outcome->status = 0;
    outcome->clientUserId = DRX_LOGIN_UNLISTED_USER_ID;
    outcome->permissions = 0;
    return 0;
  }
  pacer->NoteSuccess(address);
  connection->SetPermissions(outcome->permissions);
  connection->SetAuthenticated(1);
  DRX_Report()(DRX_LEVEL_INFO, "Connected: %s@%s", outcome->userName.c_str(), outcome->hostName.c_str());
  return 1;
}
