// Data signatures: published answers for every kind (empty input, "abc", the CRC check
// string), parts against one piece, copies taken mid-way, misuse, kind names, and the
// whole-file signature with its errors.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_signature.h"
#include "libbase/drx_sync.h"
#include "libbase/testing/fs_test_util.h"

namespace {

using drx_test::TempTree;

// One expected signature: the kind, the input as a C string, and the result in lowercase hex
// digits.
struct KnownAnswer {
  u32 type;
  const char* input;
  const char* text;
};

// From the standards (FIPS 180, RFC 1321, RFC 7693) and the CRC catalogue's check values.
const KnownAnswer kKnownAnswers[] = {
    {DRX_SIGNATURE_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DRX_SIGNATURE_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DRX_SIGNATURE_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DRX_SIGNATURE_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DRX_SIGNATURE_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DRX_SIGNATURE_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DRX_SIGNATURE_CRC64, "", "0000000000000000"},
    {DRX_SIGNATURE_CRC64, "123456789", "995dc9bbdf1939fa"},
    {DRX_SIGNATURE_CRC64, "abc", "2cd8094a1a277627"},
    {DRX_SIGNATURE_CRC32, "", "00000000"},
    {DRX_SIGNATURE_CRC32, "123456789", "cbf43926"},
    {DRX_SIGNATURE_BLAKE2S, "", "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"},
    {DRX_SIGNATURE_BLAKE2S, "abc", "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
    {DRX_SIGNATURE_BLAKE2B, "",
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d"
     "56f701afe9be2ce"},
    {DRX_SIGNATURE_BLAKE2B, "abc",
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925a"
     "b92386edd4009923"},
    {DRX_SIGNATURE_SHA512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a8"
     "1a538327af927da3e"},
    {DRX_SIGNATURE_SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
     "e2a9ac94fa54ca49f"},
};

// Repeatable bytes that look random: the same seed gives the same data on every run, so a failure
// can be reproduced.
std::string Noise(size_t size, u32 seed = 12345) {
  std::string data(size, '\0');
  for (char& c : data) {
    seed = seed * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator, which wraps at 32 bits,
    // repeat after a short period.
    c = static_cast<char>(seed >> 24);
  }
  return data;
}

// CRC-64/XZ bit by bit, the definition the table-driven code must match.
u64 ReferenceCrc64(const std::string& data) {
  u64 crc = ~0ull;
  // The bytes must be unsigned: a negative char would be widened with ones and change the upper
  // bits of the CRC.
  for (unsigned char b : data) {
    crc ^= b;
    // The lowest bit goes first, so the register shifts right and the polynomial is the
    // bit-reversed one. It is folded in only when the bit shifted out was 1.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xC96C5795D7870F42ull : crc >> 1;
  }
  return ~crc;
}

// The signature in one call, the yardstick for the tests that feed data in parts, copy an object
// or read a file.
std::string Signature(u32 type, const std::string& data) {
  return DRX_CalcDataSignature(type, data.data(), data.size());
}

TEST(SignatureTest, KnownAnswersForEveryKind) {
  // Marks the kinds the table covers, so that a kind added without a known answer fails at the end
  // of the test.
  bool seen[DRX_SIGNATURE_KINDS] = {};
  for (const KnownAnswer& k : kKnownAnswers) {
    SCOPED_TRACE(std::string(DRX_GetSignatureName(k.type)) + " of \"" + k.input + "\"");
    EXPECT_EQ(Signature(k.type, k.input), k.text);
    // Two hex digits for each byte: SHA-256 has a length of 32 and a text of 64.
    EXPECT_EQ(std::string(k.text).size(), 2 * DRX_GetSignatureLength(k.type));
    seen[k.type] = true;
  }
  for (u32 type = 0; type < DRX_SIGNATURE_KINDS; ++type) EXPECT_TRUE(seen[type]) << type;
}

TEST(SignatureTest, Crc64MatchesTheBitwiseDefinitionAtEveryLengthAndOffset) {
  const std::string data = Noise(200);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length + offset <= 40; ++length) {
      const std::string piece = data.substr(offset, length);
      // 16 digits and the terminating zero; the format pads with leading zeros, as the signature
      // text does.
      char expected[17];
      snprintf(expected, sizeof(expected), "%016" PRIx64, ReferenceCrc64(piece));
      ASSERT_EQ(Signature(DRX_SIGNATURE_CRC64, piece), expected) << offset << "+" << length;
    }
  }
}

