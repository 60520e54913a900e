// Sending, saving and adding sync commands, with the server's reasons for a refusal.
#include "libclient/drx_servercommands.h"

#include <QDialog>
#include <QString>

#include <cinttypes>
#include <memory>

#include "libbase/drx_configobj.h"
#include "libbase/drx_recordmerge.h"
#include "libbase/drx_report.h"
#include "libclient/drx_saveboxes.h"
#include "libcore/command/synccommand.h"
#include "libcore/protocol/commandstatus.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/serverreasons.h"
#include "libkrlui/krl_acceptcheck.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_uiservices.h"
#include "libpanes/drx_synccommanddlg.h"

namespace drx_servercommands {

// The command as the editor shows it: its values written into a copy of the command (what
// the editor would store untouched), so that only the user's edits differ from it later.
// The command itself when the editor cannot store them.
void ShownCommand(DRX_SyncCommandDlg* editor, DRX_SyncCommand* command, DRX_ConfigObj* shown) {
  // The editor writes into a clone, so taking this snapshot leaves the real command untouched. The
  // && chain stops at the first step that fails, a null clone included.
  std::unique_ptr<DRX_SyncCommand> copy(command->Clone());
  if (copy != nullptr && editor->UpdateCommand(copy.get()) && copy->Serialize(shown)) return;
  // A failed attempt may have left fields in the record, so it is emptied before the command's own
  // values go in.
  shown->Clear();
  command->Serialize(shown);
}

}  // namespace drx_servercommands

// The log is marked before the request, so the reasons gathered after a refusal are those reported
// since then. *reasons is emptied at the start and stays empty on success.
int DRX_SendServerCommand(DRX_CorvantileInterface* client, u32 commandId, DRX_SyncCommand* command,
                          std::string* reasons) {
  if (reasons != nullptr) reasons->clear();
  const u32 mark = DRX_MarkServerLog(client);
  if (client->SetCommand(commandId, command)) return 1;
  if (reasons != nullptr) *reasons = DRX_JoinServerReasons(client, mark);
  return 0;
}

std::string DRX_CommandReadRefusal(DRX_CorvantileInterface* client) {
  const std::string& reason = client->GetRefusalReason();
  return reason.empty() ? "The command no longer exists on the server." : reason;
}

// The connection is tested before any reason is read: without that order, a lost connection would
// be told to the user as a deleted command. *reasons is written only for kRefused.
DRX_SaveStep DRX_ReadStatusForSave(DRX_CorvantileInterface* client, u32 commandId,
                                   tagDRX_SYNC_COMMAND_STATUS* status, std::string* reasons) {
  if (client->GetCommandStatus(commandId, 0, status)) return DRX_SaveStep::kSaved;
  if (KRL_IsConnectionDown(client)) return DRX_SaveStep::kUnreachable;
  if (reasons != nullptr) *reasons = DRX_CommandReadRefusal(client);
  return DRX_SaveStep::kRefused;
}

// A record that cannot be built counts as a change, so an edit is never dropped as "nothing to
// send" because of that failure.
int DRX_CommandChanged(DRX_ConfigObj* shown, DRX_SyncCommand* edited) {
  DRX_ConfigObj now("CommandObj");
  return !edited->Serialize(&now) || !DRX_SameField(shown, &now) ? 1 : 0;
}

// Merges three records: shown, the user's result and the server's present state. If a field was 5
// when shown and the user made it 7, 7 is sent; if another client meanwhile set a second field
// from 1 to 3 and the user left it at 1, the 3 stays.
DRX_SaveStep DRX_SendCommandChanges(DRX_CorvantileInterface* client, u32 commandId, DRX_ConfigObj* shown,
                                    DRX_SyncCommand* edited, std::string* reasons) {
  if (reasons != nullptr) reasons->clear();
  DRX_ConfigObj after("CommandObj");
  // The clone is the object the server's copy is read into. `edited` itself is not written here,
  // so a later attempt still starts from the user's values.
  std::unique_ptr<DRX_SyncCommand> current(edited->Clone());
  if (current == nullptr || !edited->Serialize(&after)) {
    DRX_Report()(5, "DRX_SendCommandChanges: Cannot build the record of command - %s", edited->GetName());
    return DRX_SaveStep::kEnded;
  }
  // The command as the server has it now, which others may have changed since the editor
  // opened.
  if (!client->GetCommand(commandId, current.get())) {
    if (KRL_IsConnectionDown(client)) return DRX_SaveStep::kUnreachable;
    if (reasons != nullptr) *reasons = DRX_CommandReadRefusal(client);
    return DRX_SaveStep::kRefused;
  }
  DRX_ConfigObj now("CommandObj");
  u32 changes = 0;
  // The merge writes into `now` and counts what it applied. Only a count above 0 makes it worth
  // reading `now` back into the command that is sent.
  if (!current->Serialize(&now) || !DRX_MergeRecordChanges(shown, &after, &now, &changes) ||
      (changes != 0 && !current->Deserialize(&now))) {
    DRX_Report()(5, "DRX_SendCommandChanges: Cannot apply the changes to command - %s", edited->GetName());
    return DRX_SaveStep::kEnded;
  }
  if (changes == 0) return DRX_SaveStep::kSaved;
  if (DRX_SendServerCommand(client, commandId, current.get(), reasons)) return DRX_SaveStep::kSaved;
  // A failed send is sorted here: with the connection down the same save can be tried again,
  // otherwise the server's reasons are already in *reasons.
  return KRL_IsConnectionDown(client) ? DRX_SaveStep::kUnreachable : DRX_SaveStep::kRefused;
}

