// Test helper: a throw-away account of this machine with a known password (useradd, chpasswd;
// removed again with userdel), the administrators' group and the PAM service file of the
// logon check, which `make test` has no install step to provide. Needs root: Ready() is false
// otherwise and the test skips.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_logon.h"
#include "libbase/testing/smtp_test_util.h"

namespace drx_test {

class TestAccount {
 public:
  explicit TestAccount(bool admin = false) {
    if (geteuid() != 0) return;
    name_ = "cvtest" + std::to_string(getpid() % 100000) + (admin ? "a" : "u");
    password_ = "Pw-" + std::to_string(getpid()) + (admin ? "-a7!" : "-u7!");
    SharePamFile();
    RunArgv({"userdel", name_});  // a leftover of an interrupted run
    if (Run({"groupadd", "-f", DRX_ADMIN_GROUP}) != 0 || Run({"useradd", "-M", name_}) != 0) return;
    made_ = true;
    if (Run({"sh", "-c", "printf '%s:%s\\n' \"$0\" \"$1\" | chpasswd", name_, password_}) != 0) return;
    if (admin && Run({"usermod", "-aG", DRX_ADMIN_GROUP, name_}) != 0) return;
    ready_ = true;
  }
  ~TestAccount() {
    if (made_) Run({"userdel", name_});
    ReleasePamFile();
  }
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Name() const { return name_; }
  const std::string& Password() const { return password_; }

 private:
  static constexpr const char* kLock = "/run/corvantile-test-pam.lock";
  static constexpr const char* kMarker = "/run/corvantile-test-pam.made";
  static std::string PamFile() { return std::string("/etc/pam.d/") + DRX_LOGON_SERVICE; }

  // The account tools lock the account files; tests in parallel processes take turns.
  static int Run(const std::vector<std::string>& argv) {
    int rc = -1;
    for (int attempt = 0; attempt < 20 && (rc = RunArgv(argv)) != 0; ++attempt) usleep(100000);
    return rc;
  }
  // Writes the PAM file when it is missing (noting that a test made it) and holds a shared
  // lock on it while an account of this process lives, so that tests in other processes keep it.
  struct PamShare {
    std::mutex mutex;
    int fd = -1;    // guarded by mutex
    int users = 0;  // guarded by mutex
  };
  static PamShare& Share() {
    static PamShare share;
    return share;
  }
  static void SharePamFile() {
    PamShare& share = Share();
    std::lock_guard<std::mutex> lock(share.mutex);
    if (share.users++ > 0) return;
    share.fd = open(kLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (share.fd < 0) return;
    flock(share.fd, LOCK_EX);
    if (access(PamFile().c_str(), F_OK) != 0) {
      std::ofstream(PamFile()) << "@include common-auth\n@include common-account\n";
      std::ofstream(kMarker) << "1\n";
    }
    flock(share.fd, LOCK_SH);
  }
  // The last process that holds the file removes it, when a test made it.
  static void ReleasePamFile() {
    PamShare& share = Share();
    std::lock_guard<std::mutex> lock(share.mutex);
    if (--share.users > 0 || share.fd < 0) return;
    if (flock(share.fd, LOCK_EX | LOCK_NB) == 0 && access(kMarker, F_OK) == 0) {
      unlink(PamFile().c_str());
      unlink(kMarker);
    }
    close(share.fd);
    share.fd = -1;
  }

  std::string name_, password_;
  bool made_ = false, ready_ = false;
};

}  // namespace drx_test
