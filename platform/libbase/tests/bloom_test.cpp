// Bloom filters and state sets: the text function family, filter sizing and false-hit rate,
// exact membership behind false filter hits, set limits, and state files that round-trip,
// refuse every truncation and every flipped bit, and can be discarded or moved.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libbase/drx_bloom.h"
#include "libbase/drx_crypto.h"
#include "libbase/drx_io.h"
#include "libbase/drx_errors.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"

namespace fs = std::filesystem;

namespace {

using drx_test::ReadAll;

// The file is removed first, so each call writes a new one; fs::remove just returns false when
// nothing is there. The stream closes when the function returns, so a load that follows sees the
// whole content.
void WriteAll(const std::string& path, const std::string& bytes) {
  fs::remove(path);
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Different numbers give different paths, and the same number gives the same path again, so tests
// can add one range and probe another. PathOf(20) is "/data/src/dir3/file20", as 20 % 17 is 3.
std::string PathOf(int n) { return "/data/src/dir" + std::to_string(n % 17) + "/file" + std::to_string(n); }

TEST(BloomFilterTest, CalcBitIndexGivesTheFunctionsOfTheFamily) {
  DRX_BloomFilter filter(1000, 100, 7);
  struct Case {
    u32 function;
    std::string text;
    u32 expected;
  };
  // Expected values are written out from the character codes, 'a' being 97 and 'b' 98: 195 is
  // their sum and 97 * 98 their product. As a signed char "\xff" is -1, which becomes 0xFFFFFFFF
  // in a u32. Items hash to the same bits only while these results stay as they are.
  const Case cases[] = {
      {0, "abc", 3},
      {1, "ab", 195},
      {1, "\xff", 0xFFFFFFFFu},  // bytes are signed
      {2, "ab", 97u * 98u},
      {2, "a", 97},
      {2, "", 0},
      {3, "ab", 197},
      {4, "ab", 9508},
      {5, "ab", 193},
      {5, "", 0},
      {6, "ab", 9504},
      {7, "ab", 97},
      {7, "", 0},
      {8, "ab", 4753},
      {9, "ab", 97 + 99},
      {10, "ab", 98},
      {11, "ab", 97 + 97},
      {12, "abc", 97u * 97u * 97u},
      {13, "a/b\\c", 2},
      {14, "aZ1/", 2},
      {15, "aZ1/", 2},
      {15, "\x80{", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter.CalcBitIndex(c.function, c.text.data(), static_cast<u32>(c.text.size())), c.expected)
        << "function " << c.function << " on \"" << c.text << "\"";
  }

  // The table functions follow their formulas over the filter's table.
  const std::string text = "/a/Path";
  // Both sums start from the constants of their functions and are rebuilt here independently of
  // CalcBitIndex. In h20 a character is weighted by its position, so the first one adds nothing
  // through s * i, but still adds 20 and table entry 20.
  u32 sum17 = 23, h20 = 580;
  for (u32 i = 0; i < text.size(); ++i) {
    // The detour through signed char gives the same sign extension on platforms where plain char
    // is unsigned.
    u32 s = static_cast<u32>(static_cast<i32>(static_cast<signed char>(text[i])));
    sum17 += static_cast<u32>(filter.GetTableEntry(s % filter.GetTableSize()));
    h20 = h20 + 20 + s * i + static_cast<u32>(filter.GetTableEntry(20));
  }
  EXPECT_EQ(filter.CalcBitIndex(17, text.data(), 7), sum17);
  EXPECT_EQ(filter.CalcBitIndex(20, text.data(), 7), h20);

  // Same seed, same functions; a copy keeps them; another seed changes the table ones.
  DRX_BloomFilter same(50, 10, 7), copy = filter, other(1000, 100, 8);
  for (u32 f = 16; f < DRX_BLOOM_MAX_FUNCTIONS; ++f) {
    EXPECT_EQ(same.CalcBitIndex(f, text.data(), 7), filter.CalcBitIndex(f, text.data(), 7)) << f;
    EXPECT_EQ(copy.CalcBitIndex(f, text.data(), 7), filter.CalcBitIndex(f, text.data(), 7)) << f;
  }
  EXPECT_NE(other.CalcBitIndex(17, text.data(), 7), filter.CalcBitIndex(17, text.data(), 7));

  // An invalid function number yields 0, which is also a regular result (function 2 on an empty
  // text), so the report is what tells the two apart.
  DRX_ReportCapture reports;
  EXPECT_EQ(filter.CalcBitIndex(24, text.data(), 7), 0u);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_BloomFilter::CalcBitIndex: invalid hash function - 24"));
}

TEST(BloomFilterTest, SizingFollowsCapacityAndRateWithinBounds) {
  struct Case {
    u32 capacity, rate;
  };
  for (Case c : {Case{1, 2}, Case{1000, 100}, Case{253313, 100}, Case{1013417, 100}, Case{5000, 1000000}}) {
    DRX_BloomFilter filter(c.capacity, c.rate, 0);
    ASSERT_TRUE(filter.IsValid()) << c.capacity;
    // The usual Bloom filter size, n * ln(rate) / ln(2)^2, where rate means one false hit in that
    // many lookups. For 1000 items at 1 in 100 that is about 9585 bits, so the next multiple of 64
    // is 9600.
    double wanted = c.capacity * std::log(double(c.rate)) / (std::log(2.0) * std::log(2.0));
    EXPECT_GE(double(filter.GetBitCount()), wanted);
    EXPECT_EQ(filter.GetBitCount() % 64, 0u);
    EXPECT_GE(filter.GetBitCount(), DRX_BLOOM_MIN_BITS);
    EXPECT_EQ(filter.GetBufferSize(), filter.GetBitCount() / 8);
    EXPECT_GE(filter.GetHashFunctionCount(), 1u);
    EXPECT_LE(filter.GetHashFunctionCount(), DRX_BLOOM_MAX_FUNCTIONS);
  }
  DRX_BloomFilter standard(1000, 100, 0);
  // The best count is bits per item times ln 2: about 9.6 * 0.693 = 6.6, hence 7.
  EXPECT_EQ(standard.GetHashFunctionCount(), 7u);
  // Capacity and rate are each taken just outside their bounds. A rate of 1 would mean that each
  // lookup may be a false hit, for which the size formula gives no bits at all.
  for (Case c : {Case{0, 100}, Case{DRX_BLOOM_MAX_CAPACITY + 1, 100}, Case{10, 1}, Case{10, DRX_BLOOM_MAX_RATE + 1}}) {
    DRX_BloomFilter filter(c.capacity, c.rate, 0);
    EXPECT_FALSE(filter.IsValid()) << c.capacity << "/" << c.rate;
    // An invalid filter can still be asked and answers "not present".
    EXPECT_EQ(filter.TestHash(DRX_CalcBloomHash("x", 1)), 0);
  }
}

TEST(BloomFilterTest, NoFalseMissesAndFalseHitsNearTheRate) {
  DRX_BloomFilter filter(20000, 100, 0);
  for (int n = 0; n < 20000; ++n) {
    std::string p = PathOf(n);
    filter.AddItem(p.data(), static_cast<u32>(p.size()));
  }
  EXPECT_EQ(filter.GetItemCount(), 20000u);
  // The fill rate is the number of bits requested, not of distinct bits set: an item counts once
  // for each hash function even where its bits coincide with earlier ones.
  EXPECT_NEAR(filter.GetFillRate(),
              20000.0 * filter.GetHashFunctionCount() / filter.GetBitCount() * 100.0, 1e-9);
  int misses = 0, falseHits = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string p = PathOf(n);
    misses += !filter.IsItemExists(p.data(), static_cast<u32>(p.size()));
    // These paths lie outside "/data/src", so none was added and each hit counted here is a false
    // one.
    std::string q = "/data/other/file" + std::to_string(n);
    falseHits += filter.IsItemExists(q.data(), static_cast<u32>(q.size()));
  }
  EXPECT_EQ(misses, 0);
  // The bound is 500 hits, while a rate of 1 in 100 predicts about 200; the margin absorbs the
  // spread of the hash functions.
  EXPECT_LT(falseHits, 20000 * 25 / 1000);  // sized for 1%; well under 2.5%

  DRX_BloomFilter copy = filter;  // deep: clearing the copy leaves the original
  copy.Clear();
  EXPECT_EQ(copy.GetItemCount(), 0u);
  std::string p = PathOf(1);
  EXPECT_EQ(copy.IsItemExists(p.data(), static_cast<u32>(p.size())), 0);
  EXPECT_EQ(filter.IsItemExists(p.data(), static_cast<u32>(p.size())), 1);
}

class BloomStateTest : public ::testing::Test {
 protected:
  // A small closed state file: one set, three items, a short owner block.
  std::string SmallFile() {
    // EXPECT is used throughout because ASSERT needs a function that returns void. The set and the
    // owner block come before CreateStateFile, since both are refused once the file is open, and
    // the file is read after the close, which writes the end record.
    DRX_BloomState state;
    EXPECT_TRUE(state.AddSet(2, 10, 100));
    EXPECT_TRUE(state.SetOwnerData("x"));
    EXPECT_TRUE(state.CreateStateFile(file_.c_str()));
    for (const char* p : {"/a", "/b", "/c"}) EXPECT_TRUE(state.AddItem(2, p));
    EXPECT_TRUE(state.CloseStateFile());
    return ReadAll(file_);
  }

