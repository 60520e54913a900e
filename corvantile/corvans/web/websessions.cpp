// The web interface's browser sessions and form-token key (websessions.h).

#include "corvans/web/websessions.h"

#include <openssl/crypto.h>

#include "libbase/drx_crypto.h"

DRX_WebSessions::DRX_WebSessions() { DRX_RandomBytes(token_key_, sizeof(token_key_)); }

DRX_WebSessions::~DRX_WebSessions() { DRX_Cleanse(token_key_, sizeof(token_key_)); }

// Comparing contents takes the same time wherever the first difference lies; only a different
// length is answered early.
int DRX_WebSessions::SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void DRX_WebSessions::SetClock(Clock clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(clock);
}

// Reads the clock, so callers must hold the mutex. Year 2000, month index 0 and day 9 give
// 20000109, which is unique for each local calendar day.
int DRX_WebSessions::Today() {
  const time_t now = clock_ ? clock_() : std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

// Callers must hold the mutex. A changed fingerprint drops all sessions, so new credentials log
// everybody out.
void DRX_WebSessions::MatchCredentials(const std::string& fingerprint) {
  if (SameText(fingerprint, fingerprint_)) return;
  sessions_.clear();
  fingerprint_ = fingerprint;
}

std::string DRX_WebSessions::Create(const std::string& credentials) {
  u8 random[16];
  // Random bytes and hash are made before locking; a failure returns an empty id and leaves the
  // sessions untouched.
  if (!DRX_RandomBytes(random, sizeof(random))) return {};
  std::string fingerprint;
  if (!DRX_CalcSHA256Hex(credentials.data(), credentials.size(), &fingerprint)) return {};
  Session session{DRX_HexEncode(random, sizeof(random)), 0};
  std::lock_guard<std::mutex> lock(mutex_);
  MatchCredentials(fingerprint);
  session.day = Today();
  // New sessions are appended, so the first is the oldest and makes room at the limit.
  if (sessions_.size() >= kMaxSessions) sessions_.erase(sessions_.begin());
  sessions_.push_back(session);
  return session.id;
}

int DRX_WebSessions::Check(const std::string& id, const std::string& credentials) {
  std::string fingerprint;
  if (!DRX_CalcSHA256Hex(credentials.data(), credentials.size(), &fingerprint)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  MatchCredentials(fingerprint);
  const int today = Today();
  // Sessions last until the local date changes, however recently they were created.
  std::erase_if(sessions_, [today](const Session& session) { return session.day != today; });
  int found = 0;
  for (const Session& session : sessions_) found |= SameText(session.id, id);  // no early exit
  return found;
}

void DRX_WebSessions::Delete(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(sessions_, [&id](const Session& session) { return SameText(session.id, id); });
}

size_t DRX_WebSessions::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}
