// Child processes with posix_spawn: a fresh process group, default signals, /dev/null as
// input, no inherited descriptors; waits by polling waitid without reaping, so the group id
// stays reserved; termination of the group, then the reaping.

#include "libbase/drx_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"

// Runs one child at a time per object and tracks it in pid_, ended_ and reaped_. Both start calls
// meet in Spawn, which prepares the attributes and file actions, spawns and then resets the flags.
// Poll notes the child's end and its exit code without reaping; Wait, IsRunning, GetExitCode and
// Release build on it. While reaped_ is 0 the id stays reserved, which is what lets Terminate
// signal the whole group. DRX_Process makes the object on the first start and forwards to it.
extern char** environ;

namespace {

int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

// posix_spawn attributes and file actions, released together.
class SpawnSetup {
 public:
  // A constructor cannot return an error, so each outcome is kept: Prepare turns a failure into
  // ENOMEM, and the destructor destroys only what was initialised.
  SpawnSetup() {
    attrOk_ = posix_spawnattr_init(&attr_) == 0;
    actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attrOk_) posix_spawnattr_destroy(&attr_);
    if (actionsOk_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number of the first step that failed.
  int Prepare(const char* workingDirectory, u32 flags) {
    if (!attrOk_ || !actionsOk_) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Each flag switches on one of the settings below; without its flag the value would be ignored
    // at the spawn.
    int rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's own pid, so kill(-pid_) reaches it.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr_, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && (flags & DRX_PROCESS_QUIET)) {
      rc = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    }
    // File actions run in the order they were added, so descriptors 0 to 2 are in place before
    // everything from 3 up is closed.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (rc == 0 && workingDirectory != nullptr && *workingDirectory != '\0') {
      // The directory changes in the child only, before the exec, so a relative program path with
      // a slash is resolved from workingDirectory.
      rc = posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory);
    }
    return rc;
  }

  const posix_spawnattr_t* Attr() const { return &attr_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attrOk_ = false;
  bool actionsOk_ = false;
};

// How long the processes of a group get to end after SIGTERM before SIGKILL.
constexpr auto kTerminateGrace = std::chrono::milliseconds(500);
constexpr auto kTerminatePoll = std::chrono::milliseconds(10);

// Decodes a waitpid status: exit(3) gives 3, an end by SIGKILL (9) gives 128 + 9 = 137.
u32 ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<u32>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return DRX_PROCESS_SIGNAL_BASE + static_cast<u32>(WTERMSIG(status));
  return 0;
}

// Whether a process of the group is still alive (zombies are not): 1 or 0; -1 when /proc
// cannot tell.
int GroupHasLiveProcess(int group) {
  // The ended but unreaped child is a zombie in this very group, and kill(-group, 0) would still
  // find it. Reading the states from /proc tells it apart from live processes.
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  int live = 0;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only all-digit names are processes: "self" converts to 0, and "12x" leaves end at the x.
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything, so read after its last ")".
    const char* rest = std::strrchr(text, ')');
    char state = 0;
    long parent = 0;
    long pgrp = 0;
    if (rest == nullptr || std::sscanf(rest + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      live = 1;
      break;
    }
  }
  closedir(proc);
  return live;
}

}  // namespace

DRX_VirtualProcess::~DRX_VirtualProcess() { Terminate(); }

int DRX_VirtualProcess::Spawn(const char* file, const std::vector<std::string>& argv, const char* workingDirectory,
                              u32 flags, u32* error) {
  // IsRunning polls, so a child that has ended unnoticed does not block a new start.
  if (IsRunning()) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  Terminate();  // what the last child left in its group ends with it
  SpawnSetup setup;
  int rc = setup.Prepare(workingDirectory, flags);
  if (rc != 0) return SetError(error, DRX_TranslateFileError(rc));
  // The pointers lead into argv's own strings, which outlive the call; the closing null marks the
  // end of the list.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  rc = posix_spawnp(&pid, file, setup.Actions(), setup.Attr(), args.data(), environ);
  if (rc != 0) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_Process::Start: cannot start (%s) - %s", std::strerror(rc), file);
    return SetError(error, DRX_TranslateFileError(rc));
  }
  // The state changes only after a successful spawn. After a failed one the object still describes
  // the earlier child, already reaped, or none.
  pid_ = pid;
  ended_ = 0;
  reaped_ = 0;
  exitCode_ = 0;
  return SetError(error, DRX_ERR_NONE);
}

