// Who holds a directory's flock lock now, and whether that hold can be a run that writes
// there: the processes are found through their descriptors (/proc/<pid>/fdinfo), never
// through the process id of /proc/locks (that names whoever took the lock, also after it
// ended; it only says whom to read first), and judged by the credentials the kernel keeps
// for them. For DRX_DirLockSet, which
// lets a run of root pass over a hold that no writer can have made; not a lock of its own.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "libbase/drx_types.h"

// The credentials a process acts with on files: its file-system user and group, its
// supplementary groups, and whether it may pass over file permissions (CAP_DAC_OVERRIDE);
// and the user and group that started it (its real ids). The two differ in a set-user-id
// or set-group-id program, which runs with the descriptors of whoever started it.
struct DRX_ProcessCreds {
  u32 uid = 0;
  u32 gid = 0;
  std::vector<u32> groups;
  bool overridesPermissions = false;
  u32 realUid = 0;
  u32 realGid = 0;
};

// The credentials of process `pid` from /proc/<pid>/status. 0 with *error (optional):
// DRX_ERR_NOT_FOUND when the process is gone, otherwise the code of the read or
// DRX_ERR_RECORD_FORMAT for a status without them.
int DRX_ReadProcessCreds(u32 pid, DRX_ProcessCreds* creds, u32* error = nullptr);

// 1 when a process with `creds` may add and remove entries of the open directory `dirFd`
// (write and search permission), as the kernel decides it: owner, named user, owning and
// named groups (under the mask), others, by the directory's access ACL, or its mode where the
// file system keeps no ACLs; root (uid 0) and a process that may pass over permissions always.
// 1 as well when the directory's status or ACL cannot be read: such a holder is never taken
// for one that cannot write. This asks the file-system ids only (see DRX_HolderMayWriteDir).
int DRX_MayWriteDir(int dirFd, const DRX_ProcessCreds& creds);
// Whether the holder of a lock may be a run that writes the open directory `dirFd`: its
// file-system ids may write it (DRX_MayWriteDir) and so may the user and group that started
// it (its real ids, with its groups and without its capabilities, which a set-user-id program
// has for itself). A run is never a set-user-id program: one started by a user who may not
// write the directory holds what that user gave it.
int DRX_HolderMayWriteDir(int dirFd, const DRX_ProcessCreds& creds);

// A process that holds a flock lock on the directory.
struct DRX_DirHolder {
  u32 pid = 0;
  u32 uid = 0;  // the user that started it (its real id)
  bool exclusive = false;
};

enum class DRX_DirHolds {
  kGone,        // /proc/locks shows no such hold any more: try again
  kHonoured,    // a hold that may be a run writing there, or one that cannot be judged
  kPassedOver,  // no hold that may be a run writing there was found
};

// An exclusive lock whose holder a look cut short did not see, and that may be a run's root
// below the directory judged: named by the device of its file system as /proc/locks names it
// (hexadecimal "<major>:<minor>") and its inode number.
struct DRX_UnseenLock {
  std::string device;
  u64 inode = 0;
  bool found = false;  // found among the directories of the tree: at `where`
  std::string where;   // its path below the directory judged ("" for the directory itself)
};

// What a judgement saw, for its report: the holders of holds it passed over, or what kept a
// look cut short from passing over.
struct DRX_DirHoldsSeen {
  std::vector<DRX_DirHolder> holders;  // the processes seen holding the directory
  bool everyone = false;   // every process's descriptors were looked at (shared holds), not
                           // only those of processes whose ids may write the directory
  bool cutShort = false;   // the bound on reading was reached before every process was seen
  u32 files = 0;           // the files of /proc read
  // A look cut short that honoured the hold, why: /proc/locks was longer than it reads, or an
  // exclusive lock not accounted for may be a run's root below the directory (the first such
  // lock, and how many more there were). The tree of the directory was read for it: `tree`
  // entries, and whether the reading stopped before the whole tree (its bound, a directory
  // that could not be read, or one too deep) or could not be trusted whole (`treeChanged`: a
  // directory of it changed while it was read, so a directory may have moved past the reading).
  bool locksTooLong = false;
  std::vector<DRX_UnseenLock> unseen;
  u32 tree = 0;
  bool treeCutShort = false;
  bool treeChanged = false;
};

