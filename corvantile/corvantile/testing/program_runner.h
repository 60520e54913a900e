// Test helper: runs the built program (CORVANTILE_PROGRAM) with arguments, standard input on
// /dev/null, and keeps its exit code, standard output and standard error apart; or starts it,
// so that a test can act on it while it runs, and collects the same later.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/scoped_variable.h"

extern char** environ;

namespace corvantile_test {

// The program StartProgram runs unless told another: the utility, where the test program
// knows it.
#ifdef CORVANTILE_PROGRAM
inline constexpr const char* kDefaultProgram = CORVANTILE_PROGRAM;
#else
inline constexpr const char* kDefaultProgram = nullptr;
#endif

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A started program: its process and the files its two outputs go to.
struct StartedProgram {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
};

// Starts the program (CORVANTILE_PROGRAM unless another is named) with standard input on
// `input`; its two outputs go through files in workDir. pid -1 (with a test failure) when it
// cannot start.
inline StartedProgram StartProgram(const std::vector<std::string>& args, const std::string& workDir,
                                   const char* program = kDefaultProgram, const char* input = "/dev/null") {
  if (program == nullptr) {
    ADD_FAILURE() << "no program to start";
    return {};
  }
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  StartedProgram started;
  started.outPath = workDir + "/out.txt";
  started.errPath = workDir + "/err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return started;
  }
  started.pid = pid;
  return started;
}

// Waits for the end of a started program, at most timeoutMs (0: without limit); one that is
// still running then is killed and fails the test. The exit code is 128 + the signal for a
// program that a signal ended.
inline ProgramResult FinishProgram(const StartedProgram& started, unsigned timeoutMs = 0) {
  ProgramResult result;
  if (started.pid <= 0) return result;
  int status = 0;
  pid_t ended = 0;
  for (unsigned waited = 0; (ended = waitpid(started.pid, &status, timeoutMs == 0 ? 0 : WNOHANG)) == 0; waited += 10) {
    if (waited >= timeoutMs) {
      ADD_FAILURE() << "the program did not end within " << timeoutMs << " ms";
      kill(started.pid, SIGKILL);
      ended = waitpid(started.pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  if (ended == started.pid) {
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
  result.out = drx_test::ReadAll(started.outPath);
  result.err = drx_test::ReadAll(started.errPath);
  return result;
}

// Runs the program to its end; its two outputs go through files in workDir.
inline ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& workDir) {
  return FinishProgram(StartProgram(args, workDir));
}

// Standard output without the banner's three lines.
inline std::string AfterBanner(const std::string& out) {
  size_t pos = 0;
  for (int i = 0; i < 3 && pos != std::string::npos; ++i) pos = out.find('\n', pos) + 1;
  return pos == std::string::npos ? std::string() : out.substr(pos);
}

// Runs a shell command and returns what it printed; "" when it cannot run.
inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Sets an environment variable for the scope (libbase/testing/scoped_variable.h).
using drx_test::ScopedVariable;

// Points HOME (the user's directory of the programs started) at a directory for the scope.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    const char* earlier = getenv("HOME");
    had_ = earlier != nullptr;
    if (had_) earlier_ = earlier;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (had_) {
      setenv("HOME", earlier_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::string earlier_;
  bool had_ = false;
};

}  // namespace corvantile_test
