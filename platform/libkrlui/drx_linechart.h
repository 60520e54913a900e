// The line chart of the GUIs: DRX_LineChartWidget draws a DRX_LineChart (our own QPainter
// drawing, oldest value on the left) and saves what it shows as a BMP, JPG or PNG image;
// DRX_LineChartFrame puts a caption above it.
#pragma once

#include <QFrame>
#include <QWidget>

#include <string>
#include <vector>

#include "libkrl/krl_linechart.h"

class DRX_CtrlSelect;
class QVBoxLayout;

// Image codes of DRX_LineChartWidget::SaveChartImage.
inline constexpr u32 DRX_CHART_IMAGE_BMP = 10;
inline constexpr u32 DRX_CHART_IMAGE_JPG = 11;
inline constexpr u32 DRX_CHART_IMAGE_PNG = 12;

// One image format: the file chooser's caption and filter, the extension and Qt's writer.
struct DRX_ChartImageFormat {
  u32 code;
  const char* caption;
  const char* filter;
  const char* extension;
  const char* writer;
};
// The row of an image code; null for another code.
const DRX_ChartImageFormat* DRX_FindChartImageFormat(u32 code);

class DRX_LineChartWidget : public QWidget {
  Q_OBJECT
 public:
  explicit DRX_LineChartWidget(QWidget* parent = nullptr);

  // Takes a copy of the chart's title, unit and values and redraws; the chart may go
  // afterwards. 0 for a null chart (the widget keeps what it showed).
  int Update(const DRX_LineChart* chart);
  // Asks (through the UI services) for the file of an image of the chart as shown, proposing
  // proposedPath (empty: "Chart.<extension>" in the user's directory), and writes it. 1 when
  // written; 0 for an unknown code or a cancelled chooser (nothing written), or when the
  // image cannot be written: then an "Error" box "Cannot save the report file - <path>".
  int SaveChartImage(u32 code, const std::string& proposedPath = {});

  // What the widget draws: the title, the unit and the values oldest first.
  const std::string& GetTitle() const { return title_; }
  u32 GetUnits() const { return units_; }
  const std::vector<tagDRX_LINECHART_VALUE>& GetPoints() const { return points_; }
  // A value as the axis writes it in the chart's unit ("1.50 MB", "120 Files", "1 Error").
  static std::string FormatValue(u32 units, double value);
  // The value axis for values from `lowest` to `highest`: from `low` to `high` in `steps`
  // equal steps, one grid line each. Sizes go up to a round top in five steps; counts (files,
  // errors) step by a whole 1, 2 or 5 times a power of ten (or 25 times one), so that every
  // line is a whole number and no two lines read the same.
  struct Scale {
    double low;
    double high;
    int steps;
  };
  static Scale ValueScale(u32 units, double lowest, double highest);
  // The texts of the scale's grid lines, from the bottom.
  static std::vector<std::string> AxisTexts(u32 units, const Scale& scale);

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string title_;
  u32 units_ = DRX_LINECHART_UNITS_BYTES;
  std::vector<tagDRX_LINECHART_VALUE> points_;  // oldest first
};

// A sunken frame holding a caption (a DRX_CtrlSelect) above the chart widget.
class DRX_LineChartFrame : public QFrame {
  Q_OBJECT
 public:
  explicit DRX_LineChartFrame(QWidget* parent = nullptr);

  DRX_CtrlSelect* GetSelect() const { return select_; }
  DRX_LineChartWidget* GetChartWidget() const { return chart_; }

 private:
  QVBoxLayout* layout_;
  DRX_CtrlSelect* select_;
  DRX_LineChartWidget* chart_;
};
