// The boxes of a save to a server that did not take place, shown over the dialog, which stays
// open with the user's edits: the server's refusal with its reasons, and a connection that
// cannot take the save now. Shared by the options dialogs and the command editor of both
// programs; what the save sends is drx_serveroptions.h's and drx_servercommands.h's.
#pragma once

#include <QString>

#include <string>

#include "libbase/drx_types.h"

class DRX_CorvantileInterface;
class KRL_ServerLink;
class QWidget;

// Right after a refused request: what the server said of the refusal since `mark`
// (DRX_MarkServerLog), the reply's reason first, one reason a line; empty when it said nothing.
std::string DRX_JoinServerReasons(DRX_CorvantileInterface* client, u32 mark);

// The "Error" box "<what>\n\n<reasons>" ("The server gave no reason." when there are none):
// KRL_RefusalBox, the box of every refusal.
void DRX_ShowSaveRefused(QWidget* dialog, const QString& what, const std::string& reasons);

// The "Error" box "<what>\nYour changes are kept." and, after an empty line, why the
// connection cannot take the save now (KRL_ConnectionStateText: being restored, lost, or busy).
// Never sends the user to the connect dialog.
void DRX_ShowSaveUnreachable(QWidget* dialog, KRL_ServerLink* link, const QString& what);
