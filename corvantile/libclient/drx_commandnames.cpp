// The command-name checks and the name entry dialog.
#include "libclient/drx_commandnames.h"

#include <array>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_uiservices.h"

namespace drx_commandnames {

// Checks a command name entered for adding, copying or renaming, and runs the dialog that asks for
// it. A table gives the order of the checks, the actions each applies to and the text shown on
// refusal. DRX_CheckCommandName stops at the first refusal; DRX_AskCommandName shows its text and
// asks again until a name passes, the user cancels or the state of the server link rules out
// another try.
constexpr u32 kAnyAction = DRX_NAME_ADD | DRX_NAME_COPY | DRX_NAME_RENAME;

// kEmpty must stay first: the checks after it use the name without testing it for null. kIdentical
// comes before kExisting, so an unchanged name gets its own message without a request to the
// server.
constexpr std::array<DRX_NameCheckRow, 4> kRows = {{
    {DRX_NameCheck::kEmpty, kAnyAction, "Command name is missing"},
    {DRX_NameCheck::kIdentical, DRX_NAME_COPY | DRX_NAME_RENAME,
     "The new command name is identical to the old one.\nEnter a different command name."},
    {DRX_NameCheck::kExisting, kAnyAction, "The specified command name already exists.\nEnter a unique command name."},
    {DRX_NameCheck::kCharacters, kAnyAction,
     "The specified command name contains one\nor more special characters: '\\/.:*?<>\"'.\n"},
}};

// The width of the entry's label, as the console and the manager lay it out.
constexpr int kLabelWidth = 130;
// The entered name: a text of a command's 260-byte name field.
constexpr u32 kNameSize = 260;

}  // namespace drx_commandnames

std::span<const DRX_NameCheckRow> DRX_GetNameCheckRows() { return drx_commandnames::kRows; }

int DRX_CheckCommandName(u32 action, const char* name, const std::string& currentName,
                         const std::function<int(const char* name, u32* exists)>& exists,
                         const DRX_NameCheckRow** refused) {
  *refused = nullptr;
  for (const DRX_NameCheckRow& row : drx_commandnames::kRows) {
    if ((row.actions & action) == 0) continue;
    bool passes = true;
    switch (row.check) {
      case DRX_NameCheck::kEmpty:
        passes = name != nullptr && *name != '\0';
        break;
      case DRX_NameCheck::kIdentical:
        passes = currentName != name;
        break;
      case DRX_NameCheck::kExisting: {
        u32 taken = 0;
        // Returning 0 with *refused still null tells the caller that the question failed, not the
        // name.
        if (!exists(name, &taken)) return 0;
        passes = taken != 1;
        break;
      }
      case DRX_NameCheck::kCharacters:
        passes = DRX_ValidateFileName(name) != 0 && DRX_ValidateCommandName(name) != 0;
        break;
    }
    if (!passes) {
      *refused = &row;
      return 0;
    }
  }
  return 1;
}

int DRX_AskCommandName(QWidget* parent, const DRX_NameEntry& entry, KRL_ServerLink* link, std::string* name) {
  DRX_EntryDlg dialog(parent, entry.title, 0);
  dialog.AddEntry(entry.label, entry.currentName.c_str(), drx_commandnames::kLabelWidth);
  // Asks the link for its server at each check rather than keeping one pointer while the dialog is
  // open; no server counts as a failed question.
  const auto exists = [link](const char* text, u32* taken) {
    DRX_CorvantileInterface* server = link->GetServer();
    return server != nullptr && server->IsCommandExists(text, taken) ? 1 : 0;
  };
  while (KRL_GetUiServices()->RunDialog(&dialog) == QDialog::Accepted) {
    char buffer[drx_commandnames::kNameSize] = "";
    // A field that cannot be read becomes null and is refused as a missing name.
    const char* text = dialog.GetData(0, buffer, sizeof(buffer)) ? buffer : nullptr;
    const DRX_NameCheckRow* refused = nullptr;
    if (DRX_CheckCommandName(entry.action, text, entry.currentName, exists, &refused)) {
      *name = text;
      return 1;
    }
    if (refused == nullptr) {
      // The server could not be asked. A connection being brought back (or busy a moment)
      // keeps the dialog, with what the user typed; one that is gone for good ends it.
      const KRL_LinkState state = link->GetState();
      // With the link ready there is no connection to wait for, so the failure ends the dialog.
      if (state == KRL_LinkState::kReady) {
        DRX_Report()(5, "DRX_AskCommandName: Cannot communicate with Corvantile server");
        return 0;
      }
      // The state taken before this box decides what follows, even if the link changes while the
      // box is shown.
      KRL_RequestFailedBox(parent, link, QStringLiteral("Cannot check the command name."));
      if (state == KRL_LinkState::kDown) return 0;
      continue;
    }
    KRL_MessageBox(parent, QString::fromUtf8(refused->message));
  }
  // Reached when the user cancels; *name keeps the caller's text.
  return 0;
}
