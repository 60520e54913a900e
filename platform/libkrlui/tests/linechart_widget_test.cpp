// The line chart widget: the series it draws, its axis texts by unit, and the chart image in
// each of the three formats, written through the UI services' chooser and read back by Qt;
// a write that fails shows the error box, a cancelled chooser writes nothing.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>

#include <string>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libkrlui/drx_linechart.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/gui_test_util.h"

namespace linechart_widget_test {

// A chart of four values added at the head: "t1" is the oldest.
void FillChart(DRX_LineChart* chart) {
  chart->SetTitle("Sync History - Synchronized File Count");
  chart->SetUnits(DRX_LINECHART_UNITS_FILES);
  const double values[] = {120, 80, 300, 10};
  for (int i = 0; i < 4; ++i) chart->AddValueToHead(values[i], ("t" + std::to_string(i + 1)).c_str());
}

TEST(LineChartWidget, DrawsTheSeriesOldestFirstWithAxisTextsByUnit) {
  DRX_LineChart chart;
  FillChart(&chart);
  DRX_LineChartWidget widget;
  ASSERT_EQ(widget.Update(&chart), 1);
  chart.ClearAll();  // the widget keeps its own copy
  EXPECT_EQ(widget.GetTitle(), "Sync History - Synchronized File Count");
  EXPECT_EQ(widget.GetUnits(), DRX_LINECHART_UNITS_FILES);
  std::vector<std::string> labels;
  for (const tagDRX_LINECHART_VALUE& point : widget.GetPoints()) labels.push_back(point.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"t1", "t2", "t3", "t4"}));
  EXPECT_EQ(widget.GetPoints().back().value, 10.0);
  EXPECT_EQ(widget.Update(nullptr), 0);
  EXPECT_EQ(widget.GetPoints().size(), 4u);

  const struct {
    u32 units;
    double value;
    const char* text;
  } cases[] = {{DRX_LINECHART_UNITS_BYTES, 1572864.0, "1.50 MB"},
               {DRX_LINECHART_UNITS_BYTES, 0.0, "0 Bytes"},
               {DRX_LINECHART_UNITS_BYTES, 18446744073709551615.0, "16777216.00 TB"},  // above 2^63: positive
               {DRX_LINECHART_UNITS_FILES, 1234.0, "1234 Files"},
               {DRX_LINECHART_UNITS_FILES, 1.0, "1 File"},
               {DRX_LINECHART_UNITS_ERRORS, 3.0, "3 Errors"},
               {DRX_LINECHART_UNITS_ERRORS, 1.0, "1 Error"},
               {7, 2.5, "2.50"}};
  for (const auto& c : cases) EXPECT_EQ(DRX_LineChartWidget::FormatValue(c.units, c.value), c.text) << c.value;
}

// A count axis (files, errors) has whole, distinct grid lines from 0 to the first line at or
// above the largest value; a size axis keeps its five steps to a round top.
TEST(LineChartWidget, CountAxesStepByWholeNumbers) {
  const struct {
    u32 units;
    double largest;
    const char* texts;  // the grid lines from the bottom, joined by "|"
  } cases[] = {
      {DRX_LINECHART_UNITS_ERRORS, 0, "0 Errors|1 Error"},
      {DRX_LINECHART_UNITS_ERRORS, 1, "0 Errors|1 Error"},
      {DRX_LINECHART_UNITS_ERRORS, 2, "0 Errors|1 Error|2 Errors"},
      {DRX_LINECHART_UNITS_ERRORS, 3, "0 Errors|1 Error|2 Errors|3 Errors"},
      {DRX_LINECHART_UNITS_FILES, 7, "0 Files|2 Files|4 Files|6 Files|8 Files"},
      {DRX_LINECHART_UNITS_FILES, 12, "0 Files|5 Files|10 Files|15 Files"},
      {DRX_LINECHART_UNITS_FILES, 23, "0 Files|5 Files|10 Files|15 Files|20 Files|25 Files"},
      {DRX_LINECHART_UNITS_FILES, 26, "0 Files|10 Files|20 Files|30 Files"},
      {DRX_LINECHART_UNITS_FILES, 120, "0 Files|25 Files|50 Files|75 Files|100 Files|125 Files"},
      {DRX_LINECHART_UNITS_BYTES, 3000, "0 Bytes|1000 Bytes|1.95 KB|2.93 KB|3.91 KB|4.88 KB"},
  };
  for (const auto& c : cases) {
    const DRX_LineChartWidget::Scale scale = DRX_LineChartWidget::ValueScale(c.units, 0, c.largest);
    std::string joined;
    for (const std::string& text : DRX_LineChartWidget::AxisTexts(c.units, scale)) {
      joined += (joined.empty() ? "" : "|") + text;
    }
    EXPECT_EQ(joined, c.texts) << "largest value " << c.largest;
    EXPECT_GE(scale.high, c.largest);
  }
}

