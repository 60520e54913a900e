// The progress dialog.
#include "libkrlui/drx_progressdlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "libbase/drx_progress.h"
#include "libkrlui/krl_widgets.h"

// Shows the progress of work done elsewhere and closes itself when that work ends. StartProcess
// starts a timer whose ticks run Poll, which refreshes the widgets and checks for the end. While
// the timer runs, reject only passes on a stop request, and Poll closes the dialog later.
DRX_ProgressDlg::DRX_ProgressDlg(QWidget* parent, DRX_ProgressObj* progress, int /*flags*/, int /*mode*/)
    : QDialog(parent), progress_(progress), text_(new QLabel(this)), bar_(new DRX_ProgressBar(this)),
      stop_(new DRX_ToolButton(this, "Stop", 60, ":/images/stop_16px.png")), timer_(new QTimer(this)) {
  setWindowTitle(QStringLiteral("Progress"));
  text_->setTextFormat(Qt::PlainText);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(stop_);
  layout->addLayout(row);
  connect(stop_, &QToolButton::clicked, this, &DRX_ProgressDlg::reject);
  connect(timer_, &QTimer::timeout, this, &DRX_ProgressDlg::Poll);
  setMinimumSize(380, 120);
}

// Any status other than these three counts as ended, 0 included. The pointer must not be null.
int DRX_ProgressDlg::IsProcessEnded(DRX_ProgressObj* progress) {
  const u32 status = progress->GetProcessStatus();
  return status != 11 && status != 12 && status != 14 ? 1 : 0;
}

int DRX_ProgressDlg::StartProcess() {
  if (progress_ == nullptr) return 0;
  // Fills in text and bar before the first tick, 200 ms later.
  Poll();
  timer_->start(200);
  return 1;
}

void DRX_ProgressDlg::Poll() {
  if (progress_ == nullptr) return;
  text_->setText(QString::fromUtf8(progress_->GetStatusString().c_str()));
  // Capped while still unsigned, so a huge value shows as 100 and cannot turn negative in the
  // cast.
  bar_->setValue(static_cast<int>(qMin<u32>(progress_->GetProgress(), 100)));
  if (IsProcessEnded(progress_)) {
    timer_->stop();
    // The base class is named because reject is overridden here to ask for a stop.
    stop_requested_ ? QDialog::reject() : QDialog::accept();
  }
}

void DRX_ProgressDlg::reject() {
  // An active timer marks work under way; otherwise closing is immediate.
  if (progress_ == nullptr || !timer_->isActive()) {
    QDialog::reject();
    return;
  }
  if (!stop_requested_) {
    stop_requested_ = true;
    progress_->RequestStop();
    stop_->setEnabled(false);
    text_->setText(QStringLiteral("Stopping, please wait ..."));
  }
  // Stays open until the process says it ended (Poll closes it).
}
