// Files: DRX_VirtualFile, the platform file on a POSIX descriptor, and DRX_File, the
// wrapper the rest of the system uses (open by flags, read, write, seek, text lines).
// Not for directories or record files (those have their own services).
#pragma once

#include <memory>
#include <string>

#include "libbase/drx_object.h"

// ---- Open flags ----
// The low three bits choose what happens with an existing or missing file:
enum : u32 {
  DRX_FILE_CREATE_NEW = 0x0001,      // create; fails when the file exists
  DRX_FILE_OPEN_EXISTING = 0x0002,   // open; fails when the file is missing
  DRX_FILE_CREATE_ALWAYS = 0x0004,   // create, or empty an existing file
  DRX_FILE_OPEN_ALWAYS = 0x0006,     // open, or create when missing; content kept
  DRX_FILE_DISPOSITION_MASK = 0x0007,
  // Access (at least one of them).
  DRX_FILE_READ = 0x0008,
  DRX_FILE_WRITE = 0x0010,
  // Modifiers.
  DRX_FILE_APPEND = 0x0020,          // every write goes to the end of the file
  DRX_FILE_TRUNCATE = 0x0040,        // empty the file when it is opened
  DRX_FILE_SEQUENTIAL = 0x0080,      // read-ahead hint for front-to-back access
  DRX_FILE_LOCK = 0x0100,            // opened for writing: keep every other opener out
  DRX_FILE_SHARE_READ = 0x0200,      // others may read (always so on this platform)
  DRX_FILE_SHARE_WRITE = 0x0400,     // others may write (always so on this platform)
  DRX_FILE_NO_FOLLOW = 0x0800,       // refuse a symbolic link as the last path component
  // A file of the process's own (a log or report the server writes into a directory a user
  // may have chosen): a link at the last component is refused (DRX_ERR_LINK_AT_NAME), an
  // existing file is opened only when it is a regular file of the effective user with no
  // other name (DRX_ERR_FOREIGN_FILE otherwise), and a file the open creates gets the mode
  // 0640 whatever the umask.
  DRX_FILE_OWN = 0x1000,
  // A file the open creates gets the mode 0600 (only its owner reads it; the umask may take
  // bits away). DRX_FILE_OWN makes its files 0640 whatever this flag says.
  DRX_FILE_PRIVATE = 0x2000,
  DRX_FILE_NO_BUFFERING = 0x20000000u,   // hint: do not keep the data in the page cache
  DRX_FILE_WRITE_THROUGH = 0x80000000u,  // every write reaches the device (O_DSYNC)
};

// The open modes the system passes. Text and binary files open alike: the text
// operations are ReadString/WriteString/WriteStringEx.
inline constexpr u32 DRX_FILE_SHARED = DRX_FILE_SHARE_READ | DRX_FILE_SHARE_WRITE;
inline constexpr u32 DRX_FILE_MODE_READ_TEXT = DRX_FILE_READ | DRX_FILE_OPEN_EXISTING;
inline constexpr u32 DRX_FILE_MODE_WRITE_EXISTING = DRX_FILE_WRITE | DRX_FILE_OPEN_EXISTING;
inline constexpr u32 DRX_FILE_MODE_CREATE = DRX_FILE_WRITE | DRX_FILE_CREATE_ALWAYS;
inline constexpr u32 DRX_FILE_MODE_READ = DRX_FILE_MODE_READ_TEXT | DRX_FILE_SHARED;
inline constexpr u32 DRX_FILE_MODE_WRITE = DRX_FILE_MODE_WRITE_EXISTING | DRX_FILE_SHARED;
inline constexpr u32 DRX_FILE_MODE_CREATE_SHARED = DRX_FILE_MODE_CREATE | DRX_FILE_SHARED;
inline constexpr u32 DRX_FILE_MODE_READ_WRITE = DRX_FILE_READ | DRX_FILE_WRITE | DRX_FILE_OPEN_EXISTING | DRX_FILE_SHARED;
inline constexpr u32 DRX_FILE_MODE_READ_LOCKED = DRX_FILE_MODE_READ | DRX_FILE_LOCK;
inline constexpr u32 DRX_FILE_MODE_EXCLUSIVE = DRX_FILE_MODE_READ_WRITE | DRX_FILE_LOCK;
inline constexpr u32 DRX_FILE_MODE_CREATE_LOCKED =
    DRX_FILE_MODE_CREATE_SHARED | DRX_FILE_SEQUENTIAL | DRX_FILE_LOCK;
