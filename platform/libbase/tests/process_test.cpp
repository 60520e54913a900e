// Child processes: exit codes, the command line run by the shell as it stands, arguments
// given as data never reaching a shell, time-outs and termination of the whole group.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_process.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/process_test_util.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

u32 RunToEnd(const char* commandLine) {
  DRX_Process process;
  u32 error = 0;
  EXPECT_EQ(process.Start(commandLine, nullptr, DRX_PROCESS_QUIET, &error), 1) << commandLine;
  EXPECT_EQ(process.Wait(DRX_INFINITE, 5), DRX_WAIT_SIGNALED);
  u32 code = 0xFFFFFFFF;
  EXPECT_EQ(process.GetExitCode(&code), 1);
  return code;
}

TEST(ProcessTest, ReportsExitCodes) {
  struct Case {
    const char* commandLine;
    u32 exitCode;
  };
  const Case cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"false || exit 200", 200},
      {"kill -9 $$", DRX_PROCESS_SIGNAL_BASE + 9},
      {"no-such-program-here", 127},  // the shell reports it
  };
  for (const Case& c : cases) EXPECT_EQ(RunToEnd(c.commandLine), c.exitCode) << c.commandLine;
}

TEST(ProcessTest, RunsTheCommandLineAsItStands) {
  TempTree tree;
  DRX_Process process;
  u32 error = 0;
  ASSERT_EQ(process.Start("echo one > out.txt && echo \"$HOME\" | wc -l >> out.txt", tree.Root().c_str(), 0, &error), 1);
  ASSERT_EQ(process.Wait(DRX_INFINITE, 5), DRX_WAIT_SIGNALED);
  EXPECT_EQ(ReadAll(tree.Path("out.txt")), "one\n1\n");
}

