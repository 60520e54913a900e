// Test helpers for child processes: waiting for a process id that a child wrote into a file,
// and telling whether a process (not necessarily our child) has ended.
#pragma once

#include <unistd.h>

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

}  // namespace drx_test
