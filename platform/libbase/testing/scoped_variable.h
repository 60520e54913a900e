// Test helper: an environment variable set (or removed) for a scope and put back as it was
// afterwards; programs the test starts meanwhile inherit it.
#pragma once

#include <stdlib.h>

#include <string>

namespace drx_test {

// Sets `name` to `value` for the scope (null: removes it).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* earlier = getenv(name)) earlier_ = earlier, had_ = true;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (had_) {
      setenv(name_, earlier_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::string earlier_;
  bool had_ = false;
};

}  // namespace drx_test