  // Must stay the first member: dir_ and file_ are initialized from it, and members are
  // initialized in the order of declaration.
  drx_test::TempTree tree_;
  const std::string dir_ = tree_.Root();
  const std::string file_ = tree_.Path("0001_0002_new_state.bin");
};

TEST_F(BloomStateTest, SetsAreSeparateAndRefuseBadArguments) {
  DRX_ReportCapture reports;
  DRX_BloomState state;
  EXPECT_TRUE(state.AddSet(0, 1000, 100));
  EXPECT_TRUE(state.AddSet(3, 500, 100));
  EXPECT_FALSE(state.AddSet(3, 500, 100));                  // exists
  EXPECT_FALSE(state.AddSet(DRX_BLOOM_MAX_SETS, 10, 100));  // no such number
  EXPECT_FALSE(state.AddSet(4, 0, 100));
  EXPECT_FALSE(state.AddSet(5, 10, 1));
  EXPECT_EQ(state.GetDataBlocks(), 2u);

  EXPECT_TRUE(state.AddItem(0, "/src/a"));
  // Adding a present item succeeds without counting again, which is why set 0 holds 1 item below
  // and the total is 2.
  EXPECT_TRUE(state.AddItem(0, "/src/a"));  // once only
  EXPECT_TRUE(state.AddItem(3, "/dst/b"));
  EXPECT_FALSE(state.AddItem(1, "/src/a"));  // no set 1
  EXPECT_FALSE(state.AddItem(0, nullptr));
  EXPECT_EQ(state.GetItemCount(0), 1u);
  EXPECT_EQ(state.GetTotalItems(), 2u);
  EXPECT_EQ(state.IsItemExists(0, "/src/a"), 1);
  EXPECT_EQ(state.IsItemExists(3, "/src/a"), 0);
  EXPECT_EQ(state.IsItemExists(0, "/src/A"), 0);  // byte-exact
  EXPECT_EQ(state.IsItemExists(1, "/src/a"), 0);
  EXPECT_EQ(state.IsItemExists(0, nullptr), 0);
  EXPECT_TRUE(state.IsComplete());  // refused calls lose nothing
}

TEST_F(BloomStateTest, FalseFilterHitIsNeverMember) {
  DRX_BloomState state;
  ASSERT_TRUE(state.AddSet(0, 1, 2));  // the smallest filter: 64 bits
  // Sixteen items in a set of capacity 1 fit only while DRX_BLOOM_OVERFILL is at least 16, as a
  // set takes its capacity times that factor. Overfilling is intended here: it crowds the 64 bits.
  for (int n = 0; n < 16; ++n) ASSERT_TRUE(state.AddItem(0, PathOf(n).c_str()));
  const DRX_BloomFilter* filter = state.GetFilter(0);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->GetBitCount(), 64u);
  int falseHits = 0;
  for (int n = 100; n < 400; ++n) {
    std::string p = PathOf(n);
    // The filter is asked directly with the hash, so a false hit can be seen; IsItemExists for the
    // same path must then still say no.
    tagDRX_BLOOM_HASH hash = DRX_CalcBloomHash(p.data(), p.size());
    if (filter->TestHash(hash)) {
      ++falseHits;
      EXPECT_EQ(state.IsItemExists(0, p.c_str()), 0) << p;
    }
  }
  // Without a false hit the check in the loop above would not have run, and the test would prove
  // nothing.
  EXPECT_GT(falseHits, 0) << "the tiny filter should give false hits";
  for (int n = 0; n < 16; ++n) EXPECT_EQ(state.IsItemExists(0, PathOf(n).c_str()), 1);
}

