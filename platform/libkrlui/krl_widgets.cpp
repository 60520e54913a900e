// The shared widgets.
#include "libkrlui/krl_widgets.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>

#include <cstdarg>
#include <string>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_status.h"

const char* const KRL_LIST_STYLE_SHEET =
    "QTreeWidget { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";
const char* const KRL_TOOL_BUTTON_STYLE_SHEET = "QToolButton { padding: 1px 6px; }";

namespace {

// A null format counts as an empty one. The caller starts and ends the argument list.
QString FormatV(const char* format, va_list args) {
  return QString::fromUtf8(DRX_FormatV(format != nullptr ? format : "", args).c_str());
}

// A status without an icon gives a null pixmap, which clears the previous icon where it is set.
QPixmap StatusPixmap(u32 code) {
  const char* icon = KRL_GetStatusLook(code).icon;
  return *icon != '\0' ? QPixmap(QString::fromUtf8(icon)) : QPixmap();
}

// Replaces the widget's whole style sheet, so a status without a colour also removes the colour of
// the status before it.
void ApplyColour(QWidget* widget, u32 code) {
  const char* colour = KRL_GetStatusLook(code).colour;
  widget->setStyleSheet(*colour != '\0' ? QStringLiteral("color: %1;").arg(QString::fromUtf8(colour)) : QString());
}

}  // namespace

QFrame* KRL_MakeSeparator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  line->setFixedHeight(10);
  return line;
}

// Looks at top-level rows only and takes the first match. A row without key data reads as 0, so an
// id of 0 can match it.
int KRL_SelectRowById(QTreeWidget* list, u32 id) {
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    if (row->data(0, Qt::UserRole).toUInt() == id) {
      list->setCurrentItem(row);
      return 1;
    }
  }
  return 0;
}

QLineEdit* KRL_MakeKeyedEdit(QWidget* parent, const char* key) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromUtf8(key));
  edit->setFixedHeight(KRL_CONTROL_HEIGHT);
  return edit;
}

// The reference points into the table. Copy the icon (QIcon shares its data) instead of holding
// the reference across later calls, as an insertion can move the entries.
const QIcon& KRL_CachedIcon(const char* path) {
  // Never freed: icons outlive no application, and the table stays reachable to the end.
  static QHash<QString, QIcon>* const icons = new QHash<QString, QIcon>;
  const QString key = QString::fromUtf8(path != nullptr ? path : "");
  auto found = icons->find(key);
  // A null path and an empty one share a single entry that holds a null icon.
  if (found == icons->end()) found = icons->insert(key, key.isEmpty() ? QIcon() : QIcon(key));
  return found.value();
}

void KRL_SetupList(QTreeWidget* list) {
  list->setStyleSheet(QString::fromUtf8(KRL_LIST_STYLE_SHEET));
  list->setRootIsDecorated(false);
  // Lets the view take one row's height for all of them, so rows of differing heights don't suit a
  // list set up here.
  list->setUniformRowHeights(true);
  list->setSortingEnabled(false);
  list->setItemsExpandable(false);
  list->setAllColumnsShowFocus(true);
  list->header()->setSectionsMovable(false);
}

DRX_ToolButton::DRX_ToolButton(QWidget* parent, const char* text, int minWidth, const char* icon) : QToolButton(parent) {
  setText(QString::fromUtf8(text));
  setMinimumWidth(minWidth);
  setFixedHeight(KRL_CONTROL_HEIGHT);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setIconSize(QSize(16, 16));
  setStyleSheet(QString::fromUtf8(KRL_TOOL_BUTTON_STYLE_SHEET));
  if (icon != nullptr) setIcon(QIcon(QString::fromUtf8(icon)));
}

DRX_CheckBox::DRX_CheckBox(QWidget* parent, const char* text) : QCheckBox(QString::fromUtf8(text), parent) {
  setFixedHeight(KRL_CONTROL_HEIGHT);
}

// Creating the layout with this widget as parent installs it; the stretch of 1 gives the text all
// the width the icon leaves.
DRX_StatusLabel::DRX_StatusLabel(QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(4);
  icon_->setFixedSize(16, 16);
  // Markup in a status text is shown literally instead of being interpreted.
  text_->setTextFormat(Qt::PlainText);
  layout_->addWidget(icon_);
  layout_->addWidget(text_, 1);
  setMinimumHeight(KRL_CONTROL_HEIGHT);
}

// One code drives both icon and text colour. The icon's name is stored beside the pixmap, because
// a pixmap can't tell which path it came from.
void DRX_StatusLabel::SetStatusString(u32 code, const char* text) {
  code_ = code;
  icon_name_ = QString::fromUtf8(KRL_GetStatusLook(code).icon);
  icon_->setPixmap(StatusPixmap(code));
  text_->setText(QString::fromUtf8(text != nullptr ? text : ""));
  ApplyColour(text_, code);
}

