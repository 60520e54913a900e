// DRX_KeyCommand: one keyboard shortcut of the GUI programs (a command id and a key text
// such as "Ctrl+E"), with the table of command names. The user options own the list of
// shortcuts; what a command id does is decided by the GUI programs.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

// Command ids of shortcuts (the GUI programs give them their actions).
inline constexpr u32 DRX_KEYCMD_ABOUT = 0;
inline constexpr u32 DRX_KEYCMD_START = 1;
inline constexpr u32 DRX_KEYCMD_PAUSE = 2;
inline constexpr u32 DRX_KEYCMD_CONTINUE = 3;
inline constexpr u32 DRX_KEYCMD_STOP = 4;
inline constexpr u32 DRX_KEYCMD_EDIT = 12;
inline constexpr u32 DRX_KEYCMD_COPY = 13;
inline constexpr u32 DRX_KEYCMD_RENAME = 15;
inline constexpr u32 DRX_KEYCMD_DELETE = 16;
inline constexpr u32 DRX_KEYCMD_OPTIONS = 17;
inline constexpr u32 DRX_KEYCMD_LAYOUT = 20;
inline constexpr u32 DRX_KEYCMD_HELP = 21;
inline constexpr u32 DRX_KEYCMD_EXIT = 22;

class DRX_KeyCommand : public DRX_Object {
 public:
  DRX_KeyCommand() = default;
  DRX_KeyCommand(u32 cmdId, const char* key);

  u32 GetCmdId() const { return cmd_id_; }
  void SetCmdId(u32 cmdId) { cmd_id_ = cmdId; }
  // The key sequence in the toolkit's portable text form ("Ctrl+E", "F9"); may be empty.
  const char* GetKey() const { return key_.c_str(); }
  // Refuses (report, 0, key unchanged) a key of 260 bytes or more.
  int SetKey(const char* key);

  // The name of this shortcut's command.
  const char* GetName() const { return GetCmdName(cmd_id_); }
  // "ABOUT", "START", ... "EXIT" for ids 0 to 22; "INV" for 14 and for any other id.
  static const char* GetCmdName(u32 id);

  // Adds "CmdId" and "Key" to record (the record of this shortcut).
  int Serialize(DRX_ConfigObj* record) const;
  // Reads "CmdId" and "Key"; absent keys keep the current values, a key that is too long is
  // refused (0, nothing changed).
  int Deserialize(DRX_ConfigObj* record);

 private:
  u32 cmd_id_ = 0;
  std::string key_;
};