TEST_F(BloomStateTest, FullSetMakesTheStateIncompleteAndTheCloseFail) {
  // Declared before the state, so it is destroyed after it and also collects what the state's
  // destructor may report.
  DRX_ReportCapture reports;
  DRX_BloomState state;
  ASSERT_TRUE(state.AddSet(1, 2, 100));  // takes 2 x DRX_BLOOM_OVERFILL items
  ASSERT_TRUE(state.CreateStateFile(file_.c_str()));
  for (u32 n = 0; n < 2 * DRX_BLOOM_OVERFILL; ++n) ASSERT_TRUE(state.AddItem(1, PathOf(int(n)).c_str()));
  EXPECT_TRUE(state.IsComplete());
  // Unlike a call refused for a bad argument, an item lost to a full set marks the state
  // incomplete, and closing its file then has to fail.
  EXPECT_FALSE(state.AddItem(1, "/one/more"));
  EXPECT_FALSE(state.IsComplete());
  EXPECT_TRUE(reports.Contains("DRX_BloomState::AddItem: state is incomplete"));
  u32 error = 0;
  EXPECT_FALSE(state.CloseStateFile(&error));
  EXPECT_NE(error, 0u);
}

TEST_F(BloomStateTest, StateFileRoundTrip) {
  // The length is given because the text holds a zero byte, at which the plain constructor would
  // stop after "pair". The 14 bytes are the 13 written ones and the literal's terminating zero, so
  // the block also ends in a zero byte.
  std::string owner("pair\0header\x01\xff", 14);
  DRX_BloomState state;
  ASSERT_TRUE(state.AddSet(0, 1013417, 100));
  ASSERT_TRUE(state.AddSet(3, 253313, 100));
  ASSERT_TRUE(state.SetOwnerData(owner));
  ASSERT_TRUE(state.AddItem(3, "/before/the/file"));  // written when the file is created
  ASSERT_TRUE(state.CreateStateFile(file_.c_str()));
  EXPECT_TRUE(state.IsFileOpen());
  // Sets and the owner block are fixed once the file exists; items may still be added.
  EXPECT_FALSE(state.AddSet(1, 10, 100));
  EXPECT_FALSE(state.SetOwnerData("later"));
  for (int n = 0; n < 5000; ++n) ASSERT_TRUE(state.AddItem(0, PathOf(n).c_str()));  // past one write buffer
  ASSERT_TRUE(state.CloseStateFile());
  EXPECT_FALSE(state.IsFileOpen());
  EXPECT_EQ(state.GetCompressedLength(), fs::file_size(file_));

  DRX_BloomState loaded;
  u32 error = 0;
  ASSERT_TRUE(loaded.LoadStateFile(file_.c_str(), &error)) << error;
  EXPECT_EQ(loaded.GetOwnerData(), owner);
  EXPECT_EQ(loaded.GetDataBlocks(), 2u);
  // The 5000 paths of set 0 and the one item added to set 3 before the file was created.
  EXPECT_EQ(loaded.GetTotalItems(), 5001u);
  EXPECT_EQ(loaded.GetItemCount(0), 5000u);
  EXPECT_EQ(loaded.GetCapacity(0), 1013417u);
  EXPECT_EQ(loaded.GetRate(3), 100u);
  EXPECT_EQ(loaded.GetCompressedLength(), fs::file_size(file_));
  EXPECT_EQ(loaded.GetFilter(0)->GetBitCount(), state.GetFilter(0)->GetBitCount());
  for (int n = 0; n < 5000; ++n) ASSERT_EQ(loaded.IsItemExists(0, PathOf(n).c_str()), 1) << n;
  EXPECT_EQ(loaded.IsItemExists(3, "/before/the/file"), 1);
  EXPECT_EQ(loaded.IsItemExists(0, "/before/the/file"), 0);
  EXPECT_EQ(loaded.IsItemExists(0, PathOf(5000).c_str()), 0);

  // An existing file is never overwritten by a new state.
  DRX_BloomState again;
  ASSERT_TRUE(again.AddSet(0, 10, 100));
  EXPECT_FALSE(again.CreateStateFile(file_.c_str(), &error));
  EXPECT_EQ(ReadAll(file_).size(), fs::file_size(file_));
}

