// The file comparison: two descriptors opened with O_NOFOLLOW, read a block at a time; equal
// blocks are passed by memcmp, a differing block is walked byte by byte into ranges.
#include "libbase/drx_filecompare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_report.h"

namespace {

// Why a file is not compared, from the error of its open (which never follows a link).
std::string RefusalText(const std::string& path, u32 code) {
  // The code handed in is already translated, so each errno value is translated the same way
  // before comparing. An open that refuses links gives ELOOP for a symbolic link as the last
  // component.
  if (code == DRX_TranslateOsError(ELOOP)) return "Not a regular file (a symbolic link): " + path;
  if (code == DRX_TranslateOsError(EISDIR)) return "Not a regular file (a directory): " + path;
  if (code == DRX_ERR_NOT_SUPPORTED) return "Not a regular file: " + path;
  char reason[260] = "";
  DRX_GetErrorDescr(code, reason, sizeof reason);
  return "Cannot open " + path + " - " + reason;
}

}  // namespace

// One comparison's work on the comparator's thread; publishes into the comparator's state.
class DRX_FileComparator::Run {
 public:
  explicit Run(DRX_FileComparator* owner) : owner_(owner) {}

  // Returns 1 only for a finished comparison. On every early return Finish has already recorded
  // the status, through Open, Fail or the stop branch, so the caller has nothing left to report.
  u32 Execute() {
    DRX_File first;
    DRX_File second;
    if (!Open(&first, owner_->first_file_) || !Open(&second, owner_->second_file_)) return 0;
    u64 size1 = 0;
    u64 size2 = 0;
    first.GetFileSize(&size1, nullptr);
    second.GetFileSize(&size2, nullptr);
    // Only the progress figure depends on these sizes; the loop ends by what the reads give. The
    // minimum of 1 keeps Publish from dividing by zero when both files are empty.
    expected_ = std::max<u64>(std::max(size1, size2), 1);
    const u32 block = owner_->block_size_;
    std::vector<char> buffer1(block);
    std::vector<char> buffer2(block);
    bool end1 = false;
    bool end2 = false;
    // Goes on until both files have ended, so the longer file's tail is read and counted too.
    while (!end1 || !end2) {
      // A wait of 0 only polls the event, so a stop request takes effect between two blocks.
      if (owner_->GetStopEvent()->Wait(0) == DRX_WAIT_SIGNALED) {
        owner_->Finish(17, DRX_ERR_STOPPED, "Comparison stopped.");
        return 0;
      }
      const int fault = drx_fs::Fault(DRX_FaultPoint::kCompareRead);
      u32 n1 = 0;
      u32 n2 = 0;
      u32 error = 0;
      if (fault != 0) return Fail(DRX_TranslateFileError(fault), owner_->first_file_);
      // A file that has ended is not read again. Its count stays 0, so it adds nothing to its
      // position or to the common part.
      if (!end1 && !first.Read(buffer1.data(), block, &n1, &error)) return Fail(error, owner_->first_file_);
      if (!end2 && !second.Read(buffer2.data(), block, &n2, &error)) return Fail(error, owner_->second_file_);
      // With a block of 512, n1 = 512 and n2 = 100, the first 100 bytes are compared and the other
      // 412 are noted as bytes of the first file only.
      const u32 common = std::min(n1, n2);
      if (common > 0 && std::memcmp(buffer1.data(), buffer2.data(), common) != 0) {
        for (u32 i = 0; i < common; ++i) {
          // pos1_ serves for both files here: common is above 0 only while neither file has ended,
          // and until then both have advanced by full blocks.
          if (buffer1[i] != buffer2[i]) NoteDifference(pos1_ + i);
        }
      }
      // Bytes only one file has: past the other file's end.
      if (n1 > common) NoteExtra(pos1_ + common, n1 - common, DRX_FILE_CHANGE_FIRST_ONLY);
      if (n2 > common) NoteExtra(pos2_ + common, n2 - common, DRX_FILE_CHANGE_SECOND_ONLY);
      pos1_ += n1;
      pos2_ += n2;
      // A short read marks the end, and the flag stays set. A file of exactly 1024 bytes with a
      // block of 512 needs a third read, which gives 0 bytes, before it counts as ended.
      end1 = end1 || n1 < block;
      end2 = end2 || n2 < block;
      // A range that can no longer grow is listed now, so the list follows the reading.
      if (open_ && std::min(pos1_, pos2_) - rangeEnd_ >= DRX_FILE_CHANGE_MERGE_GAP) CloseRange();
      Publish(false);
    }
    // The last range goes in before the tail, which keeps the list in offset order. The completed
    // status comes last, so whoever sees it finds all ranges already listed.
    CloseRange();
    CloseExtra();
    Publish(true);
    return 1;
  }

