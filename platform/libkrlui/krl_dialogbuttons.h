// The feet of the dialogs: a sunken line, then the buttons at the right.
#pragma once

class QBoxLayout;
class QDialog;
class QToolButton;

// OK and Cancel: OK goes to the dialog's accept() (which a dialog may override to check its
// inputs), Cancel to reject().

void KRL_AddDialogButtons(QDialog* dialog, QBoxLayout* layout);
// Close alone, which rejects the dialog and has the focus. Returns the button.
QToolButton* KRL_AddCloseButton(QDialog* dialog, QBoxLayout* layout);