TEST_F(BloomStateTest, EveryTruncationAndFlippedBitIsDamage) {
  const std::string good = SmallFile();
  ASSERT_GT(good.size(), 100u);
  DRX_BloomState target;  // keeps what it had when a load fails
  ASSERT_TRUE(target.AddSet(5, 10, 100));
  ASSERT_TRUE(target.AddItem(5, "/kept"));

  // One target serves all the damaged loads, so a load that changed it before failing would show
  // in the checks after the loops.
  auto expectDamaged = [&](const std::string& bytes, const std::string& what) {
    WriteAll(file_, bytes);
    u32 error = 0;
    EXPECT_FALSE(target.LoadStateFile(file_.c_str(), &error)) << what;
    EXPECT_EQ(error, DRX_ERR_RECORD_FILE) << what;
  };
  // Starts at length 0: an empty file counts as damaged too, not as missing.
  for (size_t length = 0; length < good.size(); ++length) {
    expectDamaged(good.substr(0, length), "truncated to " + std::to_string(length));
  }
  for (size_t offset = 0; offset < good.size(); ++offset) {
    std::string bad = good;
    // Flips bit 4, one bit in each byte of the file: 0x43 becomes 0x53.
    bad[offset] = static_cast<char>(bad[offset] ^ 0x10);
    expectDamaged(bad, "bit flipped at " + std::to_string(offset));
  }
  expectDamaged(good + "x", "byte appended");
  EXPECT_EQ(target.IsItemExists(5, "/kept"), 1);
  EXPECT_EQ(target.GetDataBlocks(), 1u);

  WriteAll(file_, good);
  // A successful load replaces the former content instead of adding to it, so set 5 is gone
  // afterwards.
  ASSERT_TRUE(target.LoadStateFile(file_.c_str()));
  EXPECT_EQ(target.IsItemExists(2, "/b"), 1);
  EXPECT_EQ(target.IsItemExists(5, "/kept"), 0);
  EXPECT_EQ(target.GetOwnerData(), "x");
}