 private:
  int Open(DRX_File* file, const std::string& path) {
    u32 error = 0;
    if (!file->Open(path.c_str(), DRX_FILE_MODE_READ | DRX_FILE_NO_FOLLOW | DRX_FILE_SEQUENTIAL, &error)) {
      owner_->Finish(0, error, RefusalText(path, error));
      return 0;
    }
    u32 mode = 0;
    // The type is taken from the open descriptor, not from the path, so the file checked is the
    // one that is read.
    if (!file->GetModeAndOwner(&mode, nullptr, &error)) return Fail(error, path);
    if (!S_ISREG(mode)) {  // a device opens, but is not a file to compare
      owner_->Finish(0, DRX_ERR_NOT_SUPPORTED, RefusalText(path, DRX_ERR_NOT_SUPPORTED));
      return 0;
    }
    return 1;
  }

  int Fail(u32 code, const std::string& path) {
    char reason[260] = "";
    DRX_GetErrorDescr(code, reason, sizeof reason);
    owner_->Finish(0, code, "Cannot read " + path + " - " + reason);
    return 0;
  }

  // Expects ascending offsets; an open range carries over from block to block. After a difference
  // at 100, rangeEnd_ is 101: one at 116 leaves a gap of 15 and joins the range, one at 117 leaves
  // 16 and begins a new one.
  void NoteDifference(u64 offset) {
    ++differentBytes_;
    if (open_ && offset - rangeEnd_ < DRX_FILE_CHANGE_MERGE_GAP) {
      rangeEnd_ = offset + 1;
      return;
    }
    CloseRange();
    open_ = true;
    rangeStart_ = offset;
    rangeEnd_ = offset + 1;
  }

  // The first call fixes offset and kind, later calls only add length. That is enough because only
  // one file can outlast the other, and its extra bytes follow each other without a gap.
  void NoteExtra(u64 offset, u64 length, u32 kind) {
    differentBytes_ += length;
    if (extra_.length == 0) {
      extra_.offset = offset;
      extra_.kind = kind;
    }
    extra_.length += length;
  }

  // Does nothing when no range is open, so it may be called before the first difference and again
  // at the end.
  void CloseRange() {
    if (!open_) return;
    open_ = false;
    Add({rangeStart_, rangeEnd_ - rangeStart_, DRX_FILE_CHANGE_MODIFIED});
  }

  void CloseExtra() {
    if (extra_.length > 0) Add(extra_);
  }

  // Past the list limit only totalChanges goes on counting, while updateId still advances so that
  // watchers notice.
  void Add(const tagDRX_FILE_CHANGES& change) {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    ++owner_->state_.totalChanges;
    if (owner_->changes_.size() < DRX_FILE_CHANGE_MAX_LISTED) {
      owner_->changes_.push_back(change);
      owner_->state_.listedChanges = static_cast<u32>(owner_->changes_.size());
    }
    ++owner_->state_.updateId;
  }

  void Publish(bool done) {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    tagDRX_FILE_COMPARE_STATE& state = owner_->state_;
    state.firstSize = pos1_;
    state.secondSize = pos2_;
    state.differentBytes = differentBytes_;
    const u64 larger = std::max(pos1_, pos2_);
    // The tail is taken out of differentBytes_ because the smaller position does not include it.
    // For 100 and 80 bytes read with 5 differing, differentBytes_ is 25 and the tail 20, so 80 - 5
    // = 75 bytes are equal and the similarity is 75. Two empty files give 100.
    const u64 equal = std::min(pos1_, pos2_) - (differentBytes_ - extra_.length);
    state.similarity = larger == 0 ? 100.0 : 100.0 * static_cast<double>(equal) / static_cast<double>(larger);
    if (done) {
      state.progress = 100;
      state.processStatus = 1;
      state.statusText = "Comparison completed.";
    } else {
      // Files that grow while they are read never show 100 before the end.
      state.progress = static_cast<u32>(std::min<u64>(99, larger * 100 / expected_));
    }
    ++state.updateId;
  }

