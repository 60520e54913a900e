// The sync pair dialog.
#include "libpanes/drx_syncpairdlg.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_syncinputsingle.h"

// Puts one pair input into a modal dialog and leaves the pair's contents and checks to that input.
// The caller fills it from a pair, runs the dialog and, after acceptance, has the input written
// back. Ok passes through the input's validation, while Cancel closes without it.
DRX_SyncPairDlg::DRX_SyncPairDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params,
                                 DRX_SyncCommand* command, int isEdit)
    : QDialog(parent), command_(command), is_edit_(isEdit) {
  setModal(true);
  setWindowTitle(isEdit ? QStringLiteral("Edit Directories") : QStringLiteral("Add Directories"));
  auto* layout = new QVBoxLayout(this);
  input_ = new DRX_SyncInputExtended(this, config, user, params);
  layout->addWidget(input_, 1);
  layout->addWidget(DRX_MakeSeparator(this, 14));
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  ok_ = new DRX_ToolButton(this, "Ok", 60);
  cancel_ = new DRX_ToolButton(this, "Cancel", 60);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  // Connected to Accept and not to QDialog::accept, which would close the dialog with unchecked
  // directories.
  connect(ok_, &QToolButton::clicked, this, &DRX_SyncPairDlg::Accept);
  connect(cancel_, &QToolButton::clicked, this, &QDialog::reject);
  // The designed size is the least; wider fonts may need more.
  setMinimumSize(440, 168);
}

int DRX_SyncPairDlg::FillSyncPair(DRX_SyncPair* pair) { return input_->FillSyncPair(pair); }

int DRX_SyncPairDlg::UpdateSyncPair(DRX_SyncPair* pair) { return input_->UpdateSyncPair(pair); }

void DRX_SyncPairDlg::Accept() {
  // When the checks fail the dialog stays open with its entries intact, so the user can correct
  // them.
  if (input_->ValidateInputs()) accept();
}