TEST_F(BloomStateTest, UnclosedMissingAndForeignFilesDoNotLoad) {
  {
    DRX_BloomState open;  // destroyed while its file is open: no end record
    ASSERT_TRUE(open.AddSet(0, 10, 100));
    ASSERT_TRUE(open.CreateStateFile(file_.c_str()));
    ASSERT_TRUE(open.AddItem(0, "/a"));
  }
  DRX_BloomState state;
  u32 error = 0;
  EXPECT_FALSE(state.LoadStateFile(file_.c_str(), &error));
  EXPECT_EQ(error, DRX_ERR_RECORD_FILE);

  // A missing file has its own error code, so a caller can tell a first run from a damaged state.
  EXPECT_FALSE(state.LoadStateFile((dir_ + "/missing.bin").c_str(), &error));
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  EXPECT_FALSE(state.LoadStateFile(dir_.c_str(), &error));  // a directory
  EXPECT_NE(error, DRX_ERR_RECORD_FILE);
}

// A state file written by hand: the given sets (number, capacity, rate), no items, and the
// SHA-256 of everything before it (or a wrong one).
std::string HandMadeStateFile(const std::vector<std::array<u32, 3>>& sets, bool goodDigest) {
  // Follows the loader's layout byte for byte: 20 bytes up to the set count, 16 per set, then 1 +
  // 8 bytes and the 32-byte digest, so 93 bytes for two sets. A change of the format has to be
  // repeated here, or the cases meant to load fail.
  std::string bytes = "CVBS";
  DRX_PutLE32(&bytes, 1);
  DRX_PutLE32(&bytes, 0);
  DRX_PutLE32(&bytes, 0);  // no owner block
  DRX_PutLE32(&bytes, static_cast<u32>(sets.size()));
  for (const auto& set : sets) {
    for (u32 value : set) DRX_PutLE32(&bytes, value);
    DRX_PutLE32(&bytes, 0);  // seed
  }
  bytes.push_back(static_cast<char>(0xFF));
  DRX_PutLE64(&bytes, 0);
  u8 digest[DRX_SHA256_SIZE] = {};
  EXPECT_TRUE(DRX_CalcSHA256(bytes.data(), bytes.size(), digest));
  // One changed bit is enough for a wrong check, while the rest of the file stays well formed.
  if (!goodDigest) digest[0] ^= 1;
  return bytes + std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

TEST_F(BloomStateTest, CheckAndLimitsComeBeforeWhatTheFileDeclares) {
  // Sixteen sets of the largest capacity with a wrong check: refused before any of them is
  // sized (sizing them would take gigabytes).
  std::vector<std::array<u32, 3>> huge;
  // Capacity and rate are at their general limits, not beyond them, so the digest is the one thing
  // wrong with this file.
  for (u32 set = 0; set < DRX_BLOOM_MAX_SETS; ++set) huge.push_back({set, DRX_BLOOM_MAX_CAPACITY, DRX_BLOOM_MAX_RATE});
  WriteAll(file_, HandMadeStateFile(huge, false));
  DRX_BloomState state;
  u32 error = 0;
  EXPECT_FALSE(state.LoadStateFile(file_.c_str(), &error));
  EXPECT_EQ(error, DRX_ERR_RECORD_FILE);

  // An intact file is held to the loader's limits: per set and for the rate.
  tagDRX_BLOOM_LIMITS limits;
  // Sets without an entry here keep the default limit, which already refuses the capacity of 1 in
  // the case for set 2.
  limits.maxCapacity[0] = 1000;
  limits.maxCapacity[1] = 500;
  limits.maxRate = 100;
  struct Case {
    std::vector<std::array<u32, 3>> sets;
    bool loads;
  };
  // The first case sits exactly on the limits, which are inclusive; the others exceed one limit
  // each, by 1 where it is set above.
  const Case cases[] = {
      {{{0, 1000, 100}, {1, 500, 100}}, true},
      {{{0, 1001, 100}}, false},
      {{{1, 501, 100}}, false},
      {{{2, 1, 100}}, false},  // a set the loader never makes
      {{{0, 10, 101}}, false},
  };
  for (const Case& c : cases) {
    WriteAll(file_, HandMadeStateFile(c.sets, true));
    DRX_BloomState limited;
    error = 0;
    EXPECT_EQ(limited.LoadStateFile(file_.c_str(), &error, &limits), c.loads ? 1 : 0) << c.sets[0][1];
    if (!c.loads) {
      EXPECT_EQ(error, DRX_ERR_RECORD_FILE);
    }
    // Shows that the file itself is intact, so a refusal above came from the limits alone.
    DRX_BloomState unlimited;  // within the general limits every one of them loads
    EXPECT_TRUE(unlimited.LoadStateFile(file_.c_str(), &error)) << error;
  }
}

TEST_F(BloomStateTest, DiscardDeletesAndMoveReplaces) {
  std::string last = dir_ + "/0001_0002_last_state.bin";
  // "old" is no valid state file, so the load from this path further down succeeds only if the
  // move really replaced it.
  WriteAll(last, "old");
  {
    DRX_BloomState state;
    ASSERT_TRUE(state.AddSet(0, 10, 100));
    ASSERT_TRUE(state.CreateStateFile(file_.c_str()));
    ASSERT_TRUE(state.DiscardStateFile());
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(state.IsFileOpen());
  }
  // Reuses the path of the discarded file; creating a state there would be refused if the file
  // still existed.
  SmallFile();
  ASSERT_TRUE(DRX_BloomState::MoveStateFile(file_.c_str(), last.c_str()));
  EXPECT_FALSE(fs::exists(file_));
  DRX_BloomState loaded;
  EXPECT_TRUE(loaded.LoadStateFile(last.c_str()));
  u32 error = 0;
  // The first move took the source away, so moving again finds nothing to move.
  EXPECT_FALSE(DRX_BloomState::MoveStateFile(file_.c_str(), last.c_str(), &error));
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
}

}  // namespace
