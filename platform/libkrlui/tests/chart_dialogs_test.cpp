// The chart dialogs: value texts by kind, the bar limit gathering the rest into "Others",
// bars painted in proportion to their values, the empty chart, and the disk space chart's
// figures for a current and a missing measurement. Screenshots of both dialogs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLayout>
#include <QListWidget>
#include <QStackedWidget>

#include <string>
#include <utility>
#include <vector>

#include "libbase/testing/report_capture.h"
#include "libcore/history/chartdata.h"
#include "libkrl/krl_spacemon.h"
#include "libkrl/krl_spacemonctrl.h"
#include "libkrlui/drx_chartdlg.h"
#include "libkrlui/drx_spacemonchartdlg.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/gui_test_util.h"

namespace chart_dialogs_test {

// Checks both what the chart dialogs compute and what they paint. Values go in through AddChart
// and AddValue, FillDialog turns them into bars, and the tests read those back with GetBars;
// without a dialog, CalcChartData must run before SetChart hands the result to a widget. Painting
// is checked by rendering a widget into an image and counting the dots of a bar's colour along one
// line. Where an error report is expected, the capture is created before the failing call.
constexpr u64 kGiB = 1024ull * 1024 * 1024;

// The dots of one colour along the horizontal line through y.
int RunOfColour(const QImage& image, int y, const QColor& colour) {
  int dots = 0;
  // Counts every matching dot of the line, adjacent or not. The match is exact, so a blended edge
  // dot does not count.
  for (int x = 0; x < image.width(); ++x) dots += image.pixel(x, y) == colour.rgb();
  return dots;
}

// Resizes the widget first, so rectangles read from it afterwards fit the image. The black ground
// makes places the widget leaves unpainted show up as dots that are not white.
QImage Render(QWidget* widget, QSize size) {
  widget->resize(size);
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::black);
  widget->render(&image);
  return image;
}

