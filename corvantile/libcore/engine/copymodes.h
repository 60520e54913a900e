// The ways a copy worker copies one file: one function per kind of copy, chosen from a table
// by the command's copy mode and flags. The copying itself is the file layer's
// (libbase/drx_copyfile.h: temporary file, rename, rooted resolution); here is the policy:
// which kind, with which options, verification, and the messages of the process log.
// Retries, counters and the action record stay with the worker (worker.h).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "libbase/drx_copyfile.h"
#include "libbase/drx_types.h"

class DRX_Event;
class DRX_LinkLimit;
class DRX_RootIdentities;
class DRX_RootedTree;
class DRX_RootedTrees;
class DRX_SyncPair;

// The roots of the pairs a thread reads and writes below (rooted resolution,
// libbase/drx_rooted.h): source, destination and second destination of each pair, opened on
// first use. Below a destination root no link is ever taken for a directory. Below the
// source root links are taken only when the run follows directory links (DRX_COPY_FLAG_PDL),
// and only while the directory a link leads to lies inside the run's link limit (the
// product configuration's "AllowedRoots"), checked as each is opened. With that limit every
// root, opened on a thread's first use, must lead inside it too. Every root is the run's
// directory for it (DRX_RootIdentities): one moved or replaced since is refused. One per
// thread (each tree keeps the directory it resolved last until its next operation).
class DRX_PairTrees {
 public:
  DRX_PairTrees();
  ~DRX_PairTrees();
  DRX_PairTrees(const DRX_PairTrees&) = delete;
  DRX_PairTrees& operator=(const DRX_PairTrees&) = delete;
  // The run's copy flags, link limit (copied) and root identities (null: each tree takes its
  // root as it finds it); closes every root.
  void Configure(u32 copyFlags, const DRX_LinkLimit& limit, std::shared_ptr<DRX_RootIdentities> identities = nullptr);
  // The tree of `pair` whose root holds `path`; null when there is no pair or no root
  // holds the path.
  DRX_RootedTree* Find(const DRX_SyncPair* pair, const std::string& path);
  // The tree of one of the pair's roots, named as the pair gives it (its source, destination
  // or second destination): every step on a root itself goes through it. Null when the pair
  // has no such root.
  DRX_RootedTree* RootTree(const DRX_SyncPair* pair, const char* root);
  // Closes every root. Pairs are keyed by address: an owner that outlives a run clears them
  // at its end, or a later run's pair at a reused address would write below a root that was
  // removed or replaced since.
  void Clear();
  // The options of a pair's source tree under the copy flags (the destination trees take 0).
  static u32 SourceOptions(u32 copyFlags);

 private:
  // The pair's trees, made on first use.
  DRX_RootedTrees* TreesOf(const DRX_SyncPair* pair);

  u32 copy_flags_ = 0;
  std::unique_ptr<DRX_LinkLimit> limit_;  // null: unrestricted
  std::shared_ptr<DRX_RootIdentities> identities_;  // the run's, or null
  std::unordered_map<const DRX_SyncPair*, std::unique_ptr<DRX_RootedTrees>> trees_;
};

// What a copy function needs of its worker.
class DRX_CopyEnv {
 public:
  DRX_CopyEnv() = default;
  DRX_CopyEnv(const DRX_CopyEnv&) = delete;
  DRX_CopyEnv& operator=(const DRX_CopyEnv&) = delete;
  virtual ~DRX_CopyEnv() = default;

