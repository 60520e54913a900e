// Test helper: runs the built program (CORVANTILE_PROGRAM) with arguments, standard input on
// /dev/null, and keeps its exit code, standard output and standard error apart.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libbase/testing/fs_test_util.h"

extern char** environ;

namespace corvantile_test {

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program; its two outputs go through files in workDir.
inline ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& workDir) {
  std::vector<std::string> all = {CORVANTILE_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string outPath = workDir + "/out.txt";
  const std::string errPath = workDir + "/err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProgramResult result;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = drx_test::ReadAll(outPath);
  result.err = drx_test::ReadAll(errPath);
  return result;
}

// Standard output without the banner's three lines.
inline std::string AfterBanner(const std::string& out) {
  size_t pos = 0;
  for (int i = 0; i < 3 && pos != std::string::npos; ++i) pos = out.find('\n', pos) + 1;
  return pos == std::string::npos ? std::string() : out.substr(pos);
}

}  // namespace corvantile_test
