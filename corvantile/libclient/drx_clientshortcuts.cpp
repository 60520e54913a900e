// The desktop programs' shortcut lookup, for drx_clientshortcuts.h.
#include "libclient/drx_clientshortcuts.h"

#include "libkrl/krl_configuser.h"
#include "libkrl/krl_keycommand.h"
#include "libkrlui/krl_shortcutspage.h"

namespace drx_clientshortcuts {

// Supplies the two steps from a key press to an action: DRX_FindShortcut looks up the key text in
// the user's list and gives a command id, and DRX_GetShortcutAction turns that id into an action
// through the fixed table below.
struct ShortcutRow {
  u32 cmdId;
  DRX_ShortcutAction action;
};
constexpr ShortcutRow kShortcutActions[] = {
    {DRX_KEYCMD_START, DRX_ShortcutAction::kStart},    {DRX_KEYCMD_PAUSE, DRX_ShortcutAction::kPause},
    {DRX_KEYCMD_CONTINUE, DRX_ShortcutAction::kStart}, {DRX_KEYCMD_STOP, DRX_ShortcutAction::kStop},
    {DRX_KEYCMD_EDIT, DRX_ShortcutAction::kEdit},      {DRX_KEYCMD_COPY, DRX_ShortcutAction::kCopy},
    {DRX_KEYCMD_RENAME, DRX_ShortcutAction::kRename},  {DRX_KEYCMD_DELETE, DRX_ShortcutAction::kDelete},
    {DRX_KEYCMD_OPTIONS, DRX_ShortcutAction::kOptions}, {DRX_KEYCMD_LAYOUT, DRX_ShortcutAction::kSwitchLayout},
    {DRX_KEYCMD_HELP, DRX_ShortcutAction::kHelp},      {DRX_KEYCMD_EXIT, DRX_ShortcutAction::kExit},
};

}  // namespace drx_clientshortcuts

DRX_ShortcutAction DRX_GetShortcutAction(u32 cmdId) {
  for (const drx_clientshortcuts::ShortcutRow& row : drx_clientshortcuts::kShortcutActions) {
    if (row.cmdId == cmdId) return row.action;
  }
  // An id without a row is no error: the caller gets kNone.
  return DRX_ShortcutAction::kNone;
}

// The options dialog's shortcut editor records keys by the same rule, so what it stores is
// what the lookup forms.
std::string DRX_KeyEventText(const QKeyEvent* event) { return KRL_KeyEventText(event); }

// Walks the list from its head, so when two shortcuts share a key the earlier one wins. *cmdId is
// written only on a match and keeps its old value when 0 is returned.
int DRX_FindShortcut(KRL_ConfigUser* user, const std::string& key, u32* cmdId) {
  if (user == nullptr || key.empty()) return 0;
  for (auto* item = user->GetKeyboardShortcuts()->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_KeyCommand* shortcut = item->GetData();
    // An exact comparison, case included: "ctrl+e" does not find "Ctrl+E".
    if (shortcut != nullptr && key == shortcut->GetKey()) {
      if (cmdId != nullptr) *cmdId = shortcut->GetCmdId();
      return 1;
    }
  }
  return 0;
}
