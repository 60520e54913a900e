// The login exchange of the command protocol. Client side: the sealed "LoginData" record and
// the reading of the server's sealed "LoginResults". Server side: the check of a login in the
// three login modes, with pacing of failed attempts per peer address. Both records are
// sealed with key texts bound to the connection, so a record opens on its own connection
// only. The logged-in state itself is the agent's and the connection's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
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
// Permissions, in that order (each written as soon as it is read), and the optional text
// "Message" (why a login was refused, when the server tells) into *message. 0 with the
// reason reported (level 5) when the record does not open or a field is missing.
int DRX_ReadLoginResults(DRX_NetTransport* transport, DRX_ConfigObj* results, u32* status, u32* clientUserId,
                         u32* permissions, std::string* message = nullptr);

// ---- server ----

struct DRX_LoginPacingSettings {
  u32 baseDelay = 250;          // ms a group waits after its first failure
  u32 maxDelay = 5000;          // the delay doubles with each failure up to this
  u32 expiry = 15 * 60 * 1000;  // ms after the last failure that a group is forgotten
  u32 maxEntries = 4096;        // groups remembered at once (the oldest goes first)
};

// Login attempts per peer group (DRX_PeerGroup: an IPv4 address, an IPv6 /64, a local user),
// shared by the protocol's logins and the web interface's. One attempt of a group is judged
// at a time, whichever connection it comes from, and not before the group's delay since its
// last failure has passed: many parallel connections guess no faster than one.
class DRX_LoginPacer {
 public:
  explicit DRX_LoginPacer(const DRX_LoginPacingSettings& settings = {});
  DRX_LoginPacer(const DRX_LoginPacer&) = delete;
  DRX_LoginPacer& operator=(const DRX_LoginPacer&) = delete;

  // Waits until no other attempt of the group is judged and the group's delay has passed,
  // then holds the group's turn: 1 with *delay, the delay that was due (0 after no failure).
  // 0, holding nothing, when `abandon` (may be empty; asked every 50 ms) says to give up.
  int Begin(const std::string& group, const std::function<bool()>& abandon, u32* delay);
  // The same without waiting (a web page answers at once): 1 with the turn when it is free
  // and no delay is due; else 0 with *seconds, the whole seconds to wait (at least 1).
  int TryBegin(const std::string& group, u32* seconds);
  // Gives the turn back after the attempt was judged: a failure lengthens the group's delay
  // and starts it now, a success clears the group.
  void End(const std::string& group, bool accepted);

  // One more failure of the group (without a turn); the delay now due (ms).
  u32 NoteFailure(const std::string& group);
  // A success clears the group.
  void NoteSuccess(const std::string& group);
  void SetSettings(const DRX_LoginPacingSettings& settings);

  // The one the server's logins share.
  static DRX_LoginPacer* GetDefault();

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    u32 failures = 0;
    Clock::time_point last;  // of the last failure
    bool busy = false;       // an attempt of the group is being judged
  };
  // The delay after `failures` failures (0 for none). Caller holds mutex_.
  u32 DelayOf(u32 failures) const;
  // The group's entry, a forgotten (expired) one dropped; null when there is none.
  // Caller holds mutex_.
  Entry* Find(const std::string& group, Clock::time_point now);
  // Takes the turn of the group (making its entry). Caller holds mutex_.
  void Take(const std::string& group, Clock::time_point now);
  // One more failure of the group, the delay now due; the group cleared. Caller holds mutex_.
  u32 FailLocked(const std::string& group, Clock::time_point now);
  void ClearLocked(const std::string& group);
  // Drops expired entries, and the oldest while the table is full (never one that is
  // busy). Caller holds mutex_.
  void Prune(Clock::time_point now);

  std::mutex mutex_;
  std::condition_variable turn_;                     // signalled when a turn is given back
  DRX_LoginPacingSettings settings_;                 // guarded by mutex_
  std::unordered_map<std::string, Entry> entries_;   // guarded by mutex_
};

// The text a login with the built-in default password gets when it does not come from an
// administrator on this machine (the protocol and the web interface alike).
inline constexpr const char* DRX_DEFAULT_PASSWORD_REFUSED =
    "The server password is still the built-in default; log in on this machine as root or as a member of "
    "corvantile-admin, or run sudo corvantile -server_set_password.";

// An administrator of this machine: a loopback peer whose local identity (taken from the
// kernel when the connection was accepted) is root, the server's own user or a member of
// corvantile-admin.
int DRX_IsLocalAdministrator(const char* peerAddress, int hasIdentity, u32 uid);
// Whether a login with the server account's built-in default password may come from this
// peer: only from a local administrator.
int DRX_MayUseDefaultPassword(const char* peerAddress, int hasIdentity, u32 uid);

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
  u32 delay = 0;         // ms of the group's delay that was due before the attempt was judged
  std::string message;   // why the login was refused, when the client should be told
};

// Checks the sealed "LoginData" of a connection (it is opened in place). The attempt waits
// for its group's turn and delay first (the pacer); a connection that the server closes
// meanwhile gives up (0). 1 with the sealed record "LoginResults" in *results, also for a
// refused login (status 0, no identity, no right, and "Message" when there is something to
// tell); 0 (reply "ERR") when the record does not open, lacks a field or the mode is
// unknown. A login whose password is right is still refused (status 0, "Message" says why, the
// connection closed after the reply) when the server's caps on logged-in connections do not
// admit it (DRX_NetServerAgent::AdmitLogin); a login holding permission 32, and a local
// administrator's, may use the reserve. An accepted login marks the connection authenticated
// with the granted mask (SetPermissions) and reports "Connected: %s@%s from %s" (user and host
// as the client sent them, the peer's address as the server saw it); any failure marks it
// not authenticated with no permission, so a failed second login logs a connection out. A
// connection reports its first refusal at level 5 and no later one (DRX_NetServerAgent::
// TakeRefusalReport); every failed password is reported at level 4 with the user and the peer.
int DRX_CheckLogin(DRX_NetServerAgent* connection, DRX_ConfigObj* loginData, const DRX_LoginCheckInput& input,
                   std::unique_ptr<DRX_ConfigObj>* results, DRX_LoginOutcome* outcome);

// The built-in default of the server account's password (see DRX_MayUseDefaultPassword).
const char* DRX_GetDefaultServerPassword();
