// Hash, base64 and AES-256-GCM helpers against known vectors and tampering, and the
// encryption of records (round trip, wrong key, changed data).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_crypto.h"

// Checks the byte-level helpers first and then DRX_ConfigObj::Encrypt and Decrypt. Success is 1
// and refusal 0, and several refusals also check that the output or record kept its content.
// Encrypt replaces a record's children by one EncryptedData field, and Decrypt restores them when
// given the same key text and the same two numbers. The record's name stays readable and takes no
// part in opening the sealed data.
TEST(CryptoHashTest, KnownVectors) {
  std::string hex;
  ASSERT_EQ(DRX_CalcSHA256Hex("abc", 3, &hex), 1);
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_EQ(DRX_CalcSHA256Hex("", 0, &hex), 1);
  EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ASSERT_EQ(DRX_CalcMD5Hex("abc", 3, &hex), 1);
  EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");

  // Incremental hashing gives the one-shot digest.
  u8 whole[DRX_SHA256_SIZE], parts[DRX_SHA256_SIZE];
  ASSERT_EQ(DRX_CalcSHA256("abcdef", 6, whole), 1);
  DRX_SHA256 hash;
  ASSERT_EQ(hash.Update("abc", 3), 1);
  ASSERT_EQ(hash.Update("", 0), 1);
  ASSERT_EQ(hash.Update("def", 3), 1);
  ASSERT_EQ(hash.Final(parts), 1);
  EXPECT_EQ(DRX_HexEncode(whole, 32), DRX_HexEncode(parts, 32));
  EXPECT_EQ(hash.Update("x", 1), 0);  // finished
}

TEST(CryptoBase64Test, Rfc4648VectorsAndStrictDecoding) {
  // The lengths cover each padding case: one leftover byte gives two equals signs, two give one,
  // and a full group of three gives none.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(DRX_Base64Encode(plain, std::strlen(plain)), encoded);
    std::string back;
    ASSERT_EQ(DRX_Base64Decode(encoded, std::strlen(encoded), &back), 1) << encoded;
    EXPECT_EQ(back, plain);
  }
  std::string binary;
  // All byte values, zero included, so code that stops at a terminator fails. 256 also leaves one
  // byte over after 85 groups of three.
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  std::string back;
  ASSERT_EQ(DRX_Base64Decode(DRX_Base64Encode(binary.data(), binary.size()).c_str(),
                             DRX_Base64Encode(binary.data(), binary.size()).size(), &back),
            1);
  EXPECT_EQ(back, binary);

  // Padding must be complete and last, and whitespace is not skipped. Zh== and Zm9= have correct
  // shape but set bits that belong to no byte. Accepting Zh== would give f a second spelling
  // beside Zg==.
  const char* refused[] = {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm9v\n", "Zm 9", "Zm9*", "Zh==", "Zm9=", "====",
                           "Zm=v"};
  for (const char* text : refused) {
    std::string out = "untouched";
    EXPECT_EQ(DRX_Base64Decode(text, std::strlen(text), &out), 0) << text;
    EXPECT_EQ(out, "untouched") << text;
  }
}

TEST(CryptoAeadTest, SealOpenAndEveryTamperFails) {
  u8 key[DRX_AEAD_KEY_SIZE];
  ASSERT_EQ(DRX_RandomBytes(key, sizeof key), 1);
  const std::string plain = "secret password";
  const std::string ad = "context";
  std::string sealed;
  ASSERT_EQ(DRX_AeadSeal(key, plain.data(), plain.size(), ad.data(), ad.size(), &sealed), 1);
  // Ciphertext is as long as the plaintext, so the nonce and the tag are the whole overhead.
  ASSERT_EQ(sealed.size(), DRX_AEAD_NONCE_SIZE + plain.size() + DRX_AEAD_TAG_SIZE);
  EXPECT_EQ(sealed.find(plain), std::string::npos);

  std::string opened;
  ASSERT_EQ(DRX_AeadOpen(key, sealed.data(), sealed.size(), ad.data(), ad.size(), &opened), 1);
  EXPECT_EQ(opened, plain);

  // A second seal of the same text differs (fresh nonce).
  std::string again;
  ASSERT_EQ(DRX_AeadSeal(key, plain.data(), plain.size(), ad.data(), ad.size(), &again), 1);
  EXPECT_NE(again, sealed);

  // Flips one bit in each byte in turn, reaching the nonce, the ciphertext and the tag. The output
  // stays untouched because no plaintext may be handed out before the tag has been verified.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string changed = sealed;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    std::string out = "untouched";
    EXPECT_EQ(DRX_AeadOpen(key, changed.data(), changed.size(), ad.data(), ad.size(), &out), 0) << i;
    EXPECT_EQ(out, "untouched");
  }
  std::string out;
  // Associated data is authenticated but not stored in the sealed bytes, so the opener must supply
  // the same text again.
  EXPECT_EQ(DRX_AeadOpen(key, sealed.data(), sealed.size(), "other", 5, &out), 0);
  EXPECT_EQ(DRX_AeadOpen(key, sealed.data(), sealed.size() - 1, ad.data(), ad.size(), &out), 0);
  // With the usual GCM sizes, a 12-byte nonce and a 16-byte tag, 27 bytes is one short of the
  // smallest possible message.
  EXPECT_EQ(DRX_AeadOpen(key, sealed.data(), 27, ad.data(), ad.size(), &out), 0);
  u8 otherKey[DRX_AEAD_KEY_SIZE];
  std::copy(key, key + sizeof key, otherKey);
  otherKey[0] ^= 1;
  EXPECT_EQ(DRX_AeadOpen(otherKey, sealed.data(), sealed.size(), ad.data(), ad.size(), &out), 0);

  // Empty plaintext and no associated data.
  ASSERT_EQ(DRX_AeadSeal(key, nullptr, 0, nullptr, 0, &sealed), 1);
  ASSERT_EQ(DRX_AeadOpen(key, sealed.data(), sealed.size(), nullptr, 0, &out), 1);
  EXPECT_EQ(out, "");
}

