// The statistics chart dialog: a list of charts on the left (name and icon) and the chosen
// chart on the right, drawn as horizontal bars with QPainter (one bar per value of its
// DRX_ChartData, labelled with the value's label and its value in the chart's kind). The
// caller adds the charts, fills each chart's data, then calls FillDialog and runs it.
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_ChartData;
class KRL_Config;
class KRL_ConfigUser;
class QListWidget;
class QStackedWidget;

// Value kinds of a chart: how its values are written.
inline constexpr u32 DRX_CHART_KIND_SPACE = 0;   // amounts of disk space (DRX_FormatSize)
inline constexpr u32 DRX_CHART_KIND_FILES = 1;   // file counts
inline constexpr u32 DRX_CHART_KIND_SYNCS = 2;   // sync counts
inline constexpr u32 DRX_CHART_KIND_ERRORS = 3;  // error counts

class DRX_ChartDlgEx : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The configurations are the caller's and are only read; `title` is the window title (UTF-8).
  DRX_ChartDlgEx(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, const char* title);
  ~DRX_ChartDlgEx() override;
  DRX_ChartDlgEx(const DRX_ChartDlgEx&) = delete;
  DRX_ChartDlgEx& operator=(const DRX_ChartDlgEx&) = delete;

  // Adds a chart: its name and icon in the list, its title above the bars, `limit` the most
  // bars shown (the rest gathered into "Others"), `kind` a DRX_CHART_KIND_*. *chart receives
  // the chart's data, owned by the dialog, for the caller to fill. 0 when it cannot be added.
  int AddChart(const char* name, const char* icon, const char* title, u32 limit, u32 kind, DRX_ChartData** chart);
  // Prepares every chart's display data and shows the first chart. 1; 0 without a chart.
  int FillDialog();

  int GetChartCount() const;
  // The data of the chart at `index` (in the order added); null past the end.
  DRX_ChartData* GetChartData(int index) const;
  QListWidget* GetChartList() const { return list_; }

 private:
  struct Chart;
  std::vector<std::unique_ptr<Chart>> charts_;
  QListWidget* list_ = nullptr;
  QStackedWidget* pages_ = nullptr;
};
