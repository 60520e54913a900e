// DRX_WebSessions: the browser sessions of the web interface and the key of its form tokens.
// The controller keeps one for its whole life, so a restart of the web interface (its stop and
// start, or a restart of the server's parts) ends no login and no open form; the web server
// object of each start only uses it.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_types.h"
#include "libkrl/krl_http.h"

// Sessions are random 128-bit ids (32 lower-case hex digits) that hold until local midnight of
// the day they were made, and all end when the server's user name or password changes. Ids
// are compared in constant time. Thread-safe (mutex_); the token key is written at
// construction only.
class DRX_WebSessions {
 public:
  using Clock = std::function<time_t()>;
  static constexpr size_t kMaxSessions = 1024;

  DRX_WebSessions();
  ~DRX_WebSessions();
  DRX_WebSessions(const DRX_WebSessions&) = delete;
  DRX_WebSessions& operator=(const DRX_WebSessions&) = delete;

  // Tests move the day on; null restores the system clock.
  void SetClock(Clock clock);
  // A new session for the given credentials (any text that changes with the server account);
  // sessions made under other credentials end. Empty when no random id could be made.
  std::string Create(const std::string& credentials);
  // 1 when `id` is a live session of today and of these credentials.
  int Check(const std::string& id, const std::string& credentials);
  void Delete(const std::string& id);
  size_t Count();
  // The form tokens' key (DRX_HTTP_TOKEN_KEY_SIZE bytes), drawn when this object was made:
  // every web server object made on it signs with it.
  const u8* GetTokenKey() const { return token_key_; }
  // 1 when the texts are equal; the time taken depends on their lengths only.
  static int SameText(const std::string& a, const std::string& b);

 private:
  struct Session {
    std::string id;
    int day = 0;  // local date, yyyymmdd
  };
  int Today();
  // Ends every session when the credentials are not those the sessions were made under.
  void MatchCredentials(const std::string& fingerprint);

  u8 token_key_[DRX_HTTP_TOKEN_KEY_SIZE] = {};  // written at construction only
  std::mutex mutex_;
  Clock clock_;                    // guarded by mutex_
  std::vector<Session> sessions_;  // guarded by mutex_
  std::string fingerprint_;        // guarded by mutex_
};
