// The report sink's replacement: a sink whose call another thread has begun is not handed
// back (and its owner may not go) before that call has returned; a sink that replaces the
// sink from inside its own call does not wait for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "libbase/drx_report.h"

namespace {

TEST(ReportSinkTest, ReplacingASinkWaitsForTheCallsOtherThreadsBegan) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inside{false};
  DRX_SetReportSink([&](const DRX_ReportRecord&) {
    inside.store(true);
    entered.set_value();
    released.wait();
    inside.store(false);
  });
  std::thread reporter([] { DRX_Report()(DRX_LEVEL_INFO, "a report that stays in the sink"); });
  entered.get_future().wait();

  std::atomic<bool> replaced{false};
  std::thread replacer([&] {
    DRX_SetReportSink(nullptr);
    // The old sink has returned by now: its owner could go.
    EXPECT_FALSE(inside.load());
    replaced.store(true);
  });
  // However long the replacer is given, it does not come back while the call is under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(replaced.load());
  release.set_value();
  replacer.join();
  reporter.join();
  EXPECT_TRUE(replaced.load());
}

TEST(ReportSinkTest, ASinkMayReportAndReplaceItselfOnItsOwnThread) {
  int calls = 0;
  DRX_SetReportSink([&](const DRX_ReportRecord& record) {
    ++calls;
    if (std::string(record.text) == "first") {
      DRX_Report()(DRX_LEVEL_INFO, "nested");
      DRX_SetReportSink(nullptr);  // must not wait for the call it is made from
    }
  });
  DRX_Report()(DRX_LEVEL_INFO, "first");
  DRX_Report()(DRX_LEVEL_INFO, "after");  // no sink any more
  EXPECT_EQ(calls, 2);
}

}  // namespace
