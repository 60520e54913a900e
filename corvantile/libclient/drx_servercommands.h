// Sending a sync command's settings to a server, with the server's reasons when it refuses
// them; the command editor's save of what the user changed; and adding a command whose
// settings a client made (the command editor, an imported file). Shared by the console and
// the network manager.
#pragma once

#include <functional>
#include <string>

#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_SyncCommand;
struct tagDRX_SYNC_COMMAND_STATUS;
class DRX_SyncConfigUser;
class KRL_Config;
class KRL_ServerLink;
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
// default settings) is deleted again, so that a refused add leaves no half-made command.
// *refusal tells which step refused, *reasons says why (a name taken meanwhile: the server's
// report of it).
int DRX_AddServerCommand(DRX_CorvantileInterface* client, DRX_SyncCommand* command, u32* newId,
                         DRX_AddRefusal* refusal, std::string* reasons);

// Why the server refused to read command `commandId` (GetCommand, GetCommandStatus), on a
// connection that stands: the refusal's own reason (a permission) when the reply gave one;
// otherwise the server no longer has the command (another client deleted it: a logged-in
// client's read is refused for nothing else), "The command no longer exists on the server.".
std::string DRX_CommandReadRefusal(DRX_CorvantileInterface* client);

// What one save attempt of the command editor came to.
enum class DRX_SaveStep {
  kSaved,        // the server took the settings (or there was nothing to send)
  kRefused,      // the server refused them: shown with *reasons, the editor stays open
  kEnded,        // the action ends (reported or answered by the caller)
  kUnreachable,  // the connection is down: the editor stays open with the user's edits
};

// 1 when `edited` differs from `shown`, the command as the editor showed it (a record of
// DRX_SyncCommand::Serialize).
int DRX_CommandChanged(DRX_ConfigObj* shown, DRX_SyncCommand* edited);

// The save of an existing command: reads the server's command `commandId` again, applies to
// it only what changed from `shown` (the command as the editor showed it) to `edited`
// (DRX_MergeRecordChanges), and sends it (DRX_SendServerCommand) when something changed.
// So a field another client changed meanwhile keeps that change unless the user changed it
// too. kSaved (also when nothing changed: nothing is sent), kRefused with *reasons (the
// server refused the read, DRX_CommandReadRefusal, or the settings), kUnreachable when the connection is down,
// kEnded when the record could not be built (reported).
DRX_SaveStep DRX_SendCommandChanges(DRX_CorvantileInterface* client, u32 commandId, DRX_ConfigObj* shown,
                                    DRX_SyncCommand* edited, std::string* reasons);

// The command's task status as a save of the editor reads it first (GetCommandStatus, mode 0):
// kSaved with *status when read, kUnreachable when the connection is down, kRefused with
// *reasons otherwise (DRX_CommandReadRefusal: the editor stays open with the user's edits, a
// command deleted meanwhile is never made again by itself).
DRX_SaveStep DRX_ReadStatusForSave(DRX_CorvantileInterface* client, u32 commandId,
                                   tagDRX_SYNC_COMMAND_STATUS* status, std::string* reasons);

// One save attempt of the command editor on `server` (the link's interface, taken just
// before): `shown` is the command as the editor showed it (for DRX_SendCommandChanges), the
// editor's values are in the command already. A step that runs a box takes the interface
// afresh from the link afterwards (the window may have connected again meanwhile).
using DRX_CommandSave =
    std::function<DRX_SaveStep(DRX_CorvantileInterface* server, DRX_ConfigObj* shown, std::string* reasons)>;

// The command editor (DRX_SyncCommandDlg on the given configurations) until the server takes
// what the user entered or the user cancels. The save runs at the editor's Save while the
// editor is still open: the editor's values go into the command; a command that exists
// already (`adding` 0) and that the user did not change closes the editor with nothing sent,
// whatever the connection; otherwise `save` runs on the link's interface. The editor stays
// open with what the user entered when the connection cannot take the save (no interface,
// or kUnreachable: DRX_ShowSaveUnreachable, "Cannot save sync command - <name>"), when the
// server refuses ("Error" box "Cannot save sync command - <name>" with the server's reasons)
// and when the editor cannot store its values in the command ("Warning" box; nothing is sent).
// 1 when saved (or unchanged).
int DRX_EditCommandUntilSaved(QWidget* parent, KRL_Config* product, DRX_SyncConfigUser* user,
                              DRX_ConfigObj* options, DRX_SyncCommand* command, int adding, KRL_ServerLink* link,
                              const DRX_CommandSave& save);