// *newId is written only when both steps worked; after a refusal it keeps the caller's value. The
// new id is held in a local until then.
int DRX_AddServerCommand(DRX_CorvantileInterface* client, DRX_SyncCommand* command, u32* newId,
                         DRX_AddRefusal* refusal, std::string* reasons) {
  *refusal = DRX_AddRefusal::kNone;
  if (reasons != nullptr) reasons->clear();
  u32 id = DRX_INVALID_ID;
  const u32 mark = DRX_MarkServerLog(client);
  if (!client->AddCommand(command->GetName(), &id)) {
    *refusal = DRX_AddRefusal::kName;
    if (reasons != nullptr) *reasons = DRX_JoinServerReasons(client, mark);
    return 0;
  }
  // The reasons are collected inside this call, before the delete below sends another request. A
  // delete that fails is only reported, and the caller still gets kSettings with the reasons for
  // the settings.
  if (!DRX_SendServerCommand(client, id, command, reasons)) {
    *refusal = DRX_AddRefusal::kSettings;
    if (!client->DeleteCommand(id)) {
      DRX_Report()(5, "DRX_AddServerCommand: Cannot delete the refused command - %s (id %" PRIu32 ")",
                   command->GetName(), id);
    }
    return 0;
  }
  *newId = id;
  return 1;
}

int DRX_EditCommandUntilSaved(QWidget* parent, KRL_Config* product, DRX_SyncConfigUser* user,
                              DRX_ConfigObj* options, DRX_SyncCommand* command, int adding, KRL_ServerLink* link,
                              const DRX_CommandSave& save) {
  DRX_SyncCommandDlg editor(parent, product, user, options, command, 1);
  editor.FillDialog(command);
  DRX_ConfigObj shown("CommandObj");
  // Must come after FillDialog and before the user can type: this record is the base that later
  // edits are compared with. Taken later, it would contain the edits and hide them.
  drx_servercommands::ShownCommand(&editor, command, &shown);
  int saved = 0;
  // At Save, with the editor still open: 1 closes it, 0 keeps it open with what the user
  // entered.
  const auto commit = [&]() -> int {
    // This writes the entered values into the caller's command at each Save. After a refused save
    // followed by a cancel, the command can therefore hold values the server never took, and the
    // result 0 is what tells the caller so.
    if (!editor.UpdateCommand(command)) {
      // Nothing is sent.
      KRL_WarningBox(&editor, QStringLiteral("Cannot save sync command - %1\n\nThe editor could not store every "
                                             "setting in the command (see the message console); nothing was sent.")
                                  .arg(KRL_ServerText(command->GetName())));
      return 0;
    }
    // Nothing changed: nothing to send, whatever the connection.
    if (adding == 0 && !DRX_CommandChanged(&shown, command)) {
      saved = 1;
      return 1;
    }
    const QString what = QStringLiteral("Cannot save sync command - %1").arg(KRL_ServerText(command->GetName()));
    DRX_CorvantileInterface* server = link->GetServer();
    std::string reasons;
    // Without an interface `save` is not called at all and the attempt counts as unreachable.
    switch (server != nullptr ? save(server, &shown, &reasons) : DRX_SaveStep::kUnreachable) {
      case DRX_SaveStep::kSaved:
        saved = 1;
        return 1;
      // Closes the editor with `saved` still 0, so the caller sees an action that ended without a
      // save.
      case DRX_SaveStep::kEnded: return 1;
      case DRX_SaveStep::kUnreachable: DRX_ShowSaveUnreachable(&editor, link, what); return 0;
      case DRX_SaveStep::kRefused: break;
    }
    DRX_ShowSaveRefused(&editor, what, reasons);
    return 0;
  };
  // The result is taken from `saved`, which only a successful or unneeded save sets. A cancel,
  // also one after failed attempts, returns 0.
  KRL_RunWithAcceptCheck(&editor, &editor, commit);
  return saved;
}
