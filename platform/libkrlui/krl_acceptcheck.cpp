// Running a dialog until its caller's check lets it close.
#include "libkrlui/krl_acceptcheck.h"

#include <QDialog>

#include "libkrlui/krl_uiservices.h"

int KRL_RunWithAcceptCheck(QDialog* dialog, KRL_AcceptCheck* target, const KRL_AcceptCheck::Check& commit) {
  bool committed = false;
  // Captures locals by reference, so the check must be taken off before this function returns.
  target->SetAcceptCheck([&committed, &commit] {
    committed = commit() != 0;
    return committed ? 1 : 0;
  });
  int result = 0;
  for (;;) {
    committed = false;
    if (KRL_GetUiServices()->RunDialog(dialog) != QDialog::Accepted) break;
    // `committed` is already set when OK ran the check, which keeps the commit from running twice.
    if (committed || commit()) {
      result = 1;
      break;
    }
  }
  target->SetAcceptCheck({});
  return result;
}
