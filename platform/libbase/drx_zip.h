// DRX_ZipFile: zip archives on libzip for the copy worker's zip destinations and zipped
// previous versions: create or open an archive, add or replace entries with their
// modification times, list, read and extract entries, and write the result atomically.
// Not for gzip streams (drx_gzfile.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_object.h"
#include "libbase/drx_sync.h"

// Progress while a file's data go into an archive: `stepBytes` more bytes of the source have
// been read, `doneBytes` in all of `totalBytes`. Return 1 to go on, 0 to stop (the archive
// is then not written, as when the stop event is set).
typedef int (*DRX_ZipProgressFunc)(void* data, u64 stepBytes, u64 doneBytes, u64 totalBytes);

// Open modes.
enum : u32 {
  DRX_ZIP_READ = 1,    // list, read and extract entries
  DRX_ZIP_UPDATE = 2,  // as READ, and add, replace and delete entries
};

// The extended-timestamp extra field (Info-ZIP "UT") that keeps whole-second UTC times.
inline constexpr u16 DRX_ZIP_EXTRA_TIMESTAMP = 0x5455;

// One entry of an archive.
struct tagDRX_ZIP_ENTRY {
  std::string name;          // as stored (bytes, "/" separated; a directory ends with "/")
  u64 size = 0;              // uncompressed bytes
  u64 compressedSize = 0;
  u64 modificationTime = 0;  // 100 ns since 1601 UTC, whole seconds; 0 when unknown
  u32 crc = 0;               // CRC-32 of the data
  u32 isDirectory = 0;
};

// 1 when `name` may become a path below an extraction directory: not empty, not absolute
// ("/x", "\x", "C:x"), and no component ("/" or "\" separated) that is empty, "." or "..";
// only a directory entry may end with "/". Every name written or extracted is checked.
int DRX_IsSafeZipEntryName(const char* name);

// An archive being read or written. Writing is staged: Create and Open(DRX_ZIP_UPDATE) work
// on a temporary file beside the archive (the one temporary-name rule, drx_tempname.h; made
// owner-only by Create, write-locked while the writer holds it; libzip writes its own
// temporary beside that one, with its mode and a writer's suffix the rule also recognises),
// and Close gives it its final mode, owner and times (SetMetaDataFrom), flushes it and
// renames it over the archive in one step, so a reader sees the old archive or the new one,
// never a part, and no one its final mode excludes ever reads it; an archive with no
// entries left is written as an empty archive. Until Close nothing of the archive itself
// changes, and Discard (or destroying the object) drops the changes.
//
// Data of added files are read, compressed and written during Close: the stop event and the
// progress function given to AddFile are used then and must stay valid until Close returns.
//
// Every operation returns 1 on success and 0 on failure with *error (optional) set: the
// translated system error (DRX_TranslateFileError), DRX_ERR_ZIP_DAMAGED for a file that is
// no archive or an entry whose data are damaged, DRX_ERR_ZIP_UNSAFE_NAME for a refused
// entry name, DRX_ERR_NOT_FOUND for a missing entry, DRX_ERR_STOPPED when stopped,
// DRX_ERR_INVALID_ARGUMENT for a call the mode does not allow. Used by one thread at a time;
// not copyable (it owns the archive and its temporary file).
class DRX_ZipFile : public DRX_Object {
 public:
  // Compression level 0 (stored) to 9 (default 6); the block size in which sources are read
  // (4 KiB to 64 MiB, default 48 KiB); flags are reserved (0).
  explicit DRX_ZipFile(u32 compressionLevel = 6, u32 bufferSize = 49152, u32 flags = 0);
  ~DRX_ZipFile() override;

  // Starts a new, empty archive that replaces `zipName` at Close. The directory must exist;
  // a directory of that name is refused.
  int Create(const char* zipName, u32* error = nullptr);
  // Opens an existing archive (a regular file, never through a final symlink), checking its
  // central directory.
  int Open(const char* zipName, u32 mode, u32* error = nullptr);

  // Adds the regular file `fileName` (not through a final symlink) as `entryName` (null:
  // the file's own name), replacing an entry of that name, with the file's modification
  // time and permission bits. *byteCount receives the file's size, the bytes that Close will
  // compress.
  int AddFile(const char* fileName, const char* entryName, DRX_Event* stopEvent, DRX_ZipProgressFunc progress,
              void* progressData, u64* byteCount, u32* error);
  // Adds or replaces an entry holding a copy of the bytes (permission bits 0644);
  // modificationTime in 100 ns since 1601 UTC (0: now).
  int AddData(const char* entryName, const void* data, size_t length, u64 modificationTime, u32* error = nullptr);
  int DeleteEntry(const char* entryName, u32* error = nullptr);

