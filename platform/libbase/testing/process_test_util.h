// Test helpers for child processes: waiting for a process id that a child wrote into a file,
// and telling whether a process (not necessarily our child) has ended.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "libbase/testing/fs_test_util.h"

namespace drx_test {

// 1 when the process is gone or a zombie (an orphan may wait a moment for init to reap it).
// Looks again every 10 ms for up to waitMs.
inline bool ProcessEnded(int pid, int waitMs = 2000) {
  for (int waited = 0;; waited += 10) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    if (!(stat >> id >> name >> state) || state == "Z") return true;
    if (waited >= waitMs) return false;
    usleep(10000);
  }
}

// The number a child writes into a file (a process id), once the file holds a whole line;
// -1 when none came within waitMs.
inline int ReadPidFile(const std::string& path, int waitMs = 5000) {
  for (int waited = 0;; waited += 10) {
    const std::string text = ReadAll(path);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    if (waited >= waitMs) return -1;
    usleep(10000);
  }
}

// Standard output of a shell command (standard error is dropped). The command is the
// test's own text: quote any path in it.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

}  // namespace drx_test
