// DRX_NetMessage: the unit the command protocol carries, a command name (at most 63 bytes)
// with control code, control flags and a record. How it travels is drx_netframe.h's.
#pragma once

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"

// The command name's buffer: 63 bytes and the terminator.
inline constexpr u32 DRX_NET_NAME_SIZE = 64;

// The text field of a reply "ERR" that says why the server refused the request (when it
// tells; a client that does not read it loses nothing).
inline constexpr const char* DRX_NET_REFUSAL_REASON = "Reason";

class DRX_NetMessage : public DRX_Object {
 public:
  DRX_NetMessage();
  // An independent copy: control code, control flags, name and a copy of the record.
  DRX_NetMessage(DRX_NetMessage& other);
  DRX_NetMessage& operator=(const DRX_NetMessage&) = delete;

  // Prepares the message for a new exchange: the name given and an empty record.
  void Init(const char* name);

  // Copies at most 63 bytes of `name` (null: empty).
  void SetCommandName(const char* name);
  const char* GetCommandName() const { return name_; }

  u32 GetControlCode() const { return control_code_; }
  void SetControlCode(u32 code) { control_code_ = code; }
  u32 GetControlFlags() const { return control_flags_; }
  void SetControlFlags(u32 flags) { control_flags_ = flags; }

  DRX_ConfigObj* GetData() { return &data_; }
  const DRX_ConfigObj* GetData() const { return &data_; }

 private:
  u32 control_code_ = 0;
  u32 control_flags_ = 0;
  char name_[DRX_NET_NAME_SIZE] = {};
  DRX_ConfigObj data_;
};
