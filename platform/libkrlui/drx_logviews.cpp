// The log views.
#include "libkrlui/drx_logviews.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QVBoxLayout>

#include <string>

#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_processlog.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace {

// Shows log messages as rows of a tree list, in two ways. The client view appends: Update compares
// message ids with the caller's last id and advances it through a pointer, so that variable must
// outlive the view. The process log dialog instead clears and rebuilds its list on each
// UpdateLogView and is empty until the first call. Both set up their columns through the same
// helper.
struct LevelRow {
  u32 level;
  const char* icon;
};
// FindLevel falls back to rows 0 and 3 by position, so moving or inserting rows here changes the
// icon of unlisted levels.
constexpr LevelRow kLevels[] = {
    {2, ":/images/file_inf_16px.png"},
    {3, ":/images/file_inf_16px.png"},
    {4, ":/images/warning_16px.png"},
    {5, ":/images/error_16px.png"},
};

const LevelRow& FindLevel(u32 level) {
  for (const LevelRow& row : kLevels) {
    if (row.level == level) return row;
  }
  // Level 7, for example, gets the icon of level 5, and level 1 that of level 2.
  return level > 5 ? kLevels[3] : kLevels[0];
}

// Sets up a list with the given column titles and widths (0: stretches).
void SetupColumns(QTreeWidget* list, std::initializer_list<std::pair<const char*, int>> columns) {
  KRL_SetupList(list);
  QStringList titles;
  for (const auto& column : columns) titles << QString::fromUtf8(column.first);
  list->setHeaderLabels(titles);
  int index = 0;
  for (const auto& column : columns) {
    if (column.second > 0) list->header()->resizeSection(index, column.second);
    ++index;
  }
  list->header()->setStretchLastSection(true);
}

// The text with a zero-width break chance after each path separator and every 32 characters
// of a run without a space, so that the box wraps a long path or URL rather than cutting it.
QString Breakable(const QString& text) {
  constexpr int kLongestRun = 32;
  QString out;
  out.reserve(text.size() + text.size() / 16);
  int run = 0;
  for (const QChar c : text) {
    out += c;
    if (c.isSpace()) {
      run = 0;
      continue;
    }
    // A separator gets its break at once and restarts the count; otherwise every 32nd character
    // does, so a run of 70 letters can wrap after 32 and 64. U+200B has no width but permits a
    // line break.
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || ++run >= kLongestRun) {
      out += QChar(0x200B);
      run = 0;
    }
  }
  return out;
}

}  // namespace

const char* KRL_GetLevelIcon(u32 level) { return FindLevel(level).icon; }

void KRL_ShowMessageOnDoubleClick(QTreeWidget* list, int textColumn) {
  // The list is also the connection's context object, so the connection ends with it and the
  // captured pointer is not used afterwards.
  QObject::connect(list, &QTreeWidget::itemDoubleClicked, list, [list, textColumn](QTreeWidgetItem* item, int) {
    if (item == nullptr) return;
    // Columns 1 and 2 are read as date and time whatever textColumn is, so the list must have the
    // client view's layout.
    KRL_MessageBox(list,
                   item->text(1) + QLatin1Char(' ') + item->text(2) + QLatin1Char('\n') + Breakable(item->text(textColumn)));
  });
}
const char* KRL_GetLevelName(u32 level) { return DRX_GetMessageLevelName(level); }

DRX_ClientLogView::DRX_ClientLogView(QWidget* parent, u32* lastMessageId, u32 maxRows)
    : QTreeWidget(parent), last_message_id_(lastMessageId),
      max_rows_(maxRows != 0 ? maxRows : DRX_DEBUG_LOG_MAX_MESSAGES) {
  SetupColumns(this, {{"", 24}, {"Date", 80}, {"Time", 70}, {"Message", 0}});
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &DRX_ClientLogView::ShowMenu);
  KRL_ShowMessageOnDoubleClick(this, 3);
}