  // The worker's copy buffer and its size (at least 1 byte).
  virtual u8* GetBuffer() = 0;
  virtual u32 GetBufferSize() = 0;
  // After every block written: counts `written` bytes, waits the block delay on the stop
  // event, and holds while paused as long as more than 1 MiB remains. 0 when the run was
  // stopped: the copy then ends as failed without a report.
  virtual int OnBlock(u64 written, u64 remaining) = 0;
  // Reports a failed step: "message (description of error)" for path in the process log.
  virtual void ReportError(const char* message, const char* path, u32 error) = 0;
  // The event that stops long steps such as computing a signature (may be null).
  virtual DRX_Event* GetCopyStopEvent() { return nullptr; }
  // The two block buffers of the bit-level copy, *blockSize bytes each; 0 when there are
  // none (the bit-level copy then makes its own for the file).
  virtual int GetBitLevelBuffers(u8** /*source*/, u8** /*dest*/, u32* /*blockSize*/) { return 0; }
  // After every block the bit-level copy compared: only `written` bytes count as
  // synchronized, all `compared` bytes as done of the file; the wait, stop and pause are
  // those of OnBlock. 0 when the run was stopped.
  virtual int OnCompareBlock(u64 written, u64 /*compared*/, u64 remaining) { return OnBlock(written, remaining); }
  // The root below which `path` is read or written (rooted resolution); null when no pair
  // root holds it: a zip archive or a previous version is then refused (DRX_ERR_PATH_LINK).
  // The copy worker refuses such a path before any copy; only an env of its own (tests of a
  // copy kind alone) leaves the plain copies to the file layer's default (drx_copyfile.h).
  virtual DRX_RootedTree* GetTreeOf(const std::string& /*path*/) { return nullptr; }
  // Around an in-place (bit-level) change of `path`: recorded before it starts and cleared
  // once its final times are set, so that a run that is killed meanwhile leaves a trace
  // (the worker's intent file). 0 from Begin: the change must not start.
  virtual int BeginInPlace(const std::string& /*path*/) { return 1; }
  virtual void EndInPlace(const std::string& /*path*/) {}
};

// One file to copy, and what the copy came to.
struct DRX_CopyJob {
  std::string source;  // the file read
  std::string dest;    // the file written
  u32 copyFlags = 0;   // the command's CopyMetaData (DRX_COPY_FLAG_*)
  u32 metaFlags = 0;   // what DRX_CopyFileMetaData copies after the data (times always)
  u64 size = 0;        // bytes expected (the action's size of that direction)
  u32 verifyType = 0;  // signature kind (DRX_SIGNATURE_*) when copyFlags has DRX_COPY_FLAG_VERIFY
  // What the scan saw at the destination; with checkDest a destination that appeared or
  // changed since is not replaced (reported as "Destination File Changed").
  i32 checkDest = 0;
  DRX_CopyExpected expected;

  // Results of the last try.
  u64 completed = 0;     // bytes copied
  i32 destTouched = 0;   // the destination's name holds what the try wrote (or was changed in place)
  i32 stopped = 0;       // the run was stopped during the try (no report)
  u32 error = 0;         // the failure's code (0 on success and when stopped)
  // A failed in-place try that changed the destination: the size and time it left there
  // (exists 0 otherwise).
  DRX_CopyExpected left;

  // Clears the results before a try.
  void ResetResults() {
    completed = 0;
    destTouched = 0;
    stopped = 0;
    error = 0;
    left = DRX_CopyExpected{};
  }
};

// A copy function: 1 on success; 0 after reporting (or silently when stopped) with the
// job's results set.
using DRX_CopyFunc = int (*)(DRX_CopyEnv* env, DRX_CopyJob* job);

// The kinds of copy a worker can make of one file.
enum class DRX_CopyKind : u32 {
  kDirect,         // buffered read/write loop into a temporary file renamed over the destination
  kUnbuffered,     // large files of AUTO mode
  kBitLevel,       // BLSYNC over an existing destination: only changed blocks are written, in place
  kNative,         // the kernel's copy (copy_file_range)
  kFaultTolerant,  // the direct copy, flushed to the device before and after the rename
  kLink,           // a symlink, recreated as a symlink
  kCount
};

struct DRX_CopyKindEntry {
  DRX_CopyKind kind;
  const char* name;  // for reports
  DRX_CopyFunc copy;
};

// The table entry of a kind (never null: an unknown kind gives the direct copy's entry).
const DRX_CopyKindEntry* DRX_GetCopyKindEntry(DRX_CopyKind kind);

// The copy of one file: a link is recreated as a link; BLSYNC with an existing destination
// is the bit-level copy; then by copy mode: 1 native, 2 direct, 3 fault-tolerant, and 0 (or
// any other value) direct below lfThreshold bytes and unbuffered from it on.
DRX_CopyKind DRX_ChooseCopyKind(u32 copyMode, u32 copyFlags, u64 size, u32 lfThreshold, int destExists,
                                int sourceIsLink);

