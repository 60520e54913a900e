// Keyboard shortcuts: the command name table and the shortcut's record.

#include "libkrl/krl_keycommand.h"

#include <iterator>

#include "libkrl/krl_recordtext.h"

namespace {

// Names of the command ids 0 to 22 (14 is not used).
constexpr const char* kCmdNames[] = {
    "ABOUT", "START",   "PAUSE",  "CONTINUE", "STOP",    "SAVE",    "LOAD",    "VIEW",
    "CHARTS", "REPORTS", "DATABASE", "NETWORK", "EDIT",   "COPY",    "INV",     "RENAME",
    "DELETE", "OPTIONS", "CONSOLE", "ERRORS",  "LAYOUT", "HELP",    "EXIT",
};

}  // namespace

DRX_KeyCommand::DRX_KeyCommand(u32 cmdId, const char* key) : cmd_id_(cmdId) {
  // A constructor cannot return 0, so a refused key shows as an invalid object; its key stays
  // empty and the command id is kept.
  if (!SetKey(key)) SetValid(0);
}

int DRX_KeyCommand::SetKey(const char* key) {
  return KRL_StoreText(&key_, key, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_KeyCommand::SetKey");
}

const char* DRX_KeyCommand::GetCmdName(u32 id) {
  // The bound protects the table: 22 gives "EXIT", while 23 and above give "INV", as the unused
  // slot 14 does.
  return id < std::size(kCmdNames) ? kCmdNames[id] : "INV";
}

int DRX_KeyCommand::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  return record->AddField("CmdId", cmd_id_) && record->AddField("Key", key_);
}

int DRX_KeyCommand::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  std::string key = key_;
  // The key is read into a copy before the command id, since it is the step that can be refused;
  // neither member has changed by then.
  if (!KRL_ReadText(record, "Key", &key, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_KeyCommand::Deserialize")) return 0;
  record->GetField("CmdId", &cmd_id_);
  key_.swap(key);
  return 1;
}