int DRX_VirtualProcess::Start(const char* commandLine, const char* workingDirectory, u32 flags, u32* error) {
  if (commandLine == nullptr || *commandLine == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  return Spawn("/bin/sh", {"/bin/sh", "-c", commandLine}, workingDirectory, flags, error);
}

int DRX_VirtualProcess::StartArgv(const std::vector<std::string>& argv, const char* workingDirectory, u32 flags,
                                  u32* error) {
  if (argv.empty() || argv[0].empty()) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  return Spawn(argv[0].c_str(), argv, workingDirectory, flags, error);
}

int DRX_VirtualProcess::Poll() {
  if (pid_ < 0) return 0;
  if (ended_) return 1;
  // With WNOHANG, waitid also returns 0 when the child has not ended. si_pid is then 0, which the
  // comparison below reads as still running.
  siginfo_t info {};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // ECHILD: reaped elsewhere (SIGCHLD ignored); the code is unknown and the id no longer ours.
    ended_ = 1;
    reaped_ = 1;
    exitCode_ = 0;
    return 1;
  }
  if (info.si_pid != pid_) return 0;
  ended_ = 1;
  // si_status holds the exit code after a normal exit, otherwise the signal number: SIGTERM (15)
  // gives 143.
  exitCode_ = info.si_code == CLD_EXITED ? static_cast<u32>(info.si_status)
                                         : DRX_PROCESS_SIGNAL_BASE + static_cast<u32>(info.si_status);
  return 1;
}

int DRX_VirtualProcess::IsRunning() { return pid_ >= 0 && !Poll(); }

int DRX_VirtualProcess::Wait(u32 timeout, u32 interval) {
  if (pid_ < 0) return 0;
  const auto start = std::chrono::steady_clock::now();
  // An interval of 0 would turn the loop into a busy spin, so it becomes 1 ms.
  const u32 step = interval == 0 ? 1 : interval;
  for (;;) {
    // Looking before the time check means that timeout 0 still polls once, and an end seen at the
    // deadline counts as signaled.
    if (Poll()) return DRX_WAIT_SIGNALED;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const u64 spent = static_cast<u64>(elapsed.count());
    if (timeout != DRX_INFINITE && spent >= timeout) return DRX_WAIT_TIMEOUT;
    u64 pause = step;
    // The last pause is cut to the time left: with timeout 100 and interval 30, 90 ms spent leaves
    // a pause of 10.
    if (timeout != DRX_INFINITE && timeout - spent < pause) pause = timeout - spent;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
}

int DRX_VirtualProcess::Terminate() {
  if (pid_ < 0) return 0;
  // After the reaping the id may belong to another process, so nothing may be signalled any more.
  if (reaped_) return 1;
  // The child is not reaped yet, so its id - the group's - cannot belong to anyone else.
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    const int live = GroupHasLiveProcess(pid_);
    // Without /proc, the child's own end is what can be seen.
    if (live == 0 || (live < 0 && Poll())) break;
    std::this_thread::sleep_for(kTerminatePoll);
  }
  kill(-pid_, SIGKILL);  // whatever is left in the group, the child among it
  int status = 0;
  pid_t rc;
  do {
    // This wait can block without a time limit because SIGKILL cannot be caught or ignored.
    rc = waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  // A code that Poll has already noted is kept; otherwise it comes from this status, or is 0 when
  // waitpid failed.
  if (!ended_) exitCode_ = rc > 0 ? ExitCodeOf(status) : 0;
  ended_ = 1;
  reaped_ = 1;
  return 1;
}

int DRX_VirtualProcess::Release() {
  if (pid_ < 0) return 0;
  if (reaped_) return 1;
  if (!Poll()) return 0;
  int status = 0;
  // The status is dropped because Poll has stored the exit code already, and the call does not
  // block since the child has ended.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = 1;
  return 1;
}

int DRX_VirtualProcess::GetExitCode(u32* exitCode) {
  // Poll answers from ended_ once the end is noted, so the code can still be read after Terminate
  // or Release.
  if (pid_ < 0 || !Poll()) return 0;
  if (exitCode != nullptr) *exitCode = exitCode_;
  return 1;
}

DRX_VirtualProcess* DRX_CreateProcess() { return new (std::nothrow) DRX_VirtualProcess(); }

DRX_Process::~DRX_Process() = default;

int DRX_Process::Ensure(u32* error) {
  // The object is kept between starts, so its Start can end the group of the previous child. On
  // success *error is left for that Start to set.
  if (!process_) process_.reset(DRX_CreateProcess());
  if (!process_) return SetError(error, DRX_ERR_NO_OBJECT);
  return 1;
}

int DRX_Process::Start(const char* commandLine, const char* workingDirectory, u32 flags, u32* error) {
  if (!Ensure(error)) return 0;
  return process_->Start(commandLine, workingDirectory, flags, error);
}

int DRX_Process::StartArgv(const std::vector<std::string>& argv, const char* workingDirectory, u32 flags,
                           u32* error) {
  if (!Ensure(error)) return 0;
  return process_->StartArgv(argv, workingDirectory, flags, error);
}

int DRX_Process::Terminate() { return process_ ? process_->Terminate() : 0; }
int DRX_Process::Release() { return process_ ? process_->Release() : 0; }
int DRX_Process::Wait(u32 timeout, u32 interval) { return process_ ? process_->Wait(timeout, interval) : 0; }
int DRX_Process::GetExitCode(u32* exitCode) { return process_ ? process_->GetExitCode(exitCode) : 0; }
int DRX_Process::IsRunning() { return process_ ? process_->IsRunning() : 0; }
// -1 is also what the platform process gives before its first start, so callers see no difference.
int DRX_Process::GetProcessId() const { return process_ ? process_->GetProcessId() : -1; }
