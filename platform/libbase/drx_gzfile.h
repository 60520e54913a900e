// DRX_GZFile: a gzip-compressed file (zlib) read or written as a stream of bytes or text
// lines; the report writers use it for compressed HTML. Not for zip archives.
#pragma once

#include <string>

#include "libbase/drx_object.h"

// Open modes.
enum : u32 {
  DRX_GZ_READ = 1,    // an existing file; plain (not compressed) content is read as it is
  DRX_GZ_WRITE = 2,   // create, or empty an existing file
  DRX_GZ_APPEND = 3,  // a new gzip member after the existing content (created when missing)
};

// Used by one thread at a time; closes its file when destroyed (a write error at that
// point is lost, so writers call Close and check it).
class DRX_GZFile : public DRX_Object {
 public:
  DRX_GZFile() = default;
  ~DRX_GZFile() override;

  // Opens `fileName` in a mode above. A final symlink is refused (the file is never written
  // through a link); new files get mode 0666 less the umask. Compression level 0-9
  // (default 6) applies to writing.
  int Open(const char* fileName, u32 mode, u32* error = nullptr);
  int SetCompressionLevel(u32 level);
  u32 GetCompressionLevel() const { return level_; }

  // Reads up to length uncompressed bytes; *done < length only at the end. Damaged
  // compressed data: 0 with DRX_ERR_IO.
  int Read(void* buffer, u32 length, u32* done, u32* error = nullptr);
  // Writes all length bytes.
  int Write(const void* buffer, u32 length, u32* error = nullptr);
  // Reads one line without its "\n" or "\r\n". End of file: 0 with error 0. A line longer
  // than size-1 bytes: 0 with DRX_ERR_BUFFER_TOO_SMALL, an empty buffer, and the file
  // positioned after that line.
  int ReadString(char* buffer, u32 size, u32* error = nullptr);
  // Writes the text and "\n" (null: an empty line).
  int WriteString(const char* text);
  // Writes one formatted line and "\n".
  int WriteStringEx(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Finishes the stream and closes the file. 1 when everything was written (or nothing
  // was open).
  int Close(u32* error = nullptr);
  int IsOpen() const { return file_ != nullptr; }

 private:
  void* file_ = nullptr;  // gzFile
  u32 mode_ = 0;
  u32 level_ = 6;
};
