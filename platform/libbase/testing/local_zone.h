// Test helper: runs a test body under a fixed TZ setting (a POSIX rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3" needs no zone files) and restores the previous setting.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

namespace drx_test {

class LocalZone {
 public:
  explicit LocalZone(const char* rule) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", rule, 1);
    tzset();
  }
  ~LocalZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace drx_test
