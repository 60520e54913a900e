// Sending and adding sync commands, with the server's reasons for a refusal.
#include "libclient/drx_servercommands.h"

#include <QDialog>
#include <QString>

#include <cinttypes>

#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/serverreasons.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_uiservices.h"
#include "libpanes/drx_synccommanddlg.h"

int DRX_SendServerCommand(DRX_CorvantileInterface* client, u32 commandId, DRX_SyncCommand* command,
                          std::string* reasons) {
  if (reasons != nullptr) reasons->clear();
  const u32 mark = DRX_MarkServerLog(client);
  if (client->SetCommand(commandId, command)) return 1;
  if (reasons != nullptr) {
    for (const std::string& reason : DRX_GetServerReasons(client, mark)) {
      if (!reasons->empty()) reasons->push_back('\n');
      reasons->append(reason);
    }
  }
  return 0;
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
                              DRX_ConfigObj* options, DRX_SyncCommand* command,
                              const std::function<int()>& connected,
                              const std::function<DRX_SaveStep(std::string* reasons)>& save) {
  DRX_SyncCommandDlg editor(parent, product, user, options, command, 1);
  editor.FillDialog(command);
  for (;;) {
    if (KRL_GetUiServices()->RunDialog(&editor) != QDialog::Accepted) return 0;
    if (!connected()) return 0;
    if (!editor.UpdateCommand(command)) {
      // Nothing is sent; the editor opens again with what the user entered.
      KRL_WarningBox(parent, QStringLiteral("Cannot save sync command - %1\n\nThe editor could not store every "
                                            "setting in the command (see the message console); nothing was sent.")
                                 .arg(KRL_ServerText(command->GetName())));
      continue;
    }
    std::string reasons;
    switch (save(&reasons)) {
      case DRX_SaveStep::kSaved: return 1;
      case DRX_SaveStep::kEnded: return 0;
      case DRX_SaveStep::kRefused: break;
    }
    QString text = QStringLiteral("Cannot save sync command - %1\n\n").arg(KRL_ServerText(command->GetName()));
    text += reasons.empty() ? QStringLiteral("The server gave no reason.") : KRL_ServerLines(reasons);
    KRL_ErrorBox(parent, text);
    if (!connected()) return 0;
  }
}
