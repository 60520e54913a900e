// DRX_FileComparator: compares the contents of two regular files on a thread of its own,
// block by block, and gives the list of changed byte ranges, the similarity and its progress
// while it runs. Both files are opened without following a final symbolic link; anything but
// two regular files is refused. The compare dialog of the GUI follows it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_progress.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_thread.h"

// Kinds of a changed range.
enum : u32 {
  DRX_FILE_CHANGE_MODIFIED = 1,     // both files have these bytes, and they differ
  DRX_FILE_CHANGE_FIRST_ONLY = 2,   // bytes past the end of the second file
  DRX_FILE_CHANGE_SECOND_ONLY = 3,  // bytes past the end of the first file
};

// One changed range: differing bytes less than DRX_FILE_CHANGE_MERGE_GAP apart are one range.
struct tagDRX_FILE_CHANGES {
  u64 offset = 0;  // first byte of the range
  u64 length = 0;  // bytes in the range (equal bytes inside a merged range included)
  u32 kind = DRX_FILE_CHANGE_MODIFIED;
};

inline constexpr u64 DRX_FILE_CHANGE_MERGE_GAP = 16;
// At most this many ranges are listed; further ones are counted only.
inline constexpr u32 DRX_FILE_CHANGE_MAX_LISTED = 10000;
// The default read block.
inline constexpr u32 DRX_FILE_COMPARE_BLOCK = 256 * 1024;

// A consistent view of a comparison (taken under the comparator's lock).
struct tagDRX_FILE_COMPARE_STATE {
  u32 processStatus = 10;   // 10 idle, 11 running, 1 completed, 0 failed, 17 stopped
  u32 statusCode = 0;       // the error of a failed comparison (DRX_ERR_* or errno)
  u32 progress = 0;         // percent of the larger file's bytes read
  u32 updateId = 0;         // advances with every change of this state
  u64 firstSize = 0;        // bytes read so far (the whole file when completed)
  u64 secondSize = 0;
  u64 totalChanges = 0;     // ranges found, listed or not
  u64 differentBytes = 0;   // bytes that differ at the same offset, plus the longer file's extra bytes
  double similarity = 0.0;  // percent of the larger file's bytes that are equal in both
  u32 listedChanges = 0;    // ranges kept in the change list
  std::string statusText;   // what the comparison is doing, or why it failed
};

// Threads: the owner's thread starts and stops it and reads its state; the comparator's own
// thread fills the state. Every member that both use is guarded by mutex_.
class DRX_FileComparator : public DRX_ThreadObj, public DRX_ProgressObj {
 public:
  DRX_FileComparator();
  ~DRX_FileComparator() override;
  DRX_FileComparator(const DRX_FileComparator&) = delete;
  DRX_FileComparator& operator=(const DRX_FileComparator&) = delete;

  // The read block (at least 512 bytes); before Start.
  void SetBlockSize(u32 bytes);
  // Starts comparing the two files; 0 with *error (optional) when a comparison still runs,
  // a path is empty, or the thread cannot start.
  int Start(const char* firstFile, const char* secondFile, u32* error = nullptr);
  // Stops a running comparison and waits for its thread; its state then says 17 (stopped).
  int Stop();

  const std::string& GetFirstFile() const { return first_file_; }
  const std::string& GetSecondFile() const { return second_file_; }
  int GetState(tagDRX_FILE_COMPARE_STATE* state);
  // Appends the listed ranges from index `from` on.
  int GetChanges(u32 from, std::vector<tagDRX_FILE_CHANGES>* out);
  u64 GetTotalChanges();
  double GetSimilarity();
  u32 GetUpdateId();
  u32 GetStatusCode();
  // Set when a comparison has ended (completed, failed or stopped); reset by Start.
  DRX_Event* GetReadyEvent() const { return ready_.get(); }

  // DRX_ProgressObj
  u32 GetProgress() override;
  void SetProgress(u32 /*progress*/) override {}
  u32 GetProcessStatus() override;
  std::string GetStatusString() override;
  void RequestStop() override;  // does not wait; the thread ends after its current block
  void Destroy() override { delete this; }

  u32 ThreadFunc() override;

 private:
  class Run;
  friend class Run;

  // Ends the comparison with a status and text (and error code) under the lock.
  void Finish(u32 status, u32 code, const std::string& text);

  std::string first_file_;   // set by Start before the thread starts, read-only while it runs
  std::string second_file_;  // likewise
  u32 block_size_ = DRX_FILE_COMPARE_BLOCK;  // likewise
  std::unique_ptr<DRX_Event> ready_;  // manual reset; the event itself is thread-safe

  std::mutex mutex_;
  tagDRX_FILE_COMPARE_STATE state_;           // guarded by mutex_
  std::vector<tagDRX_FILE_CHANGES> changes_;  // guarded by mutex_
};