// Every kind but the bit-level one writes a temporary file beside the destination (the file
// layer's one name rule), holds a write lock on it, and renames it over the destination only
// when its data, times and metadata are complete: under its real name a file is either the
// old one or the whole new one. The source is opened without following a link and
// read-locked first; a lock of another opener on the source or the destination is "file in
// use" (DRX_ERR_FILE_IN_USE) and nothing is replaced. A failed or stopped try removes its
// temporary. Where the metadata flags do not carry the source's owner and permission bits,
// the new file takes the replaced file's. With DRX_COPY_FLAG_VERIFY the signature of
// job->verifyType of the bytes read is compared with the temporary's, read back past the
// page cache, before the rename ("Cannot Verify Destination File"). A source that changed
// while it was read is placed with the modification time 0 and reported ("Source File
// Changed During Copy"), so the next run copies it again.
//
// The buffered copy. Without verification the kernel moves the data (copy_file_range) in
// blocks of the buffer's size, each counted as a block of the loop; where it refuses or moves
// nothing, the rest goes through the buffer. With verification every byte is read through
// the buffer and fed to the signature on its way.
int DRX_CopyFileDirect(DRX_CopyEnv* env, DRX_CopyJob* job);
// Recreates the symlink at job->source as a symlink with the same target text at
// job->dest (replacing a file or link there in one rename), with its own owner and times
// as job->metaFlags ask.
int DRX_CopySymlink(DRX_CopyEnv* env, DRX_CopyJob* job);
// The native copy: the kernel moves the data (copy_file_range: a reflink or server-side copy
// where the file system can); from where it refuses the copy goes through the worker's
// buffer. Verification then reads the source's signature from the file.
int DRX_CopyFileNative(DRX_CopyEnv* env, DRX_CopyJob* job);
// The large-file copy of AUTO mode: whole blocks bypass the page cache (O_DIRECT) when the
// worker's buffer and its size are multiples of 4096; a file system that refuses it, and
// the last partial block, are copied buffered.
int DRX_CopyFileUnbuffered(DRX_CopyEnv* env, DRX_CopyJob* job);
// The fault-tolerant copy: the direct copy, with the temporary flushed to the device before
// the rename and the directory after it, so that a crash of the machine leaves the old file
// or the new one.
int DRX_CopyFileFaultTolerant(DRX_CopyEnv* env, DRX_CopyJob* job);
// The bit-level copy over an existing destination, in place: both files are read in blocks
// of the bit-level block size and only blocks that differ are written back at their place,
// so only written bytes count as synchronized. The destination is first cut or grown to the
// source's length. The change is recorded first (DRX_CopyEnv::BeginInPlace) and the record
// cleared once the final times are set. A destination that is not a regular file (gone, a
// link, a directory) gets the direct copy instead. A try that fails after changing the
// destination leaves it with the modification time 0, so that no sync mode takes the mixed
// file for a current copy. With IPCF the destination carries the partial mark while mixed.
int DRX_CopyFileBitLevel(DRX_CopyEnv* env, DRX_CopyJob* job);

// Writes job->source as a one-entry zip archive at job->dest (zipcopy.cpp): the archive is
// staged beside the destination (owner-only), given the source's times and job->metaFlags
// (without permission flags the source's bits less the umask) and renamed over it when
// complete, so an old archive is replaced whole or left as it was.
int DRX_CompressFileToZip(DRX_CopyEnv* env, DRX_CopyJob* job);
// A version name of a store that one thread of this process works on (versions.cpp): while
// one thread keeps a version under the name, or puts back a version a killed run set aside
// there, no other thread writes, moves or puts back anything under it. Keyed by the store's
// path and the name. Released by its destructor.
class DRX_VersionClaim {
 public:
  DRX_VersionClaim() = default;
  ~DRX_VersionClaim() { Release(); }
  DRX_VersionClaim(DRX_VersionClaim&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }
  DRX_VersionClaim& operator=(DRX_VersionClaim&& other) noexcept;
  DRX_VersionClaim(const DRX_VersionClaim&) = delete;
  DRX_VersionClaim& operator=(const DRX_VersionClaim&) = delete;
  // Takes `key`, waiting while another holds it; 0 when `stop` (optional) is set meanwhile.
  int Take(const std::string& key, DRX_Event* stop);
  // Takes `key` only when nobody holds it.
  int TryTake(const std::string& key);
  void Release();
  int IsHeld() const { return key_.empty() ? 0 : 1; }

