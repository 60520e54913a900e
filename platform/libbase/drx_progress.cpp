// The status class mapping and DRX_ProgressObjEx's guarded members.

#include "libbase/drx_progress.h"

#include <cstring>

#include "libbase/drx_text.h"

// Maps process status numbers to two display codes and guards one operation's values with a mutex
// that each accessor takes by itself, so two getters called in a row may show different moments.
u32 DRX_GetStatusClass(u32 processStatus) {
  switch (processStatus) {
    case 1: return DRX_STATUS_CLASS_READY;
    case 10: return DRX_STATUS_CLASS_IDLE;
    case 11:
    case 17:
    case 22: return DRX_STATUS_CLASS_WARNING;
    default: return DRX_STATUS_CLASS_ERROR;
  }
}

// Differs from DRX_GetStatusClass in two cases: 10 gives 7 instead of 3, and 12 gives 4 instead of
// 5.
u32 DRX_GetRepStatus(u32 processStatus) {
  switch (processStatus) {
    case 1: return 1;
    case 10: return 7;
    case 11:
    case 12:
    case 17:
    case 22: return 4;
    default: return 5;
  }
}

u32 DRX_ProgressObjEx::GetProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

void DRX_ProgressObjEx::SetProgress(u32 progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_ = progress;
}

u32 DRX_ProgressObjEx::GetProcessStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void DRX_ProgressObjEx::SetProcessStatus(u32 status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
}

std::string DRX_ProgressObjEx::GetStatusString() {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

void DRX_ProgressObjEx::SetStatusString(const char* text) {
  const std::string_view view = text != nullptr ? std::string_view(text) : std::string_view();
  std::string bounded(view.substr(0, DRX_Utf8CutLength(view, DRX_MAX_NAME - 1)));
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made before locking and only swapped in here; the old text is freed after the
  // unlock, since bounded is destroyed after lock.
  text_.swap(bounded);
}
