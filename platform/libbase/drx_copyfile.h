// The copy service of the file layer: one file copied from a source path to a destination
// below a root (drx_rooted.h). A replacing copy writes a temporary file beside the
// destination (drx_tempname.h), holds an OFD write lock on it, gives it its data, metadata
// and times and only then renames it over the destination; an in-place copy (bit-level)
// rewrites only the blocks that differ. The caller chooses how the data move (buffered,
// by the kernel, unbuffered) and gets back which step failed; which messages to report and
// whether to try again is the caller's policy.
#pragma once

#include <string>
#include <string_view>

#include "libbase/drx_types.h"

class DRX_Event;
class DRX_RootedTree;

// How the data of a replacing copy move.
enum : u32 {
  DRX_COPYDATA_BUFFERED = 0,    // read and write through the caller's buffer
  DRX_COPYDATA_KERNEL = 1,      // copy_file_range (reflinks, server-side copies, else the kernel's own
                                // copy: the bytes never pass the buffer); from where it is refused or
                                // moves nothing, the rest goes through the buffer
  DRX_COPYDATA_UNBUFFERED = 2,  // O_DIRECT for whole aligned blocks; buffered where refused
};

// Options of a copy.
enum : u32 {
  DRX_COPYOPT_WRITE_THROUGH = 0x1,  // the written file is opened O_DSYNC
  DRX_COPYOPT_SYNC = 0x2,           // the temporary is flushed before the rename, the directory after
  DRX_COPYOPT_VERIFY = 0x4,         // signatures of the source and of the written data must agree
  DRX_COPYOPT_CHECK_DEST = 0x8,     // the destination must still be as `expected` says
  DRX_COPYOPT_PARTIAL_MARK = 0x10,  // in place: the partial-copy mark while the file is mixed
};

// What the scan saw at the destination (DRX_COPYOPT_CHECK_DEST): absent, or a file of this
// size and modification time (100-ns units since 1601). A destination that appeared or
// differs is never replaced (DRX_ERR_DEST_CHANGED).
struct DRX_CopyExpected {
  i32 exists = 0;
  u64 size = 0;
  u64 time = 0;
};

// The step of a copy that failed.
enum class DRX_CopyStep : u32 {
  kNone,
  kOpenSource,    // the source cannot be opened, is no regular file, or is locked (in use)
  kSourceSize,    // its size cannot be read
  kCreate,        // the destination's directory cannot be reached or the temporary made; dest in use
  kRead,          // reading the source
  kReadDest,      // reading the destination (in place)
  kWrite,         // writing the data (or closing the written file)
  kSetSize,       // cutting or growing the destination (in place)
  kSetTime,       // setting the times
  kVerifySource,  // the source's signature cannot be computed
  kVerifyDest,    // the written data cannot be read back
  kVerifyMismatch,
  kRename,        // the temporary cannot be renamed over the destination
  kDestChanged,   // the destination appeared or changed since the scan
  kSourceChanged, // the source changed while it was read (the copy is in place, with time 0)
  kNoMemory,
};

// What a copy reports while it runs.
class DRX_CopyProgress {
 public:
  DRX_CopyProgress() = default;
  DRX_CopyProgress(const DRX_CopyProgress&) = delete;
  DRX_CopyProgress& operator=(const DRX_CopyProgress&) = delete;
  virtual ~DRX_CopyProgress() = default;
  // After every block: `written` bytes were written, `compared` bytes are done of the file,
  // `remaining` bytes are left. 0 stops the copy (no report; the temporary goes).
  virtual int OnCopyBlock(u64 written, u64 compared, u64 remaining) = 0;
  // The event that stops long steps such as reading back for verification (may be null).
  virtual DRX_Event* GetCopyStopEvent() { return nullptr; }
};

struct DRX_CopyFileSpec {
  const char* source = nullptr;   // read without following a final link
  DRX_RootedTree* sourceTree = nullptr;  // where given, the source is reached below its root
  const char* dest = nullptr;     // written below `tree`'s root
  DRX_RootedTree* tree = nullptr; // null: the destination's own directory is the root
  u32 data = DRX_COPYDATA_BUFFERED;
  u32 options = 0;                // DRX_COPYOPT_*
  u32 metaFlags = 0;              // DRX_META_* copied before the rename (times always: the source's)
  u32 verifyType = 0;             // signature kind with DRX_COPYOPT_VERIFY
  u8* buffer = nullptr;           // the data buffer (replacing copies), bufferSize bytes
  u32 bufferSize = 0;
  u8* sourceBlock = nullptr;      // in place: the two blocks of blockSize bytes (null: made here)
  u8* destBlock = nullptr;
  u32 blockSize = 0;
  DRX_CopyExpected expected;
  DRX_CopyProgress* progress = nullptr;
};

struct DRX_CopyFileResult {
  u64 completed = 0;          // bytes of the file done
  i32 stopped = 0;            // the progress stopped the copy (no report)
  u32 error = 0;              // the failure's code
  DRX_CopyStep step = DRX_CopyStep::kNone;
  i32 destReplaced = 0;       // the destination's name now holds the new file (or was changed in place)
  i32 notAFile = 0;           // in place: no regular file to update (gone, a link, a directory)
  i32 sourceIsLink = 0;       // the source is a symlink (never read through): copy it as a link
  u32 metaError = 0;          // a metadata step that failed (the copy still succeeded)
  u32 metaFailedSteps = 0;    // DRX_META_* of the failed steps
  // In place: the size and time a failed try that changed the destination left it with
  // (exists 0 where it left nothing of its own).
  DRX_CopyExpected left;
};

// The replacing copy. Order: the source is opened and read-locked (another opener's write
// lock: kOpenSource with DRX_ERR_FILE_IN_USE); the destination's parent is resolved below
// the root (created when missing); an existing destination is looked at (DRX_COPYOPT_
// CHECK_DEST) and read-locked, any lock of another opener making it "in use" (kCreate,
// DRX_ERR_FILE_IN_USE); the temporary is created (O_EXCL) and write-locked; the data move;
// the temporary gets the metadata of metaFlags and, where they do not carry the source's,
// the replaced file's owner, group and permission bits; the source's times; verification;
// the rename. A source that fails the check after its last byte (drx_sourcecheck.h) is
// kSourceChanged before anything else happens: nothing is placed. Any failure or stop
// removes the temporary, so the destination keeps what it held. 1 on success.
int DRX_CopyFileReplace(const DRX_CopyFileSpec& spec, DRX_CopyFileResult* result);

// The in-place copy over an existing regular destination: blocks of blockSize bytes are
// compared and only those that differ are written; the destination is cut or grown to
// the source's length. A try that fails or stops after changing the destination (a source
// that changed meanwhile among them) leaves it with the modification time 0, and its size
// and time in result->left. notAFile when there is no regular file to update.
int DRX_CopyFileInPlace(const DRX_CopyFileSpec& spec, DRX_CopyFileResult* result);

// A symlink recreated with the same target text: a temporary link renamed over the
// destination (a file or link standing there is replaced in one step), then its own owner
// and times as metaFlags ask.
int DRX_CopyLinkReplace(const DRX_CopyFileSpec& spec, DRX_CopyFileResult* result);