TEST(ProcessTest, ArgumentsGivenAsDataReachNoShell) {
  TempTree tree;
  const std::string hostile = "x; touch pwned $(touch pwned2) `touch pwned3` > pwned4";
  DRX_Process process;
  u32 error = 0;
  ASSERT_EQ(process.StartArgv({"touch", hostile}, tree.Root().c_str(), 0, &error), 1);
  ASSERT_EQ(process.Wait(DRX_INFINITE, 5), DRX_WAIT_SIGNALED);
  u32 code = 1;
  ASSERT_EQ(process.GetExitCode(&code), 1);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(Exists(tree.Path(hostile)));
  for (const char* name : {"pwned", "pwned2", "pwned3", "pwned4"}) EXPECT_FALSE(Exists(tree.Path(name))) << name;

  EXPECT_EQ(process.StartArgv({"/no/such/program"}, nullptr, 0, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  EXPECT_EQ(process.Start("", nullptr, 0, &error), 0);
  EXPECT_EQ(error, DRX_ERR_INVALID_ARGUMENT);
}

TEST(ProcessTest, ChildStartsWithDefaultSignals) {
  TempTree tree;
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);  // as the server has it
  DRX_Process process;
  u32 error = 0;
  const int started = process.Start("grep SigIgn /proc/self/status > ign.txt", tree.Root().c_str(), 0, &error);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_EQ(started, 1);
  ASSERT_EQ(process.Wait(DRX_INFINITE, 5), DRX_WAIT_SIGNALED);
  const std::string line = ReadAll(tree.Path("ign.txt"));
  ASSERT_EQ(line.rfind("SigIgn:\t", 0), 0u) << line;
  const unsigned long long ignored = std::stoull(line.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST(ProcessTest, TimesOutAndTerminatesTheGroup) {
  TempTree tree;
  DRX_Process process;
  u32 error = 0;
  // The shell ignores SIGTERM and leaves a second process in its group.
  ASSERT_EQ(process.Start("trap '' TERM; sleep 30 & echo $! > bg.pid; wait", tree.Root().c_str(), 0, &error), 1);
  for (int i = 0; i < 500 && ReadAll(tree.Path("bg.pid")).empty(); ++i) usleep(10000);
  const int background = std::stoi(ReadAll(tree.Path("bg.pid")));
  EXPECT_EQ(process.Wait(40, 100), DRX_WAIT_TIMEOUT);
  EXPECT_EQ(process.IsRunning(), 1);
  u32 code = 0;
  EXPECT_EQ(process.GetExitCode(&code), 0);
  EXPECT_EQ(process.Terminate(), 1);
  EXPECT_EQ(process.IsRunning(), 0);
  ASSERT_EQ(process.GetExitCode(&code), 1);
  EXPECT_EQ(code, DRX_PROCESS_SIGNAL_BASE + SIGKILL);
  // The background sleep went with its group (it may linger as a zombie of init for a moment).
  EXPECT_TRUE(drx_test::ProcessEnded(background));
}

// A child that ended leaves its group to the object: what it started in the background runs
// on until Terminate, the next Start or the destructor ends the group.
TEST(ProcessTest, WhatAChildLeftInItsGroupEndsWithTheObject) {
  using Owned = std::unique_ptr<DRX_Process>;
  const struct {
    const char* name;
    void (*end)(Owned*);
  } ways[] = {
      {"Terminate", [](Owned* p) { EXPECT_EQ((*p)->Terminate(), 1); }},
      {"next Start", [](Owned* p) {
         u32 error = 0;
         EXPECT_EQ((*p)->Start("true", nullptr, 0, &error), 1);
         EXPECT_EQ((*p)->Wait(DRX_INFINITE, 5), DRX_WAIT_SIGNALED);
       }},
      {"destructor", [](Owned* p) { p->reset(); }},
  };
  for (const auto& way : ways) {
    TempTree tree;
    Owned process = std::make_unique<DRX_Process>();
    u32 error = 0;
    ASSERT_EQ(process->Start("sleep 30 & echo $! > bg.pid; exit 7", tree.Root().c_str(), 0, &error), 1);
    ASSERT_EQ(process->Wait(DRX_INFINITE, 5), DRX_WAIT_SIGNALED) << way.name;
    u32 code = 0;
    EXPECT_EQ(process->GetExitCode(&code), 1);
    EXPECT_EQ(code, 7u) << way.name;
    const int background = drx_test::ReadPidFile(tree.Path("bg.pid"));
    ASSERT_GT(background, 0);
    EXPECT_FALSE(drx_test::ProcessEnded(background, 0)) << way.name;
    way.end(&process);
    EXPECT_TRUE(drx_test::ProcessEnded(background)) << way.name;
  }
}

// Release lets go of an ended child: its group is no longer the object's to end, and a
// running child is never let go.
TEST(ProcessTest, ReleaseLeavesWhatAnEndedChildStartedRunning) {
  TempTree tree;
  auto process = std::make_unique<DRX_Process>();
  u32 error = 0;
  EXPECT_EQ(process->Release(), 0);  // nothing started
  ASSERT_EQ(process->Start("sleep 30 & echo $! > bg.pid; wait", tree.Root().c_str(), 0, &error), 1);
  const int background = drx_test::ReadPidFile(tree.Path("bg.pid"));
  ASSERT_GT(background, 0);
  EXPECT_EQ(process->Release(), 0);  // the shell still waits for the sleep
  EXPECT_EQ(process->Terminate(), 1);
  EXPECT_TRUE(drx_test::ProcessEnded(background));

  ASSERT_EQ(process->Start("sleep 30 & echo $! > bg2.pid; exit 0", tree.Root().c_str(), 0, &error), 1);
  ASSERT_EQ(process->Wait(DRX_INFINITE, 5), DRX_WAIT_SIGNALED);
  const int second = drx_test::ReadPidFile(tree.Path("bg2.pid"));
  ASSERT_GT(second, 0);
  EXPECT_EQ(process->Release(), 1);
  process.reset();  // the destructor no longer ends the group
  EXPECT_FALSE(drx_test::ProcessEnded(second, 100));
  kill(second, SIGKILL);
}

TEST(ProcessTest, DestroyingARunningProcessEndsIt) {
  int pid = -1;
  {
    DRX_Process process;
    u32 error = 0;
    ASSERT_EQ(process.Start("exec sleep 30", nullptr, 0, &error), 1);
    pid = process.GetProcessId();
    ASSERT_GT(pid, 0);
  }
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
