// Child processes: DRX_VirtualProcess, the platform process (posix_spawn), and DRX_Process,
// the wrapper the engine's pre- and post-sync actions use. A command line runs through
// "/bin/sh -c" exactly as it stands (running it is the job); nothing is ever spliced into
// it. Arguments that are data go through StartArgv, which runs no shell at all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_object.h"

// Flags of the start operations.
enum : u32 {
  DRX_PROCESS_QUIET = 0x1,  // standard output and error go to /dev/null (else inherited)
};

// Exit code reported for a process that a signal ended: 128 + the signal number, as shells
// report it.
inline constexpr u32 DRX_PROCESS_SIGNAL_BASE = 128;

// One child process. The child gets standard input from /dev/null, its own process group
// (so Terminate reaches everything it started), default signal handling (the server's
// ignored SIGPIPE is not inherited) and no descriptors beyond 0-2. Used by one thread at
// a time. Destroying an object whose process still runs terminates it: a child is never
// left behind unwatched.
class DRX_VirtualProcess {
 public:
  DRX_VirtualProcess() = default;
  DRX_VirtualProcess(const DRX_VirtualProcess&) = delete;
  DRX_VirtualProcess& operator=(const DRX_VirtualProcess&) = delete;
  virtual ~DRX_VirtualProcess();

  virtual void Destroy() { delete this; }
  // Runs "/bin/sh -c commandLine" in workingDirectory (null: the current one). An empty
  // command line is refused (DRX_ERR_INVALID_ARGUMENT); so is a start while a process runs.
  virtual int Start(const char* commandLine, const char* workingDirectory, u32 flags, u32* error);
  // Runs argv[0] (looked up in PATH when it has no "/") with the arguments as they are.
  virtual int StartArgv(const std::vector<std::string>& argv, const char* workingDirectory, u32 flags, u32* error);
  // Ends the process group: SIGTERM, then (after the child ended or 500 ms passed) SIGKILL
  // for whatever is left in the group; the child is reaped. 1 when it has ended (also when
  // it had already; its group is then no longer touched, as its id may be reused).
  virtual int Terminate();
  // Waits up to `timeout` ms for the end, looking every `interval` ms: 1 (DRX_WAIT_SIGNALED)
  // when the process has ended, 15 (DRX_WAIT_TIMEOUT) when it still runs, 0 when no process
  // was started.
  virtual int Wait(u32 timeout, u32 interval);
  // The exit code (128 + signal when a signal ended it). 0 while running or never started.
  virtual int GetExitCode(u32* exitCode);
  // 1 while the started process has not ended.
  virtual int IsRunning();
  virtual int GetProcessId() const { return pid_; }

 private:
  int Spawn(const char* file, const std::vector<std::string>& argv, const char* workingDirectory, u32 flags, u32* error);
  // Reaps the child when it has ended (without waiting). 1 when ended.
  int Poll();

  int pid_ = -1;
  int ended_ = 0;
  u32 exitCode_ = 0;
};

// A new platform process; null when it cannot be made.
DRX_VirtualProcess* DRX_CreateProcess();

// The wrapper: Start creates the platform process on first use; the other operations
// forward to it (0 when there is none).
class DRX_Process : public DRX_Object {
 public:
  DRX_Process() = default;
  ~DRX_Process() override;

  virtual int Start(const char* commandLine, const char* workingDirectory, u32 flags, u32* error);
  virtual int StartArgv(const std::vector<std::string>& argv, const char* workingDirectory, u32 flags, u32* error);
  virtual int Terminate();
  virtual int Wait(u32 timeout, u32 interval);
  virtual int GetExitCode(u32* exitCode);
  virtual int IsRunning();
  int GetProcessId() const;

 private:
  int Ensure(u32* error);

  std::unique_ptr<DRX_VirtualProcess> process_;
};
