// The checks of a command name that a user enters to add, copy or rename a sync command, with
// their messages (one table, shared by the console and the network manager), and the entry
// dialog that asks for such a name until it passes them or the user gives up.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "libbase/drx_types.h"

class KRL_ServerLink;
class QWidget;

// The actions that ask for a command name (bits, so a check names the actions it serves).
enum : u32 {
  DRX_NAME_ADD = 0x1,
  DRX_NAME_COPY = 0x2,
  DRX_NAME_RENAME = 0x4,
};

enum class DRX_NameCheck {
  kEmpty,       // no text (or an entry that could not be read)
  kIdentical,   // the current name, byte for byte
  kExisting,    // the server has a command of that name
  kCharacters,  // not usable as a file name, or a direction control the server refuses
};

struct DRX_NameCheckRow {
  DRX_NameCheck check;
  u32 actions;          // the DRX_NAME_* it applies to
  const char* message;  // shown in a "Message" box when the name fails it
};

// The checks in the order they run.
std::span<const DRX_NameCheckRow> DRX_GetNameCheckRows();

// Runs the checks of `action` on `name` (null: the entry could not be read). `exists` asks the
// server (IsCommandExists): 1 when the exchange worked, with *exists 1 for a taken name. 1 when
// the name passes; 0 with *refused the failed row, or *refused null when the server could not
// be asked.
int DRX_CheckCommandName(u32 action, const char* name, const std::string& currentName,
                         const std::function<int(const char* name, u32* exists)>& exists,
                         const DRX_NameCheckRow** refused);

// One entry dialog of a command name.
struct DRX_NameEntry {
  u32 action = DRX_NAME_ADD;
  const char* title = "";
  const char* label = "";
  std::string currentName;  // the initial text; empty for a new command
};

// Runs the entry dialog (through the UI services) until the entered name passes the checks:
// each refusal shows its "Message" box and the dialog again, with what the user typed. The
// server is asked on the link's interface, taken afresh after each run of the dialog. When it
// cannot be asked because the connection is not ready, the "Error" box "Cannot check the
// command name." says why (KRL_RequestFailedBox) and, while the window brings the connection
// back (or its own request holds it a moment), the dialog runs again with what the user
// typed. 1 with *name (the link's interface has just answered the name's check); 0 when the
// user cancelled, the connection is gone for good, or the server could not be asked otherwise
// ("Cannot communicate with Corvantile server", reported).
int DRX_AskCommandName(QWidget* parent, const DRX_NameEntry& entry, KRL_ServerLink* link, std::string* name);
