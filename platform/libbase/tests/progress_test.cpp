// Progress objects: the status class table, the interface defaults and the bounded,
// thread-safe status text of DRX_ProgressObjEx.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "libbase/drx_progress.h"

namespace {

// The smallest implementation: only the abstract slots.
class FixedStatus : public DRX_ProgressObj {
 public:
  // The status never changes after construction and SetProgress drops its argument, so what the
  // tests see change or stay put in the other calls comes from the base class.
  explicit FixedStatus(u32 status) : status_(status) {}
  u32 GetProgress() override { return 0; }
  void SetProgress(u32) override {}
  u32 GetProcessStatus() override { return status_; }
  std::string GetStatusString() override { return "fixed"; }

 private:
  u32 status_;
};

}  // namespace

TEST(ProgressObjTest, StatusClassAndCompletionFollowTheProcessStatus) {
  struct Case {
    u32 status;
    u32 status_class;
  };
  // The class is not a range test: 12 and 14 lie between 11 and 17, which give class 4, yet both
  // give 5. Unlisted values such as 0xFFFFFFFF fall into class 5 as well.
  const Case cases[] = {{1, 1}, {10, 3}, {11, 4}, {17, 4}, {22, 4}, {0, 5}, {24, 5}, {12, 5}, {14, 5}, {0xFFFFFFFF, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FixedStatus p(c.status);
    EXPECT_EQ(p.GetStatusClass(), c.status_class);
    EXPECT_EQ(DRX_GetStatusClass(c.status), c.status_class);
    // Only status 1 counts as completed and as succeeded; the idle 10 and the class 4 values must
    // give 0 for both.
    EXPECT_EQ(p.IsCompleted(), c.status == 1 ? 1 : 0);
    EXPECT_EQ(p.IsSucceeded(), c.status == 1 ? 1 : 0);
  }
}

TEST(ProgressObjTest, DefaultSlotsAreNeutral) {
  // Calls go through the base pointer, and the object made with new is given up through Destroy()
  // at the end, so no delete follows.
  DRX_ProgressObj* p = new FixedStatus(11);
  p->SetProcessStatus(1);   // ignored by default
  p->SetStatusString("x");  // ignored by default
  EXPECT_EQ(p->GetProcessStatus(), 11u);
  EXPECT_EQ(p->GetStatusString(), "fixed");
  EXPECT_EQ(p->GetCompletedBytes(), 0u);
  EXPECT_EQ(p->GetTotalBytes(), 0u);
  EXPECT_EQ(p->GetErrorCode(), 0u);
  EXPECT_EQ(p->GetCurrentItem(), "");
  EXPECT_EQ(p->GetElapsedTime(), 0u);
  EXPECT_EQ(p->GetRemainingTime(), 0u);
  p->OnProcessStart();
  p->OnProcessEnd();
  p->Destroy();
}

TEST(ProgressObjExTest, MembersRoundTripFromIdle) {
  DRX_ProgressObjEx p;
  EXPECT_EQ(p.GetProcessStatus(), 10u);
  EXPECT_EQ(p.GetProgress(), 0u);
  EXPECT_EQ(p.GetStatusString(), "");
  EXPECT_EQ(p.GetStatusClass(), 3u);
  p.SetProcessStatus(17);
  p.SetProgress(55);
  p.SetStatusString("Connecting");
  EXPECT_EQ(p.GetProcessStatus(), 17u);
  EXPECT_EQ(p.GetProgress(), 55u);
  EXPECT_EQ(p.GetStatusString(), "Connecting");
  EXPECT_EQ(p.GetStatusClass(), 4u);
  // A null text clears the status instead of leaving "Connecting" in place.
  p.SetStatusString(nullptr);
  EXPECT_EQ(p.GetStatusString(), "");
}

TEST(ProgressObjExTest, StatusTextIsCutTo259BytesOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::string kept;
  };
  const std::string a258(258, 'a'), a259(259, 'a');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // In the third case 258 + 3 = 261 bytes; a plain cut at 259 would leave one byte of the three,
  // so the whole character goes and 258 bytes stay. In the last case 2 + 257 = 259, so one 'a' is
  // lost.
  const Case cases[] = {
      {a259, a259},
      {a259 + "b", a259},
      {a258 + euro, a258},            // the character would straddle the limit
      {"\xC3\xA9" + a258, "\xC3\xA9" + std::string(257, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    DRX_ProgressObjEx p;
    p.SetStatusString(c.text.c_str());
    EXPECT_EQ(p.GetStatusString(), c.kept);
  }
}

TEST(ProgressObjExTest, ReadersSeeWholeTextsWhileAnotherThreadWrites) {
  DRX_ProgressObjEx p;
  // The two texts differ in length and in their character, so a mix of both, or a cut one, equals
  // neither.
  const std::string one(200, '1'), two(30, '2');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) p.SetStatusString(i % 2 ? one.c_str() : two.c_str());
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string seen = p.GetStatusString();
    // An empty text is accepted because the reader may get here before the writer's first call.
    if (!seen.empty() && seen != one && seen != two) ++torn;
  }
  // The flag must be set before the join, since the writer loops until it sees it.
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}