// The rows pin the edges of the format. 1572864 is 1.5 times 1048576, hence 1.50 MB, and the
// largest u64 stays in TB: 2^64 / 2^40 is 16777216. Only the value 1 takes the singular, so 0
// gives "Errors". 7.25 lies exactly midway and is expected as the even neighbour 7.2, so rounding
// half up would fail. Kind 7 stands for an unknown kind, which prints the grouped number without a
// unit.
TEST(ChartDialogs, ValueTextsByKind) {
  const struct {
    u32 kind;
    u64 value;
    double percent;
    const char* text;
  } cases[] = {
      {DRX_CHART_KIND_SPACE, 1572864, 12.5, "1.50 MB (12.5%)"},
      {DRX_CHART_KIND_SPACE, 0, 0.0, "0 Bytes (0.0%)"},
      {DRX_CHART_KIND_SPACE, ~0ull, 100.0, "16777216.00 TB (100.0%)"},
      {DRX_CHART_KIND_FILES, 1234567, 33.333, "1,234,567 Files (33.3%)"},
      {DRX_CHART_KIND_FILES, 1, 0.04, "1 File (0.0%)"},
      {DRX_CHART_KIND_SYNCS, 1, 50.0, "1 Sync (50.0%)"},
      {DRX_CHART_KIND_SYNCS, 90, 99.95, "90 Syncs (100.0%)"},
      {DRX_CHART_KIND_ERRORS, 0, 0.0, "0 Errors (0.0%)"},
      {DRX_CHART_KIND_ERRORS, 3, 7.25, "3 Errors (7.2%)"},
      {7, 4096, 1.0, "4,096 (1.0%)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DRX_BarChartWidget::FormatValueText(c.kind, c.value, c.percent), c.text) << c.kind << " " << c.value;
  }
}

TEST(ChartDialogs, TheLimitGathersTheRestIntoOthersLargestFirst) {
  DRX_ReportCapture reports;
  DRX_ChartDlgEx dialog(nullptr, nullptr, nullptr, "File Synchronization Statistics");
  EXPECT_EQ(dialog.windowTitle(), "File Synchronization Statistics");
  EXPECT_EQ(dialog.FillDialog(), 0);  // nothing to show yet

  DRX_ChartData* data = nullptr;
  // A refused chart must leave the caller's pointer null and, as the count below shows, add
  // nothing to the dialog.
  EXPECT_EQ(dialog.AddChart("Broken", nullptr, "Broken", 0, DRX_CHART_KIND_FILES, &data), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "invalid display limit - 0"));
  // The limit of 3 is valid, so the name of 300 characters is what causes this refusal.
  EXPECT_EQ(dialog.AddChart(std::string(300, 'n').c_str(), nullptr, "Too long", 3, DRX_CHART_KIND_FILES, &data), 0);
  EXPECT_EQ(dialog.GetChartCount(), 0);

  ASSERT_EQ(dialog.AddChart("Sync File Count", ":/images/file_sync_32px.png", "Sync File Count Per Command", 3,
                            DRX_CHART_KIND_FILES, &data),
            1);
  ASSERT_NE(data, nullptr);
  // The values add up to 100, so each percentage equals its value. The 0.0 passed to AddValue is
  // only a placeholder: the 50.0 expected for "b" has to be calculated by FillDialog.
  const std::pair<const char*, u64> values[] = {{"a", 10}, {"b", 50}, {"c", 20}, {"d", 5}, {"e", 15}};
  for (const auto& [label, value] : values) data->AddValue(label, value, 0.0);
  DRX_ChartData* many = nullptr;
  ASSERT_EQ(dialog.AddChart("Many", nullptr, "Many", 90, DRX_CHART_KIND_SYNCS, &many), 1);
  // The values rise from 1 to 120, the reverse of the expected order, so the bars come out right
  // only if they are sorted.
  for (u64 i = 0; i < 120; ++i) many->AddValue(("cmd " + std::to_string(i)).c_str(), i + 1, 0.0);
  ASSERT_EQ(dialog.FillDialog(), 1);

  const std::vector<DRX_ChartBar>& bars = dialog.GetChartWidget(0)->GetBars();
  // The limit counts the "Others" bar as well: 3 leaves two bars of their own, 50 and 20, and
  // gathers 15 + 10 + 5.
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].label, "b");
  EXPECT_EQ(bars[1].label, "c");
  EXPECT_EQ(bars[2].label, DRX_CHART_OTHERS_LABEL);
  EXPECT_EQ(bars[2].value, 30u);  // a + e + d
  EXPECT_DOUBLE_EQ(bars[0].percent, 50.0);
  EXPECT_DOUBLE_EQ(bars[2].percent, 30.0);
  EXPECT_EQ(dialog.GetChartWidget(0)->GetKind(), DRX_CHART_KIND_FILES);

  // The callers' 90: 89 commands and "Others"; the bars outgrow the page, which scrolls.
  const DRX_BarChartWidget* manyBars = dialog.GetChartWidget(1);
  ASSERT_EQ(manyBars->GetBars().size(), 90u);
  EXPECT_EQ(manyBars->GetBars().front().value, 120u);
  EXPECT_EQ(manyBars->GetBars().back().label, DRX_CHART_OTHERS_LABEL);
  EXPECT_GT(manyBars->minimumSizeHint().height(), dialog.minimumHeight() * 3);

  // Filling again recomputes from the values, it does not stack "Others" on "Others".
  ASSERT_EQ(dialog.FillDialog(), 1);
  EXPECT_EQ(dialog.GetChartWidget(0)->GetBars().size(), 3u);
  EXPECT_EQ(dialog.GetChartWidget(0)->GetBars()[2].value, 30u);

  // The list names the charts and picks the page.
  ASSERT_EQ(dialog.GetChartList()->count(), 2);
  EXPECT_EQ(dialog.GetChartList()->item(0)->text(), "Sync File Count");
  EXPECT_FALSE(dialog.GetChartList()->item(0)->icon().isNull());
  EXPECT_EQ(dialog.GetChartPages()->currentIndex(), 0);
  // Selecting the row is enough to turn the page; nothing else is called in between.
  dialog.GetChartList()->setCurrentRow(1);
  EXPECT_EQ(dialog.GetChartPages()->currentIndex(), 1);
  // Two charts have the indexes 0 and 1, so 2 is the first one past the end and gives null.
  EXPECT_EQ(dialog.GetChartWidget(2), nullptr);
}

