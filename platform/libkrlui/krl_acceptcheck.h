// A dialog whose OK runs its caller's check (the save to a server) while it is still open:
// it closes only when the check lets it and otherwise stays open with what the user
// entered, the check having said why. The dialogs that take one call PassesAcceptCheck in
// accept(): KRL_OptionsDlg, the command editor and the network shares dialog.
#pragma once

#include <functional>

class QDialog;

class KRL_AcceptCheck {
 public:
  // 1 lets the dialog close; 0 keeps it open.
  using Check = std::function<int()>;
  // An empty check: the dialog closes at OK as before.
  void SetAcceptCheck(Check check) { check_ = std::move(check); }

 protected:
  KRL_AcceptCheck() = default;
  ~KRL_AcceptCheck() = default;
  // 1 when there is no check or it lets the dialog close.
  int PassesAcceptCheck() const { return !check_ || check_() ? 1 : 0; }

 private:
  Check check_;
};

// Runs `dialog` (through the UI services) with `commit` as the accept check of `target` (the
// same dialog). A run that ended accepted without the check (a scripted run that only
// returns its result) commits afterwards, and a commit that keeps the dialog open runs it
// again with what it holds. 1 when a commit let the dialog close, 0 when it was cancelled.
// The check is taken off again before returning.
int KRL_RunWithAcceptCheck(QDialog* dialog, KRL_AcceptCheck* target, const KRL_AcceptCheck::Check& commit);