TEST(LineChartWidget, ImagesInTheThreeFormatsLoadBack) {
  drx_test::TempTree tree;
  drx_test::RecordingUiServices ui;
  DRX_LineChart chart;
  FillChart(&chart);
  DRX_LineChartFrame frame;
  frame.resize(480, 300);
  frame.GetChartWidget()->Update(&chart);
  DRX_LineChartWidget* widget = frame.GetChartWidget();
  ASSERT_EQ(drx_test::SaveScreenshot(&frame, "history", "line_chart"), 1);

  const struct {
    u32 code;
    const char* file;
    const char* caption;
    const char* readerFormat;
  } cases[] = {{DRX_CHART_IMAGE_BMP, "chart.bmp", "Save BMP Image", "bmp"},
               {DRX_CHART_IMAGE_JPG, "chart.jpg", "Save JPG Image", "jpeg"},
               {DRX_CHART_IMAGE_PNG, "chart.png", "Save PNG Image", "png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ui.fileNames.push_back(QString::fromStdString(tree.Path(c.file)));
    ASSERT_EQ(widget->SaveChartImage(c.code, "/proposed/" + std::string(c.file)), 1);
    EXPECT_EQ(ui.calls.back().kind, "SaveFile");
    EXPECT_EQ(ui.calls.back().title, c.caption);
    EXPECT_EQ(ui.calls.back().text, "/proposed/" + std::string(c.file));
    QImageReader reader(QString::fromStdString(tree.Path(c.file)));
    EXPECT_EQ(reader.format().toStdString(), c.readerFormat);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), widget->size());
    // The chart is drawn: the line's colour is in the picture, not only the white ground.
    if (c.code == DRX_CHART_IMAGE_PNG) {
      int lineDots = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) lineDots += image.pixel(x, y) == qRgb(0x20, 0x40, 0x60);
      }
      EXPECT_GT(lineDots, 100);
    }
  }
  EXPECT_TRUE(ui.Calls("Critical").empty());
}

TEST(LineChartWidget, FailedWriteShowsTheErrorBoxCancelAndUnknownCodeWriteNothing) {
  drx_test::TempTree tree;
  drx_test::RecordingUiServices ui;
  DRX_LineChartWidget widget;
  widget.resize(200, 120);
  const std::string missing = tree.Path("no-such-dir/chart.png");
  ui.fileNames.push_back(QString::fromStdString(missing));
  DRX_ReportCapture reports;
  EXPECT_EQ(widget.SaveChartImage(DRX_CHART_IMAGE_PNG), 0);
  ASSERT_EQ(ui.Calls("Critical").size(), 1u);
  EXPECT_EQ(ui.Calls("Critical")[0].title, "Error");
  EXPECT_EQ(ui.Calls("Critical")[0].text, "Cannot save the report file - " + missing);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "DRX_LineChartWidget::SaveChartImage: Cannot save chart image"));
  // Without a proposed path the chooser is offered "Chart.png" in the user's directory.
  const std::string proposed = ui.Calls("SaveFile")[0].text;
  EXPECT_EQ(proposed.substr(proposed.size() - 10), "/Chart.png") << proposed;

  // Cancelled: no file, no box.
  EXPECT_EQ(widget.SaveChartImage(DRX_CHART_IMAGE_BMP), 0);
  EXPECT_EQ(ui.Calls("SaveFile").size(), 2u);
  // An unknown code: reported, no chooser.
  EXPECT_EQ(widget.SaveChartImage(13), 0);
  EXPECT_EQ(ui.Calls("SaveFile").size(), 2u);
  EXPECT_EQ(ui.Calls("Critical").size(), 1u);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "invalid image format - 13"));
}

}  // namespace linechart_widget_test
