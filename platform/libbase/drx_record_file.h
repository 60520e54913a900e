// Record files: a checked container (magic, versions, file type, payload length, SHA-256)
// around the whole-tree encoding of a record, saved atomically with a ".bak" of the
// previous file and loaded with a fall-back to it. Format in docs/record-format.md.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libbase/drx_types.h"

class DRX_ConfigObj;

inline constexpr char DRX_RECORD_FILE_MAGIC[4] = {'C', 'V', 'R', 'F'};
inline constexpr u32 DRX_RECORD_FILE_FORMAT = 1;
// magic, format, flags, file type, record version (4 bytes each), payload length (8),
// SHA-256 (32) over the 28 bytes before it and the payload.
inline constexpr size_t DRX_RECORD_FILE_HEADER_SIZE = 60;
// Larger files are refused on loading, and never written.
inline constexpr u64 DRX_RECORD_FILE_MAX_SIZE = 1ull << 30;

// Builds the container for `payload` in memory.
int DRX_BuildRecordFile(std::string_view payload, u32 fileType, u32 version, std::string* file, u32* error);
// Checks a container held in memory; *payload then points into `data`. Any damage gives
// DRX_ERR_RECORD_FILE.
int DRX_ParseRecordFile(const void* data, size_t length, std::string_view* payload, u32* fileType, u32* version,
                        u32* error);

// Writes `data` to fileName atomically: a new file "<name>.tmp-<random>" (O_EXCL, `mode`,
// 0600 unless given; the umask applies) is written and synced, the previous file (when
// keepBackup and one exists) is kept as "<name>.bak", the new one is renamed over and the
// directory is synced. On failure the previous file is untouched and no temporary file is
// left.
int DRX_WriteFileAtomic(const char* fileName, const void* data, size_t length, int keepBackup, u32* error,
                        u32 mode = 0600);
// The same for a file that is written once and never replaced: it appears under its name
// only when nothing (no file, no link, nothing else) stands there; otherwise 0 with
// DRX_ERR_NAME_TAKEN, and what stands there is left as it was. No temporary file is left.
int DRX_WriteNewFileAtomic(const char* fileName, const void* data, size_t length, u32* error, u32 mode = 0600);

// Reads and checks one record file (no fall-back); the payload is copied to *payload.
// A missing or unreadable file gives the operating system's code; a damaged, truncated or
// oversized one DRX_ERR_RECORD_FILE.
int DRX_ReadRecordFile(const char* fileName, std::string* payload, u32* fileType, u32* version, u32* error);

// Encodes `record` and writes it with DRX_WriteFileAtomic (keeping "<name>.bak").
int DRX_SaveRecordFile(const DRX_ConfigObj& record, const char* fileName, u32 fileType, u32 version, u32* error);
// For a small file that lists what is still to be done: with a record, DRX_SaveRecordFile;
// without one (nothing left), the file and its "<name>.bak" are removed (missing ones count
// as removed), so no old list is ever read again.
int DRX_SaveOrRemoveRecordFile(const DRX_ConfigObj* record, const char* fileName, u32 fileType, u32 version,
                               u32* error);
// Encodes `record` and writes it with DRX_WriteNewFileAtomic: never over anything at its name.
int DRX_SaveNewRecordFile(const DRX_ConfigObj& record, const char* fileName, u32 fileType, u32 version, u32* error);

// Loads a record file into a new record. When the file is damaged (container or content),
// loads "<name>.bak" instead and reports that at level 4; the damaged file is then kept as
// "<name>.corrupt-YYYYMMDDhhmmss" and replaced by the backup's content. When the backup
// fails too, the damaged file is moved aside and the result is 0 with DRX_ERR_RECORD_FILE.
// A missing file gives 0 with the operating system's code and moves nothing.
int DRX_LoadRecordFile(const char* fileName, std::unique_ptr<DRX_ConfigObj>* out, u32* fileType, u32* version,
                       u32* error);

// Renames fileName to "<name>.corrupt-YYYYMMDDhhmmss" (local time; "-1", "-2", ... added
// when that name exists). *movedTo (optional) receives the new name.
int DRX_MoveRecordFileAside(const char* fileName, std::string* movedTo, u32* error);
// The newest "<name>.corrupt-..." beside fileName (what a load of a damaged file or
// DRX_MoveRecordFileAside left), in *movedTo; 0 when there is none.
int DRX_FindMovedAsideRecordFile(const char* fileName, std::string* movedTo);

// Record journals: record-file containers one after another in one file, each appended and
// synced as a whole, for a store that writes what changed and rewrites itself
// (DRX_SaveRecordFile) now and then. Format in docs/record-format.md.
//
// Appends the container of `record` to fileName, which must hold exactly `expectedSize`
// bytes (0 and missing are the same): a file that another writer changed, or that a crash
// left with a torn container, is refused with DRX_ERR_RECORD_FILE and left as it is (the
// caller rewrites its store). A missing file is created 0600, never through a final link.
// The container is on the device (and a new file's name in its directory) before 1 is
// returned, with *newSize (optional) the file's size after it. On a failed write the file is
// cut back to `expectedSize`.
int DRX_AppendRecordJournal(const DRX_ConfigObj& record, const char* fileName, u32 fileType, u32 version,
                            u64 expectedSize, u64* newSize, u32* error);
// Reads the records of a journal in order, up to the first container that is incomplete,
// damaged or of another file type (the torn tail of a crash during an append; it and what
// follows are left out). *records receives them; *size (optional) the bytes of the whole
// containers read and *complete (optional) 1 when nothing was left out. A missing file is
// an empty journal (1). 0 with the operating system's code when it cannot be read.
int DRX_ReadRecordJournal(const char* fileName, u32 fileType, std::vector<std::unique_ptr<DRX_ConfigObj>>* records,
                          u64* size, int* complete, u32* error);
