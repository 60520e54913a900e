// The status letters' table: the bytes the server writes for a sample status (taken from the
// writer that listed the letters by hand, so clients of either see the same record), and a
// record written and read back through the table.
#include "libcore/protocol/commandstatus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "libbase/drx_configobj.h"

namespace {

// The values are picked to expose lossy writing: R and H need more than 32 bits, N is the largest
// 32-bit value, E holds quotes and a two-byte UTF-8 letter, and P a space. K and O are exact in
// binary, so the round trip can compare them with plain equality.
tagDRX_SYNC_COMMAND_STATUS Sample() {
  tagDRX_SYNC_COMMAND_STATUS s;
  s.S = 7;
  s.A = 3;
  s.B = 1;
  s.C = 1234567;
  s.D = 89;
  s.R = 5000000000ull;
  s.E = "Scanning \"Dir\" \xc3\xa9";
  s.F = 12;
  s.G = 2;
  s.H = u64{1} << 40;
  s.I = 4096;
  s.K = 12.5;
  s.L = 3;
  s.M = 1;
  s.N = 0xFFFFFFFF;
  s.O = 0.125;
  s.P = "/srv/a b/c.txt";
  return s;
}

// A failed Encode marks the test as failed but does not stop it, so the caller still gets the hex
// of whatever was written.
std::string EncodedHex(const DRX_ConfigObj& record) {
  std::string bytes;
  EXPECT_TRUE(record.Encode(&bytes));
  std::string hex;
  char pair[3];
  // The unsigned type matters: as a signed char, 0xc3 would widen to ffffffc3, and snprintf would
  // cut that to "ff" in the three-byte buffer, which has room for two digits and the terminator.
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

TEST(CommandStatusLettersTest, WriterKeepsTheRecordByteForByte) {
  struct Case {
    u32 mode;
    const char* hex;
  };
  // The expected bytes are literals, so a change made to writer and reader alike, which a round
  // trip would not notice, still fails here.
  const Case cases[] = {
      {0,
       "02065374617475730601015301013701014101013301014201013101014301073132333435363701014401023839010152010a35"
       "303030303030303030"},
      {1,
       "02065374617475731101015301013701014101013301014201013101014301073132333435363701014401023839010152010a35"
       "30303030303030303001014501115363616e6e696e6720224469722220c3a901014601023132010147010132010148010d313039"
       "3935313136323737373601014901043430393601014b010431322e3501014c01013301014d01013101014e010a34323934393637"
       "32393501014f0105302e313235010150010e2f7372762f6120622f632e747874"},
  };
  for (const Case& c : cases) {
    DRX_ConfigObj record("Status");
    ASSERT_TRUE(DRX_WriteCommandStatus(Sample(), c.mode, &record));
    EXPECT_EQ(EncodedHex(record), c.hex) << "mode " << c.mode;
  }
}

TEST(CommandStatusLettersTest, WrittenRecordReadsBackThroughTheWire) {
  const tagDRX_SYNC_COMMAND_STATUS sent = Sample();
  DRX_ConfigObj written("Status");
  ASSERT_TRUE(DRX_WriteCommandStatus(sent, 1, &written));
  std::string bytes;
  ASSERT_TRUE(written.Encode(&bytes));
  DRX_ConfigObj received("");
  ASSERT_TRUE(received.Decode(bytes.data(), bytes.size()));

  tagDRX_SYNC_COMMAND_STATUS got;
  ASSERT_TRUE(DRX_ReadCommandStatus(&received, &got, "test"));
  EXPECT_EQ(got.S, sent.S);
  EXPECT_EQ(got.A, sent.A);
  EXPECT_EQ(got.B, sent.B);
  EXPECT_EQ(got.C, sent.C);
  EXPECT_EQ(got.D, sent.D);
  EXPECT_EQ(got.R, sent.R);
  EXPECT_EQ(got.E, sent.E);
  EXPECT_EQ(got.F, sent.F);
  EXPECT_EQ(got.G, sent.G);
  EXPECT_EQ(got.H, sent.H);
  EXPECT_EQ(got.I, sent.I);
  EXPECT_EQ(got.K, sent.K);
  EXPECT_EQ(got.L, sent.L);
  EXPECT_EQ(got.M, sent.M);
  EXPECT_EQ(got.N, sent.N);
  EXPECT_EQ(got.O, sent.O);
  EXPECT_EQ(got.P, sent.P);

  // The brief record carries the first six letters only; the reader leaves the rest alone.
  DRX_ConfigObj brief("Status");
  ASSERT_TRUE(DRX_WriteCommandStatus(sent, 0, &brief));
  EXPECT_EQ(brief.GetFieldCount(), 6u);
  // G and P are preset to values that differ from the sample's 2 and path, so a reader that
  // overwrote or cleared them would show. R, which the brief record does hold, proves that the
  // read took place.
  tagDRX_SYNC_COMMAND_STATUS kept;
  kept.G = 99;
  kept.P = "kept";
  ASSERT_TRUE(DRX_ReadCommandStatus(&brief, &kept, "test"));
  EXPECT_EQ(kept.R, sent.R);
  EXPECT_EQ(kept.G, 99u);
  EXPECT_EQ(kept.P, "kept");
}

}  // namespace
