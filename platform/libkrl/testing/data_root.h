// Test helper: a private data root for the length of a test. It points CORVANTILE_ROOT at a
// fresh temporary directory (the machine key, configurations and state files go there),
// forgets cached secret keys on the way in and out, and afterwards removes the directory and
// gives CORVANTILE_ROOT back its earlier value.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "libkrl/krl_secret.h"

namespace krl_test {

class DataRoot {
 public:
  // `name` prefixes the temporary directory; the root itself is "<dir>/root", so tests can
  // keep their trees beside it in Dir().
  explicit DataRoot(const char* name = "corvantile") {
    const char* earlier = getenv("CORVANTILE_ROOT");
    had_earlier_ = earlier != nullptr;
    if (had_earlier_) earlier_ = earlier;
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / (std::string(name) + "_XXXXXX")).string();
    // Thrown, the failure ends the test (GoogleTest reports it) before the product could
    // write into another root.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory: " + pattern);
    dir_ = pattern;
    Use("root");
    KRL_ForgetSecretKeys();
  }
  ~DataRoot() {
    if (had_earlier_) {
      setenv("CORVANTILE_ROOT", earlier_.c_str(), 1);
    } else {
      unsetenv("CORVANTILE_ROOT");
    }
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

  // Points CORVANTILE_ROOT at "<dir>/<name>" (not created), as another machine's root or
  // one in a directory still to be made; returns that path.
  const std::string& Use(const std::string& name) {
    root_ = dir_ + "/" + name;
    setenv("CORVANTILE_ROOT", root_.c_str(), 1);
    return root_;
  }
  // A scratch directory "<dir>/<name>" beside the root (created).
  std::string Scratch(const std::string& name) const {
    const std::string path = dir_ + "/" + name;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return path;
  }

 private:
  std::string dir_;
  std::string root_;
  std::string earlier_;
  bool had_earlier_ = false;
};

}  // namespace krl_test
