// The line chart widget (drawing and saving its image) and its frame.
#include "libkrlui/drx_linechart.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace drx_linechart {

// Draws a series of values as a filled line over a labelled value axis and saves that drawing as
// an image. Update copies title, unit and points out of the chart, so painting works from the
// widget's own data. On each repaint paintEvent takes the extremes of the points, turns them into
// a Scale and its axis texts, and lets the widest text fix the plot rectangle that holds grid,
// curve and labels. SaveChartImage grabs the same painting, so the image has the widget's current
// size.
constexpr DRX_ChartImageFormat kImageFormats[] = {
    {DRX_CHART_IMAGE_BMP, "Save BMP Image", "BMP Files (*.bmp)", "bmp", "BMP"},
    {DRX_CHART_IMAGE_JPG, "Save JPG Image", "JPG Files (*.jpg)", "jpg", "JPG"},
    {DRX_CHART_IMAGE_PNG, "Save PNG Image", "PNG Files (*.png)", "png", "PNG"},
};

// Steps of the value axis of sizes, and the most steps of a count axis.
constexpr int kGridLines = 5;
const QColor kLineColour(0x20, 0x40, 0x60);
const QColor kFillColour(0xda, 0xe8, 0xf4);
const QColor kGridColour(0xd8, 0xd8, 0xd8);
const QColor kTextColour(0x40, 0x40, 0x40);

// A "round" top of the value axis at or above `value` (1, 2, 2.5 or 5 times a power of ten).
double NiceCeiling(double value) {
  // Zero has no logarithm. The top of 1 also gives an all-zero axis some height.
  if (value <= 0.0) return 1.0;
  // The power of ten at or below value. For 1536 it is 1000; the step 1 gives 1000, which is too
  // low, so 2 gives the result 2000.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (step * power >= value) return step * power;
  }
  return 10.0 * power;
}

// The whole step of a count axis: the smallest of 1, 2, 5, 10, 20, 25, 50, 100, ... that
// covers `span` in kGridLines steps.
double CountStep(double span) {
  // The decades are tried in turn until five steps cover the span. For 120, steps of 20 reach only
  // 100, while 25 reaches 125 and is returned.
  double power = 1.0;
  for (;;) {
    for (double step : {1.0, 2.0, 2.5, 5.0}) {
      // The floor test drops 2.5 in the first decade, where it would put fractions on a count
      // axis; as 25 or 250 it passes.
      if (step * power == std::floor(step * power) && step * power * kGridLines >= span) return step * power;
    }
    power *= 10.0;
  }
}

bool IsCount(u32 units) { return units == DRX_LINECHART_UNITS_FILES || units == DRX_LINECHART_UNITS_ERRORS; }

}  // namespace drx_linechart

