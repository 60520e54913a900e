// A seam of the file layer where tests make the operating system fail: a chosen operation
// fails with an errno (ENOSPC, EIO, EINTR, ...) or runs a test's action first (such as
// swapping a directory for a link) at its n-th call, or at the n-th call on one path. Unarmed
// it costs one relaxed atomic load per operation. For tests only; nothing in the system arms it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "libbase/drx_types.h"

// The operations of the file layer that can be made to fail.
enum class DRX_FaultPoint : u32 {
  kResolve,     // resolving a parent directory below a root
  kBelowRoot,   // an operation below a root about to reach its path (the path is named: the
                // moment between a run's scan and its action on the path)
  kOpenSource,  // opening the file a copy reads
  kCreate,      // creating a temporary file or a directory
  kRead,        // one read of copy data (copies, zip sources, DRX_CopyFileEx, the transfer reader)
  kWrite,       // one write of copy data
  kRename,      // renaming a temporary file over its destination, or naming an unnamed one
  kNameByDescriptor, // naming an unnamed file through its descriptor (linkat AT_EMPTY_PATH; ENOENT
                // is the kernel's refusal without CAP_DAC_READ_SEARCH, and the /proc path follows)
  kUnlink,      // removing a file or a directory
  kDeleteCheck, // looking at a file just before it is deleted (was it changed since the scan?)
  kSetTimes,    // setting times
  kSaveRecord,  // saving a record file (configurations, saved settings)
  kOpenDir,     // opening a directory to walk it (DRX_DirHandle; the path is named)
  kLookup,      // looking an entry up in a directory held open (DRX_DirHandle)
  kCompareRead, // one block read of a file comparison (DRX_FileComparator), or of a source read
                // again against its copy (drx_sourcecheck.h)
  kCopyRange,   // one kernel copy of copy data (copy_file_range); its errno as the call's
  kMissingRoot, // a root that does not exist yet, its path checked and about to be walked
                // down to make it or measure its volume (the root's path is named)
  kProcRead,    // one read of a file of /proc by the judge of directory holds: "/proc/locks",
                // "/proc/<pid>/status", or one descriptor's fdinfo (named "/proc/<pid>/fdinfo")
  kSetMode,     // setting the permission bits of a file alone (DRX_RootedTree::SetModeIfUnchanged;
                // the path is named)
  kTreeRead,    // a directory of a tree that the judge of directory holds has read whole, right
                // before it looks whether it changed meanwhile (named by its path below the
                // tree's top; "" for the top)
  kCount
};

// Arms `point`: its calls number 0, 1, 2, ...; calls skip to skip+count-1 run `before`
// (optional) and then fail with osError (0: run `before` only and go on).
void DRX_ArmFault(DRX_FaultPoint point, int osError, u32 skip = 0, u32 count = 1,
                  std::function<void()> before = nullptr);
// The same for the calls on `path` only (the points that name the path they act on); calls
// on other paths pass as if the point were not armed and are not numbered.
void DRX_ArmFaultOn(DRX_FaultPoint point, std::string path, int osError, u32 skip = 0, u32 count = 1,
                    std::function<void()> before = nullptr);
// Disarms every point.
void DRX_DisarmFaults();
// How many times an armed point was reached since it was armed.
u32 DRX_GetFaultHits(DRX_FaultPoint point);