// A drawing of four bars (the last "Others") with a long UTF-8 label.
TEST(ChartDialogs, BarsArePaintedInProportionToTheirValues) {
  DRX_ChartData data;
  data.AddValue("Documents", 400, 0.0);
  data.AddValue("Fotos – Sommerurlaub 2024 – Åland, Mariehamn und die Schären (Originale)", 100, 0.0);
  data.AddValue("Mail", 200, 0.0);
  data.AddValue("x", 1, 0.0);
  data.AddValue("y", 1, 0.0);
  // Sorted and cut to four, the bars are 400, 200, 100 and "Others" with 1 + 1 = 2. "Mail"
  // therefore becomes bar 1 and the long label bar 2, unlike the order in which they were added.
  ASSERT_EQ(data.CalcChartData(4, DRX_CHART_SORT_BY_VALUE), 1);
  DRX_BarChartWidget widget;
  widget.SetChart(&data, DRX_CHART_KIND_SPACE);
  data.ClearAll();  // the widget keeps its copy
  ASSERT_EQ(widget.GetBars().size(), 4u);

  const QImage image = Render(&widget, QSize(600, 200));
  int lengths[4] = {};
  for (int i = 0; i < 4; ++i) {
    const QRect bar = widget.GetBarRect(i);
    ASSERT_FALSE(bar.isEmpty()) << i;
    lengths[i] = RunOfColour(image, bar.center().y(), widget.GetBarColour(i));
    // Equality checks two things: the bar is filled over its whole width, and nothing else on that
    // line is painted in its colour.
    EXPECT_EQ(lengths[i], bar.width()) << i;
    // Nothing of the bar's colour left of where the bars start: the label never runs into it.
    for (int x = 0; x < bar.left(); ++x) ASSERT_NE(image.pixel(x, bar.center().y()), widget.GetBarColour(i).rgb());
  }
  EXPECT_EQ(widget.GetBarColour(3), QColor(0xa0, 0xa0, 0xa0));  // "Others"
  EXPECT_NE(widget.GetBarColour(2), widget.GetBarColour(3));
  EXPECT_GT(lengths[0], lengths[1]);
  EXPECT_GT(lengths[1], lengths[2]);
  EXPECT_GT(lengths[2], lengths[3]);
  // Lengths are whole dots, so an error of one dot in the shorter bar counts twice here and four
  // times in the next check; the tolerances follow from that.
  EXPECT_NEAR(lengths[1] * 2.0, lengths[0], 2.0);  // 200 is half of 400
  EXPECT_NEAR(lengths[2] * 4.0, lengths[0], 4.0);
  // In strict proportion this bar would be 2/400 of the longest, which is less than 3 dots in an
  // image 600 wide.
  EXPECT_GE(lengths[3], 2);  // a small value keeps a visible sliver

  // Wider window, longer bars: the page grows with the dialog.
  widget.resize(900, 200);
  // Read without rendering again, so the rectangle must follow from the present size and not from
  // the last painting.
  EXPECT_GT(widget.GetBarRect(0).width(), lengths[0]);
  EXPECT_TRUE(widget.GetBarRect(4).isNull());

  // A command that is itself named "Others", within the limit, is an ordinary bar.
  DRX_ChartData named;
  named.AddValue("a", 3, 0.0);
  named.AddValue(DRX_CHART_OTHERS_LABEL, 5, 0.0);
  // With two values and a limit of 90 nothing is gathered. 5 sorts before 3, so the entry named
  // "Others" is bar 0, and the grey must depend on the gathering and not on the label.
  ASSERT_EQ(named.CalcChartData(90, DRX_CHART_SORT_BY_VALUE), 1);
  widget.SetChart(&named, DRX_CHART_KIND_FILES);
  EXPECT_NE(widget.GetBarColour(0), QColor(0xa0, 0xa0, 0xa0));
}

TEST(ChartDialogs, AnEmptyChartDrawsOnlyItsNoDataText) {
  DRX_ChartData data;
  // Having no values is not an error: the calculation succeeds and leaves no bars.
  ASSERT_EQ(data.CalcChartData(90, DRX_CHART_SORT_BY_VALUE), 1);
  DRX_BarChartWidget widget;
  widget.SetChart(&data, DRX_CHART_KIND_ERRORS);
  EXPECT_TRUE(widget.GetBars().empty());
  const QImage image = Render(&widget, QSize(400, 200));
  QRect inked;
  // Builds the smallest rectangle around all dots that are not white. A null QRect united with
  // another gives that other one, so the first dot starts it.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != qRgb(255, 255, 255)) inked |= QRect(x, y, 1, 1);
    }
  }
  // Some text, centred, and nothing else on the white ground.
  ASSERT_FALSE(inked.isEmpty());
  // A frame, axis or leftover black area would stretch the rectangle far beyond a short text in
  // the 400 wide image.
  EXPECT_LT(inked.width(), 100);
  // The ink of a text rarely sits exactly in the middle of its line box, hence a few dots of
  // tolerance.
  EXPECT_NEAR(inked.center().x(), 200, 6);
  EXPECT_NEAR(inked.center().y(), 100, 6);
}

