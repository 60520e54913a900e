// DRX_ProgressDlg: follows a DRX_ProgressObj (an export, a transfer) that another thread runs:
// its status text and progress, polled on a timer. It closes only when the object says the
// process ended; closing it by hand asks the object to stop and waits for that, so no thread
// is left writing to a freed dialog.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_ProgressObj;
class DRX_ProgressBar;
class DRX_ToolButton;
class QLabel;
class QTimer;

class DRX_ProgressDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The two integers are kept for the callers (0, 1 in the preview's export).
  DRX_ProgressDlg(QWidget* parent, DRX_ProgressObj* progress, int flags = 0, int mode = 1);
  // Starts following the object; 0 without one.
  int StartProcess();
  // 1 when the object's process has ended (neither running, paused nor pending).
  static int IsProcessEnded(DRX_ProgressObj* progress);
  int IsStopRequested() const { return stop_requested_ ? 1 : 0; }

 public Q_SLOTS:
  void reject() override;  // Escape, the close box and "Stop": ask the process to stop

 private Q_SLOTS:
  void Poll();

 private:
  DRX_ProgressObj* const progress_;
  QLabel* text_;
  DRX_ProgressBar* bar_;
  DRX_ToolButton* stop_;
  QTimer* timer_;
  bool stop_requested_ = false;
};