  DRX_FileComparator* const owner_;
  u64 expected_ = 1;      // the larger size when the comparison began
  u64 pos1_ = 0;          // bytes read of each file
  u64 pos2_ = 0;
  u64 differentBytes_ = 0;
  bool open_ = false;     // a range of differing bytes is open
  u64 rangeStart_ = 0;
  u64 rangeEnd_ = 0;      // one past its last differing byte
  tagDRX_FILE_CHANGES extra_{0, 0, DRX_FILE_CHANGE_FIRST_ONLY};  // the longer file's tail
};

DRX_FileComparator::DRX_FileComparator() : ready_(std::make_unique<DRX_Event>(1, 0)) {
  SetValid(IsValid() && ready_->IsValid());
}

// The thread must have ended before the members go, since its Run uses the mutex, the state and
// the ready event until it returns.
DRX_FileComparator::~DRX_FileComparator() { Unlock(__FILE__); }

void DRX_FileComparator::SetBlockSize(u32 bytes) {
  // Ignored during a comparison, because the thread reads the value without the lock.
  if (GetThreadStatus() != DRX_THREAD_STATUS_RUNNING) block_size_ = std::max<u32>(bytes, 512);
}

int DRX_FileComparator::Start(const char* firstFile, const char* secondFile, u32* error) {
  if (error != nullptr) *error = DRX_ERR_NONE;
  if (firstFile == nullptr || *firstFile == '\0' || secondFile == nullptr || *secondFile == '\0') {
    if (error != nullptr) *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  if (GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    if (error != nullptr) *error = DRX_ERR_THREAD_RUNNING;
    return 0;
  }
  Unlock(__FILE__);  // joins a thread that has returned; the members below are then ours alone
  first_file_ = firstFile;
  second_file_ = secondFile;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The counter survives the reset of the state, so a watcher that kept the previous number sees
    // that something changed.
    const u32 update = state_.updateId + 1;
    state_ = tagDRX_FILE_COMPARE_STATE();
    state_.processStatus = 11;
    state_.updateId = update;
    state_.statusText = "Comparing files ...";
    changes_.clear();
  }
  // Reset before the thread starts: a short comparison could set the event at once, and a later
  // reset would lose that signal. The running status is written beforehand for the same reason.
  ready_->Reset();
  if (!Lock(error)) {
    // Takes the state out of 11 (running), which was set above and which no thread would end now.
    Finish(0, DRX_ERR_THREAD_RUNNING, "Cannot start the comparison.");
    return 0;
  }
  return 1;
}

int DRX_FileComparator::Stop() { return Unlock(__FILE__); }

void DRX_FileComparator::RequestStop() { GetStopEvent()->Set(); }

u32 DRX_FileComparator::ThreadFunc() {
  Run run(this);
  const u32 result = run.Execute();
  // Set after Execute has returned, on whatever path, so a waiter that wakes finds the final
  // status in place.
  ready_->Set();
  return result;
}

// Leaves progress, sizes and listed ranges as last published, so a stopped or failed comparison
// keeps its partial results.
void DRX_FileComparator::Finish(u32 status, u32 code, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.processStatus = status;
    state_.statusCode = code;
    state_.statusText = text;
    ++state_.updateId;
  }
  // Reported after the lock is released, so readers of the state do not wait for the log. A stop
  // (17) is not reported as a warning.
  if (status == 0) DRX_Report()(DRX_LEVEL_WARNING, "DRX_FileComparator::Compare: %s", text.c_str());
}

// Copies everything under one lock, so the fields belong together; values from separate getters
// may come from different moments.
int DRX_FileComparator::GetState(tagDRX_FILE_COMPARE_STATE* state) {
  if (state == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  *state = state_;
  return 1;
}

int DRX_FileComparator::GetChanges(u32 from, std::vector<tagDRX_FILE_CHANGES>* out) {
  if (out == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // A caller that already holds 40 ranges passes 40 and gets only the newer ones. An index at or
  // past the end adds nothing and still gives 1. Start empties the list, so the index must then
  // begin at 0 again.
  if (from < changes_.size()) out->insert(out->end(), changes_.begin() + from, changes_.end());
  return 1;
}

u64 DRX_FileComparator::GetTotalChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.totalChanges;
}

double DRX_FileComparator::GetSimilarity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.similarity;
}

u32 DRX_FileComparator::GetUpdateId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.updateId;
}

u32 DRX_FileComparator::GetStatusCode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.statusCode;
}

u32 DRX_FileComparator::GetProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.progress;
}

u32 DRX_FileComparator::GetProcessStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.processStatus;
}

std::string DRX_FileComparator::GetStatusString() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.statusText;
}
