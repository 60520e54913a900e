// DRX_MemPool1: 8-byte rounding and alignment, page use, limits, Reset and ClearAll.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libbase/drx_mempool.h"
#include "libbase/drx_report.h"
#include "libbase/testing/report_capture.h"

namespace {

bool Aligned8(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 8 == 0; }

class MemPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pool_.Init(), 1); }
  DRX_MemPool1 pool_;
};


TEST_F(MemPoolTest, InitMakesTheFirstPageAndSetsReady) {
  EXPECT_EQ(pool_.GetPageCount(), 1u);
  EXPECT_EQ(pool_.GetReady()->Wait(0), DRX_WAIT_SIGNALED);
  EXPECT_EQ(pool_.GetReady()->Wait(0), DRX_WAIT_SIGNALED);  // stays set
  EXPECT_EQ(pool_.GetAllocatedLength(), 0u);
  EXPECT_EQ(pool_.Init(), 1);  // again: no second page
  EXPECT_EQ(pool_.GetPageCount(), 1u);
}

TEST_F(MemPoolTest, EveryBufferIsRoundedAndAligned) {
  struct Case {
    u32 length;
    u32 rounded;
  };
  const Case cases[] = {{1, 8}, {7, 8}, {8, 8}, {9, 16}, {96, 96}, {13, 16}, {0, 8}, {100, 104}};
  u64 total = 0;
  u8* previous = nullptr;
  u32 previousRounded = 0;
  for (const Case& c : cases) {
    u8* buffer = pool_.AllocBuffer(c.length);
    ASSERT_NE(buffer, nullptr) << c.length;
    EXPECT_TRUE(Aligned8(buffer)) << c.length;
    if (previous != nullptr) {
      EXPECT_EQ(buffer, previous + previousRounded) << c.length;  // back to back
    }
    std::memset(buffer, 0xAB, c.length);  // the whole request is usable
    total += c.rounded;
    EXPECT_EQ(pool_.GetAllocatedLength(), total) << c.length;
    previous = buffer;
    previousRounded = c.rounded;
  }
  // A u64 can live in any buffer.
  auto* value = reinterpret_cast<u64*>(pool_.AllocBuffer(sizeof(u64)));
  *value = 0x0123456789ABCDEFull;
  EXPECT_EQ(*value, 0x0123456789ABCDEFull);
  EXPECT_EQ(pool_.ReleaseBuffer(value), 0);
}

TEST_F(MemPoolTest, PageUse) {
  // Two requests of 20000 take two pages; the 12768 bytes left in the first stay unused.
  u8* a = pool_.AllocBuffer(20000);
  u8* b = pool_.AllocBuffer(20000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool_.GetPageCount(), 2u);
  u8* c = pool_.AllocBuffer(12768);  // fits the rest of the second page (32768 - 20000)
  EXPECT_EQ(c, b + 20000);
  EXPECT_EQ(pool_.GetPageCount(), 2u);
  EXPECT_EQ(pool_.GetAllocatedLength(), 52768u);

  // 32768 takes a whole fresh page when the current one is not empty...
  u8* whole = pool_.AllocBuffer(8);
  EXPECT_EQ(pool_.GetPageCount(), 3u);
  whole = pool_.AllocBuffer(32768);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(pool_.GetPageCount(), 4u);
  std::memset(whole, 1, 32768);

  // ... and a request rounded up to more than the page has left moves on as well.
  DRX_MemPool1 pool;
  ASSERT_EQ(pool.Init(), 1);
  ASSERT_NE(pool.AllocBuffer(32760), nullptr);
  ASSERT_NE(pool.AllocBuffer(1), nullptr);  // 8 bytes: exactly the rest
  EXPECT_EQ(pool.GetPageCount(), 1u);
  ASSERT_NE(pool.AllocBuffer(1), nullptr);
  EXPECT_EQ(pool.GetPageCount(), 2u);
}

TEST_F(MemPoolTest, RefusesAbove32768WithAReport) {
  DRX_ReportCapture capture;
  EXPECT_EQ(pool_.AllocBuffer(32769), nullptr);
  EXPECT_EQ(pool_.AllocBuffer(0xFFFFFFFF), nullptr);
  EXPECT_EQ(capture.Records(), (std::vector<DRX_ReportCapture::Record>{
                                   {DRX_LEVEL_ERROR, "DRX_MemPool1: Unsupported buffer length - 32769"},
                                   {DRX_LEVEL_ERROR, "DRX_MemPool1: Unsupported buffer length - 4294967295"}}));
  EXPECT_EQ(pool_.GetAllocatedLength(), 0u);
  EXPECT_EQ(pool_.GetPageCount(), 1u);
}

TEST_F(MemPoolTest, ResetKeepsOnePageAndReusesIt) {
  u8* first = pool_.AllocBuffer(100);
  for (int i = 0; i < 10; ++i) ASSERT_NE(pool_.AllocBuffer(20000), nullptr);
  EXPECT_EQ(pool_.GetPageCount(), 10u);  // the first 20000 still fit after the 104 bytes
  ASSERT_EQ(pool_.Reset(), 1);
  EXPECT_EQ(pool_.GetPageCount(), 1u);
  EXPECT_EQ(pool_.GetAllocatedLength(), 0u);
  EXPECT_EQ(pool_.AllocBuffer(32768), first);  // the whole first page is free again
  EXPECT_EQ(pool_.GetPageCount(), 1u);
  ASSERT_NE(pool_.AllocBuffer(8), nullptr);
  EXPECT_EQ(pool_.GetPageCount(), 2u);
}

TEST(MemPoolNoInitTest, ClearAllFreesEveryPageAndThePoolStaysUsable) {
  DRX_MemPool1 pool;
  EXPECT_EQ(pool.GetPageCount(), 0u);
  ASSERT_NE(pool.AllocBuffer(16), nullptr);  // without Init a page is made on demand
  EXPECT_EQ(pool.GetPageCount(), 1u);
  ASSERT_NE(pool.AllocBuffer(32760), nullptr);
  EXPECT_EQ(pool.GetPageCount(), 2u);

  ASSERT_EQ(pool.ClearAll(), 1);
  EXPECT_EQ(pool.GetPageCount(), 0u);
  EXPECT_EQ(pool.GetAllocatedLength(), 0u);
  EXPECT_EQ(pool.Reset(), 1);  // nothing to keep
  EXPECT_EQ(pool.GetPageCount(), 0u);

  u8* buffer = pool.AllocBuffer(96);
  ASSERT_NE(buffer, nullptr);
  EXPECT_TRUE(Aligned8(buffer));
  EXPECT_EQ(pool.GetPageCount(), 1u);
  EXPECT_EQ(pool.GetAllocatedLength(), 96u);
}

TEST(MemPoolNoInitTest, UsableThroughTheInterface) {
  DRX_MemPool1 concrete;
  DRX_MemPool* pool = &concrete;
  ASSERT_EQ(pool->Init(), 1);
  for (int i = 0; i < 1000; ++i) ASSERT_NE(pool->AllocBuffer(96), nullptr);
  EXPECT_EQ(pool->GetAllocatedLength(), 96000u);
  EXPECT_EQ(concrete.GetPageCount(), 3u);  // 341 records of 96 bytes per page
  EXPECT_EQ(pool->Reset(), 1);
  EXPECT_EQ(pool->ClearAll(), 1);
}

}  // namespace
