// The login exchange of the command protocol. Client side: the sealed "LoginData" record and
// the reading of the server's sealed "LoginResults". Server side: the check of a login in the
// three login modes, with pacing of failed attempts per peer address. Both records are
// sealed with key texts bound to the connection, so a record opens on its own connection
// only. The logged-in state itself is the agent's and the connection's.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

class DRX_NetServerAgent;
class DRX_NetTransport;
class DRX_KrlUserList;

// The client user id of a login that matched no account and was given every right (the
// server account in mode 2, an administrator of the machine in modes 0 and 1).
inline constexpr u32 DRX_LOGIN_ALL_USERS_ID = 0xFFFFFFFFu;
// The client user id of a login (or a refused one) that matched no account and holds no
// right: never an account's id, and not the "every right" id.
inline constexpr u32 DRX_LOGIN_UNLISTED_USER_ID = 0xFFFFFFFEu;
inline constexpr u32 DRX_LOGIN_ALL_PERMISSIONS = 0xFFFFFFFFu;

// Which of the two key texts: the request's (client times first) or the reply's.
enum class DRX_LoginKeyText { kRequest, kReply };

// The key text a login record is sealed with on this connection: the connection's four times
// in decimal (request: client start, client connect, server start, server connect; reply:
// server times first), followed by the lower-case hex of the connection's exported login
// key. 0 when the connection cannot export its key.
int DRX_BuildLoginKeyText(DRX_NetTransport* transport, DRX_LoginKeyText which, std::string* text);

// ---- client ----

// Builds the sealed "LoginData" record for the server's login mode (HostName, UserName; mode
// 1 adds Password, mode 2 AuthSig; mode 0 first checks the account on this machine and
// sends no secret). 0 with the reason reported (level 5) and *record empty when nothing may
// be sent.
int DRX_BuildLoginData(DRX_NetTransport* transport, const char* user, const char* password,
                       std::unique_ptr<DRX_ConfigObj>* record);

// DRX_CorvantileInterface::Login (corvantileinterface.h) runs these two around LoginEx2.

// Opens the server's "LoginResults" in place and reads LoginStatus, ClientUserId and
// Permissions, in that order (each written as soon as it is read). 0 with the reason
// reported (level 5) when the record does not open or a field is missing.
int DRX_ReadLoginResults(DRX_NetTransport* transport, DRX_ConfigObj* results, u32* status, u32* clientUserId,
                         u32* permissions);

// ---- server ----

struct DRX_LoginPacingSettings {
  u32 baseDelay = 250;          // ms before the answer to the first failure
  u32 maxDelay = 5000;          // the delay doubles with each failure up to this
  u32 expiry = 15 * 60 * 1000;  // ms after the last failure that an address is forgotten
  u32 maxEntries = 4096;        // addresses remembered at once (the oldest goes first)
};

// Failed logins per peer address (without the port), for slowing down password guessing.
class DRX_LoginPacer {
 public:
  explicit DRX_LoginPacer(const DRX_LoginPacingSettings& settings = {});
  DRX_LoginPacer(const DRX_LoginPacer&) = delete;
  DRX_LoginPacer& operator=(const DRX_LoginPacer&) = delete;

  // Notes one more failure of `address`; returns the delay (ms) to wait before answering.
  u32 NoteFailure(const std::string& address);
  // A successful login clears the address.
  void NoteSuccess(const std::string& address);
  void SetSettings(const DRX_LoginPacingSettings& settings);

  // The one the server's logins share.
  static DRX_LoginPacer* GetDefault();

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    u32 failures = 0;
    Clock::time_point last;
  };
  // Drops expired entries, and the oldest while the table is full.
  void Prune(Clock::time_point now);

  std::mutex mutex_;
  DRX_LoginPacingSettings settings_;                 // guarded by mutex_
  std::unordered_map<std::string, Entry> entries_;   // guarded by mutex_
};

// One account as the check sees it (a copy, taken under the owner's lock).
struct DRX_LoginAccount {
  u32 id = 0;
  std::string name;
  std::string password;
  u32 permissions = 0;
};

// What the server's configuration says about logins, copied so that the check runs without
// holding the configuration's lock (it may wait out the pacing delay).
struct DRX_LoginCheckInput {
  DRX_LoginCheckInput() = default;
  DRX_LoginCheckInput(const DRX_LoginCheckInput&) = delete;
  DRX_LoginCheckInput& operator=(const DRX_LoginCheckInput&) = delete;
  // Wipes the passwords.
  ~DRX_LoginCheckInput();

  // Copies the accounts of the list, in order.
  void SetAccounts(const DRX_KrlUserList& users);

  u32 loginMode = 2;
  std::vector<DRX_LoginAccount> accounts;
  std::string serverUserName;
  std::string serverPassword;
  DRX_LoginPacer* pacer = nullptr;  // null: DRX_LoginPacer::GetDefault()
};

struct DRX_LoginOutcome {
  u32 status = 0;  // 1: accepted
  u32 clientUserId = DRX_LOGIN_ALL_USERS_ID;
  u32 permissions = 0;
  std::string hostName;  // as the client sent them
  std::string userName;
  u32 delay = 0;         // ms the answer was held back (a failed attempt)
};

// Checks the sealed "LoginData" of a connection (it is opened in place). 1 with the sealed
// record "LoginResults" in *results, also for a refused login (status 0, no identity, no
// right); 0 (reply "ERR") when the record does not open, lacks a field or the mode is
// unknown. An accepted login marks the connection authenticated with the granted mask
// (SetPermissions) and reports "Connected: %s@%s"; any failure marks it not authenticated
// with no permission, so a failed second login logs a connection out. Failures are held back by the pacer's delay before returning.
int DRX_CheckLogin(DRX_NetServerAgent* connection, DRX_ConfigObj* loginData, const DRX_LoginCheckInput& input,
                   std::unique_ptr<DRX_ConfigObj>* results, DRX_LoginOutcome* outcome);

// The built-in default of the server account's password (a login with it is accepted only
// from this machine).
const char* DRX_GetDefaultServerPassword();
