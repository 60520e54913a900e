// The chart dialog of one disk space monitor and its used/free bar.
#include "libkrlui/drx_spacemonchartdlg.h"

#include <QColor>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libkrl/krl_spacemon.h"
#include "libkrl/krl_spacemonctrl.h"
#include "libkrlui/krl_dialogbuttons.h"
#include "libkrlui/krl_widgets.h"

namespace drx_spacemonchartdlg {

// The bar and the legend swatches share these two colours, and GetUsedColour and GetFreeColour
// hand them out, so changing one here changes it in all these places.
const QColor kUsedColour(0x3a, 0x6e, 0xa5);
const QColor kFreeColour(0x8a, 0xc8, 0x5a);
const QColor kEmptyColour(0xee, 0xee, 0xee);
const QColor kFrameColour(0x80, 0x80, 0x80);
const QColor kTextColour(0x40, 0x40, 0x40);

constexpr int kMargin = 8;
constexpr int kBarHeight = 32;
constexpr int kSwatch = 12;

// The figure captions, in the order of DRX_SpaceMonChartDlg::Figure.
constexpr const char* kFigureCaptions[] = {"Total Space:", "Used Space:", "Free Space:", "Free Space %:"};
// Stands both in the empty bar and in each figure that has no value, so that "not measured" cannot
// be mistaken for a size of 0.
constexpr const char* kNoFigure = "--";

// The share of part in total as "60.0%"; 0 for a total of 0.
std::string Share(u64 part, u64 total) {
  // The part is turned into a double before it is multiplied, since part * 100 in u64 would
  // overflow for very large values. For 400 of 1000 this gives 40.0.
  return DRX_FormatPercent(total != 0 ? static_cast<double>(part) * 100.0 / static_cast<double>(total) : 0.0);
}

}  // namespace drx_spacemonchartdlg

// ---- DRX_SpaceBarWidget ----

DRX_SpaceBarWidget::DRX_SpaceBarWidget(QWidget* parent) : QWidget(parent) {
  // The bar grows with the dialog's width but keeps the height of its size hint, which is worked
  // out for exactly one bar and one legend line.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DRX_SpaceBarWidget::SetSpace(int measured, u64 total, u64 free) {
  measured_ = measured != 0;
  total_ = total;
  // Clamping here keeps total_ - free_ from wrapping around in the unsigned arithmetic below. A
  // total of 100 with 120 free is kept as 100 free, which gives 0 used.
  free_ = std::min(free, total);
  update();
}

QColor DRX_SpaceBarWidget::GetUsedColour() { return drx_spacemonchartdlg::kUsedColour; }
QColor DRX_SpaceBarWidget::GetFreeColour() { return drx_spacemonchartdlg::kFreeColour; }

QRect DRX_SpaceBarWidget::BarRect() const {
  using namespace drx_spacemonchartdlg;
  // The width never falls below 10 pixels, so the parts have a sensible size even when the widget
  // is squeezed. At a widget width of 240 the bar is 224 wide and starts at x = 8.
  return QRect(kMargin, kMargin, std::max(10, width() - 2 * kMargin), kBarHeight);
}

// Adding 0.5 before the cast rounds to the nearest pixel. With 600 of 1000 used and a bar of 224
// pixels, 134.4 becomes 134. A used share of less than half a pixel gives 0 and is not drawn.
int DRX_SpaceBarWidget::UsedWidth() const {
  if (!measured_ || total_ == 0) return 0;
  const double share = static_cast<double>(total_ - free_) / static_cast<double>(total_);
  return static_cast<int>(share * BarRect().width() + 0.5);
}

QRect DRX_SpaceBarWidget::GetUsedRect() const {
  if (!measured_ || total_ == 0) return {};
  const QRect bar = BarRect();
  return QRect(bar.left(), bar.top(), UsedWidth(), bar.height());
}

