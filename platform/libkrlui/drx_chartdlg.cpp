// The statistics chart dialog and its bar chart widget.
#include "libkrlui/drx_chartdlg.h"

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <iterator>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/history/chartdata.h"
#include "libkrlui/krl_dialogbuttons.h"
#include "libkrlui/krl_widgets.h"

namespace drx_chartdlg {

// How the counting kinds write a value: the unit after the number, singular and plural.
// The disk space kind is written by DRX_FormatSize.
struct CountKind {
  u32 kind;
  const char* one;
  const char* many;
};
// FormatValue looks a kind up here by its number, so the order of the rows is free. A kind without
// a row is written as the bare grouped number.
constexpr CountKind kCountKinds[] = {
    {DRX_CHART_KIND_FILES, "File", "Files"},
    {DRX_CHART_KIND_SYNCS, "Sync", "Syncs"},
    {DRX_CHART_KIND_ERRORS, "Error", "Errors"},
};

// Bar colours in turn; "Others" is grey.
const QColor kBarColours[] = {QColor(0x3a, 0x6e, 0xa5), QColor(0xe0, 0x8a, 0x2c), QColor(0x4e, 0x9a, 0x06),
                              QColor(0xa4, 0x3c, 0x8c), QColor(0x20, 0x8c, 0x96), QColor(0xc4, 0x40, 0x38),
                              QColor(0x75, 0x60, 0xb0), QColor(0x8f, 0x7a, 0x1e)};
// Kept out of kBarColours so that the turn of colours in GetBarColour cannot give an ordinary bar
// this grey.
const QColor kOthersColour(0xa0, 0xa0, 0xa0);
const QColor kTextColour(0x40, 0x40, 0x40);
const QColor kGridColour(0xe4, 0xe4, 0xe4);

// Also the top of row 0: GetBarRect, paintEvent and event each count rows down from this offset,
// so they have to use the same one.
constexpr int kMargin = 10;
constexpr int kGap = 8;
constexpr int kMinLabelWidth = 60;
constexpr int kMaxLabelWidth = 320;
constexpr int kMinBarWidth = 60;

// The dialog's least size; the chart page takes what the window gains.
constexpr int kDialogWidth = 720;
constexpr int kDialogHeight = 460;

}  // namespace drx_chartdlg

// ---- DRX_BarChartWidget ----

// The geometry of one drawing: columns and rows, from the widget's width and font.
struct DRX_BarChartWidget::Layout {
  int rowHeight = 0;
  int barHeight = 0;
  int labelLeft = 0;
  int labelWidth = 0;
  int barLeft = 0;
  int barWidth = 0;     // the largest value's bar
  int valueWidth = 0;   // the widest value text
  // Stays 0 without bars or when each value is 0; GetBarRect tests for that before it divides by
  // it.
  u64 maximum = 0;
};