// How many files of /proc one judgement reads at most (a process's status, one descriptor's
// fdinfo, one directory of a walk up from a held one): about the descriptors of a busy
// machine, so that what other users hold bounds neither the time nor the memory of a start.
inline constexpr u32 DRX_DIR_HOLDS_READ_BOUND = 100000;
// The bound DRX_DirLockSet's judgements use: DRX_DIR_HOLDS_READ_BOUND unless a test sets
// another (0: back to it). For tests only; nothing in the system sets it.
void DRX_SetDirHoldsReadBound(u32 bound);
u32 DRX_GetDirHoldsReadBound();

// How many entries of the directory's tree a judgement reads at most (every entry of every
// directory read counts, its files too) when a look cut short must tell whether a lock whose
// holder it did not see is on a directory of that tree. Beyond it, such a lock on the tree's
// file systems is taken for one that may be a run's root below the directory.
inline constexpr u32 DRX_DIR_TREE_READ_BOUND = 1000000;
// The bound the judgements use: DRX_DIR_TREE_READ_BOUND unless a test sets another (0: back
// to it). For tests only; nothing in the system sets it.
void DRX_SetDirTreeReadBound(u32 bound);
u32 DRX_GetDirTreeReadBound();

// Judges the flock locks other open file descriptions hold on the open directory `dirFd`
// (whose status is `dir`) that keep out a request for it, exclusive or shared
// (`exclusiveWanted`; a shared request meets only exclusive holds). An exclusive hold counts
// when a process that holds it may write the directory (DRX_HolderMayWriteDir); a shared hold
// when a process that holds it also holds exclusively a directory below it that it may write
// (a run of a root inside it). Nothing else counts: not how many locks there are or whether
// they change, not a holder that ends meanwhile, not a lock mode this reader does not know
// from one that may not write the directory.
// The takers of the exclusive locks that may matter (as /proc/locks names them: of the
// directory, and, where a shared hold may be there, of every file, since a run holds its
// root so) are read first, those that took a lock of the directory too before the others.
// Then the processes that may matter: for exclusive holds, those whose ids may write the
// directory; for shared ones (as /proc/locks shows them, or when it cannot be read whole)
// every process, those that took no lock of the directory first; a second look reads the
// processes that appeared meanwhile (a holder that forked and ended). Each process is read
// once, within each group those with the fewest descriptors first. After `readBound` files
// the look stops (seen->cutShort): what was not shown to be a writer's is passed over only
// where /proc/locks was read whole and no exclusive lock that is not accounted for - no
// process read holds it, its taker was not read (a run holds the locks it took), and
// /proc/locks, read again, still lists it with that taker (one that churns gets new takers) -
// may be a run's root below the directory: one on another file system than the directory's
// and those mounted below it, or on no directory of its tree (read within
// DRX_GetDirTreeReadBound(), its directories only, no file looked at), or on a directory of
// it that no user but root may write, cannot be; else the hold is honoured (seen->unseen).
// Where not every holder can be seen - not the first PID namespace, a kernel that shows no
// locks in fdinfo, /proc that cannot be listed - every hold is honoured; a process whose
// status or descriptors cannot be read holds what /proc/locks says it took itself; an ACL
// that cannot be read lets its holder write. *seen (optional) tells what was seen.
DRX_DirHolds DRX_JudgeDirHolds(int dirFd, const struct stat& dir, bool exclusiveWanted,
                               DRX_DirHoldsSeen* seen = nullptr, u32 readBound = DRX_DIR_HOLDS_READ_BOUND);