QRect DRX_SpaceBarWidget::GetFreeRect() const {
  if (!measured_ || total_ == 0) return {};
  const QRect bar = BarRect();
  const int used = UsedWidth();
  // The free part takes what the used part leaves instead of rounding its own share, so both
  // always fill the bar without a gap or an overlap: 224 - 134 = 90 in the example above.
  return QRect(bar.left() + used, bar.top(), bar.width() - used, bar.height());
}

QSize DRX_SpaceBarWidget::sizeHint() const { return minimumSizeHint(); }

// Mirrors the layout of paintEvent, and the two have to change together. The 40 covers the
// legend's gaps of 6 + 24 + 6 pixels and the 2 spare pixels of the last text; the widest share,
// 100.0%, is assumed for both. With a font height of 16 the widget is 8 + 32 + 6 + 16 + 8 = 70
// high.
QSize DRX_SpaceBarWidget::minimumSizeHint() const {
  using namespace drx_spacemonchartdlg;
  const QFontMetrics metrics(font());
  const int legend = metrics.horizontalAdvance(QStringLiteral("Used 100.0%")) +
                     metrics.horizontalAdvance(QStringLiteral("Free 100.0%")) + 2 * kSwatch + 40;
  return QSize(std::max(240, legend + 2 * kMargin), kMargin + kBarHeight + 6 + metrics.height() + kMargin);
}

