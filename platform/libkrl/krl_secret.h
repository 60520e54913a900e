// Secret fields of records (passwords of servers, mail, ODBC, accounts, disks and shares).
// In records written to files a secret is sealed with AES-256-GCM under this machine's key
// "<data root>/secret.key"; it is opened only in memory. Nothing here ever puts a secret
// into a report, a log or a debug message.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

inline constexpr u32 KRL_SECRETS_SEALED = 0;  // records for files: the value is sealed with the machine key
inline constexpr u32 KRL_SECRETS_PLAIN = 1;   // records for a peer allowed to change the configuration (the transport is TLS)
inline constexpr u32 KRL_SECRETS_OMIT = 2;    // records for other peers: the value is written empty

// Prefix of a sealed value: "$cv1$" + base64(nonce(12) || ciphertext || tag(16)).
inline constexpr const char* KRL_SECRET_PREFIX = "$cv1$";

// Adds the field `name` to the record: sealed (SEALED; an empty secret is sealed too, so an
// empty password survives a file), in clear (PLAIN) or empty (OMIT). 1 on success.
int KRL_WriteSecret(DRX_ConfigObj* record, const char* name, const char* plain, u32 secretsMode);

// Reads a secret field into out (size bytes). Absent field, or an empty value (meaning
// "unchanged"): returns 0 and leaves out untouched. A sealed value that cannot be opened
// (another machine's file), or a value that does not fit: level-4 report naming the field
// (never the value), out untouched, returns 0. In SEALED mode a value must be sealed; in
// OMIT mode nothing is ever read; in PLAIN mode a value that starts with the sealed prefix is
// refused (level-4 report), so a sealed text never becomes a password. 1 when out received
// the secret.
int KRL_ReadSecret(DRX_ConfigObj* record, const char* name, char* out, u32 size, u32 secretsMode);
// The same into a std::string.
int KRL_ReadSecret(DRX_ConfigObj* record, const char* name, std::string* out, u32 secretsMode);

// Seals and opens one value; the field name is the associated data, so a sealed value
// cannot be moved to another field. Used by the two functions above and by writers of
// other files that carry secrets. Open fails (0, no report) for anything not sealed by
// this machine's key for that name.
int KRL_SealSecret(const char* name, const std::string& plain, std::string* sealed);
int KRL_OpenSecret(const char* name, const std::string& sealed, std::string* plain);

// Overwrites a secret's bytes and empties the string (before it is released or replaced).
void KRL_WipeText(std::string* text);

// Drops the keys kept in memory (they are read again on next need). For tests that
// change the data root or remove the key file.
void KRL_ForgetSecretKeys();