// The rows separate the cases in which figures appear. "measured" derives the used space, 100 - 25
// = 75 GB. "empty disk" is measured, so its sizes show as 0 Bytes, but a share of nothing is "--".
// "error" carries the same sizes as the first row and must hide them, so that old numbers do not
// pass for current ones.
TEST(ChartDialogs, SpaceChartFiguresForAMeasurementAndWithoutOne) {
  const struct {
    const char* name;
    // Decides whether figures and bar are shown; repStatus below is separate and is the code the
    // status label must carry.
    u32 status;
    u32 repStatus;
    // When empty, the label falls back to a word for the state: "Ready" when measured, "Idle"
    // before the first measurement.
    const char* statusText;
    u64 total;
    u64 free;
    double percent;
    // In the order total, used, free and free percentage.
    std::vector<std::string> figures;
    const char* shownStatus;
  } cases[] = {
      {"measured", DRX_SPACEMON_STATUS_MEASURED, 1, "", 100 * kGiB, 25 * kGiB, 25.0,
       {"100.00 GB", "75.00 GB", "25.00 GB", "25.0%"}, "Ready"},
      {"warning", DRX_SPACEMON_STATUS_MEASURED, 4, "Free space below 10 %", 8 * kGiB, kGiB / 2, 6.25,
       {"8.00 GB", "7.50 GB", "512.00 MB", "6.2%"}, "Free space below 10 %"},
      {"empty disk", DRX_SPACEMON_STATUS_MEASURED, 1, "", 0, 0, 0.0, {"0 Bytes", "0 Bytes", "0 Bytes", "--"}, "Ready"},
      {"error", DRX_SPACEMON_STATUS_ERROR, 5, "Cannot measure /mnt/x", 100 * kGiB, 25 * kGiB, 25.0,
       {"--", "--", "--", "--"}, "Cannot measure /mnt/x"},
      {"not measured yet", DRX_SPACEMON_STATUS_IDLE, 1, "", 0, 0, 0.0, {"--", "--", "--", "--"}, "Idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the dialog, which holds a pointer to it, so that it is destroyed after the
    // dialog.
    DRX_SpaceMon monitor;
    ASSERT_EQ(monitor.SetPath("/srv/data/Ärger"), 1);
    monitor.SetStatus(c.status);
    monitor.SetRepStatus(c.repStatus);
    monitor.SetStatusString(c.statusText);
    monitor.SetTotalDiskSpace(c.total);
    monitor.SetFreeDiskSpace(c.free);
    monitor.SetFreeSpacePercent(c.percent);
    DRX_SpaceMonChartDlg dialog(nullptr, nullptr, &monitor);
    ASSERT_EQ(dialog.FillDialog(), 1);
    EXPECT_EQ(dialog.GetPathText(), QString::fromUtf8("/srv/data/Ärger"));
    EXPECT_EQ(dialog.GetStatusLabel()->GetStatusCode(), c.repStatus);
    EXPECT_EQ(dialog.GetStatusLabel()->GetText().toStdString(), c.shownStatus);
    // Each row lists four figures and the index is not range-checked, so raising kFigureCount
    // means extending every row.
    for (int i = 0; i < DRX_SpaceMonChartDlg::kFigureCount; ++i) {
      EXPECT_EQ(dialog.GetFigureText(i).toStdString(), c.figures[static_cast<size_t>(i)]) << i;
    }
    DRX_SpaceBarWidget* bar = dialog.GetSpaceBar();
    EXPECT_EQ(bar->IsMeasured(), c.status == DRX_SPACEMON_STATUS_MEASURED ? 1 : 0);
    // A total of 0 counts as measured but has no bar to draw, and the share below would divide by
    // zero.
    if (c.status == DRX_SPACEMON_STATUS_MEASURED && c.total != 0) {
      dialog.resize(640, 360);
      dialog.layout()->activate();  // the bar as wide as the dialog gives it
      // Passing the bar's own size keeps the width the layout has just given it.
      const QImage image = Render(bar, bar->size());
      const int y = bar->GetUsedRect().center().y();
      const int used = RunOfColour(image, y, DRX_SpaceBarWidget::GetUsedColour());
      const int free = RunOfColour(image, y, DRX_SpaceBarWidget::GetFreeColour());
      // Compares the painted share with the real one: 75 of 100 GB should give about 0.75, and 7.5
      // of 8 GB about 0.94. The tolerance absorbs rounding to whole dots.
      EXPECT_NEAR(static_cast<double>(used) / (used + free),
                  static_cast<double>(c.total - c.free) / static_cast<double>(c.total), 0.01);
    } else {
      EXPECT_TRUE(bar->GetUsedRect().isEmpty());
      EXPECT_TRUE(bar->GetFreeRect().isEmpty());
    }
  }

  DRX_ReportCapture reports;
  // A dialog without a monitor can be built; only filling it fails, with 0 and an error report.
  DRX_SpaceMonChartDlg none(nullptr, nullptr, nullptr);
  EXPECT_EQ(none.FillDialog(), 0);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "DRX_SpaceMonChartDlg::FillDialog"));
}

