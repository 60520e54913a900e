// Test helper: a private data root for the length of a test. It points CORVANTILE_ROOT at a
// fresh temporary directory (the machine key, configurations and state files go there),
// forgets cached secret keys on the way in and out, and removes the directory afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "libkrl/krl_secret.h"

namespace krl_test {

class DataRoot {
 public:
  // `name` prefixes the temporary directory; the root itself is "<dir>/root", so tests can
  // keep their trees beside it in Dir().
  explicit DataRoot(const char* name = "corvantile") {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / (std::string(name) + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    root_ = dir_ + "/root";
    setenv("CORVANTILE_ROOT", root_.c_str(), 1);
    KRL_ForgetSecretKeys();
  }
  ~DataRoot() {
    unsetenv("CORVANTILE_ROOT");
    KRL_ForgetSecretKeys();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  DataRoot(const DataRoot&) = delete;
  DataRoot& operator=(const DataRoot&) = delete;

  bool IsValid() const { return !dir_.empty(); }
  // The temporary directory holding the root.
  const std::string& Dir() const { return dir_; }
  // The data root (created by the product on first use).
  const std::string& Root() const { return root_; }

 private:
  std::string dir_;
  std::string root_;
};

}  // namespace krl_test
