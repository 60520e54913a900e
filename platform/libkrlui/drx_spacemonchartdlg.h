// The chart of one disk space monitor: its path and status, and its last measurement drawn as
// one bar of used and free space with the figures beside it. Nothing is fetched here: the
// caller hands over the monitor with its run-time figures.
#pragma once

#include <QDialog>
#include <QRect>
#include <QWidget>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_SpaceMon;
class DRX_StatusLabel;
class KRL_Config;
class QLabel;

// One horizontal bar split into the used space (left) and the free space, with a legend of
// the two shares under it; without a measurement an empty bar marked "--".
class DRX_SpaceBarWidget : public QWidget {
  Q_OBJECT
 public:
  explicit DRX_SpaceBarWidget(QWidget* parent = nullptr);

  // measured: the figures are a current measurement. Free space above the total counts as
  // the total.
  void SetSpace(int measured, u64 total, u64 free);
  int IsMeasured() const { return measured_; }
  // The two parts at the widget's present size; both empty without a measurement.
  QRect GetUsedRect() const;
  QRect GetFreeRect() const;
  static QColor GetUsedColour();
  static QColor GetFreeColour();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect BarRect() const;
  int UsedWidth() const;

  int measured_ = 0;
  u64 total_ = 0;
  u64 free_ = 0;
};

class DRX_SpaceMonChartDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The figures of the dialog, in the order shown.
  enum Figure { kTotalSpace = 0, kUsedSpace, kFreeSpace, kFreePercent, kFigureCount };

  // The configuration and the monitor are the caller's; the monitor is read by FillDialog only.
  DRX_SpaceMonChartDlg(QWidget* parent, KRL_Config* config, DRX_SpaceMon* monitor);
  ~DRX_SpaceMonChartDlg() override;
  DRX_SpaceMonChartDlg(const DRX_SpaceMonChartDlg&) = delete;
  DRX_SpaceMonChartDlg& operator=(const DRX_SpaceMonChartDlg&) = delete;

  // Shows the monitor: the path, the status text by its report status, and, when its last
  // measurement is current (status 1), the bar and the figures; otherwise an empty bar and
  // "--" figures. 1; 0 (reported) without a monitor.
  int FillDialog();

  QString GetPathText() const;
  DRX_StatusLabel* GetStatusLabel() const { return status_; }
  DRX_SpaceBarWidget* GetSpaceBar() const { return bar_; }
  // The text of a figure; empty for another index.
  QString GetFigureText(int figure) const;

 private:
  DRX_SpaceMon* const monitor_;
  DRX_StatusLabel* status_ = nullptr;
  QLabel* path_ = nullptr;
  DRX_SpaceBarWidget* bar_ = nullptr;
  QLabel* figures_[kFigureCount] = {};
};
