// Stop signals of a console program: once caught, SIGINT, SIGTERM and SIGHUP no longer end the
// process, and the strongest request is what the program reads. And the console facts that do
// not need a terminal.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "libbase/drx_console.h"
#include "libbase/drx_signal.h"

namespace {

TEST(StopSignalsTest, AreRecordedAndTerminateOutranksInterrupt) {
  ASSERT_EQ(DRX_CatchStopSignals(), 1);
  ASSERT_EQ(DRX_CatchStopSignals(), 1);  // a second call changes nothing
  EXPECT_EQ(DRX_GetStopRequest(), DRX_STOP_NONE);

  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(DRX_GetStopRequest(), DRX_STOP_INTERRUPT);
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_EQ(DRX_GetStopRequest(), DRX_STOP_TERMINATE);
  // Nothing takes a request to end back, not a later interrupt either; and the process lives.
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(DRX_GetStopRequest(), DRX_STOP_TERMINATE);
}

TEST(ConsoleTest, WithoutATerminalNothingIsAnimatedOrRead) {
  if (isatty(STDOUT_FILENO) == 0) {
    EXPECT_EQ(DRX_IsConsoleOutput(), 0);
    EXPECT_EQ(DRX_GetConsoleWidth(77), 77u);
  }
  if (isatty(STDIN_FILENO) == 0) {
    DRX_ConsoleKeys keys;
    EXPECT_EQ(keys.IsEscPressed(), 0);
  }
}

}  // namespace