TEST(SignatureTest, PartsGiveTheSignatureOfTheWhole) {
  // The shift binds before the or, so this is 1048576 + 13 = 1048589 bytes, a length that is no
  // multiple of a hash block.
  const std::string data = Noise(1 << 20 | 13);
  // Lengths of successive parts, not offsets. They add up to 370708, which leaves 677881 bytes for
  // the last Update; the 0 checks that an empty part changes nothing.
  const size_t cuts[] = {0, 1, 7, 64, 1000, 4099, 65536, 300001};
  for (u32 type = 0; type < DRX_SIGNATURE_KINDS; ++type) {
    SCOPED_TRACE(DRX_GetSignatureName(type));
    DRX_DataSignature signature;
    ASSERT_EQ(signature.Init(type), 1);
    size_t at = 0;
    for (size_t cut : cuts) {
      ASSERT_EQ(signature.Update(data.data() + at, cut), 1);
      at += cut;
    }
    ASSERT_EQ(signature.Update(data.data() + at, data.size() - at), 1);
    std::string parts;
    ASSERT_EQ(signature.Finish(&parts), 1);
    EXPECT_EQ(parts, Signature(type, data));
    // Guards against a signature that ignores its input: without the first byte the result must
    // differ.
    EXPECT_NE(parts, Signature(type, data.substr(1)));

    // The object starts again after Init: no state of the last signature is left.
    ASSERT_EQ(signature.Init(type), 1);
    ASSERT_EQ(signature.Update("abc", 3), 1);
    ASSERT_EQ(signature.Finish(&parts), 1);
    EXPECT_EQ(parts, Signature(type, "abc"));
  }
}

TEST(SignatureTest, CopyTakenMidwayGoesOnIndependently) {
  for (u32 type = 0; type < DRX_SIGNATURE_KINDS; ++type) {
    SCOPED_TRACE(DRX_GetSignatureName(type));
    DRX_DataSignature original;
    ASSERT_EQ(original.Init(type), 1);
    ASSERT_EQ(original.Update("hello ", 6), 1);
    // Both ways of copying are tried with "hello " already taken in, so the copies must carry the
    // unfinished state along.
    DRX_DataSignature copy(original);
    DRX_DataSignature assigned;
    assigned = original;
    ASSERT_EQ(original.Update("world", 5), 1);
    // The copy gets a different ending from the other two, so state shared between the objects
    // would spoil at least one result.
    ASSERT_EQ(copy.Update("there", 5), 1);
    ASSERT_EQ(assigned.Update("world", 5), 1);
    std::string a, b, c;
    ASSERT_EQ(original.Finish(&a), 1);
    ASSERT_EQ(copy.Finish(&b), 1);
    ASSERT_EQ(assigned.Finish(&c), 1);
    EXPECT_EQ(a, Signature(type, "hello world"));
    EXPECT_EQ(b, Signature(type, "hello there"));
    EXPECT_EQ(c, a);
  }
}

