// Sending a sync command's settings to a server, with the server's reasons when it refuses
// them, and adding a command whose settings a client made (the command editor, an imported
// file). Shared by the console and the network manager.
#pragma once

#include <functional>
#include <string>

#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_SyncCommand;
class DRX_SyncConfigUser;
class KRL_Config;
class QWidget;

// SetCommand. When the server refuses, *reasons (optional) gets what it reported why, one
// reason a line (empty when its log said nothing). 1 when the server took the settings.
int DRX_SendServerCommand(DRX_CorvantileInterface* client, u32 commandId, DRX_SyncCommand* command,
                          std::string* reasons);

// What a refused add was refused at.
enum class DRX_AddRefusal {
  kNone,
  kName,      // AddCommand: the server did not make a command of that name
  kSettings,  // SetCommand: the server refused the settings
};

// AddCommand with the command's own name, then SetCommand with its settings; 1 with *newId.
// When the server made the command but refused its settings, the command it made (still of
// default settings) is deleted again, so that a refused add leaves no half-made command;
// *reasons then says why (DRX_SendServerCommand). *refusal tells which step refused.
int DRX_AddServerCommand(DRX_CorvantileInterface* client, DRX_SyncCommand* command, u32* newId,
                         DRX_AddRefusal* refusal, std::string* reasons);

// What one save attempt of the command editor came to.
enum class DRX_SaveStep {
  kSaved,    // the server took the settings
  kRefused,  // the server refused them: shown with *reasons, the editor opens again
  kEnded,    // the action ends (reported or answered by the caller)
};

// The command editor (DRX_SyncCommandDlg on the given configurations), run until the user
// accepts settings that `save` gets the server to take. After each accepted run `connected`
// is asked (0 ends), the editor's values go into the command and `save` runs; a refusal is
// shown in an "Error" box "Cannot save sync command - <name>" with the server's reasons, and
// the editor opens again with what the user entered. When the editor cannot store its values
// in the command, a "Warning" box says so, nothing is sent and the editor opens again. 1 when
// saved.
int DRX_EditCommandUntilSaved(QWidget* parent, KRL_Config* product, DRX_SyncConfigUser* user,
                              DRX_ConfigObj* options, DRX_SyncCommand* command,
                              const std::function<int()>& connected,
                              const std::function<DRX_SaveStep(std::string* reasons)>& save);
