// The charts of PDF documents: a pie with its legend and a line chart with its Y grid and
// a legend of fields. Values are gathered first and drawn on Close.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "libbase/drx_pdf.h"
#include "libbase/drx_pdf_painter.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

constexpr DRX_PdfColor kCaptionColor = {0.13, 0.25, 0.38};
constexpr DRX_PdfColor kOtherColor = {0.70, 0.70, 0.70};
constexpr DRX_PdfColor kEmptyColor = {0.60, 0.60, 0.60};
constexpr DRX_PdfColor kGridColor = {0.85, 0.86, 0.88};
constexpr DRX_PdfColor kAxisColor = {0.45, 0.48, 0.52};
constexpr double kLegendLine = 13;     // height of a legend line
constexpr double kLegendSquare = 8;    // side of a legend colour square
constexpr double kMinLegendWidth = 110;
constexpr double kCaptionGap = 6;
// Five lines make four intervals, so positions and labels divide by kGridLines - 1; a count of 1
// would make that divisor 0.
constexpr u32 kGridLines = 5;

// Constructing a std::string from a null pointer is undefined, so null becomes an empty text here.
std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

// ---- DRX_PdfPieChart ----

DRX_PdfPieChart::DRX_PdfPieChart(DRX_PdfDocument* document, const char* title, u32 valueKind, u32 radius,
                                 u32 legendOffset)
    : document_(document),
      title_(TextOf(title)),
      value_kind_(valueKind),
      radius_(std::clamp(static_cast<double>(radius), 20.0, 300.0)),
      legend_offset_(static_cast<double>(legendOffset)) {
  // A chart without a document still gathers values, but its Close returns 0. The radius was
  // clamped above: 5 is drawn as 20 points, 400 as 300.
  if (document_ == nullptr) SetValid(0);
}

DRX_PdfPieChart::~DRX_PdfPieChart() = default;

void DRX_PdfPieChart::SetValueLabel(const char* label) { value_label_ = DRX_PdfShortText(label); }

int DRX_PdfPieChart::AddValue(const char* name, double value, double percent) {
  // NaN compares false with everything, so "value < 0" alone would let it through to the sums. A
  // value of 0 is accepted here and dropped later by LegendSlices.
  if (closed_ || !std::isfinite(value) || value < 0 || !std::isfinite(percent)) return 0;
  slices_.push_back({TextOf(name), value, percent, false});
  return 1;
}

// The slices drawn: those above 0 in the order given; beyond the legend's limit the
// largest stay and the rest become one "Other" slice at the end.
std::vector<DRX_PdfPieChart::Slice> DRX_PdfPieChart::LegendSlices() const {
  std::vector<Slice> shown;
  for (const Slice& slice : slices_) {
    if (slice.value > 0) shown.push_back(slice);
  }
  // Exactly at the limit nothing is merged, so "Other" stands for at least two slices.
  if (shown.size() <= max_legend_items_) return shown;
  std::vector<size_t> order(shown.size());
  std::iota(order.begin(), order.end(), 0);
  // Only the indices are sorted, which leaves the given order in shown intact; being stable, the
  // sort prefers the earlier of two equal values.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return shown[a].value > shown[b].value; });
  std::vector<bool> kept(shown.size(), false);
  // One place is held back for "Other". With a limit of 3 and values 5, 1, 9, 2, the 9 and the 5
  // are kept and the result is 5, 9, Other 3.
  for (size_t i = 0; i + 1 < max_legend_items_; ++i) kept[order[i]] = true;
  std::vector<Slice> result;
  Slice other{"Other", 0, 0, true};
  for (size_t i = 0; i < shown.size(); ++i) {
    if (kept[i]) {
      result.push_back(shown[i]);
    } else {
      other.value += shown[i].value;
      // When no percents were given this stays 0, and Close then works out the share from the
      // merged value.
      other.percent += shown[i].percent;
    }
  }
  result.push_back(other);
  return result;
}

std::string DRX_PdfPieChart::ValueText(double value) const {
  // The cap lies just below 2^64 (about 1.845e19); converting a larger double to u64 would be
  // undefined.
  if (value_kind_ == DRX_PDF_VALUE_SIZE) return DRX_FormatSize(static_cast<u64>(std::min(std::round(value), 1.8e19)));
  // Whole values print as counts and others with two decimals: 12.5 gives "12.50". Values from
  // 1e18 up also take the "%.2f" path, which keeps the cast within u64.
  if (value == std::floor(value) && value < 1e18) return DRX_FormatCount(static_cast<u64>(value));
  return DRX_Format("%.2f", value);
}