  // Live entries (added and kept ones, not deleted ones).
  u32 GetTotalItemsInZipFile() const;
  int ListEntries(std::vector<tagDRX_ZIP_ENTRY>* entries, u32* error = nullptr);
  int GetEntryInfo(const char* entryName, tagDRX_ZIP_ENTRY* entry, u32* error = nullptr);
  // Reads an entry's data into memory; an entry larger than maxLength is refused with
  // DRX_ERR_BUFFER_TOO_SMALL. Damaged data (CRC, deflate stream, length) give
  // DRX_ERR_ZIP_DAMAGED and leave *data unchanged.
  int ReadEntry(const char* entryName, std::string* data, u64 maxLength, u32* error = nullptr);
  // Writes an entry below `directory` under its own (relative) name, creating the
  // subdirectories it names (with the bits their own entries were stored with, else 0777;
  // the umask applies). Unsafe names are refused; no step follows a symlink below the
  // directory; the file appears complete (temporary file, owner-only until then, then
  // rename) with the entry's modification time and the permission bits it was stored with
  // (0666 when it has none) less the umask. A directory entry creates the directory.
  int ExtractEntry(const char* entryName, const char* directory, u32* error = nullptr);

  // What the archive's file takes from the file `from` (never through a final link) before
  // Close puts it in place: the metadata `flags` select (drx_metadata.h; the owner, mode and
  // times as they are now, the access lists and user attributes at Close), so it is never
  // open to anyone its final mode excludes. Without it a new archive gets 0666 less the
  // umask and an updated one keeps its permission bits. Call it after Create or Open.
  int SetMetaDataFrom(const char* from, u32 flags, u32* error = nullptr);
  // After Close: 1 when the archive got all of that; else 0 with the first failure and the
  // DRX_META_* steps that failed (the archive is in place all the same).
  int GetMetaDataResult(u32* error, u32* failedSteps) const;

  // Writes the archive (for a read-only archive: just closes it). 1 when the archive is in
  // place and flushed, or nothing was open.
  int Close(u32* error = nullptr);
  // Closes without writing; the archive stays as it was.
  void Discard();

  int IsOpen() const { return archive_ != nullptr ? 1 : 0; }
  // Set while no archive is open (the object is ready for Create or Open).
  DRX_Event* GetReady() { return &ready_; }
  u32 GetCompressionLevel() const { return level_; }
  // 0 to 9; applies to entries added afterwards.
  int SetCompressionLevel(u32 level);
  u32 GetBufferSize() const { return bufferSize_; }

 private:
  struct Source;
  struct Finish;
  struct Recheck;
  u32 RecheckSources();
  void FinishStaged(int fd);
  int AddSource(const char* entryName, void* source, time_t modification, u32 permissions, u32* error);
  int Locate(const char* entryName, u64* index, u32* error);
  int Fail(u32* error, u32 code, const char* operation);
  int FailZip(u32* error, const char* operation);
  void DropTemporary();

  u32 level_;
  u32 bufferSize_;
  u32 mode_ = 0;                // 0 closed, DRX_ZIP_READ, DRX_ZIP_UPDATE (also after Create)
  void* archive_ = nullptr;     // zip_t
  bool changed_ = false;        // entries were added or deleted since Create/Open
  u32 sourceError_ = 0;         // the first failure of a source while Close reads it
  std::string path_;            // the archive
  std::string temporary_;       // the staged archive of Create/UPDATE
  int stagedLock_ = -1;         // our staged file, write-locked while it is ours
  std::unique_ptr<Finish> finish_;  // what the archive takes before it takes its name
  // Sources whose change time alone moved while they were read: compared with their entries
  // once the archive is written, before it takes its name.
  std::vector<std::unique_ptr<Recheck>> rechecks_;
  u32 keepMode_ = 0;            // without finish_: the final mode (UPDATE: the archive's)
  u32 metaError_ = 0;           // the first metadata failure of the last Close
  u32 metaFailed_ = 0;          // its DRX_META_* steps
  DRX_Event ready_{1, 1};       // manual reset, set while closed
};