void DRX_ClientLogView::SetMaxRows(u32 maxRows) {
  max_rows_ = maxRows != 0 ? maxRows : DRX_DEBUG_LOG_MAX_MESSAGES;
  DropOldestRows();
}

void DRX_ClientLogView::DropOldestRows() {
  while (static_cast<u32>(topLevelItemCount()) > max_rows_) delete takeTopLevelItem(0);
}


int DRX_ClientLogView::Update(DRX_DebugLog* log, u32 sessionId) {
  if (log == nullptr) return 0;
  // Ids of another session cannot be compared with the last one shown: kept, it would hide new
  // messages with lower ids. has_session_ keeps the initial session_id_ of 0 from counting as a
  // session.
  if (has_session_ && sessionId != session_id_) {
    clear();
    *last_message_id_ = 0xFFFFFFFFu;
  }
  session_id_ = sessionId;
  has_session_ = true;
  QTreeWidgetItem* last = nullptr;
  for (u32 i = 0; i < log->GetMessageCount(); ++i) {
    tagDRX_ERROR_DESCR* message = nullptr;
    if (!log->GetMessageByPos(i, &message)) break;
    // With a last id of 7, message 7 is skipped and 8 is appended. The marker for none needs its
    // own test, because as the largest u32 it would hide every message.
    if (*last_message_id_ != 0xFFFFFFFFu && message->message_id <= *last_message_id_) continue;
    std::string date, time;
    DRX_GetMessageDateTime(message->time, &date, &time);
    last = new QTreeWidgetItem(this);
    last->setIcon(0, KRL_CachedIcon(KRL_GetLevelIcon(message->level)));
    last->setData(0, Qt::UserRole, message->message_id);
    last->setText(1, QString::fromStdString(date));
    last->setText(2, QString::fromStdString(time));
    last->setText(3, KRL_ServerLines(message->text));
    last->setToolTip(3, last->text(3));
    *last_message_id_ = message->message_id;
  }
  DropOldestRows();
  // The newest row is the last one trimming would reach, so with a limit of at least one the
  // pointer still holds. Without new rows the scroll position is left alone.
  if (last != nullptr) scrollToItem(last);
  return 1;
}

void DRX_ClientLogView::ClearDebugLog() {
  clear();
  has_session_ = false;
}

void DRX_ClientLogView::ShowMenu(const QPoint& pos) {
  QMenu menu(this);
  QAction* clearAction = menu.addAction(QIcon(QStringLiteral(":/images/clear_16px.png")), QStringLiteral("Clear"));
  // The view removes nothing here; emptying it is left to the receiver of the signal.
  if (KRL_GetUiServices()->ExecMenu(&menu, viewport()->mapToGlobal(pos)) == clearAction) Q_EMIT ClearLog();
}

DRX_ProcessLogDlg::DRX_ProcessLogDlg(QWidget* parent, DRX_ProcessLog* log)
    : QDialog(parent), log_(log), list_(new QTreeWidget(this)) {
  setWindowTitle(QStringLiteral("Error Log"));
  SetupColumns(list_, {{"Date", 80}, {"Time", 70}, {"File", 220}, {"Description", 0}});
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = new DRX_ToolButton(this, "Close", 60, ":/images/close_16px.png");
  connect(close, &QToolButton::clicked, this, &QDialog::accept);
  row->addWidget(close);
  layout->addLayout(row);
  setMinimumSize(540, 240);
}

int DRX_ProcessLogDlg::UpdateLogView() {
  list_->clear();
  // A null log shows as an empty list and still counts as success.
  if (log_ == nullptr) return 1;
  for (auto* item = log_->GetOperationList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ProcessOp* op = item->GetData();
    auto* row = new QTreeWidgetItem(list_);
    row->setIcon(0, QIcon(QStringLiteral(":/images/error_16px.png")));
    row->setText(0, QString::fromUtf8(op->GetDate()));
    row->setText(1, QString::fromUtf8(op->GetTime()));
    row->setText(2, QString::fromUtf8(op->GetName()));
    row->setText(3, QString::fromUtf8(op->GetDescription()));
  }
  return 1;
}
