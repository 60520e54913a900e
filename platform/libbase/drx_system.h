// System start and process facts: DRX_InitSystem/DRX_ExitSystem, sleeping, the host and
// user names, the machine's memory and the process id. Time and text helpers live in their own headers.
#pragma once

#include <string>

#include "libbase/drx_types.h"

// Every flag value is accepted (the programs pass 0xFFFFFFFF); the steps below always run.
inline constexpr u32 DRX_INIT_ALL = 0xFFFFFFFFu;

// Prepares the process for the platform library; 1 on success. Safe to call more than
// once: every call re-applies the settings, the start time is kept from the first call.
//  - SIGPIPE is ignored (unless the program installed its own handler), so a write to a
//    closed socket or pipe returns an error instead of ending the process;
//  - LC_NUMERIC is set to "C", so number formatting never follows a user's locale (a GUI
//    toolkit that sets the locale again must be followed by another call);
//  - the process start time is recorded (DRX_GetProcessStartTime).
// Call it from main before other threads start (setlocale is not thread-safe).
int DRX_InitSystem(u32 flags);
// Counterpart of DRX_InitSystem; the process-wide settings stay as they are.
void DRX_ExitSystem();
// 1 between DRX_InitSystem and DRX_ExitSystem.
int DRX_IsSystemInitialized();

// Absolute time (100-ns units since 1601-01-01 UTC) of the first DRX_InitSystem; 0 before.
u64 DRX_GetProcessStartTime();

void DRX_Sleep(u32 milliseconds);

// The computer's name. 1 on success; 0 (buffer empty when size > 0) when it cannot be
// read or does not fit in size-1 bytes.
int DRX_GetHostName(char* buffer, u32 size);
// The name of the account the process runs under (effective user); its numeric id as
// text when the account has no name. 1 on success; 0 as for DRX_GetHostName.
int DRX_GetUserName(char* buffer, u32 size);

// The machine's physical memory in bytes (the kernel's page count times the page size); 0
// when it cannot be read.
u64 DRX_GetPhysicalMemory();
// A seam for tests: from now on DRX_GetPhysicalMemory answers `bytes`; 0 gives the machine's
// own size again. Nothing in the system sets it.
void DRX_SetPhysicalMemoryForTests(u64 bytes);

u32 DRX_GetProcessId();
// The effective user id the process runs under.
u32 DRX_GetProcessUserId();

// The user's own directory, where reports and exports are proposed: $HOME when it is an
// absolute path, else the home directory of the account in the password database. 1 on
// success; 0 (buffer empty when size > 0) when there is none or it does not fit.
int DRX_GetUserDir(char* buffer, u32 size);
int DRX_GetUserDir(std::string* dir);
// The disk to fall back on when there is no user directory: the root directory "/".
int DRX_GetSystemDisk(char* buffer, u32 size);

// While the object lives, the process's umask is `mask`; the earlier mask comes back when it
// goes. The mask is the process's: for a tool's single thread around writing files, and
// tests. The one way the system sets the umask: the file layer, which keeps the mask it read
// (for what it makes owner-only and then gives the bits less the umask), reads it again.
class DRX_FileMask {
 public:
  explicit DRX_FileMask(u32 mask);
  ~DRX_FileMask();
  DRX_FileMask(const DRX_FileMask&) = delete;
  DRX_FileMask& operator=(const DRX_FileMask&) = delete;

 private:
  u32 earlier_;
};

// Files and directories made meanwhile get no permission for group and others (umask 077):
// around writing a private file (reports).
class DRX_PrivateFileMask : public DRX_FileMask {
 public:
  DRX_PrivateFileMask() : DRX_FileMask(077) {}
};
