// The foot of the option dialogs: a sunken line, then OK and Cancel at the right. OK goes to
// the dialog's accept() (which a dialog may override to check its inputs), Cancel to reject().
#pragma once

class QBoxLayout;
class QDialog;

void KRL_AddDialogButtons(QDialog* dialog, QBoxLayout* layout);
