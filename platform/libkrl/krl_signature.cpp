// SHA-256 signature texts of the login (krl_signature.h).

#include "libkrl/krl_signature.h"

#include <openssl/crypto.h>

#include "libbase/drx_crypto.h"

// Hashes data into a hex text, cleared first so that a failure leaves no old digest, and compares
// two texts with CRYPTO_memcmp only when their sizes match.
int DRX_CalcSigSHA256(const void* data, size_t length, std::string* text) {
  if (!text) return 0;
  text->clear();
  if (!data && length != 0) return 0;
  return DRX_CalcSHA256Hex(data ? data : "", length, text);
}

int DRX_IsSameSignature(const std::string& first, const std::string& second) {
  return first.size() == second.size() && CRYPTO_memcmp(first.data(), second.data(), first.size()) == 0 ? 1 : 0;
}
