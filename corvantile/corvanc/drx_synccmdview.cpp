// The console's command list: the widget, its rows built and refreshed from the server's
// command status list, its context menu and keys. The icons and the row writer are libclient's
// (drx_commandicons.h), shared with the network manager's command view.

#include "corvanc/drx_synccmdview.h"

#include <QBrush>
#include <QByteArray>
#include <QColor>
#include <QContextMenuEvent>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QSplitter>

#include <memory>

#include "corvanc/drx_corvantilecln.h"
#include "libbase/drx_configobj.h"
#include "libclient/drx_commandicons.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/krl_menutable.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace corvanc_cmdview {

// The gradient runs top to bottom in fractions of the row height: darker until 0.05, flat from
// there to 0.92, darker again at the end. On a 20-pixel row that is an edge of about 1 pixel above
// and 1.6 below. Selected text stays black because this background is light.
constexpr const char* kStyleSheet =
    "QTreeWidget { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.05 #dae8f4, stop: 0.92 #dae8f4, stop: 1.0 #b0c8d8); }";

// In pixels, in column order: icon, name, last sync, data, status, 542 in total. A column added to
// the enum without a width here would silently get 0, while a surplus width does not compile.
constexpr int kColumnWidths[DRX_CMD_COLUMN_COUNT] = {58, 164, 110, 110, 100};

// The context menu: one row per entry (a row without text is a separator).
constexpr KRL_MenuRow<DRX_CorvantileCln> kMenu[] = {
    {"Add Command ...", ":/images/add_blue_16px.png", &DRX_CorvantileCln::AddCommand},
    {nullptr, nullptr, nullptr},
    {"Start Command", ":/images/play_16px.png", &DRX_CorvantileCln::StartCommand},
    {"Batch Start", nullptr, &DRX_CorvantileCln::BatchStart},
    {nullptr, nullptr, nullptr},
    {"Pause Command", ":/images/pause_16px.png", &DRX_CorvantileCln::PauseCommand},
    {"Stop Command", ":/images/stop_16px.png", &DRX_CorvantileCln::StopCommand},
    {nullptr, nullptr, nullptr},
    {"Sync Preview ...", ":/images/sync_16px.png", &DRX_CorvantileCln::SyncPreview},
    {nullptr, nullptr, nullptr},
    {"Edit Command ...", ":/images/profile_16px.png", &DRX_CorvantileCln::EditCommand},
    {"Copy Command ...", nullptr, &DRX_CorvantileCln::CopyCommand},
    {"Rename Command ...", nullptr, &DRX_CorvantileCln::RenameCommand},
    {nullptr, nullptr, nullptr},
    {"View Sync History ...", ":/images/history_16px.png", &DRX_CorvantileCln::ViewSyncHistory},
    {"Clear History", nullptr, &DRX_CorvantileCln::ClearSyncHistory},
    {nullptr, nullptr, nullptr},
    {"Set Command Active", ":/images/select_16px.png", &DRX_CorvantileCln::SetCommandActive},
    {"Set Command Passive", nullptr, &DRX_CorvantileCln::SetCommandPassive},
    {nullptr, nullptr, nullptr},
    {"Export Command ...", ":/images/save_16px.png", &DRX_CorvantileCln::ExportCommand},
    {"Import Command ...", nullptr, &DRX_CorvantileCln::ImportCommand},
    {nullptr, nullptr, nullptr},
    {"Move Command Up ...", ":/images/move_up_16px.png", &DRX_CorvantileCln::MoveCommandUp},
    {"Move Command Down ...", ":/images/move_down_16px.png", &DRX_CorvantileCln::MoveCommandDown},
    {nullptr, nullptr, nullptr},
    {"Delete Command", ":/images/close_16px.png", &DRX_CorvantileCln::DeleteCommand},
};

}  // namespace corvanc_cmdview

// The window is kept as a plain pointer and used unchecked by the key and menu handlers, so it
// must outlive the list.
DRX_SyncCmdView::DRX_SyncCmdView(QWidget* parent, DRX_CorvantileCln* window) : QTreeWidget(parent), window_(window) {}