// Works out all heights first, reserves the space, then draws caption, pie and legend from the
// returned top. closed_ is set only at the end, so a call that fails because the document cannot
// be drawn on leaves the chart open, with its values, for another Close.
int DRX_PdfPieChart::Close() {
  if (closed_ || document_ == nullptr) return 0;
  DRX_PdfPainter* p = document_->Drawing();
  if (p == nullptr) return 0;
  const std::vector<Slice> slices = LegendSlices();
  // LegendSlices returns only values above 0, so a total of 0 means there are no slices; the
  // legend loop then never runs and its division by total is not reached.
  const double total = std::accumulate(slices.begin(), slices.end(), 0.0,
                                       [](double sum, const Slice& s) { return sum + s.value; });
  const double captionHeight = p->LineHeight(DRX_PdfFont::kCaption) + kCaptionGap;
  const bool labelled = !value_label_.empty();
  const double legendHeight = (slices.size() + (labelled ? 1 : 0)) * kLegendLine;
  // The taller side decides: radius 60 gives a pie 120 high, but 12 slices and a heading need 13 *
  // 13 = 169.
  const double bodyHeight = std::max(2 * radius_, legendHeight);
  double top = 0;
  // Reserve may start a new page, so it has to come before the first drawing call, and every
  // coordinate below derives from top. The bottom margin is not part of the request, so a chart
  // may end right at the bottom of the content area.
  if (!document_->Reserve(GetMarginTop() + captionHeight + bodyHeight, &top)) return 0;
  top += GetMarginTop();
  const double left = document_->ContentLeft();
  const double right = left + document_->ContentWidth();
  p->Text(title_, left, top, right - left, DRX_PdfFont::kCaption, DRX_PdfAlign::kLeft, kCaptionColor);
  const double cx = left + radius_;
  const double cy = top + captionHeight + radius_;

  // Pie and legend both take their colours from this index, which keeps a slice and its square the
  // same colour.
  auto colorOf = [&](size_t i) { return slices[i].merged ? kOtherColor : DRX_PdfSeriesColor(static_cast<u32>(i)); };
  if (total <= 0) {
    p->StrokeCircle(cx, cy, radius_, kEmptyColor);
    p->Text("No data", cx - radius_, cy - p->LineHeight(DRX_PdfFont::kBody) / 2, 2 * radius_, DRX_PdfFont::kBody,
            DRX_PdfAlign::kCenter, kEmptyColor);
  } else {
    double angle = 0;
    for (size_t i = 0; i < slices.size(); ++i) {
      // Radians in proportion to the value: values 1 and 3 sweep a quarter and three quarters of
      // the circle. A percent given by the caller does not affect the sweep.
      const double sweep = 2 * M_PI * slices[i].value / total;
      p->FillSlice(cx, cy, radius_, angle, angle + sweep, colorOf(i));
      angle += sweep;
    }
  }

  // Legend: square, name, value, percent.
  const double legendLeft = std::min(left + 2 * radius_ + legend_offset_, right - kMinLegendWidth);
  // The columns are measured back from the right edge: percent takes the last 40 points, value the
  // 64 before it, and the name what remains.
  const double percentWidth = 40;
  const double valueWidth = 64;
  const double nameLeft = legendLeft + kLegendSquare + 6;
  const double nameWidth = right - nameLeft - valueWidth - percentWidth - 8;
  const double textShift = (kLegendLine - p->LineHeight(DRX_PdfFont::kSmall)) / 2;
  double y = top + captionHeight;
  if (labelled) {
    p->Text(value_label_, right - percentWidth - valueWidth, y + textShift, valueWidth, DRX_PdfFont::kSmall,
            DRX_PdfAlign::kRight, kCaptionColor);
    y += kLegendLine;
  }
  for (size_t i = 0; i < slices.size(); ++i) {
    const Slice& slice = slices[i];
    // A percent above 0 is printed as given, even if it differs from the drawn share; 0 or a
    // negative one is replaced by the share of the total.
    const double percent = slice.percent > 0 ? slice.percent : slice.value / total * 100;
    char percentText[32];
    DRX_FormatPercent(percent, percentText, sizeof percentText);
    p->FillRect(legendLeft, y + (kLegendLine - kLegendSquare) / 2, kLegendSquare, kLegendSquare, colorOf(i));
    p->Text(slice.name, nameLeft, y + textShift, std::max(nameWidth, 20.0), DRX_PdfFont::kSmall);
    p->Text(ValueText(slice.value), right - percentWidth - valueWidth, y + textShift, valueWidth, DRX_PdfFont::kSmall,
            DRX_PdfAlign::kRight);
    p->Text(percentText, right - percentWidth, y + textShift, percentWidth, DRX_PdfFont::kSmall, DRX_PdfAlign::kRight);
    y += kLegendLine;
  }
  document_->Advance(top + captionHeight + bodyHeight + GetMarginBottom());
  closed_ = true;
  return 1;
}

