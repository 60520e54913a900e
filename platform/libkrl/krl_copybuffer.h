// DRX_CopyBuffer: the data buffer a copy worker reads into and writes from, aligned for
// unbuffered (direct) file access, with the state of the block it carries. It does not
// open, read or write files itself.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_File;
class DRX_FileTask;

// Alignment used when the caller asks for none or less: direct I/O needs the page size.
inline constexpr u32 DRX_COPY_BUFFER_MIN_ALIGNMENT = 4096;
// Largest buffer Init accepts (1 GiB).
inline constexpr u32 DRX_COPY_BUFFER_MAX_LENGTH = 0x40000000u;

class DRX_CopyBuffer : public DRX_Object {
 public:
  DRX_CopyBuffer() = default;
  ~DRX_CopyBuffer() override = default;  // frees the buffer

  // Allocates the data buffer of `length` bytes, zero-filled, aligned at `alignment` bytes
  // (a power of two; 0 and values below 4096 give 4096). A buffer held before is freed.
  // Buffer length = length, active length 0. 0 (with a report; no buffer) for a length of 0
  // or above DRX_COPY_BUFFER_MAX_LENGTH, an alignment that is not a power of two, or when
  // the memory cannot be had.
  int Init(u32 length, u32 alignment = 0);
  // Frees the data buffer; lengths become 0. 1.
  int Release();

  u32 GetCommand() const { return command_; }
  void SetCommand(u32 command) { command_ = command; }
  // The buffer, or null before Init and after Release.
  u8* GetDataBuffer() const { return data_.get(); }
  // Bytes of the buffer in use for a block (at most the allocated length).
  u32 GetBufferLength() const { return buffer_length_; }
  // 0 (nothing changed) for a length above the allocated one.
  int SetBufferLength(u32 length);
  u32 GetAllocatedLength() const { return allocated_length_; }
  u32 GetAlignment() const { return alignment_; }
  // Bytes of the block that hold data (at most the buffer length).
  u32 GetActiveLength() const { return active_length_; }
  // 0 (nothing changed) for a length above the buffer length.
  int SetActiveLength(u32 length);

  int IsFirstBuffer() const { return first_buffer_; }
  void SetFirstBuffer(int value) { first_buffer_ = value != 0; }
  int IsLastBuffer() const { return last_buffer_; }
  void SetLastBuffer(int value) { last_buffer_ = value != 0; }
  int IsFirstTask() const { return first_task_; }
  void SetFirstTask(int value) { first_task_ = value != 0; }
  int IsLastTask() const { return last_task_; }
  void SetLastTask(int value) { last_task_ = value != 0; }
  u32 GetTaskId() const { return task_id_; }
  void SetTaskId(u32 id) { task_id_ = id; }
  // The file task the block belongs to (not owned).
  DRX_FileTask* GetTask() const { return task_; }
  void SetTask(DRX_FileTask* task) { task_ = task; }
  const char* GetDestFileName() const { return dest_file_name_.c_str(); }
  // Refuses (report, 0) a path of 4096 bytes or more.
  int SetDestFileName(const char* path);
  // The destination file opened with and without buffering (not owned).
  DRX_File* GetBufferedDestFile() const { return buffered_dest_file_; }
  void SetBufferedDestFile(DRX_File* file) { buffered_dest_file_ = file; }
  DRX_File* GetNonBufferedDestFile() const { return non_buffered_dest_file_; }
  void SetNonBufferedDestFile(DRX_File* file) { non_buffered_dest_file_ = file; }
  u64 GetFilePos() const { return file_pos_; }
  void SetFilePos(u64 pos) { file_pos_ = pos; }

 private:
  struct FreeDeleter {
    void operator()(u8* data) const { std::free(data); }
  };

  u32 command_ = 0;
  std::unique_ptr<u8, FreeDeleter> data_;
  u32 allocated_length_ = 0;
  u32 alignment_ = 0;
  u32 buffer_length_ = 0;
  u32 active_length_ = 0;
  int first_buffer_ = 0;
  int last_buffer_ = 0;
  int first_task_ = 0;
  int last_task_ = 0;
  u32 task_id_ = 0;
  DRX_FileTask* task_ = nullptr;
  std::string dest_file_name_;
  DRX_File* buffered_dest_file_ = nullptr;
  DRX_File* non_buffered_dest_file_ = nullptr;
  u64 file_pos_ = 0;
};
