// Test helpers for file-system tests: a temporary directory removed afterwards (also when
// a test left unreadable directories in it), small file makers, and a scope that drops
// capabilities of the calling thread, so that tests run as root still meet "permission
// denied" (root's CAP_DAC_OVERRIDE would otherwise read every directory).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"

namespace drx_test {

namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::path(::testing::TempDir()) / "drx_fs_XXXXXX").string();
    // Thrown, the failure ends the test (GoogleTest reports it) before any path below an
    // empty root could name a directory outside the tree.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory: " + pattern);
    root_ = pattern;
  }
  ~TempTree() {
    std::error_code ec;
    if (root_.empty()) return;
    ChmodTree(root_);  // a test may have left directories without permissions
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  std::string Dir(const std::string& relative) const {
    std::error_code ec;
    fs::create_directories(Path(relative), ec);
    return Path(relative);
  }
  // Creates the file (and its missing parent directories) with the content.
  std::string File(const std::string& relative, const std::string& content = "") const {
    std::error_code ec;
    fs::create_directories(fs::path(Path(relative)).parent_path(), ec);
    std::ofstream(Path(relative), std::ios::binary) << content;
    return Path(relative);
  }
  std::string Link(const std::string& relative, const std::string& target) const {
    std::error_code ec;
    fs::create_symlink(target, Path(relative), ec);
    return Path(relative);
  }

 private:
  static void ChmodTree(const std::string& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ChmodTree(it->path().string());
    }
  }

  std::string root_;
};

// Polls `done` every 10 ms, up to about 10 s; its last answer. For states that have no event
// to wait on (another process's socket, a file another thread writes).
inline bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Waits until every entry below `dir` (itself included) last changed more than a second ago.
// Within that second a run's scan takes a temporary or a partial-copy mark for a writer's of
// its own run and leaves it; once older it is an earlier run's leftover, which the scan
// removes. A wait on the clock (the condition is the time itself), about a second at most.
inline void WaitUntilLeftBehind(const std::string& dir) {
  u64 latest = 0;
  std::error_code ec;
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0) latest = DRX_AbsTimeFromTimespec(st.st_ctim);
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (lstat(it->path().c_str(), &st) == 0) latest = std::max(latest, DRX_AbsTimeFromTimespec(st.st_ctim));
  }
  // Past the second, and past a tick of the coarser clock file times come from.
  const u64 until = latest + DRX_ABS_TIME_SECOND + DRX_ABS_TIME_SECOND / 20;
  for (u64 now = DRX_GetAbsTime(); now < until; now = DRX_GetAbsTime()) {
    std::this_thread::sleep_for(std::chrono::microseconds(std::min<u64>((until - now) / 10, 50000) + 1));
  }
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets a path's access and modification times (not following a final link); absolute
// times in 100-ns units.
// The temporary files of the file layer (drx_tempname.h) directly in `dir`, sorted.
inline std::vector<std::string> TemporariesIn(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (DRX_IsTempName(name)) found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The one temporary file in `dir`, "" when there is none.
inline std::string TemporaryIn(const std::string& dir) {
  const std::vector<std::string> found = TemporariesIn(dir);
  return found.empty() ? std::string() : found.front();
}

inline bool SetTimes(const std::string& path, u64 access, u64 modification) {
  const struct timespec times[2] = {DRX_AbsTimeToTimespec(access), DRX_AbsTimeToTimespec(modification)};
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The paths of the entries directly in `dir` whose names begin with `prefix`, sorted (files
// a load kept aside as "<name>.corrupt-...", for instance).
inline std::vector<std::string> PathsStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Removes capabilities from the calling thread's effective set for the scope.
class CapabilityDrop {
 public:
  explicit CapabilityDrop(const std::vector<int>& capabilities) {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    struct __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
    for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) lowered[i] = saved_[i];
    for (int cap : capabilities) lowered[cap / 32].effective &= ~(1u << (cap % 32));
    active_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~CapabilityDrop() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  CapabilityDrop(const CapabilityDrop&) = delete;
  CapabilityDrop& operator=(const CapabilityDrop&) = delete;

  // Permission checks now apply to this thread (not root, or root without the override).
  bool Effective() const { return active_ || geteuid() != 0; }

 private:
  struct __user_cap_header_struct header_ {};
  struct __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3] = {};
  bool active_ = false;
};

// The capabilities that let root read, search and change every file.
inline std::vector<int> DacCapabilities() { return {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}; }

}  // namespace drx_test