static_assert(DRX_FILE_MODE_READ_TEXT == 10 && DRX_FILE_MODE_WRITE_EXISTING == 18 && DRX_FILE_MODE_CREATE == 20);
static_assert(DRX_FILE_MODE_READ == 1546 && DRX_FILE_MODE_WRITE == 1554 && DRX_FILE_MODE_CREATE_SHARED == 1556);
static_assert(DRX_FILE_MODE_READ_WRITE == 1562 && DRX_FILE_MODE_READ_LOCKED == 1802);
static_assert(DRX_FILE_MODE_EXCLUSIVE == 1818 && DRX_FILE_MODE_CREATE_LOCKED == 1940);

// File attribute bits given by GetProperties.
enum : u32 {
  DRX_FILE_ATTRIBUTE_READONLY = 0x0001,  // the owner may not write
  DRX_FILE_ATTRIBUTE_HIDDEN = 0x0002,    // the name starts with '.'
  DRX_FILE_ATTRIBUTE_NORMAL = 0x0080,    // none of the others
};

// The platform file: one POSIX descriptor (opened with O_CLOEXEC). Every operation
// returns 1 on success and 0 on failure with *error (optional) set to the platform code
// of the errno value (DRX_TranslateOsError); an access refused at open gives
// DRX_ERR_OPEN_REFUSED. Opens take an open-file-description lock (F_OFD_SETLK, never
// waiting; the lock every part of the system uses): a write lock with DRX_FILE_LOCK and
// write access, else a read lock (a write-only open without DRX_FILE_LOCK takes none and
// only tests for a write lock); a conflict gives DRX_ERR_FILE_IN_USE.
// Only regular files and character devices are opened. Used by one thread at a time.
class DRX_VirtualFile {
 public:
  DRX_VirtualFile() = default;
  DRX_VirtualFile(const DRX_VirtualFile&) = delete;
  DRX_VirtualFile& operator=(const DRX_VirtualFile&) = delete;
  virtual ~DRX_VirtualFile();  // closes the file

  virtual void Destroy() { delete this; }
  // Closes a file that is open, then opens fileName with the flags above.
  virtual int Open(const char* fileName, u32 flags, u32* error);
  // Reads up to length bytes; *done < length only at the end of the file.
  virtual int Read(void* buffer, u32 length, u32* done, u32* error);
  // Writes all length bytes (short writes and interruptions are retried).
  virtual int Write(const void* buffer, u32 length, u32* done, u32* error);
  // Moves to the absolute position high << 32 | low.
  virtual int Seek(u32 high, u32 low, u32* error);
  virtual int GetCurrentPos(u64* pos);
  virtual int GetCurrentPos(u32* high, u32* low);
  virtual int GetFileSize(u64* size, u32* error);
  // Cuts or extends (with zeros) the file; the position is not moved.
  virtual int SetFileSize(u64 size, u32* error);
  // Attribute bits (DRX_FILE_ATTRIBUTE_*), number of hard links, and the last-write time
  // (100-ns units since 1601-01-01 UTC). Each output is optional.
  virtual int GetProperties(u32* attributes, u32* hardLinks, u64* lastWriteTime);
  // The number of hard links; 0 when it cannot be read.
  virtual u32 GetHardLinks();
  // The file's st_mode (its type and permission bits) and its owner's user id. Each output
  // is optional.
  virtual int GetModeAndOwner(u32* mode, u32* uid, u32* error);
  // Sets the permission bits of the open file.
  virtual int SetMode(u32 mode, u32* error);
  // Writes the file's data and metadata to the device (fsync).
  virtual int Flush();
  // 1 when the position is at or past the end of the file (or the file is not open).
  virtual int IsEof();
  // 1 when the file was closed cleanly (or was not open).
  virtual int Close();