const DRX_ChartImageFormat* DRX_FindChartImageFormat(u32 code) {
  for (const DRX_ChartImageFormat& row : drx_linechart::kImageFormats) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

DRX_LineChartWidget::DRX_LineChartWidget(QWidget* parent) : QWidget(parent) {
  // Qt no longer erases the background with this attribute, so paintEvent has to cover the whole
  // widget, which its white fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

int DRX_LineChartWidget::Update(const DRX_LineChart* chart) {
  if (chart == nullptr) return 0;
  title_ = chart->GetTitle();
  units_ = chart->GetUnits();
  points_.clear();
  // The chart holds its values newest first, so they are read from the last index down. The
  // unsigned counter runs one above the index, because it could not fall below 0 to end the loop.
  for (u32 i = chart->GetValueCount(); i > 0; --i) points_.push_back(*chart->GetValue(i - 1));
  update();
  return 1;
}

std::string DRX_LineChartWidget::FormatValue(u32 units, double value) {
  switch (units) {
    // The size is formatted from an unsigned magnitude, with the sign put in front. The clamp's
    // bound is the largest double below 2^64; converting 2^64 itself to u64 would be undefined.
    case DRX_LINECHART_UNITS_BYTES: {
      // Sizes up to 2^64 bytes are exact enough as doubles; clamp before converting back.
      const double magnitude = std::min(std::fabs(value), 18446744073709549568.0);
      return (value < 0.0 ? "-" : "") + DRX_FormatSize(static_cast<u64>(magnitude));
    }
    case DRX_LINECHART_UNITS_FILES:
      return DRX_FormatFixed(value, 0) + (value == 1.0 ? " File" : " Files");
    case DRX_LINECHART_UNITS_ERRORS:
      return DRX_FormatFixed(value, 0) + (value == 1.0 ? " Error" : " Errors");
    default:
      return DRX_FormatFixed(value, 2);
  }
}

DRX_LineChartWidget::Scale DRX_LineChartWidget::ValueScale(u32 units, double lowest, double highest) {
  using namespace drx_linechart;
  // From 0 (or the lowest negative value) to a round top.
  const double low = std::min(lowest, 0.0), high = std::max(highest, 0.0);
  if (!IsCount(units)) {
    // Both ends are rounded separately, so zero need not fall on a grid line: -300 to 900 becomes
    // -500 to 1000 in five steps of 300.
    return {low < 0.0 ? -NiceCeiling(-low) : 0.0, NiceCeiling(high), kGridLines};
  }
  // Counts are whole: the top is the next line at or above the largest value, and a chart of
  // nothing but zeros shows 0 and 1.
  const double step = CountStep(high - low);
  // Whole steps are counted on either side of zero, which makes zero itself a line. For -3 to 12
  // the step is 5, with one step below and three above: -5 to 15 in four steps.
  const double below = std::ceil(-low / step), above = std::max(1.0, std::ceil(high / step));
  return {-below * step, above * step, static_cast<int>(below + above)};
}

std::vector<std::string> DRX_LineChartWidget::AxisTexts(u32 units, const Scale& scale) {
  std::vector<std::string> texts;
  for (int i = 0; i <= scale.steps; ++i) {
    // Both ends are included, so five steps give six texts; paintEvent relies on text i belonging
    // to grid line i.
    texts.push_back(FormatValue(units, scale.low + (scale.high - scale.low) * i / scale.steps));
  }
  return texts;
}

QSize DRX_LineChartWidget::minimumSizeHint() const { return QSize(240, 160); }

void DRX_LineChartWidget::paintEvent(QPaintEvent* /*event*/) {
  using namespace drx_linechart;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), Qt::white);

  QFont titleFont = font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(font().pointSizeF() + 1);
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics metrics(font());
  painter.setFont(titleFont);
  painter.setPen(kLineColour);
  const QRect titleRect(0, 6, width(), titleMetrics.height());
  painter.drawText(titleRect, Qt::AlignHCenter | Qt::AlignVCenter, QString::fromUtf8(title_.c_str()));
  painter.setFont(font());

  // Starting at 0 keeps zero within the range and lets an empty chart still get an axis, from 0 to
  // 1.
  double lowest = 0.0, highest = 0.0;
  for (const tagDRX_LINECHART_VALUE& point : points_) {
    lowest = std::min(lowest, point.value);
    highest = std::max(highest, point.value);
  }
  const Scale scale = ValueScale(units_, lowest, highest);
  const double low = scale.low, high = scale.high;
  const std::vector<std::string> texts = AxisTexts(units_, scale);

  int axisWidth = 0;
  for (const std::string& text : texts) {
    axisWidth = std::max(axisWidth, metrics.horizontalAdvance(QString::fromStdString(text)));
  }
  // The margins are 14 pixels beside the axis texts, 18 on the right, and a text row below for the
  // labels. The minimum of 10 keeps the rectangle from turning empty or negative in a tiny widget.
  const QRect plot(axisWidth + 14, titleRect.bottom() + 12, std::max(10, width() - axisWidth - 32),
                   std::max(10, height() - titleRect.bottom() - 12 - metrics.height() - 14));

  // Grid and value axis.
  for (int i = 0; i <= scale.steps; ++i) {
    // Multiplying before dividing keeps rounding errors from adding up: at height 203 the lines of
    // five steps lie 0, 40, 81, 121, 162 and 203 pixels above the bottom.
    const int y = plot.bottom() - plot.height() * i / scale.steps;
    painter.setPen(QPen(kGridColour, 1));
    painter.drawLine(plot.left(), y, plot.right(), y);
    painter.setPen(kTextColour);
    painter.drawText(QRect(0, y - metrics.height() / 2, plot.left() - 6, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(texts[static_cast<size_t>(i)]));
  }
  painter.setPen(QPen(kTextColour, 1));
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  painter.drawLine(plot.bottomLeft(), plot.topLeft());

  // The code below needs at least one point, for pointAt(0) and for count - 1.
  if (points_.empty()) {
    painter.setPen(Qt::gray);
    painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No data"));
    return;
  }

  const size_t count = points_.size();
  auto pointAt = [&](size_t i) {
    // A lone point is centred, which also avoids dividing by zero. Otherwise the spacing is even:
    // five points across 400 pixels lie 100 apart.
    const double x = count == 1 ? plot.center().x() : plot.left() + double(plot.width()) * i / (count - 1);
    // ValueScale returns high above low, so the divisor is not zero.
    const double y = plot.bottom() - plot.height() * (points_[i].value - low) / (high - low);
    return QPointF(x, y);
  };
  QPainterPath line;
  line.moveTo(pointAt(0));
  for (size_t i = 1; i < count; ++i) line.lineTo(pointAt(i));
  QPainterPath area = line;
  // The copy of the curve is closed along the plot's bottom edge, which is the scale's low end and
  // not zero when there are negative values.
  area.lineTo(pointAt(count - 1).x(), plot.bottom());
  area.lineTo(pointAt(0).x(), plot.bottom());
  area.closeSubpath();
  painter.fillPath(area, QColor(kFillColour.red(), kFillColour.green(), kFillColour.blue(), 160));
  painter.setPen(QPen(kLineColour, 2));
  // This must come before setBrush: drawPath fills with the current brush, and would also fill the
  // region that the open curve encloses.
  painter.drawPath(line);
  painter.setBrush(kLineColour);
  const double radius = count > 60 ? 1.5 : 3.0;
  for (size_t i = 0; i < count; ++i) painter.drawEllipse(pointAt(i), radius, radius);

  // Labels under the axis, as many as fit side by side, the newest always among them.
  int labelWidth = 0;
  for (const tagDRX_LINECHART_VALUE& point : points_) {
    labelWidth = std::max(labelWidth, metrics.horizontalAdvance(QString::fromUtf8(point.label.c_str())));
  }
  if (labelWidth == 0) return;
  // Each label gets the widest label's width plus a gap of 12. With 30 points and room for 8, the
  // step is (30 + 7) / 8 = 4, and the points 29, 25, down to 1 are labelled.
  const size_t fit = std::max<size_t>(1, plot.width() / (labelWidth + 12));
  const size_t step = count <= fit ? 1 : (count + fit - 1) / fit;
  painter.setPen(kTextColour);
  for (size_t back = 0; back < count; back += step) {
    const size_t i = count - 1 - back;
    const QPointF at = pointAt(i);
    QRect box(int(at.x()) - labelWidth / 2, plot.bottom() + 4, labelWidth, metrics.height());
    // Labels of the outer points are shifted back inside the widget. The inner max keeps the upper
    // bound from falling below 0, which std::clamp does not allow.
    box.moveLeft(std::clamp(box.left(), 0, std::max(0, width() - labelWidth)));
    painter.drawText(box, Qt::AlignCenter, QString::fromUtf8(points_[i].label.c_str()));
  }
}

int DRX_LineChartWidget::SaveChartImage(u32 code, const std::string& proposedPath) {
  const DRX_ChartImageFormat* format = DRX_FindChartImageFormat(code);
  if (format == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_LineChartWidget::SaveChartImage: invalid image format - %" PRIu32, code);
    return 0;
  }
  std::string proposed = proposedPath;
  if (proposed.empty()) {
    // The fallback also guarantees a non-empty string, which back() requires.
    if (!DRX_GetUserDir(&proposed) || proposed.empty()) proposed = "/";
    if (proposed.back() != '/') proposed += '/';
    proposed.append("Chart.").append(format->extension);
  }
  const QString answer = KRL_GetUiServices()->GetSaveFileName(this, QString::fromUtf8(format->caption),
                                                              QString::fromStdString(proposed),
                                                              QString::fromUtf8(format->filter));
  if (answer.isEmpty()) return 0;
  const std::string chosen = answer.toStdString();
  std::string path;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  u32 error = DRX_ERR_IO;  // kept when the image cannot be encoded
  // The first failing step ends the chain. The image is encoded in memory before the file is
  // written, so a failed encoding leaves an existing file as it was.
  const int written = DRX_NormalizePath(chosen, &path, DRX_NORMALIZE_ABSOLUTE, &error) &&
                      buffer.open(QIODevice::WriteOnly) && grab().toImage().save(&buffer, format->writer) &&
                      DRX_WriteFileAtomic(path.c_str(), bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                                          &error, 0666);
  if (written) return 1;
  const std::string& shown = path.empty() ? chosen : path;
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_LineChartWidget::SaveChartImage: Cannot save chart image %s - %s",
               shown.c_str(), DRX_GetErrorText(error).c_str());
  KRL_ErrorBox(this, QStringLiteral("Cannot save the report file - %1").arg(QString::fromStdString(shown)));
  return 0;
}

DRX_LineChartFrame::DRX_LineChartFrame(QWidget* parent)
    : QFrame(parent), layout_(new QVBoxLayout(this)), select_(new DRX_CtrlSelect(this)),
      chart_(new DRX_LineChartWidget(this)) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  layout_->setContentsMargins(4, 4, 4, 4);
  layout_->setSpacing(4);
  layout_->addWidget(select_, 0);
  // The stretch of 1 against 0 gives the chart the extra height while the selector keeps its own.
  layout_->addWidget(chart_, 1);
}
