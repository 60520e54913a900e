// Test helpers for the directory locks: another process (of uid 65534 through setpriv, or of
// this user) that holds flock locks on directories until the test lets it go, and a scope
// that points root's lock files (DRX_RUN_LOCK_DIR) at a directory of the test, for this
// process and the programs it starts.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_dirlock.h"
#include "libbase/testing/scoped_variable.h"

extern char** environ;

namespace drx_test {

// Holds flock locks on directories in a shell of its own (of uid 65534; of root; or of a
// set-user-id program of root that uid 65534 started), taken with flock(1) on the shell's
// descriptors, so the process that took each lock has ended by the time the holder
// says it holds them (as a run's forked child may hold them after its parent ended). With
// `forked` the shell hands the locks to a child shell and ends itself too. Each lock is
// waited for up to `waitSeconds`; a test holds only directories of its own tree, where no
// one else waits, unless it holds a path that other programs use (such as "/", which every
// run holds shared): that one waits a few seconds and skips when the lock was not taken.
class LockHolder {
 public:
  struct Hold {
    std::string dir;
    bool exclusive;
  };
  enum class As { kNobody, kRoot, kSetUidRoot };

  LockHolder(const std::vector<Hold>& holds, As as = As::kNobody, bool forked = false, int waitSeconds = 60) {
    std::string script;
    int fd = 3;
    for (const Hold& hold : holds) {
      const std::string n = std::to_string(fd++);
      script += "exec " + n + "<'" + hold.dir + "' && flock -w " + std::to_string(waitSeconds) + " " +
                (hold.exclusive ? "" : "-s ") + n + " || exit 9; ";
    }
    script += forked ? "exec 9<&0; (exec sh -c 'echo held $$; read x' <&9) & exit 0" : "echo held $$; read x";
    Start(script, as);
  }
  // Of uid 65534: holds `dir` shared and, until released, takes new shared holds on it in a
  // loop, each at the lowest free descriptor, and drops the oldest but two, so the number of
  // the directory's locks and the descriptors that hold them change all the time.
  struct Churning {};
  LockHolder(Churning, const std::string& dir) : churning_(true) {
    Start("exec /usr/bin/python3 -c '\n"
          "import fcntl, os, sys\n"
          "held = os.open(sys.argv[1], os.O_RDONLY)\n"
          "fcntl.flock(held, fcntl.LOCK_SH)\n"
          "print(\"held\", os.getpid(), flush=True)\n"
          "moving = []\n"
          "while True:\n"
          "  moving.append(os.open(sys.argv[1], os.O_RDONLY))\n"
          "  fcntl.flock(moving[-1], fcntl.LOCK_SH)\n"
          "  if len(moving) > 2: os.close(moving.pop(0))\n"
          "' '" + dir + "'",
          As::kNobody);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // The process that holds the locks now; 0 when they were not all taken.
  int Pid() const { return pid_; }
  // Lets the holder go and waits until every process of it has ended (its output closes).
  void Release() {
    if (churning_ && shell_ > 0) kill(shell_, SIGKILL);
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (output_ >= 0) {
      char c = 0;
      while (read(output_, &c, 1) > 0) {
      }
      close(output_);
    }
    output_ = -1;
    if (shell_ > 0) waitpid(shell_, nullptr, 0);
    shell_ = -1;
  }

 private:
  void Start(const std::string& script, As as) {
    std::vector<std::string> args;
    if (as == As::kNobody) args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // Real ids of uid 65534, effective ones of root; -p keeps the shell from dropping them.
    if (as == As::kSetUidRoot) args = {"/usr/bin/setpriv", "--ruid=65534", "--rgid=65534", "--clear-groups"};
    args.insert(args.end(), {"/bin/sh", as == As::kSetUidRoot ? "-pc" : "-c", script});
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes for the lock holder";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&shell_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) {
      shell_ = -1;
      ADD_FAILURE() << "cannot start the lock holder";
      return;
    }
    // "held <pid>" once every lock is taken; the end of the output when one could not be.
    std::string line;
    char c = 0;
    while (read(output_, &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("held ", 0) == 0) pid_ = std::atoi(line.c_str() + 5);
  }

  bool churning_ = false;
  pid_t shell_ = -1;
  int input_ = -1;
  int output_ = -1;
  int pid_ = 0;
};

// Root's lock files go to `dir` for the scope (made by the first set of root that needs it).
class ScopedRunLockDir : public ScopedVariable {
 public:
  explicit ScopedRunLockDir(const std::string& dir) : ScopedVariable(DRX_RUN_LOCK_DIR_VARIABLE, dir.c_str()) {}
};

// 1 when the test lives in the first PID namespace (not in a container's own), where root's
// sets see every process that may hold a lock.
inline bool InFirstPidNamespace() {
  struct stat ns {};
  return stat("/proc/self/ns/pid", &ns) == 0 && ns.st_ino == 0xEFFFFFFCu;
}

// 1 when the test can start processes of uid 65534 (it runs as root and setpriv is there).
inline bool CanHoldAsNobody() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

}  // namespace drx_test