TEST(SignatureTest, MisuseIsRefused) {
  DRX_DataSignature signature;
  // Starts as "x" so that the empty string found after the refused Finish must have been written
  // by it.
  char text[DRX_SIGNATURE_TEXT_SIZE] = "x";
  EXPECT_EQ(signature.Update("a", 1), 0);  // not started
  EXPECT_EQ(signature.Finish(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "");
  // The kinds run from 0 to DRX_SIGNATURE_KINDS - 1, so the count itself is the first number to be
  // refused.
  EXPECT_EQ(signature.Init(DRX_SIGNATURE_KINDS), 0);
  EXPECT_EQ(signature.Init(DRX_SIGNATURE_INVALID), 0);
  EXPECT_EQ(signature.IsStarted(), 0);

  ASSERT_EQ(signature.Init(DRX_SIGNATURE_SHA256), 1);
  EXPECT_EQ(signature.Update(nullptr, 1), 0);
  // A null pointer is accepted only with a length of 0, and the signature stays usable after
  // either call.
  EXPECT_EQ(signature.Update(nullptr, 0), 1);
  EXPECT_EQ(signature.Finish(text, 64), 0);  // 64 digits need 65 bytes
  EXPECT_STREQ(text, "");
  EXPECT_EQ(signature.Update("a", 1), 0);  // a failed Finish ends the signature too

  ASSERT_EQ(signature.Init(DRX_SIGNATURE_CRC32), 1);
  // 9 is the exact fit: 8 digits of a CRC32 and the terminating zero. With no data the CRC is 0.
  ASSERT_EQ(signature.Finish(text, 9), 1);
  EXPECT_STREQ(text, "00000000");
  EXPECT_EQ(signature.Finish(text, sizeof(text)), 0);  // finished once only

  u8 raw[DRX_SIGNATURE_MAX_DIGEST];
  u32 length = 0;
  ASSERT_EQ(signature.Init(DRX_SIGNATURE_CRC32), 1);
  ASSERT_EQ(signature.Update("123456789", 9), 1);
  ASSERT_EQ(signature.FinishRaw(raw, sizeof(raw), &length), 1);
  ASSERT_EQ(length, 4u);
  // The raw bytes stand in the order of the text, highest first: cbf43926 begins with CB and ends
  // with 26.
  EXPECT_EQ(raw[0], 0xCB);
  EXPECT_EQ(raw[3], 0x26);
}

TEST(SignatureTest, KindNames) {
  // Name and number must lead back to each other for every kind.
  for (u32 type = 0; type < DRX_SIGNATURE_KINDS; ++type) {
    EXPECT_EQ(DRX_GetSignatureType(DRX_GetSignatureName(type)), type);
  }
  // Case does not matter in a name, but the rest must match in full: below, a missing part, a
  // hyphen or a trailing space is refused.
  EXPECT_EQ(DRX_GetSignatureType("md5"), DRX_SIGNATURE_MD5);
  EXPECT_EQ(DRX_GetSignatureType("Blake2B"), DRX_SIGNATURE_BLAKE2B);
  // The numbers themselves are pinned at both ends of the range, so reordering the kinds would
  // fail here.
  EXPECT_EQ(DRX_GetSignatureType("SHA256"), 0u);
  EXPECT_EQ(DRX_GetSignatureType("SHA512"), 7u);
  for (const char* bad : {"", "SHA-256", "SHA2", "SHA256 ", "0", "CRC"}) {
    EXPECT_EQ(DRX_GetSignatureType(bad), DRX_SIGNATURE_INVALID) << bad;
  }
  EXPECT_EQ(DRX_GetSignatureType(nullptr), DRX_SIGNATURE_INVALID);
  EXPECT_EQ(DRX_GetSignatureName(8), nullptr);
  EXPECT_EQ(DRX_GetSignatureLength(8), 0u);
}

TEST(SignatureTest, WholeFileMatchesTheDataInBothReadModes) {
  TempTree tree;
  // Three full blocks and a remainder of 4321 bytes, so that the file takes several blocks and
  // ends in a partial one.
  const std::string data = Noise(3 * DRX_SIGNATURE_FILE_BLOCK + 4321);
  const std::string path = tree.File("big.bin", data);
  const std::string empty = tree.File("empty.bin");
  for (u32 type = 0; type < DRX_SIGNATURE_KINDS; ++type) {
    for (u32 options : {0u, static_cast<u32>(DRX_SIGNATURE_UNBUFFERED)}) {
      SCOPED_TRACE(std::string(DRX_GetSignatureName(type)) + (options != 0 ? " unbuffered" : ""));
      char text[DRX_SIGNATURE_TEXT_SIZE];
      // Starts at 1 so that success has to clear it.
      u32 error = 1;
      u64 bytes = 0;
      ASSERT_EQ(DRX_CalcFileSignature(path.c_str(), type, options, nullptr, text, sizeof(text), &error, &bytes), 1);
      EXPECT_EQ(error, 0u);
      EXPECT_EQ(bytes, data.size());
      EXPECT_EQ(text, Signature(type, data));
      // The buffers still hold the big file's results, so the empty file must overwrite both the
      // text and the byte count.
      ASSERT_EQ(DRX_CalcFileSignature(empty.c_str(), type, options, nullptr, text, sizeof(text), &error, &bytes), 1);
      EXPECT_EQ(bytes, 0u);
      EXPECT_EQ(text, Signature(type, ""));
    }
  }
}

TEST(SignatureTest, WholeFileErrors) {
  TempTree tree;
  const std::string file = tree.File("f.bin", Noise(2 * DRX_SIGNATURE_FILE_BLOCK));
  const std::string link = tree.Link("link.bin", file);
  const std::string dir = tree.Dir("d");
  // Opening a fifo for reading normally blocks until a writer comes; the call has to refuse it
  // instead of hanging.
  const std::string fifo = tree.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nothing sets this event later, so it has to be set from its construction for the stopped case
  // to end with DRX_ERR_STOPPED.
  DRX_Event stop(1, 1);
  struct Case {
    const char* what;
    std::string path;
    u32 type;
    // Both the real size of the buffer and the size passed on. The short case gives 128 for
    // SHA-512, whose 128 digits need 129 bytes.
    u32 size;
    DRX_Event* stop;
    u32 code;
  } cases[] = {
      {"missing", tree.Path("none"), DRX_SIGNATURE_SHA256, DRX_SIGNATURE_TEXT_SIZE, nullptr, DRX_ERR_SIG_OPEN},
      {"symlink", link, DRX_SIGNATURE_SHA256, DRX_SIGNATURE_TEXT_SIZE, nullptr, DRX_ERR_SIG_OPEN},
      {"directory", dir, DRX_SIGNATURE_SHA256, DRX_SIGNATURE_TEXT_SIZE, nullptr, DRX_ERR_SIG_OPEN},
      {"fifo", fifo, DRX_SIGNATURE_SHA256, DRX_SIGNATURE_TEXT_SIZE, nullptr, DRX_ERR_SIG_OPEN},
      {"stopped", file, DRX_SIGNATURE_SHA256, DRX_SIGNATURE_TEXT_SIZE, &stop, DRX_ERR_STOPPED},
      {"unknown kind", file, 9, DRX_SIGNATURE_TEXT_SIZE, nullptr, DRX_ERR_SIGNATURE},
      {"short text", file, DRX_SIGNATURE_SHA512, 128, nullptr, DRX_ERR_BUFFER_TOO_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled with 'x' so that the zero checked at the end proves that a failed call empties the
    // text, whatever the cause.
    std::vector<char> text(c.size, 'x');
    u32 error = 0;
    EXPECT_EQ(DRX_CalcFileSignature(c.path.c_str(), c.type, 0, c.stop, text.data(), c.size, &error), 0);
    EXPECT_EQ(error, c.code);
    EXPECT_EQ(text[0], '\0');
  }
}

}  // namespace