void DRX_SpaceBarWidget::paintEvent(QPaintEvent* /*event*/) {
  using namespace drx_spacemonchartdlg;
  QPainter painter(this);
  const QRect bar = BarRect();
  // A total of 0 is drawn like a missing measurement, since no share can be worked out from it.
  if (!measured_ || total_ == 0) {
    painter.fillRect(bar, kEmptyColour);
    painter.setPen(kFrameColour);
    // drawRect with a one-pixel pen reaches one pixel past the right and bottom of its rectangle,
    // so the frame is pulled in by one to stay on the bar.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    painter.setPen(kTextColour);
    painter.drawText(bar, Qt::AlignCenter, QString::fromUtf8(kNoFigure));
    return;
  }
  const QRect used = GetUsedRect(), free = GetFreeRect();
  if (used.width() > 0) painter.fillRect(used, kUsedColour);
  if (free.width() > 0) painter.fillRect(free, kFreeColour);
  // The frame comes after the fills, which would otherwise paint over it.
  painter.setPen(kFrameColour);
  painter.drawRect(bar.adjusted(0, 0, -1, -1));

  // The legend: a swatch and the share of each part.
  const QFontMetrics metrics(font());
  const int top = bar.bottom() + 6;
  int x = bar.left();
  const struct {
    QColor colour;
    QString text;
  } legend[] = {{kUsedColour, QStringLiteral("Used ") + QString::fromStdString(Share(total_ - free_, total_))},
                {kFreeColour, QStringLiteral("Free ") + QString::fromStdString(Share(free_, total_))}};
  for (const auto& entry : legend) {
    // The swatch is centred on the text line: with a font height of 16 it starts 2 pixels below
    // the top of the line.
    painter.fillRect(QRect(x, top + (metrics.height() - kSwatch) / 2, kSwatch, kSwatch), entry.colour);
    x += kSwatch + 6;
    painter.setPen(kTextColour);
    const int textWidth = metrics.horizontalAdvance(entry.text);
    painter.drawText(QRect(x, top, textWidth + 2, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, entry.text);
    x += textWidth + 24;
  }
}

// ---- DRX_SpaceMonChartDlg ----

DRX_SpaceMonChartDlg::DRX_SpaceMonChartDlg(QWidget* parent, KRL_Config*, DRX_SpaceMon* monitor)
    : QDialog(parent), monitor_(monitor) {
  using namespace drx_spacemonchartdlg;
  setModal(true);
  setSizeGripEnabled(true);
  setWindowTitle(QStringLiteral("Disk Space Monitor"));
  setWindowIcon(QIcon(QStringLiteral(":/images/chart_16px.png")));
  setMinimumSize(480, 300);

  auto* layout = new QVBoxLayout(this);
  status_ = new DRX_StatusLabel(this);
  layout->addWidget(status_, 0);

  // A caption and its value in a row of a grid.
  auto addRow = [this](QGridLayout* grid, int row, const char* caption) {
    auto* label = new QLabel(QString::fromUtf8(caption), this);
    label->setTextFormat(Qt::PlainText);
    grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* value = new QLabel(QString::fromUtf8(kNoFigure), this);
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(value, row, 1);
    // The value label goes back to the caller, which keeps it for FillDialog. Until then it shows
    // "--", so the dialog is readable even before it is filled.
    return value;
  };
  auto* top = new QGridLayout();
  top->setColumnStretch(1, 1);
  path_ = addRow(top, 0, "Path:");
  path_->setWordWrap(true);  // a long path wraps, it is never cut
  layout->addLayout(top, 0);

  bar_ = new DRX_SpaceBarWidget(this);
  layout->addWidget(bar_, 0);

  auto* figures = new QGridLayout();
  figures->setColumnStretch(1, 1);
  // The row number, the caption index and the Figure value are the same number, so the enum and
  // kFigureCaptions must keep the same order and length.
  for (int i = 0; i < kFigureCount; ++i) figures_[i] = addRow(figures, i, kFigureCaptions[i]);
  layout->addLayout(figures, 0);
  layout->addStretch(1);

  KRL_AddCloseButton(this, layout);
}

DRX_SpaceMonChartDlg::~DRX_SpaceMonChartDlg() = default;

// Can be called again to show newer figures, since every text and the bar are set on each call.
// Without a monitor nothing in the dialog changes.
int DRX_SpaceMonChartDlg::FillDialog() {
  using namespace drx_spacemonchartdlg;
  if (monitor_ == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMonChartDlg::FillDialog: no disk space monitor");
    return 0;
  }
  path_->setText(QString::fromUtf8(monitor_->GetPath()));
  setWindowTitle(QStringLiteral("%1 - Disk Space Monitor").arg(QString::fromUtf8(monitor_->GetPath())));

  const int measured = monitor_->GetStatus() == DRX_SPACEMON_STATUS_MEASURED;
  const char* text = monitor_->GetStatusString();
  // Only an empty status text is replaced. The string is read at once, so the monitor has to
  // return a valid pointer.
  if (*text == '\0') text = measured ? "Ready" : "Idle";
  // The report status picks the look: 1 ready, 4 warning, 5 error, any other idle.
  status_->SetStatusString(monitor_->GetRepStatus(), text);

  const u64 total = monitor_->GetTotalDiskSpace();
  // The bar clamps its own values, but the used figure below is computed here and needs the same
  // limit to keep the subtraction from wrapping.
  const u64 free = std::min(monitor_->GetFreeDiskSpace(), total);
  bar_->SetSpace(measured, total, free);
  std::string texts[kFigureCount] = {kNoFigure, kNoFigure, kNoFigure, kNoFigure};
  if (measured) {
    texts[kTotalSpace] = DRX_FormatSize(total);
    texts[kUsedSpace] = DRX_FormatSize(total - free);
    texts[kFreeSpace] = DRX_FormatSize(free);
    // With a measured total of 0 the three sizes are shown as zero sizes, while the percentage
    // stays "--".
    if (total != 0) texts[kFreePercent] = DRX_FormatPercent(monitor_->GetFreeSpacePercent());
  }
  for (int i = 0; i < kFigureCount; ++i) figures_[i]->setText(QString::fromStdString(texts[i]));
  return 1;
}

QString DRX_SpaceMonChartDlg::GetPathText() const { return path_->text(); }

QString DRX_SpaceMonChartDlg::GetFigureText(int figure) const {
  return figure >= 0 && figure < kFigureCount ? figures_[figure]->text() : QString();
}
