// The feet of the dialogs.
#include "libkrlui/krl_dialogbuttons.h"

#include <QBoxLayout>
#include <QDialog>
#include <QFrame>

#include "libkrlui/krl_widgets.h"

// Both functions append to the end of the caller's layout, so the dialog's own content goes in
// before they are called. The buttons are children of the dialog, which deletes them, and they are
// wired straight to its accept and reject slots; these are virtual, so an override runs as well.
void KRL_AddDialogButtons(QDialog* dialog, QBoxLayout* layout) {
  auto* line = new QFrame(dialog);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  layout->addWidget(line);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = new DRX_ToolButton(dialog, "OK", 60, ":/images/ok_16px.png");
  auto* cancel = new DRX_ToolButton(dialog, "Cancel", 60, ":/images/close_16px.png");
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  QObject::connect(ok, &QToolButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QToolButton::clicked, dialog, &QDialog::reject);
}

QToolButton* KRL_AddCloseButton(QDialog* dialog, QBoxLayout* layout) {
  layout->addWidget(KRL_MakeSeparator(dialog));
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = new DRX_ToolButton(dialog, "Close", 60, ":/images/close_16px.png");
  row->addWidget(close);
  layout->addLayout(row);
  // Close ends the dialog just as the Escape key does, with the result Rejected.
  QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
  close->setFocus();
  return close;
}
