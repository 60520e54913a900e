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
// (so Terminate reaches everything it started), default signal handling and an empty signal
// mask (the caller's caught or blocked signals are not inherited) and no descriptors beyond
// 0-2. Used by one thread at a time.
//
// The group lives with the object: when the child ends it is not reaped at once, so its id
// (which is the group's) cannot be given to another process while processes the child left
// running in its group may still be signalled. Terminate, the next Start and the destructor
// end the group and reap the child; Release reaps an ended child without touching its group,
// for a caller that lets what the child started in the background go on.
class DRX_VirtualProcess {
 public:
  DRX_VirtualProcess() = default;
  DRX_VirtualProcess(const DRX_VirtualProcess&) = delete;
  DRX_VirtualProcess& operator=(const DRX_VirtualProcess&) = delete;
  virtual ~DRX_VirtualProcess();  // Terminate

  virtual void Destroy() { delete this; }
  // Runs "/bin/sh -c commandLine" in workingDirectory (null: the current one). An empty
  // command line is refused (DRX_ERR_INVALID_ARGUMENT); so is a start while a process runs.
  // The group of an earlier child that has ended is ended first.
  virtual int Start(const char* commandLine, const char* workingDirectory, u32 flags, u32* error);
  // Runs argv[0] (looked up in PATH when it has no "/") with the arguments as they are.
  virtual int StartArgv(const std::vector<std::string>& argv, const char* workingDirectory, u32 flags, u32* error);
  // Ends the process group, the child and whatever it left running in its group: SIGTERM to
  // the group, then, once no process of the group is alive or 500 ms have passed, SIGKILL
  // for whatever is left; the child is reaped. 1 when a child was started (also when it had
  // already ended); 0 when none was.
  virtual int Terminate();
  // Lets go of a child that has ended: it is reaped and its group is no longer ours, so what
  // it left running in the background goes on by itself. 1 when done; 0 when no child was
  // started or it still runs (a running child is never let go).
  virtual int Release();
  // Waits up to `timeout` ms for the end of the child, looking every `interval` ms: 1
  // (DRX_WAIT_SIGNALED) when it has ended, 15 (DRX_WAIT_TIMEOUT) when it still runs, 0 when
  // no process was started.
  virtual int Wait(u32 timeout, u32 interval);
  // The exit code (128 + signal when a signal ended it). 0 while running or never started.
  virtual int GetExitCode(u32* exitCode);
  // 1 while the started child has not ended.
  virtual int IsRunning();
  virtual int GetProcessId() const { return pid_; }

 private:
  int Spawn(const char* file, const std::vector<std::string>& argv, const char* workingDirectory, u32 flags, u32* error);
  // Notes the end of the child without reaping it (without waiting). 1 when it has ended.
  int Poll();

  int pid_ = -1;     // the child, which leads its group; -1 before the first start
  int ended_ = 0;    // the child has ended (it stays unreaped until reaped_)
  int reaped_ = 0;   // the child is reaped: its id and group are no longer ours to signal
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
  virtual int Release();
  virtual int Wait(u32 timeout, u32 interval);
  virtual int GetExitCode(u32* exitCode);
  virtual int IsRunning();
  int GetProcessId() const;

 private:
  int Ensure(u32* error);

  std::unique_ptr<DRX_VirtualProcess> process_;
};
