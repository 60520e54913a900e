// DRX_NetMessage: name, control words and record of one protocol message.

#include "libbase/drx_netmessage.h"

#include <cstring>

DRX_NetMessage::DRX_NetMessage() = default;

DRX_NetMessage::DRX_NetMessage(DRX_NetMessage& other)
    : DRX_Object(),
      control_code_(other.control_code_),
      control_flags_(other.control_flags_),
      data_(other.data_) {
  std::memcpy(name_, other.name_, sizeof(name_));
  // Validity is not copied from the other message but follows this message's own copy of the
  // record.
  SetValid(data_.IsValid());
}

// The control code and flags keep their earlier values.
void DRX_NetMessage::Init(const char* name) {
  SetCommandName(name);
  data_.Clear();
}

void DRX_NetMessage::SetCommandName(const char* name) {
  // Stopping at 63 leaves room for the terminator; null skips the copy.
  size_t length = name == nullptr ? 0 : strnlen(name, DRX_NET_NAME_SIZE - 1);
  if (length > 0) std::memcpy(name_, name, length);
  name_[length] = '\0';
}