  int IsOpen() const { return fd_ >= 0; }
  u32 GetFlags() const { return flags_; }

 private:
  int fd_ = -1;
  u32 flags_ = 0;
  std::string name_;
};

// A new platform file; null when it cannot be made.
DRX_VirtualFile* DRX_CreateFile();

// The file wrapper. Open creates the platform file; the other operations forward to it
// (0, with *error = EBADF's code, when no file is open). Used by one thread at a time.
class DRX_File : public DRX_Object {
 public:
  DRX_File() = default;
  ~DRX_File() override;  // closes the file

  // Stores the flags and opens the file; DRX_ERR_NO_OBJECT when no platform file can be made.
  virtual int Open(const char* fileName, u32 flags, u32* error);
  virtual int Read(void* buffer, u32 length, u32* done, u32* error);
  virtual int Write(const void* buffer, u32 length, u32* done, u32* error);
  // Reads one line into buffer without its line break ("\n" or "\r\n"); a UTF-8
  // byte-order mark at the start of the file is skipped. 1 with the line; 0 with
  // *error = 0 at the end of the file. A line that does not fit in size-1 bytes gives 0
  // with DRX_ERR_BUFFER_TOO_SMALL and an empty buffer; the file is then positioned after
  // that line, so the caller may go on with the next one.
  virtual int ReadString(char* buffer, u32 size, u32* error);
  // Writes the text and "\n" (null writes an empty line). 1 when all was written.
  virtual int WriteString(const char* text);
  virtual int Seek(u32 high, u32 low, u32* error);
  virtual int GetCurrentPos(u64* pos);
  virtual int GetCurrentPos(u32* high, u32* low);
  virtual int GetFileSize(u64* size, u32* error);
  virtual int SetFileSize(u64 size, u32* error);
  virtual int GetProperties(u32* attributes, u32* hardLinks, u64* lastWriteTime);
  virtual u32 GetHardLinks();
  int GetModeAndOwner(u32* mode, u32* uid, u32* error);
  int SetMode(u32 mode, u32* error);
  virtual int Flush();
  virtual int IsEof();
  // Writes one formatted line (any length) and "\n".
  virtual int WriteStringEx(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int Seek(u64 pos, u32* error);
  int SetPos(u64 pos, u32* error) { return Seek(pos, error); }
  // The position, or 0xFFFFFFFF when it cannot be read.
  u64 GetPos();
  // The high 32 bits of the position, or 0xFFFFFFFF when it cannot be read.
  u32 GetPosHigh();
  // Closes and frees the platform file. 1 when it closed cleanly (or none was open).
  int Close();
  // Writes the UTF-8 byte-order mark into an empty file. A file that is not empty is left
  // as it is: 0 with DRX_ERR_INVALID_ARGUMENT.
  int AddHeaderUtf8(u32* error);

  DRX_VirtualFile* GetVirtualFile() const { return file_.get(); }
  u32 GetOpenFlags() const { return flags_; }

 private:
  std::unique_ptr<DRX_VirtualFile> file_;
  u32 flags_ = 0;  // the flags of the last Open
};

// Reads a whole file (a final symlink is followed, no lock is taken) into *out; also files
// whose size the system gives as 0 (/proc). More than maxBytes is refused with
// DRX_ERR_BUFFER_TOO_SMALL, and nothing is given. 0 with *error (optional) from
// DRX_TranslateFileError when the file cannot be opened or read; *out is then unchanged.
int DRX_ReadWholeFile(const char* path, std::string* out, u64 maxBytes = 1ull << 30, u32* error = nullptr);
