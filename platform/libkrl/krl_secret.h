// Secret fields of records (passwords of servers, mail, ODBC, accounts, disks and shares).
// In records written to files a secret is sealed with AES-256-GCM under this machine's key
// "<data root>/secret.key"; it is opened only in memory. Nothing here ever puts a secret
// into a report, a log or a debug message.
//
// A sealed value that cannot be opened (the key was lost or replaced, the value is damaged)
// is never replaced by a default: the object that read it keeps the sealed text, holds the
// secret as empty meanwhile (an empty password never logs in) and writes the sealed text back
// unchanged on every save, until a new value is set (krl_secretreset.h has the offline reset).
#pragma once

#include <functional>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

inline constexpr u32 KRL_SECRETS_SEALED = 0;  // records for files: the value is sealed with the machine key
inline constexpr u32 KRL_SECRETS_PLAIN = 1;   // records for a peer allowed to change the configuration (the transport is TLS)
inline constexpr u32 KRL_SECRETS_OMIT = 2;    // records for other peers: the value is written empty
// Records between objects of this process (copies): the value in clear, and a sealed value
// the source could not open as its sealed text, which the copy keeps the same way.
inline constexpr u32 KRL_SECRETS_COPY = 3;

// Prefix of a sealed value: "$cv1$" + base64(nonce(12) || ciphertext || tag(16)).
inline constexpr const char* KRL_SECRET_PREFIX = "$cv1$";

// Adds the field `name` to the record: sealed (SEALED; an empty secret is sealed too, so an
// empty password survives a file), in clear (PLAIN, COPY) or empty (OMIT). A secret held
// `unopened` (not empty: the sealed text a read could not open) is written as that text in
// SEALED and COPY mode and empty in the others. 1 on success.
int KRL_WriteSecret(DRX_ConfigObj* record, const char* name, const char* plain, u32 secretsMode,
                    const std::string& unopened = std::string());

// What KRL_ReadSecretField found.
inline constexpr int KRL_SECRET_UNCHANGED = 0;  // absent, empty ("unchanged"), refused or OMIT: nothing to take
inline constexpr int KRL_SECRET_READ = 1;       // *plain holds the secret
inline constexpr int KRL_SECRET_UNOPENED = 2;   // *unopened holds a value that does not open here

// Reads a secret field. SEALED: a sealed value opens into *plain; a sealed value that does not
// open (sealed by another key, damaged) is given in *unopened, and a value that is not sealed at
// all is refused, both with a level-4 report naming the field (never the value). PLAIN: the value in clear; a value that starts with the sealed
// prefix is refused (level-4 report), so a sealed text never becomes a password. COPY: a
// sealed text opens if it can, else it is given in *unopened (no report: the source reported
// it); other values in clear. A value that does not fit the caller, or holds NUL, is refused
// with a level-4 report.
int KRL_ReadSecretField(DRX_ConfigObj* record, const char* name, std::string* plain, std::string* unopened,
                        u32 secretsMode);

// Reads a secret field into out (size bytes). Absent field, or an empty value (meaning
// "unchanged"): returns 0 and leaves out untouched. A value that cannot be opened or does not
// fit: level-4 report naming the field (never the value), out untouched, returns 0. 1 when
// out received the secret (KRL_ReadSecretField's rules).
int KRL_ReadSecret(DRX_ConfigObj* record, const char* name, char* out, u32 size, u32 secretsMode);
// The same into a std::string.
int KRL_ReadSecret(DRX_ConfigObj* record, const char* name, std::string* out, u32 secretsMode);

// Reads the secret field `name` into an object's pair of members: the secret in clear and the
// sealed text it holds when the value does not open here. READ: *secret replaced (the old one
// wiped), *sealed emptied; a value of `size` bytes or more keeps both (level-4 report
// "<where>: <name> refused"). UNOPENED: *secret wiped, *sealed holds the sealed text. Else
// both unchanged. Returns what KRL_ReadSecretField found.
int KRL_ReadHeldSecret(DRX_ConfigObj* record, const char* name, u32 size, std::string* secret, std::string* sealed,
                       u32 secretsMode, const char* where);

// Seals and opens one value under the machine key of the current data root; the field name is
// the associated data, so a sealed value cannot be moved to another field. Open fails (0, no
// report) for anything not sealed by this machine's key for that name, and never makes a key.
// Seal makes the key on first need, but only for a data root that holds no sealed value
// (KRL_DataRootHoldsSealedValues): a key lost from a root with sealed values is not replaced
// behind their back (level-4 report, once per key file, and 0).
int KRL_SealSecret(const char* name, const std::string& plain, std::string* sealed);
int KRL_OpenSecret(const char* name, const std::string& sealed, std::string* plain);

// The machine key of the current data root as it is now (read again, never made): kReady
// (1), missing (0) or unusable (0); *path and *problem (optional) describe it for a report.
int KRL_CheckMachineKey(std::string* path, std::string* problem);

// 1 when a record file of the current data root holds a sealed value: the files whose names
// hold ".tdx" (configurations, their backups and files kept aside) in the root and in every
// configuration's "config" directory (saved configurations: "config", "<name>_config").
int KRL_DataRootHoldsSealedValues();

// Secret fields of a record: the secret user options ("ServerPassword", "EmailPassword", ...)
// and the "Password" of accounts, disks and shares.
int KRL_IsSecretFieldName(const char* name);
// Calls `visit` for every secret field with a value in the record tree, with a path that names
// it for a person ("UserList/User (bob)/Password"); stops at the first 0 it returns. 1 when
// every visit returned 1.
int KRL_ForEachSecretField(DRX_ConfigObj* record,
                           const std::function<int(DRX_Field* field, const std::string& path)>& visit);

// Overwrites a secret's bytes and empties the string (before it is released or replaced).
void KRL_WipeText(std::string* text);

// Drops the keys kept in memory (they are read again on next need). For tests that
// change the data root or remove the key file.
void KRL_ForgetSecretKeys();