// ---- DRX_PdfLineChart ----

DRX_PdfLineChart::DRX_PdfLineChart(DRX_PdfDocument* document, const char* title, u32 height)
    : document_(document), title_(TextOf(title)), height_(std::clamp(static_cast<double>(height), 40.0, 600.0)) {
  if (document_ == nullptr) SetValid(0);
}

DRX_PdfLineChart::~DRX_PdfLineChart() = default;

void DRX_PdfLineChart::SetYLabelsSuffix(const char* suffix) { y_suffix_ = DRX_PdfShortText(suffix); }

int DRX_PdfLineChart::AddLegendField(const char* name, const char* value) {
  if (closed_) return 0;
  legend_.push_back({TextOf(name), TextOf(value)});
  return 1;
}

int DRX_PdfLineChart::AddValue(double value, const char* label) {
  if (closed_ || !std::isfinite(value)) return 0;
  points_.push_back({value, TextOf(label)});
  return 1;
}

int DRX_PdfLineChart::Close() {
  if (closed_ || document_ == nullptr) return 0;
  DRX_PdfPainter* p = document_->Drawing();
  if (p == nullptr) return 0;

  // The Y range: as set, or from the values when the set one is empty.
  double low = min_value_;
  double high = max_value_;
  // Both limits default to 0, so the range comes from the points unless a maximum above the
  // minimum was set. Setting only a minimum of 10 leaves the maximum at 0 and also ends up here.
  if (!(high > low) && !points_.empty()) {
    const auto [lowest, highest] = std::minmax_element(points_.begin(), points_.end(),
                                                       [](const Point& a, const Point& b) { return a.value < b.value; });
    low = lowest->value;
    high = highest->value;
  }
  // Equal values, or no points at all, still leave an empty range, which yOf would divide by. A
  // flat line at 5 gets the range 4 to 6 and runs through the middle.
  if (!(high > low)) {
    low -= 1;
    high += 1;
  }
  // A range of 0 to 100 is labelled 0, 25, 50, 75, 100, and 0 to 1 as 0.00, 0.25 and so on. With 0
  // to 10 the labels are rounded, though the grid lines stay at 2.5 steps.
  const int decimals = high - low >= 10 ? 0 : 2;
  std::vector<std::string> yLabels;
  double yLabelWidth = 0;
  for (u32 i = 0; i < kGridLines; ++i) {
    yLabels.push_back(DRX_Format("%.*f%s", decimals, low + (high - low) * i / (kGridLines - 1), y_suffix_.c_str()));
    yLabelWidth = std::max(yLabelWidth, p->TextWidth(yLabels.back(), DRX_PdfFont::kSmall));
  }
  // The labels are measured before the layout because the plot's left edge depends on the widest
  // one. The 6 points are the gap to the axis, taken off again when the labels are drawn.
  yLabelWidth = std::min(yLabelWidth + 6, 120.0);

  const double left = document_->ContentLeft();
  const double width = document_->ContentWidth();
  // The legend gets at most half of the content width, so a large setting cannot use up the plot.
  const double legendWidth = std::clamp(static_cast<double>(legend_width_), 0.0, width / 2);
  const double plotLeft = left + yLabelWidth;
  const double plotWidth = width - yLabelWidth - legendWidth - 12;
  const double captionHeight = p->LineHeight(DRX_PdfFont::kCaption) + kCaptionGap;
  const double smallLine = p->LineHeight(DRX_PdfFont::kSmall);
  const double xLabels = smallLine + 4;
  // The extra half line above the plot makes room for the top Y label, which is centred on its
  // grid line; xLabels is the strip below the axis.
  const double bodyHeight = std::max(height_ + smallLine / 2 + xLabels, legend_.size() * kLegendLine);
  double top = 0;
  if (!document_->Reserve(GetMarginTop() + captionHeight + bodyHeight, &top)) return 0;
  top += GetMarginTop();
  p->Text(title_, left, top, width, DRX_PdfFont::kCaption, DRX_PdfAlign::kLeft, kCaptionColor);
  const double plotTop = top + captionHeight + smallLine / 2;
  const double plotBottom = plotTop + height_;

  for (u32 i = 0; i < kGridLines; ++i) {
    const double y = plotBottom - height_ * i / (kGridLines - 1);
    p->Line(plotLeft, y, plotLeft + plotWidth, y, i == 0 ? kAxisColor : kGridColor);
    p->Text(yLabels[i], left, y - smallLine / 2, yLabelWidth - 6, DRX_PdfFont::kSmall, DRX_PdfAlign::kRight);
  }
  p->Line(plotLeft, plotTop, plotLeft, plotBottom, kAxisColor);

  const size_t n = points_.size();
  // Points are spaced evenly by position, whatever their labels say: five points on 200 points of
  // width stand 50 apart. A single point goes in the middle, as n - 1 would be 0.
  auto xOf = [&](size_t i) { return n > 1 ? plotLeft + plotWidth * i / (n - 1) : plotLeft + plotWidth / 2; };
  auto yOf = [&](size_t i) {
    // Values outside a set range are drawn on its edge instead of leaving the plot. In a range of
    // 0 to 200 and a height of 100, a value of 50 lies 25 points above the bottom.
    const double v = std::clamp(points_[i].value, low, high);
    return plotBottom - height_ * (v - low) / (high - low);
  };
  const DRX_PdfColor series = DRX_PdfSeriesColor(0);
  for (size_t i = 1; i < n; ++i) p->Line(xOf(i - 1), yOf(i - 1), xOf(i), yOf(i), series, 1.5);
  // A single point has no line segment, so the dot is its only mark. Above 60 points the line is
  // drawn without dots.
  if (n == 1 || (n > 1 && n <= 60)) {
    for (size_t i = 0; i < n; ++i) p->FillCircle(xOf(i), yOf(i), 1.8, series);
  }
  if (n > 0) {
    const double labelTop = plotBottom + 3;
    p->Text(points_.front().label, plotLeft, labelTop, plotWidth / 2, DRX_PdfFont::kSmall,
            n > 1 ? DRX_PdfAlign::kLeft : DRX_PdfAlign::kCenter);
    if (n > 1) {
      p->Text(points_.back().label, plotLeft + plotWidth / 2, labelTop, plotWidth / 2, DRX_PdfFont::kSmall,
              DRX_PdfAlign::kRight);
    }
  }

  // Legend: name at the left, value at the right of the legend's width.
  const double legendLeft = plotLeft + plotWidth + 12;
  const double textShift = (kLegendLine - smallLine) / 2;
  double y = top + captionHeight;
  for (const LegendField& field : legend_) {
    // A long name gets at most half of the legend: at the default width of 140 it takes up to 70,
    // which leaves the value at least 66 after the gap of 4.
    const double nameWidth = std::min(p->TextWidth(field.name, DRX_PdfFont::kBold) + 2, legendWidth * 0.5);
    p->Text(field.name, legendLeft, y + textShift, nameWidth, DRX_PdfFont::kBold, DRX_PdfAlign::kLeft, kCaptionColor);
    p->Text(field.value, legendLeft + nameWidth + 4, y + textShift, legendWidth - nameWidth - 4, DRX_PdfFont::kSmall,
            DRX_PdfAlign::kRight);
    y += kLegendLine;
  }
  // The same body height as reserved, plus the bottom margin, so the next block starts below both
  // plot and legend.
  document_->Advance(top + captionHeight + bodyHeight + GetMarginBottom());
  closed_ = true;
  return 1;
}