TEST(ChartDialogs, Screenshots) {
  // The six statistics charts as the console adds them, with a handful of commands.
  const struct {
    const char* name;
    const char* icon;
    const char* title;
    u32 kind;
    // Matched by position with commands below, so both lists and the loop that adds the values
    // must keep the same length of 7.
    u64 values[7];
  } charts[] = {
      {"Sync Operations", ":/images/profile_32px.png", "File Sync Operations Per Command", DRX_CHART_KIND_SYNCS,
       {412, 96, 1288, 7, 55, 230, 1}},
      {"Sync File Count", ":/images/file_sync_32px.png", "Sync File Count Per Command", DRX_CHART_KIND_FILES,
       {18230, 412, 96002, 12, 3300, 7400, 0}},
      {"Sync Disk Space", ":/images/hard_disk_sync_32px.png", "Sync Disk Space Per Command", DRX_CHART_KIND_SPACE,
       {3 * kGiB, kGiB / 5, 41 * kGiB, 1200000, kGiB, 7 * kGiB, 0}},
      {"Total File Count", ":/images/file_32px.png", "Total File Count Per Command", DRX_CHART_KIND_FILES,
       {120400, 5800, 880123, 310, 44000, 61000, 12}},
      {"Total Disk Space", ":/images/hard_disk_32px.png", "Total Disk Space Per Command", DRX_CHART_KIND_SPACE,
       {55 * kGiB, 2 * kGiB, 410 * kGiB, 90000000, 12 * kGiB, 31 * kGiB, 4096}},
      {"File Sync Errors", ":/images/action_32px.png", "File Sync Errors Per Command", DRX_CHART_KIND_ERRORS,
       {3, 0, 41, 0, 2, 9, 0}},
  };
  const char* commands[] = {"Documents",  "Mail Archive", "Photo Library – Ålesund und Schären 2019 bis 2024",
                            "Dotfiles", "Projects",     "Music",
                            "Scratch"};
  DRX_ChartDlgEx dialog(nullptr, nullptr, nullptr, "File Synchronization Statistics");
  for (const auto& chart : charts) {
    DRX_ChartData* data = nullptr;
    // The limit of 90 is far above the seven commands, so these charts have no "Others" bar.
    ASSERT_EQ(dialog.AddChart(chart.name, chart.icon, chart.title, 90, chart.kind, &data), 1);
    for (int i = 0; i < 7; ++i) data->AddValue(commands[i], chart.values[i], 0.0);
  }
  ASSERT_EQ(dialog.FillDialog(), 1);
  // Row 2 is "Sync Disk Space", so the picture shows values formatted as sizes.
  dialog.GetChartList()->setCurrentRow(2);
  // The scroll areas size their charts when the layout requests queued by the filling run,
  // as the dialog's own event loop would.
  dialog.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(drx_test::SaveScreenshot(&dialog, "charts", "statistics_chart_dialog"), 1);
  // A chart past the list's names is still reachable; the names are never cut.
  for (int i = 0; i < dialog.GetChartList()->count(); ++i) {
    const QListWidgetItem* item = dialog.GetChartList()->item(i);
    // Measured with the item's own font, so the check holds for whatever font the machine running
    // the test supplies.
    EXPECT_LE(QFontMetrics(item->font()).horizontalAdvance(item->text()) + 38, dialog.GetChartList()->width())
        << item->text().toStdString();
  }

  DRX_SpaceMon monitor;
  ASSERT_EQ(monitor.SetPath("/srv/backup/archive"), 1);
  monitor.SetStatus(DRX_SPACEMON_STATUS_MEASURED);
  monitor.SetRepStatus(4);
  monitor.SetStatusString("Free disk space below 20 %");
  monitor.SetTotalDiskSpace(931 * kGiB);
  monitor.SetFreeDiskSpace(140 * kGiB);
  // Set separately from the sizes, so it must be kept in step with them: 140 of 931 is about 15.0,
  // which also suits the "below 20 %" text.
  monitor.SetFreeSpacePercent(140.0 * 100.0 / 931.0);
  DRX_SpaceMonChartDlg space(nullptr, nullptr, &monitor);
  ASSERT_EQ(space.FillDialog(), 1);
  ASSERT_EQ(drx_test::SaveScreenshot(&space, "charts", "space_monitor_chart_dialog"), 1);
}

}  // namespace chart_dialogs_test
