// The statistics chart dialog: a list of charts on the left (name and icon) and the chosen
// chart on the right, drawn as horizontal bars with QPainter (one bar per value of its
// DRX_ChartData, labelled with the value's label and its value in the chart's kind). The
// caller adds the charts, fills each chart's data, then calls FillDialog and runs it.
// DRX_BarChartWidget is the drawing alone; it keeps copies of what it shows.
#pragma once

#include <QColor>
#include <QDialog>
#include <QRect>
#include <QWidget>

#include <memory>
#include <string>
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

// One bar: the label, the value and its share of the chart's total in percent.
struct DRX_ChartBar {
  std::string label;
  u64 value = 0;
  double percent = 0.0;
};

// Horizontal bars, one per display value, largest value the full width: the label on the
// left (elided when too long), the bar, then the value in the chart's kind and its share.
// Without bars it says "No data". Its height grows with the bars, so a scroll area around it
// scrolls many of them.
class DRX_BarChartWidget : public QWidget {
  Q_OBJECT
 public:
  explicit DRX_BarChartWidget(QWidget* parent = nullptr);

  // Copies the chart's display list (the last CalcChartData) and the kind, and redraws; the
  // chart is only read and may go afterwards. A null chart shows no bars.
  void SetChart(DRX_ChartData* chart, u32 kind);
  const std::vector<DRX_ChartBar>& GetBars() const { return bars_; }
  u32 GetKind() const { return kind_; }

  // A value written by kind: "1.50 MB" (DRX_FormatSize), "1,234 Files", "1 Sync",
  // "12 Errors"; an unknown kind gives the grouped number alone.
  static std::string FormatValue(u32 kind, u64 value);
  // The value and its share: "1.50 MB (12.5%)".
  static std::string FormatValueText(u32 kind, u64 value, double percent);
  // The fill colour of bar `index` (the "Others" bar past the limit is grey).
  QColor GetBarColour(int index) const;
  // Where bar `index` is drawn at the widget's present size; empty past the end.
  QRect GetBarRect(int index) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A tool tip with the whole label and value of the bar under the pointer.
  bool event(QEvent* event) override;

 private:
  struct Layout;
  Layout MakeLayout() const;

  std::vector<DRX_ChartBar> bars_;
  bool has_others_ = false;  // the last bar gathers the values past the limit
  u32 kind_ = DRX_CHART_KIND_SPACE;
};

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
  // the chart's data, owned by the dialog, for the caller to fill. 0 (reported) for a limit
  // of 0 or a name or title longer than 259 bytes; nothing is added then.
  int AddChart(const char* name, const char* icon, const char* title, u32 limit, u32 kind, DRX_ChartData** chart);
  // Prepares every chart's display data (CalcChartData with its limit, largest value first),
  // draws each and shows the first chart. 1; 0 without a chart or when a chart cannot be
  // prepared (reported).
  int FillDialog();

  int GetChartCount() const;
  // The data of the chart at `index` (in the order added); null past the end.
  DRX_ChartData* GetChartData(int index) const;
  // The bars of the chart at `index`; null past the end.
  DRX_BarChartWidget* GetChartWidget(int index) const;
  QListWidget* GetChartList() const { return list_; }
  QStackedWidget* GetChartPages() const { return pages_; }

 private:
  struct Chart;
  std::vector<std::unique_ptr<Chart>> charts_;
  QListWidget* list_ = nullptr;
  QStackedWidget* pages_ = nullptr;
};