DRX_StatusLabelEx::DRX_StatusLabelEx(QWidget* parent) : DRX_StatusLabel(parent) {
  QFont bold = text_->font();
  bold.setWeight(QFont::Bold);
  text_->setFont(bold);
}

// Formats first, then takes the same path as SetStatusString. The temporary byte array lives until
// that call returns, so the pointer passed stays valid.
void DRX_StatusLabelEx::SetStatusStringEx(u32 code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const QString text = FormatV(format, args);
  va_end(args);
  SetStatusString(code, text.toUtf8().constData());
}

DRX_StatusIcon::DRX_StatusIcon(QWidget* parent) : QLabel(parent) { setFixedSize(16, 16); }

void DRX_StatusIcon::SetStatus(u32 code) {
  icon_name_ = QString::fromUtf8(KRL_GetStatusLook(code).icon);
  setPixmap(StatusPixmap(code));
}

// Disabling the label makes Qt draw its pixmap greyed; DRX_StatusLabel::SetActive only records a
// flag.
void DRX_StatusIcon::SetActive(int active) { setEnabled(active != 0); }

DRX_DataLabelEx::DRX_DataLabelEx(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setMinimumHeight(KRL_CONTROL_HEIGHT);
}

// Text and colour are set together, so a value never keeps the colour of an earlier code.
void DRX_DataLabelEx::SetValueString(u32 code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  setText(FormatV(format, args));
  va_end(args);
  ApplyColour(this, code);
}

DRX_DataLabelStats::DRX_DataLabelStats(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setStyleSheet(QStringLiteral("color: #606060;"));
}

void DRX_DataLabelStats::SetStatsString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  setText(FormatV(format, args));
  va_end(args);
}

DRX_StatusList::DRX_StatusList(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(3);
  setHeaderHidden(true);
  KRL_SetupList(this);
  header()->setSectionResizeMode(0, QHeaderView::Fixed);
  header()->resizeSection(0, 24);
  header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  // The value column takes the width left by the fixed icon column and the label column, which
  // follows its contents.
  header()->setStretchLastSection(true);
}

// Constructing the item with the list as parent appends it and makes the list its owner. The key
// and label are set only here; SetRow fills the rest.
QTreeWidgetItem* DRX_StatusList::AddRow(u32 code, const char* label, const char* value, u32 key) {
  auto* item = new QTreeWidgetItem(this);
  item->setData(0, Qt::UserRole, key);
  item->setText(1, QString::fromUtf8(label != nullptr ? label : ""));
  SetRow(item, code, value);
  return item;
}

// Touches only the icon and the value, so a caller can keep the item from AddRow and refresh it in
// place without losing its key, label or selection.
void DRX_StatusList::SetRow(QTreeWidgetItem* item, u32 code, const char* value) {
  item->setIcon(0, QIcon(StatusPixmap(code)));
  item->setText(2, QString::fromUtf8(value != nullptr ? value : ""));
}

DRX_ProgressBar::DRX_ProgressBar(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 100);
  setFixedHeight(KRL_CONTROL_HEIGHT);
  setTextVisible(true);
}

DRX_CtrlSelect::DRX_CtrlSelect(QWidget* parent) : DRX_StatusLabel(parent) { setCursor(Qt::PointingHandCursor); }

// Changes a copy of the current font, so its other attributes survive; the underline is the only
// mark of selection.
void DRX_CtrlSelect::SetSelected(int selected) {
  QFont font = text_->font();
  font.setUnderline(selected != 0);
  text_->setFont(font);
}

// The base handler still runs after the signal, so a directly connected slot must not delete this
// label; deleteLater() is the way.
void DRX_CtrlSelect::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Q_EMIT Clicked();
  DRX_StatusLabel::mouseReleaseEvent(event);
}

// ---- server texts (krl_servertext.h) ----

QString KRL_ServerText(std::string_view text) { return QString::fromStdString(DRX_FormatPrintable(text)); }

// Passes each line through DRX_FormatPrintable by itself and puts the line breaks back by hand.
// Empty lines and a final break are kept: "a\n" yields "a", a break and an empty last line.
QString KRL_ServerLines(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    const size_t length = end == std::string_view::npos ? std::string_view::npos : end - start;
    // After a final line break start equals text.size(), which substr accepts and answers with an
    // empty view. A length of npos takes the rest of the text.
    shown += DRX_FormatPrintable(text.substr(start, length));
    if (end == std::string_view::npos) break;
    shown.push_back('\n');
    start = end + 1;
  }
  return QString::fromStdString(shown);
}
