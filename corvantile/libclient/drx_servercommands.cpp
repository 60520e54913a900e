// Sending, saving and adding sync commands, with the server's reasons for a refusal.
#include "libclient/drx_servercommands.h"

#include <QDialog>
#include <QString>

#include <cinttypes>
#include <memory>

#include "libbase/drx_configobj.h"
#include "libbase/drx_recordmerge.h"
#include "libbase/drx_report.h"
#include "libclient/drx_connectionloss.h"
#include "libcore/command/synccommand.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/serverreasons.h"
#include "libkrlui/krl_acceptcheck.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_uiservices.h"
#include "libpanes/drx_synccommanddlg.h"

namespace drx_servercommands {

// What the server said of the refusal since `mark`, one reason a line.
std::string JoinReasons(DRX_CorvantileInterface* client, u32 mark) {
  std::string joined;
  for (const std::string& reason : DRX_GetServerReasons(client, mark)) {
    if (!joined.empty()) joined.push_back('\n');
    joined.append(reason);
  }
  return joined;
}

// The command as the editor shows it: its values written into a copy of the command (what
// the editor would store untouched), so that only the user's edits differ from it later.
// The command itself when the editor cannot store them.
void ShownCommand(DRX_SyncCommandDlg* editor, DRX_SyncCommand* command, DRX_ConfigObj* shown) {
  std::unique_ptr<DRX_SyncCommand> copy(command->Clone());
  if (copy != nullptr && editor->UpdateCommand(copy.get()) && copy->Serialize(shown)) return;
  shown->Clear();
  command->Serialize(shown);
}

}  // namespace drx_servercommands

int DRX_SendServerCommand(DRX_CorvantileInterface* client, u32 commandId, DRX_SyncCommand* command,
                          std::string* reasons) {
  if (reasons != nullptr) reasons->clear();
  const u32 mark = DRX_MarkServerLog(client);
  if (client->SetCommand(commandId, command)) return 1;
  if (reasons != nullptr) *reasons = drx_servercommands::JoinReasons(client, mark);
  return 0;
}

int DRX_CommandChanged(DRX_ConfigObj* shown, DRX_SyncCommand* edited) {
  DRX_ConfigObj now("CommandObj");
  return !edited->Serialize(&now) || !DRX_SameField(shown, &now) ? 1 : 0;
}

DRX_SaveStep DRX_SendCommandChanges(DRX_CorvantileInterface* client, u32 commandId, DRX_ConfigObj* shown,
                                    DRX_SyncCommand* edited, std::string* reasons) {
  if (reasons != nullptr) reasons->clear();
  DRX_ConfigObj after("CommandObj");
  std::unique_ptr<DRX_SyncCommand> current(edited->Clone());
  if (current == nullptr || !edited->Serialize(&after)) {
    DRX_Report()(5, "DRX_SendCommandChanges: Cannot build the record of command - %s", edited->GetName());
    return DRX_SaveStep::kEnded;
  }
  // The command as the server has it now, which others may have changed since the editor
  // opened.
  const u32 mark = DRX_MarkServerLog(client);
  if (!client->GetCommand(commandId, current.get())) {
    if (DRX_IsConnectionDown(client)) return DRX_SaveStep::kUnreachable;
    if (reasons != nullptr) *reasons = drx_servercommands::JoinReasons(client, mark);
    return DRX_SaveStep::kRefused;
  }
  DRX_ConfigObj now("CommandObj");
  u32 changes = 0;
  if (!current->Serialize(&now) || !DRX_MergeRecordChanges(shown, &after, &now, &changes) ||
      (changes != 0 && !current->Deserialize(&now))) {
    DRX_Report()(5, "DRX_SendCommandChanges: Cannot apply the changes to command - %s", edited->GetName());
    return DRX_SaveStep::kEnded;
  }
  if (changes == 0) return DRX_SaveStep::kSaved;
  if (DRX_SendServerCommand(client, commandId, current.get(), reasons)) return DRX_SaveStep::kSaved;
  return DRX_IsConnectionDown(client) ? DRX_SaveStep::kUnreachable : DRX_SaveStep::kRefused;
}

int DRX_AddServerCommand(DRX_CorvantileInterface* client, DRX_SyncCommand* command, u32* newId,
                         DRX_AddRefusal* refusal, std::string* reasons) {
  *refusal = DRX_AddRefusal::kNone;
  if (reasons != nullptr) reasons->clear();
  u32 id = DRX_INVALID_ID;
  if (!client->AddCommand(command->GetName(), &id)) {
    *refusal = DRX_AddRefusal::kName;
    return 0;
  }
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
                              DRX_ConfigObj* options, DRX_SyncCommand* command, const DRX_ServerReach& reach,
                              const std::function<DRX_SaveStep(DRX_ConfigObj* shown, std::string* reasons)>& save) {
  DRX_SyncCommandDlg editor(parent, product, user, options, command, 1);
  editor.FillDialog(command);
  DRX_ConfigObj shown("CommandObj");
  drx_servercommands::ShownCommand(&editor, command, &shown);
  int saved = 0;
  // At Save, with the editor still open: 1 closes it, 0 keeps it open with what the user
  // entered.
  const auto commit = [&]() -> int {
    if (!reach.connected()) {
      reach.showUnreachable(&editor);
      return 0;
    }
    if (!editor.UpdateCommand(command)) {
      // Nothing is sent.
      KRL_WarningBox(&editor, QStringLiteral("Cannot save sync command - %1\n\nThe editor could not store every "
                                             "setting in the command (see the message console); nothing was sent.")
                                  .arg(KRL_ServerText(command->GetName())));
      return 0;
    }
    std::string reasons;
    switch (save(&shown, &reasons)) {
      case DRX_SaveStep::kSaved:
        saved = 1;
        return 1;
      case DRX_SaveStep::kEnded: return 1;
      case DRX_SaveStep::kUnreachable: reach.showUnreachable(&editor); return 0;
      case DRX_SaveStep::kRefused: break;
    }
    QString text = QStringLiteral("Cannot save sync command - %1\n\n").arg(KRL_ServerText(command->GetName()));
    text += reasons.empty() ? QStringLiteral("The server gave no reason.") : KRL_ServerLines(reasons);
    KRL_ErrorBox(&editor, text);
    return 0;
  };
  KRL_RunWithAcceptCheck(&editor, &editor, commit);
  return saved;
}