 private:
  std::string key_;  // empty: nothing held
};

// What DRX_SavePreviousVersion kept: nothing, the file itself (moved into the versions
// directory), or a copy of it (zipped, or copied to a store on another device) while the
// file stayed; the version's name there; and where the version that stood under that name
// before waits (a set-aside directory of the store, named by the temporary-name rule) until
// a try places the file (then it goes) or none does (then it is put back). The name stays
// claimed until DRX_CommitPreviousVersion or DRX_DropPreviousVersion. Not copyable.
struct DRX_KeptVersion {
  enum class How : u32 { kNothing, kMoved, kCopied };
  How how = How::kNothing;
  std::string name;
  std::string setAside;  // empty: nothing stood under the name
  DRX_VersionClaim claim;
};
// Keeps the destination about to be replaced as a previous version under "__cv_versions"
// beside it (VersionsMode 1-3 move it there, 4-6 zip a copy; versions.cpp), with the file's
// mode (and, with OWNER in job->metaFlags, its owner). A version already under the name is
// set aside first and taken back if the new one cannot be kept. 1 when the version is
// complete under its name or there is nothing to keep; 0 after a report, or stopped (job
// untouched): the file must then not be replaced. With `kept` the caller settles the
// version once the tries are over (commit or drop); without it the version of the same name
// is replaced at once.
int DRX_SavePreviousVersion(DRX_CopyEnv* env, const DRX_CopyJob* job, u32 versionsMode,
                            DRX_KeptVersion* kept = nullptr);
// The same with the local date and time that make the version's stamp.
struct tagDRX_DATE;
struct tagDRX_TIME;
int DRX_SavePreviousVersionAt(DRX_CopyEnv* env, const DRX_CopyJob* job, u32 versionsMode, const tagDRX_DATE& date,
                              const tagDRX_TIME& time, DRX_KeptVersion* kept = nullptr);
// A try placed the file: the version kept for it stands, and the one set aside from its
// name goes (the modes replace a version of the same name). 1 when nothing is left set
// aside.
int DRX_CommitPreviousVersion(DRX_CopyEnv* env, const DRX_CopyJob* job, DRX_KeptVersion* kept);
// No try placed the file: the version kept for it is taken back (a moved file returns to
// its name, a copy is deleted) and the one set aside returns to its name, so the store is as
// before. `changedInPlace`: a try changed the destination itself and failed; the version,
// the only copy of what the file held, then stays under a name of its own
// ("<base>_<stamp>_<n>.<ext>") beside the one put back. A moved file that cannot return (a
// file took its name meanwhile) stays a version the same way, with a report. 1 when the
// store holds what it held before (and what the file held, where it changed).
int DRX_DropPreviousVersion(DRX_CopyEnv* env, const DRX_CopyJob* job, DRX_KeptVersion* kept, int changedInPlace = 0);
// The set-aside directory `setAside` of the versions store `store` (below `tree`'s root),
// which a run killed between keeping a version and settling it left: every version in it
// returns to its name; one that a later version holds now moves to a name of its own first
// ("<base>_<stamp>_<n>.<ext>"), so nothing is lost and nothing set aside stays. A name that
// another thread of this process holds is a version being kept now: it stays for a later
// run (a run sets a version aside only while it holds its name; runs of other processes
// never write into the same tree at once, their roots being locked). 1 when the directory
// is gone.
int DRX_PutBackSetAsideVersions(DRX_RootedTree* tree, const std::string& store, const std::string& setAside);

// Reports metadata a finished copy, archive or version could not get (`failedSteps`, the
// DRX_META_* steps that failed). It never fails what it reports on: "Cannot Copy Security
// Attributes" (owner, access list), "Cannot Set File Attributes" (permission bits, user
// attributes), "Cannot Copy File Timestamps" or "Cannot Copy File Meta Data", after the
// first step that failed.
void DRX_ReportMetaDataFailure(DRX_CopyEnv* env, const char* dest, u32 error, u32 failedSteps);
