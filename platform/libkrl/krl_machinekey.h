// The machine key file "<data root>/secret.key" (32 random bytes, mode 0600, owned by the
// account) and sealing one value under a given key. When a key may be made, the key cache and
// the secret fields of records are krl_secret.*'s business; this file only reads, makes and
// replaces the file and applies a key.
#pragma once

#include <array>
#include <string>

#include "libbase/drx_crypto.h"
#include "libbase/drx_types.h"

// A key in memory; its bytes are wiped when it goes.
struct KRL_MachineKey {
  std::array<u8, DRX_AEAD_KEY_SIZE> bytes{};

  KRL_MachineKey() = default;
  KRL_MachineKey(const KRL_MachineKey&) = default;
  KRL_MachineKey& operator=(const KRL_MachineKey&) = default;
  ~KRL_MachineKey();
  // A fresh key from the random generator. 1 on success.
  int MakeRandom();
};

// What the key file is.
enum class KRL_KeyFileState {
  kReady,     // read: a regular file of the account with exactly one key
  kMissing,   // no file at the name
  kUnusable,  // something else: not a regular file, another account's, a wrong size, only zero bytes, unreadable
};

// Reads the key file at `path` (never through a link). A key readable by others is set back to
// 0600 with a level-4 report. Anything else is not reported: *problem (optional) says what is
// wrong, for the caller to report.
KRL_KeyFileState KRL_ReadKeyFile(const std::string& path, KRL_MachineKey* key, std::string* problem = nullptr);

// Writes `key` into a temporary file beside `path` (0600, synced) and publishes it: with
// `replace` 0 by link(), which never replaces an existing key (a key made meanwhile by another
// process wins, and that is success: the caller reads the file again); with `replace` 1 by a
// rename over whatever is at the name. 0 with *problem.
int KRL_PublishKeyFile(const std::string& path, const KRL_MachineKey& key, int replace, std::string* problem);

// Seals and opens one value under `key`: "$cv1$" + base64(nonce || ciphertext || tag), the
// field name as associated data. Open fails (0) for anything not sealed by that key for that
// name.
int KRL_SealWithKey(const KRL_MachineKey& key, const char* name, const std::string& plain, std::string* sealed);
int KRL_OpenWithKey(const KRL_MachineKey& key, const char* name, const std::string& sealed, std::string* plain);
