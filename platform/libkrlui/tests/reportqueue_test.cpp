// The report queue: reports made on other threads reach the log on the GUI thread, in order.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include <cinttypes>
#include <string>
#include <thread>

#include "libbase/drx_report.h"
#include "libkrl/krl_debuglog.h"
#include "libkrlui/krl_reportqueue.h"

namespace {

TEST(ReportQueue, ReportsOfAnotherThreadArriveInOrderOnTheGuiThread) {
  DRX_DebugLog log(1000);
  KRL_ReportQueue queue(&log);
  queue.Install();
  QThread* drainedOn = nullptr;
  QObject::connect(&queue, &KRL_ReportQueue::ReportsArrived, &queue, [&] { drainedOn = QThread::currentThread(); });
  constexpr u32 kCount = 200;
  std::thread worker([] {
    for (u32 i = 0; i < kCount; ++i) DRX_Report()(i % 2 == 0 ? 3 : 5, "Worker::Run: message %" PRIu32, i);
    DRX_Report()(1, "Worker::Run: level 1 is not queued");
  });
  worker.join();
  // Nothing reaches the log before the GUI thread runs its events.
  EXPECT_EQ(log.GetMessageCount(), 0u);
  for (int round = 0; round < 100 && log.GetMessageCount() < kCount; ++round) {
    QSignalSpy arrived(&queue, &KRL_ReportQueue::ReportsArrived);
    if (log.GetMessageCount() < kCount) arrived.wait(5000);
  }
  ASSERT_EQ(log.GetMessageCount(), kCount);
  EXPECT_EQ(drainedOn, QThread::currentThread());
  EXPECT_EQ(log.GetErrorCount(), kCount / 2);
  for (u32 i = 0; i < kCount; ++i) {
    tagDRX_ERROR_DESCR* message = nullptr;
    ASSERT_EQ(log.GetMessageByPos(i, &message), 1);
    EXPECT_EQ(message->text, "Worker::Run: message " + std::to_string(i));
    EXPECT_EQ(message->level, i % 2 == 0 ? 3u : 5u);
  }
}

}  // namespace
