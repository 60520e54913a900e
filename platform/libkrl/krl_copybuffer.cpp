// The copy workers' aligned data buffer.

#include "libkrl/krl_copybuffer.h"


#include "libbase/drx_report.h"
#include "libkrl/krl_recordtext.h"

// Holds one aligned memory block and the lengths that apply to it: the active length never exceeds
// the buffer length, which never exceeds the allocated length. Init sets all three, the setters
// refuse a value that would break this order, and Release returns them to 0. Init starts with
// Release, so a refused call leaves no buffer at all, not the previous one.
int DRX_CopyBuffer::Init(u32 length, u32 alignment) {
  Release();
  if (length == 0 || length > DRX_COPY_BUFFER_MAX_LENGTH) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CopyBuffer::Init: Invalid buffer length %" PRIu32, length);
    return 0;
  }
  // A power of two has a single bit set, so this gives 0 for it: 4096 & 4095 is 0, while 12 & 11
  // is 8. An alignment of 0 passes too and is raised to the minimum below.
  if ((alignment & (alignment - 1)) != 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CopyBuffer::Init: Alignment %" PRIu32 " is not a power of two", alignment);
    return 0;
  }
  if (alignment < DRX_COPY_BUFFER_MIN_ALIGNMENT) alignment = DRX_COPY_BUFFER_MIN_ALIGNMENT;
  void* memory = nullptr;
  if (posix_memalign(&memory, alignment, length) != 0 || memory == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CopyBuffer::Init: Cannot alloc %" PRIu32 " bytes of memory", length);
    return 0;
  }
  // Not cleared: every copy writes only bytes it has read into the buffer, and a run that
  // copies nothing (a no-op with many streams) never touches its pages.
  data_.reset(static_cast<u8*>(memory));
  allocated_length_ = length;
  alignment_ = alignment;
  buffer_length_ = length;
  active_length_ = 0;
  return 1;
}

int DRX_CopyBuffer::Release() {
  data_.reset();
  allocated_length_ = 0;
  alignment_ = 0;
  buffer_length_ = 0;
  active_length_ = 0;
  return 1;
}

int DRX_CopyBuffer::SetBufferLength(u32 length) {
  if (length > allocated_length_) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CopyBuffer::SetBufferLength: Length %" PRIu32 " exceeds the buffer (%" PRIu32 ")",
                 length, allocated_length_);
    return 0;
  }
  buffer_length_ = length;
  // Shrinking below the data held cuts the active length as well: 8192 active bytes become 4096
  // when the new length is 4096.
  if (active_length_ > length) active_length_ = length;
  return 1;
}

int DRX_CopyBuffer::SetActiveLength(u32 length) {
  if (length > buffer_length_) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CopyBuffer::SetActiveLength: Length %" PRIu32 " exceeds the buffer (%" PRIu32 ")",
                 length, buffer_length_);
    return 0;
  }
  active_length_ = length;
  return 1;
}

int DRX_CopyBuffer::SetDestFileName(const char* path) {
  return KRL_StoreText(&dest_file_name_, path, DRX_MAX_PATH, KRL_TEXT_REFUSE, "DRX_CopyBuffer::SetDestFileName");
}