namespace {

DRX_ConfigObj MakeLogin() {
  DRX_ConfigObj record("LoginData");
  record.AddField("HostName", "host");
  record.AddField("UserName", "tulmo");
  // A control byte here and a nested record below check that Encrypt and Decrypt carry more than
  // flat, printable text.
  record.AddField("Password", "pa\x01ss");
  record.AddConfigObj("Extra")->AddField("N", 5u);
  return record;
}

}  // namespace

TEST(ConfigObjEncryptTest, RoundTripAndWrongKey) {
  const DRX_ConfigObj original = MakeLogin();
  DRX_ConfigObj record = MakeLogin();
  ASSERT_EQ(record.Encrypt("key text", 0, 0), 1);
  ASSERT_EQ(record.GetFieldCount(), 1u);
  std::string sealed;
  ASSERT_EQ(record.GetField("EncryptedData", &sealed), 1);
  EXPECT_EQ(sealed.find("tulmo"), std::string::npos);
  EXPECT_STREQ(record.GetName(), "LoginData");

  // Keeps the sealed state, so that a failed Decrypt can be shown to leave the record ready for
  // another try.
  DRX_ConfigObj sealedCopy(record);
  EXPECT_EQ(record.Decrypt("wrong key", 0, 0), 0);
  EXPECT_EQ(record.Compare(&sealedCopy), 1);  // unchanged
  // Each of the two numbers must match the one used for sealing, even when the key text is right.
  EXPECT_EQ(record.Decrypt("key text", 1, 0), 0);
  EXPECT_EQ(record.Decrypt("key text", 0, 1), 0);
  EXPECT_EQ(record.Decrypt("", 0, 0), 0);

  ASSERT_EQ(record.Decrypt("key text", 0, 0), 1);
  // Compare takes a non-const pointer, hence the cast.
  EXPECT_EQ(record.Compare(const_cast<DRX_ConfigObj*>(&original)), 1);
  EXPECT_EQ(record.Decrypt("key text", 0, 0), 0);  // nothing sealed any more
  EXPECT_EQ(record.Encrypt(nullptr, 0, 0), 0);
}

TEST(ConfigObjEncryptTest, ChangedSealedDataIsRefused) {
  DRX_ConfigObj record = MakeLogin();
  ASSERT_EQ(record.Encrypt("k", 0, 0), 1);
  std::string sealed;
  record.GetField("EncryptedData", &sealed);

  // Change one base64 character, or add a field beside the sealed one.
  DRX_ConfigObj changed("LoginData");
  std::string altered = sealed;
  // The replacement is another base64 letter, so the text still decodes and the refusal has to
  // come from the authentication.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  changed.AddField("EncryptedData", altered);
  EXPECT_EQ(changed.Decrypt("k", 0, 0), 0);
  EXPECT_EQ(changed.GetFieldCount(), 1u);

  DRX_ConfigObj extra("LoginData");
  extra.AddField("EncryptedData", sealed);
  extra.AddField("Injected", "1");
  // The sealed field must stand alone, as a field beside it would not be covered by the
  // authentication.
  EXPECT_EQ(extra.Decrypt("k", 0, 0), 0);

  DRX_ConfigObj good("Renamed");
  good.AddField("EncryptedData", sealed);
  // The same sealed text opens here, so the two refusals above come from the changes made to it or
  // around it.
  EXPECT_EQ(good.Decrypt("k", 0, 0), 1);
  std::string user;
  EXPECT_EQ(good.GetField("UserName", &user), 1);
  EXPECT_EQ(user, "tulmo");
}