DRX_BarChartWidget::DRX_BarChartWidget(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the background of such a widget, so paintEvent has to fill the whole
  // rectangle itself before it draws anything.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The old bars, kind and "Others" mark are replaced even for a null chart, so nothing of an
// earlier chart stays on show.
void DRX_BarChartWidget::SetChart(DRX_ChartData* chart, u32 kind) {
  bars_.clear();
  kind_ = kind;
  has_others_ = false;
  if (chart != nullptr) {
    auto* display = chart->GetDisplayList();
    for (auto* item = display->GetHead(); item != nullptr; item = item->GetNext()) {
      const tagDRX_CHART_VALUE* value = item->GetData();
      if (value != nullptr) bars_.push_back({value->Label, value->Value, value->Percent});
    }
    // Fewer bars than values: the last one gathers the rest (a command may be named "Others").
    has_others_ = !bars_.empty() && bars_.size() < chart->GetValueCount();
  }
  // The size hints depend on the number of bars and on their value texts, so the surrounding
  // scroll area has to ask for them again; a repaint alone would keep the old scroll range.
  updateGeometry();
  update();
}

std::string DRX_BarChartWidget::FormatValue(u32 kind, u64 value) {
  if (kind == DRX_CHART_KIND_SPACE) return DRX_FormatSize(value);
  for (const drx_chartdlg::CountKind& row : drx_chartdlg::kCountKinds) {
    // Only exactly 1 takes the singular: 0 gives "0 Files" and 1 gives "1 File".
    if (row.kind == kind) return DRX_FormatCount(value) + " " + (value == 1 ? row.one : row.many);
  }
  return DRX_FormatCount(value);
}

std::string DRX_BarChartWidget::FormatValueText(u32 kind, u64 value, double percent) {
  return FormatValue(kind, value) + " (" + DRX_FormatPercent(percent) + ")";
}

QColor DRX_BarChartWidget::GetBarColour(int index) const {
  using namespace drx_chartdlg;
  // The grey goes by position, not by label, so a value that happens to be called "Others" keeps
  // its normal colour unless it is the gathering bar.
  if (has_others_ && index >= 0 && static_cast<size_t>(index) == bars_.size() - 1) return kOthersColour;
  constexpr int count = static_cast<int>(std::size(kBarColours));
  // The double remainder keeps the subscript in range for negative numbers too: with 8 colours,
  // index 8 gives 0 again, and -1 gives (-1 + 8) % 8 = 7.
  return kBarColours[((index % count) + count) % count];
}

// Worked out anew on each call from the present width, font and bars, with nothing stored.
// Painting, bar rectangles, tool tips and size hints therefore agree without having to be told of
// a resize or a font change.
DRX_BarChartWidget::Layout DRX_BarChartWidget::MakeLayout() const {
  using namespace drx_chartdlg;
  const QFontMetrics metrics(font());
  Layout layout;
  layout.rowHeight = std::max(KRL_CONTROL_HEIGHT + 4, metrics.height() + 12);
  // Leaves 5 pixels free above and below the bar, once GetBarRect has centred it in its row.
  layout.barHeight = layout.rowHeight - 10;
  int labels = 0;
  for (const DRX_ChartBar& bar : bars_) {
    labels = std::max(labels, metrics.horizontalAdvance(QString::fromUtf8(bar.label.c_str())));
    // Measures the same text that paintEvent writes; a change to the one without the other would
    // let values run out of the space kept for them.
    layout.valueWidth = std::max(
        layout.valueWidth,
        metrics.horizontalAdvance(QString::fromStdString(FormatValueText(kind_, bar.value, bar.percent))));
    layout.maximum = std::max(layout.maximum, bar.value);
  }
  // Labels get what they need up to a third of the width (and the cap); longer ones are elided.
  const int labelRoom = std::clamp(width() / 3, kMinLabelWidth, kMaxLabelWidth);
  layout.labelLeft = kMargin;
  // labelRoom is itself at least kMinLabelWidth, so the bounds of this clamp are never reversed,
  // which std::clamp does not allow. In a widget 600 wide the room is 200: labels needing 150 get
  // 152, and labels needing 400 get 200 and are elided.
  layout.labelWidth = std::clamp(labels + 2, kMinLabelWidth, labelRoom);
  layout.barLeft = layout.labelLeft + layout.labelWidth + kGap;
  // The bars take what the other columns leave. With a width of 600, labels of 152 and values of
  // 100, barLeft is 170 and the bars get 600 - 170 - 8 - 100 - 10 = 312. The lower bound holds
  // when the widget is narrower than its minimum size hint.
  layout.barWidth = std::max(kMinBarWidth, width() - layout.barLeft - kGap - layout.valueWidth - kMargin);
  return layout;
}

QRect DRX_BarChartWidget::GetBarRect(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= bars_.size()) return {};
  const Layout layout = MakeLayout();
  const DRX_ChartBar& bar = bars_[static_cast<size_t>(index)];
  int length = 0;
  if (layout.maximum > 0 && bar.value > 0) {
    // Lengths are relative to the largest value, not to the total that the percentages refer to. A
    // value of 50 beside a maximum of 200 fills a quarter: 0.25 * 312 + 0.5 is cut to 78 pixels.
    const double share = static_cast<double>(bar.value) / static_cast<double>(layout.maximum);
    // A value above 0 keeps a visible sliver.
    length = std::max(2, static_cast<int>(share * layout.barWidth + 0.5));
  }
  // For index 2 with rows of 34 and bars of 24 pixels this is 10 + 68 + 5 = 83.
  const int top = drx_chartdlg::kMargin + index * layout.rowHeight + (layout.rowHeight - layout.barHeight) / 2;
  return QRect(layout.barLeft, top, length, layout.barHeight);
}

