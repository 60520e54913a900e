// The keyboard shortcuts of the desktop programs: the key text of a key press, the lookup in
// the user options' shortcut list, and what each shortcut command id does. The programs map
// the actions to their own slots.
#pragma once

#include <string>

#include "libbase/drx_types.h"

class KRL_ConfigUser;
class QKeyEvent;

// What a shortcut's command id does in the desktop programs.
enum class DRX_ShortcutAction {
  kNone,
  kStart,   // start and continue
  kPause,
  kStop,
  kEdit,
  kCopy,
  kRename,
  kDelete,
  kOptions,
  kSwitchLayout,
  kHelp,
  kExit,
};
DRX_ShortcutAction DRX_GetShortcutAction(u32 cmdId);

// The key press as the toolkit's portable key text ("Ctrl+E", "F9"), the keypad modifier
// left out, UTF-8; empty when the event names no key or a modifier alone (KRL_KeyEventText,
// the rule the options dialog's shortcut editor records with).
std::string DRX_KeyEventText(const QKeyEvent* event);
// The first shortcut of the user options whose key text equals `key` exactly: 1 with its
// command id; 0 for none and for an empty key.
int DRX_FindShortcut(KRL_ConfigUser* user, const std::string& key, u32* cmdId);