QTreeWidgetItem* DRX_SyncCmdView::GetCurrentSelectedRow() const { return DRX_GetCurrentSelectedRow(this); }

std::vector<QTreeWidgetItem*> DRX_SyncCmdView::GetSelectedRows() const { return DRX_GetSelectedRows(this); }

// Reads back the id that FillCommandList stored under Qt::UserRole; UpdateCommandList relies on it
// to match rows with records.
u32 DRX_SyncCmdView::GetRowCommandId(const QTreeWidgetItem* row) {
  return DRX_GetCommandRowData(row, DRX_CMD_COLUMN_ICON);
}

// Takes the name from kNameRole, not from the cell text, which may differ from what the server
// knows. A row filled without a name gives an empty string; the row itself must not be null.
std::string DRX_SyncCmdView::GetRowCommandName(const QTreeWidgetItem* row) {
  return row->data(DRX_CMD_COLUMN_NAME, kNameRole).toByteArray().toStdString();
}

void DRX_SyncCmdView::keyPressEvent(QKeyEvent* event) {
  // The window is asked first, so a shortcut configured on plain Escape wins over clearing the
  // selection.
  if (window_->HandleShortcutKey(event)) return;
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Only the selection goes; the current row stays current, which is why the single-command
    // actions also test that it is selected.
    clearSelection();
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void DRX_SyncCmdView::contextMenuEvent(QContextMenuEvent* event) { window_->ShowCommandMenu(event); }

// ---- the main window's side of the list ----

int DRX_CorvantileCln::CreateCommandView() {
  // Without the window's splitters (a window whose widgets were not built) the list is still
  // the window's child.
  QWidget* parent = right_splitter_ != nullptr ? static_cast<QWidget*>(right_splitter_) : this;
  command_view_ = new DRX_SyncCmdView(parent, this);
  DRX_SetupCommandView(command_view_, corvanc_cmdview::kColumnWidths);
  command_view_->setStyleSheet(QString::fromUtf8(corvanc_cmdview::kStyleSheet));
  // A header emits sectionClicked only while its sections are clickable, so the sort connection
  // below depends on this.
  command_view_->header()->setSectionsClickable(true);
  command_view_->header()->setSortIndicatorShown(false);

  connect(command_view_, &QTreeWidget::itemSelectionChanged, this, &DRX_CorvantileCln::SelectedCommandChanged);
  connect(command_view_, &QTreeWidget::itemDoubleClicked, this, &DRX_CorvantileCln::CommandClicked);
  connect(command_view_->header(), &QHeaderView::sectionClicked, this, &DRX_CorvantileCln::ViewSectionClicked);
  return 1;
}

// Rebuilds every row from the list, in the list's order. A null list just leaves the view empty
// and still counts as success. The list is only read here and stays the caller's.
int DRX_CorvantileCln::FillCommandList(DRX_ConfigObj* statusList) {
  if (command_view_ == nullptr) return 1;
  // Deletes the row items, so a row pointer taken before a refill must not be used after it; find
  // the row again by its command id.
  command_view_->clear();
  if (statusList == nullptr) return 1;
  for (DRX_Field* field = statusList->GetHead(); field != nullptr; field = field->GetNext()) {
    // Plain fields may stand among the records; skipping them is what makes the cast below valid.
    if (!field->IsRecord()) continue;
    auto* entry = static_cast<DRX_ConfigObj*>(field);
    // Constructing the item with the view as parent appends it and gives the view ownership.
    auto* row = new QTreeWidgetItem(command_view_);
    u32 id = 0;
    if (entry->GetField("Id", &id)) row->setData(DRX_CMD_COLUMN_ICON, Qt::UserRole, QVariant::fromValue<u32>(id));
    std::string name;
    if (entry->GetField("Name", &name)) {
      // Shown printable; the name itself (what the server knows it by) stays with the row.
      row->setText(DRX_CMD_COLUMN_NAME, KRL_ServerText(name));
      // Kept as bytes, so no text conversion can alter the name before it is sent back to the
      // server.
      row->setData(DRX_CMD_COLUMN_NAME, DRX_SyncCmdView::kNameRole, QByteArray::fromStdString(name));
      QFont font = row->font(DRX_CMD_COLUMN_NAME);
      font.setWeight(QFont::Bold);
      row->setFont(DRX_CMD_COLUMN_NAME, font);
      row->setForeground(DRX_CMD_COLUMN_NAME, QBrush(QColor(0x20, 0x40, 0x60)));
    }
    u32 status = 0;
    if (entry->GetField("Status", &status)) row->setData(DRX_CMD_COLUMN_NAME, Qt::UserRole, QVariant::fromValue<u32>(status));
    // Runs after the id, name and status are stored, and passes force 1 because the row is new;
    // in-place updates pass 0.
    UpdateCommandItem(row, entry, 1);
  }
  return 1;
}

// Refreshes existing rows without adding, removing or reordering them, so selection and row
// pointers survive. A row whose id is absent from the list keeps what it showed.
int DRX_CorvantileCln::UpdateCommandList(DRX_ConfigObj* statusList) {
  if (command_view_ == nullptr || statusList == nullptr) return 1;
  for (int i = 0; i < command_view_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = command_view_->topLevelItem(i);
    DRX_ConfigObj* entry = nullptr;
    // Records are looked up by field name, which is the decimal command id: the row of command 12
    // takes its figures from field "12".
    const std::string key = std::to_string(DRX_SyncCmdView::GetRowCommandId(row));
    if (statusList->GetField(key.c_str(), &entry)) UpdateCommandItem(row, entry, 0);
  }
  return 1;
}

// A null row or record is ignored and reported as success; otherwise the result is that of the
// shared row writer.
int DRX_CorvantileCln::UpdateCommandItem(QTreeWidgetItem* item, DRX_ConfigObj* record, int force) {
  if (item == nullptr || record == nullptr) return 1;
  return DRX_UpdateCommandRow(item, record, force);
}

int DRX_CorvantileCln::RefreshCommandList() {
  // Cleared before the connection check, so a disconnected console shows no stale commands. It
  // also means that a failed read returns 0 with the list already empty.
  if (command_view_ != nullptr) command_view_->clear();
  if (!CheckConnection(0)) return 1;
  DRX_ConfigObj* handed = nullptr;
  if (!interface_->GetCommandStatusList(&last_commands_status_id_, &handed) || handed == nullptr) return 0;
  // The list handed over must be freed here; the fill copies what it needs into the rows.
  std::unique_ptr<DRX_ConfigObj> statusList(handed);
  return FillCommandList(statusList.get());
}

// Unlike RefreshCommandList, this clears nothing first: when disconnected or when the read fails,
// the rows keep their last figures.
int DRX_CorvantileCln::RefreshCommandStatus() {
  if (!CheckConnection(0)) return 1;
  // Saved before the call, which overwrites the member. If it was 7 and is still 7 afterwards, the
  // rows are updated in place; if it comes back as 8, they are rebuilt.
  const u32 previousId = last_commands_status_id_;
  DRX_ConfigObj* handed = nullptr;
  if (!interface_->GetCommandStatusList(&last_commands_status_id_, &handed) || handed == nullptr) return 0;
  std::unique_ptr<DRX_ConfigObj> statusList(handed);
  // The rows are updated in place while the server's list is the one they were built from;
  // a list changed meanwhile (a command added or removed elsewhere) is rebuilt, as the status
  // refresh would, since its change id is now taken.
  if (last_commands_status_id_ != previousId) return FillCommandList(statusList.get());
  return UpdateCommandList(statusList.get());
}

// Reached from the list's contextMenuEvent. The window is passed as the object whose slots the
// menu table names, and the result is 1 whatever the user picks.
int DRX_CorvantileCln::ShowCommandMenu(QContextMenuEvent* event) {
  KRL_ExecMenuTable(this, corvanc_cmdview::kMenu, event);
  return 1;
}