QSize DRX_BarChartWidget::sizeHint() const {
  const QSize least = minimumSizeHint();
  // Asks for a comfortable width only; the height is already the full height of all rows.
  return QSize(std::max(least.width(), 480), least.height());
}

QSize DRX_BarChartWidget::minimumSizeHint() const {
  using namespace drx_chartdlg;
  // Only valueWidth and rowHeight are taken from the layout, because these do not depend on the
  // widget's present width. Using labelWidth or barWidth here would make the minimum follow the
  // current size, and the widget could not shrink again.
  const Layout layout = MakeLayout();
  const int width = kMargin + kMinLabelWidth + kGap + kMinBarWidth + kGap + layout.valueWidth + kMargin;
  const int rows = static_cast<int>(bars_.size());
  // Ten rows of 34 pixels need 2 * 10 + 340 = 360. The 120 leaves room for the "No data" text.
  const int height = bars_.empty() ? 120 : 2 * kMargin + rows * layout.rowHeight;
  return QSize(width, height);
}

void DRX_BarChartWidget::paintEvent(QPaintEvent* /*event*/) {
  using namespace drx_chartdlg;
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (bars_.empty()) {
    painter.setPen(Qt::gray);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No data"));
    return;
  }
  const Layout layout = MakeLayout();
  const QFontMetrics metrics(font());
  // A faint line where the bars start and where the largest one ends.
  const int bottom = kMargin + static_cast<int>(bars_.size()) * layout.rowHeight;
  painter.setPen(kGridColour);
  painter.drawLine(layout.barLeft - 1, kMargin, layout.barLeft - 1, bottom);
  // A bar of full length covers the pixels up to barLeft + barWidth - 1, so this line stands just
  // to the right of it and is not painted over.
  painter.drawLine(layout.barLeft + layout.barWidth, kMargin, layout.barLeft + layout.barWidth, bottom);

  for (size_t i = 0; i < bars_.size(); ++i) {
    const DRX_ChartBar& bar = bars_[i];
    const QRect barRect = GetBarRect(static_cast<int>(i));
    const int rowTop = kMargin + static_cast<int>(i) * layout.rowHeight;
    painter.setPen(kTextColour);
    // Elided on whole characters (Qt works on the decoded text), never cut inside one.
    const QString label = metrics.elidedText(QString::fromUtf8(bar.label.c_str()), Qt::ElideRight, layout.labelWidth);
    painter.drawText(QRect(layout.labelLeft, rowTop, layout.labelWidth, layout.rowHeight),
                     Qt::AlignRight | Qt::AlignVCenter, label);
    // A value of 0 has a rectangle of no width: nothing is filled, but its label and value are
    // still written.
    if (barRect.width() > 0) painter.fillRect(barRect, GetBarColour(static_cast<int>(i)));
    // The text follows the end of its own bar, not a fixed column. For the longest bar it still
    // fits, since MakeLayout kept valueWidth free beyond barWidth.
    const int valueLeft = layout.barLeft + barRect.width() + kGap;
    painter.setPen(kTextColour);
    painter.drawText(QRect(valueLeft, rowTop, width() - valueLeft, layout.rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(FormatValueText(kind_, bar.value, bar.percent)));
  }
}

bool DRX_BarChartWidget::event(QEvent* event) {
  // The whole label and value of the bar under the pointer, for labels that were elided.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int row = (help->pos().y() - drx_chartdlg::kMargin) / std::max(1, MakeLayout().rowHeight);
    // The test on y is needed besides the one on row: integer division cuts towards zero, so a
    // pointer at y = 5 gives (5 - 10) / 34 = 0 and would otherwise count as the first row.
    if (help->pos().y() >= drx_chartdlg::kMargin && row >= 0 && static_cast<size_t>(row) < bars_.size()) {
      const DRX_ChartBar& bar = bars_[static_cast<size_t>(row)];
      QToolTip::showText(help->globalPos(), QString::fromUtf8(bar.label.c_str()) + QStringLiteral(": ") +
                                                QString::fromStdString(FormatValueText(kind_, bar.value, bar.percent)),
                         this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  // The base class hands the remaining events to their handlers, paintEvent among them, so they
  // must reach it.
  return QWidget::event(event);
}

// ---- DRX_ChartDlgEx ----

struct DRX_ChartDlgEx::Chart {
  // AddChart gives the caller the address of this member. It stays valid while more charts are
  // added because charts_ holds pointers to Chart, and growing the vector moves only those.
  DRX_ChartData data;
  u32 limit = 0;
  u32 kind = 0;
  // The label and the bars belong to their page in the widget tree, which deletes them; these
  // pointers only refer to them.
  QLabel* title = nullptr;
  DRX_BarChartWidget* bars = nullptr;
};

DRX_ChartDlgEx::DRX_ChartDlgEx(QWidget* parent, KRL_Config*, KRL_ConfigUser*, const char* title)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
  using namespace drx_chartdlg;
  setModal(true);
  setSizeGripEnabled(true);
  setWindowTitle(QString::fromUtf8(title != nullptr ? title : ""));
  setWindowIcon(QIcon(QStringLiteral(":/images/chart_16px.png")));
  setMinimumSize(kDialogWidth, kDialogHeight);
  resize(kDialogWidth, kDialogHeight);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  layout->addLayout(top, 1);

  list_ = new QListWidget(this);
  // A style sheet rule for QTreeWidget does not match a QListWidget, so the class name is
  // exchanged before the shared sheet is used.
  list_->setStyleSheet(QString::fromUtf8(KRL_LIST_STYLE_SHEET).replace(QStringLiteral("QTreeWidget"),
                                                                         QStringLiteral("QListWidget")));
  list_->setIconSize(QSize(32, 32));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setUniformItemSizes(true);
  // A starting width; AddChart only ever widens it.
  list_->setFixedWidth(160);
  top->addWidget(list_, 0);

  pages_ = new QStackedWidget(this);
  top->addWidget(pages_, 1);
  // The row number is used directly as the page number. This holds because AddChart appends one
  // list item, one page and one entry of charts_ for each chart, in the same order.
  connect(list_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);

  KRL_AddCloseButton(this, layout);
}

// Defined here, where Chart is a complete type; in the header the unique_ptr members could not be
// destroyed.
DRX_ChartDlgEx::~DRX_ChartDlgEx() = default;

// Everything that can be refused is checked before the first widget is made, so a failed call
// leaves list, pages and charts_ in step.
int DRX_ChartDlgEx::AddChart(const char* name, const char* icon, const char* title, u32 limit, u32 kind,
                             DRX_ChartData** chart) {
  if (limit == 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ChartDlgEx::AddChart: invalid display limit - %" PRIu32, limit);
    return 0;
  }
  auto added = std::make_unique<Chart>();
  if (!added->data.SetName(name != nullptr ? name : "") || !added->data.SetTitle(title != nullptr ? title : "")) {
    return 0;
  }
  // The number of charts before this one is added, so the id equals the index that GetChartData
  // takes.
  added->data.SetChartId(static_cast<u32>(charts_.size()));
  added->limit = limit;
  added->kind = kind;

  // Giving the list as parent appends the item at once.
  auto* item = new QListWidgetItem(list_);
  if (icon != nullptr && *icon != '\0') item->setIcon(QIcon(QString::fromUtf8(icon)));
  item->setText(QString::fromUtf8(added->data.GetName()));
  QFont bold = item->font();
  bold.setWeight(QFont::Bold);
  item->setFont(bold);
  item->setForeground(QColor(0x20, 0x40, 0x60));
  item->setSizeHint(QSize(0, 40));
  // The list is as wide as its longest bold name needs (never cut), 160 pixels at least.
  const int nameWidth = QFontMetrics(bold).horizontalAdvance(item->text());
  // Room for the icon, a gap, the name, both frames and some padding. With a frame of 1, a name of
  // 150 pixels needs 32 + 6 + 150 + 2 + 24 = 214, while one of 90 needs 154 and leaves the list at
  // 160.
  list_->setFixedWidth(std::max(list_->width(), 32 + 6 + nameWidth + 2 * list_->frameWidth() + 24));

  auto* page = new QWidget(pages_);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  added->title = new QLabel(page);
  added->title->setTextFormat(Qt::PlainText);
  added->title->setWordWrap(true);
  QFont titleFont = added->title->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() + 2);
  added->title->setFont(titleFont);
  added->title->setText(QString::fromUtf8(added->data.GetTitle()));
  pageLayout->addWidget(added->title, 0);
  auto* scroll = new QScrollArea(page);
  // The bars grow with the viewport, but not below their minimum size hint; from there on the area
  // scrolls.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Made without a parent because setWidget below takes ownership.
  added->bars = new DRX_BarChartWidget();
  // Shows "No data" until FillDialog passes on the chart's values.
  added->bars->SetChart(nullptr, kind);
  scroll->setWidget(added->bars);
  pageLayout->addWidget(scroll, 1);
  pages_->addWidget(page);

  // Has to come before the move below, which leaves `added` null.
  if (chart != nullptr) *chart = &added->data;
  charts_.push_back(std::move(added));
  if (charts_.size() == 1) list_->setCurrentRow(0);
  return 1;
}

int DRX_ChartDlgEx::FillDialog() {
  if (charts_.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ChartDlgEx::FillDialog: no charts to show");
    return 0;
  }
  int result = 1;
  // One failed chart does not stop the loop: the others are still prepared and drawn, and the
  // result of 0 only tells that at least one failed.
  for (const std::unique_ptr<Chart>& chart : charts_) {
    // A chart that cannot be prepared shows no bars rather than stale ones.
    if (!chart->data.CalcChartData(chart->limit, DRX_CHART_SORT_BY_VALUE)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_ChartDlgEx::FillDialog: cannot prepare chart - %s", chart->data.GetName());
      result = 0;
    }
    // Read again because the caller holds the chart's data and may have changed the title since
    // AddChart.
    chart->title->setText(QString::fromUtf8(chart->data.GetTitle()));
    chart->bars->SetChart(&chart->data, chart->kind);
  }
  list_->setCurrentRow(0);
  // The list signals only a change of row, so the page is also set directly in case row 0 was
  // already the current one.
  pages_->setCurrentIndex(0);
  return result;
}

int DRX_ChartDlgEx::GetChartCount() const { return static_cast<int>(charts_.size()); }

// Changes made through this pointer show only after the next FillDialog, since the bar widget
// draws its own copies. A negative index gives null as well.
DRX_ChartData* DRX_ChartDlgEx::GetChartData(int index) const {
  return index >= 0 && index < GetChartCount() ? &charts_[static_cast<size_t>(index)]->data : nullptr;
}

DRX_BarChartWidget* DRX_ChartDlgEx::GetChartWidget(int index) const {
  return index >= 0 && index < GetChartCount() ? charts_[static_cast<size_t>(index)]->bars : nullptr;
}
