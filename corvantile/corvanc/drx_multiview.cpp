/*
 * Drives the side bar panes from one constant table of view types. The pane's SetViewType drops
 * the old content view, lets the header show the matching row's icon and title, then calls the
 * row's factory and puts the new view below the header. A choice in the header's menu ends in that
 * same method, only without a saved record. Between switches the pane hands status, monitor and
 * command updates to the view it holds, and the base class accepts the ones a view does not
 * override.
 */
#include "corvanc/drx_multiview.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QSize>
#include <QToolButton>
#include <QVBoxLayout>

#include "corvanc/drx_multiviewmonitors.h"
#include "corvanc/drx_multiviewtools.h"
#include "libbase/drx_configobj.h"

namespace drx_multiview {

// Wraps the constructor in a plain function, because the table stores function pointers and C++
// gives no way to take a constructor's address.
template <class View>
DRX_MultiViewTool* Make(DRX_MultiView* pane) {
  return new View(pane);
}
// The mode is a template argument rather than a parameter, so MakeDisk<1> keeps the signature the
// factory field needs and one class can serve several rows.
template <u32 Mode>
DRX_MultiViewTool* MakeDisk(DRX_MultiView* pane) {
  return new DRX_MultiViewDisk(pane, Mode);
}

// A type's number is not its position: type 1 stands in the third row, at index 2. Rows must be
// found by value, and the numbers must stay unique because the search stops at the first match.
constexpr DRX_ViewType kViewTypes[] = {
    {0, "File Sync Status", ":/images/options_16px.png", &Make<DRX_MultiViewStatus>, DRX_ViewRelay::Status},
    {2, "File Sync Command", ":/images/sync_16px.png", &Make<DRX_MultiViewCommand>, DRX_ViewRelay::Command},
    {1, "Disk Space Monitor", ":/images/chart_16px.png", &Make<DRX_MultiViewSpace>, DRX_ViewRelay::Monitors},
    {3, "System Status Monitor", ":/images/performance_16px.png", &Make<DRX_MultiViewSystem>, DRX_ViewRelay::Status},
    {4, "Disks and Network Shares", ":/images/hard_disk_16px.png", &Make<DRX_MultiViewMonitors>,
     DRX_ViewRelay::Monitors},
    {5, "Disk Activity Monitor", ":/images/disk_activity_16px.png", &MakeDisk<0>, DRX_ViewRelay::Status},
    {6, "Disk Transfer Rate", ":/images/disk_transfer_16px.png", &MakeDisk<1>, DRX_ViewRelay::Status},
    {7, "Disk IOPS Monitor", ":/images/disk_iops_16px.png", &MakeDisk<2>, DRX_ViewRelay::Status},
};
// Stands outside kViewTypes so that the menu does not list it. Its null factory is what makes the
// pane's SetViewType stop with 0.
constexpr DRX_ViewType kInvalidViewType = {0xFFFFFFFFu, "INV View Mode", ":/images/minus_16px.png", nullptr,
                                           DRX_ViewRelay::None};

constexpr const char* kMenuButtonStyle =
    "QToolButton { border: 1px solid #88A4B8; border-radius: 2px; background-color: qlineargradient(x1: 0, y1: 0, "
    "x2: 0, y2: 1, stop: 0.0 #f8fdff, stop: 0.3 #d8dddf, stop: 0.7 #d8dddf, stop: 1.0 #f8fdff); } "
    "QToolButton:hover { background-color: #f4f8fd; } QToolButton::menu-indicator { background: none; }";

}  // namespace drx_multiview

std::span<const DRX_ViewType> DRX_GetViewTypes() { return drx_multiview::kViewTypes; }

// The reference points to static data, so callers may keep it and need no null check.
const DRX_ViewType& DRX_FindViewType(u32 type) {
  for (const DRX_ViewType& row : drx_multiview::kViewTypes) {
    if (row.type == type) return row;
  }
  return drx_multiview::kInvalidViewType;
}

// ---- the content view's base ----

DRX_MultiViewTool::DRX_MultiViewTool(DRX_MultiView* pane) : QWidget(pane), pane_(pane) {}

DRX_CorvantileCln* DRX_MultiViewTool::GetOwner() const { return pane_ != nullptr ? pane_->GetOwner() : nullptr; }
// These defaults return 1, so an update that a view does not follow still counts as handled when
// the pane passes the result on.
int DRX_MultiViewTool::SaveConfig(DRX_ConfigObj*) { return 1; }
int DRX_MultiViewTool::LoadConfig(DRX_ConfigObj*) { return 1; }
int DRX_MultiViewTool::UpdateStatus(DRX_ConfigObj*) { return 1; }
int DRX_MultiViewTool::UpdateMonitors(DRX_ConfigObj*, DRX_ConfigObj*) { return 1; }
int DRX_MultiViewTool::UpdateCommand(DRX_SyncCommand*) { return 1; }

// ---- the header ----

DRX_MultiViewHeader::DRX_MultiViewHeader(DRX_MultiView* pane) : QFrame(pane), pane_(pane) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFixedHeight(26);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QFrame(this);
  inner->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  outer->addWidget(inner, 0);

  layout_ = new QHBoxLayout(inner);
  layout_->setContentsMargins(0, 0, 3, 0);
  layout_->setSpacing(1);
  icon_ = new QLabel(inner);
  icon_->setFixedWidth(20);
  icon_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  title_ = new QLabel(inner);
  // Without this QLabel would guess the format and could treat a title as rich text.
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  menu_button_ = new QToolButton(inner);
  menu_button_->setFixedSize(20, 15);
  menu_button_->setStyleSheet(QString::fromUtf8(drx_multiview::kMenuButtonStyle));
  menu_button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  menu_button_->setIcon(QIcon(QStringLiteral(":/images/menu_down_12px.png")));
  menu_button_->setIconSize(QSize(16, 12));
  menu_button_->setToolTip(QStringLiteral("Select View Type"));
  menu_button_->setPopupMode(QToolButton::InstantPopup);
  // Parented to the button because QToolButton::setMenu does not take ownership of the menu.
  menu_ = new QMenu(menu_button_);
  for (const DRX_ViewType& row : DRX_GetViewTypes()) {
    QAction* action = menu_->addAction(QIcon(QString::fromUtf8(row.icon)), QString::fromUtf8(row.title));
    // The action carries the type itself, since the entry's position would give a wrong view: the
    // second entry is type 2, the third type 1.
    action->setData(QVariant::fromValue<u32>(row.type));
  }
  menu_button_->setMenu(menu_);
  connect(menu_, &QMenu::triggered, this, &DRX_MultiViewHeader::ViewSelected);
  layout_->addWidget(icon_, 0);
  // The title takes the room between the icon and the button, so the button sits at the right.
  layout_->addWidget(title_, 0);
  layout_->addWidget(menu_button_, 0);
}

int DRX_MultiViewHeader::SetViewType(u32 type) {
  const DRX_ViewType& row = DRX_FindViewType(type);
  icon_name_ = QString::fromUtf8(row.icon);
  icon_->setPixmap(QPixmap(icon_name_));
  title_->setText(QString::fromUtf8(row.title));
  return 1;
}

QString DRX_MultiViewHeader::GetTitle() const { return title_->text(); }

void DRX_MultiViewHeader::ViewSelected(QAction* action) {
  if (action == nullptr) return;
  // No record is passed, so the new view starts without LoadConfig. Choosing the type already
  // shown also replaces the view.
  pane_->SetViewType(action->data().toUInt(), nullptr);
}

// ---- the pane ----

DRX_MultiView::DRX_MultiView(QWidget* parent, DRX_CorvantileCln* owner, DRX_SideBar* sideBar, u32 type)
    : QWidget(parent), owner_(owner), side_bar_(sideBar), type_(type) {
  // Only the header is built here. Until SetViewType is called view_ stays null and the relays
  // return 0.
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(4);
  header_ = new DRX_MultiViewHeader(this);
  layout_->addWidget(header_, 0);
  setMinimumWidth(140);
}

// Deleting the view here, before the QWidget base removes its children, means it goes while the
// pane's own members still exist. A deleted child leaves its parent's list, so it is not deleted
// twice.
DRX_MultiView::~DRX_MultiView() {
  delete view_;
  view_ = nullptr;
}

int DRX_MultiView::SetViewType(u32 type, DRX_ConfigObj* record) {
  delete view_;
  // Cleared at once, so that the early returns below do not leave a dangling pointer for the
  // relays.
  view_ = nullptr;
  // Kept even when the type has no row: an unknown 9 shows the invalid title, yet SaveConfig
  // writes ViewMode 9 again.
  type_ = type;
  header_->SetViewType(type);
  const DRX_ViewType& row = DRX_FindViewType(type);
  if (row.factory == nullptr) return 0;
  view_ = row.factory(this);
  if (view_ == nullptr) return 0;
  layout_->addWidget(view_, 1);
  // Loading comes before InitView, so a view can already use its saved fields there.
  if (record != nullptr) view_->LoadConfig(record);
  view_->InitView();
  return 1;
}

int DRX_MultiView::SaveConfig(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  record->AddField("ViewMode", type_);
  record->AddField("ViewWidth", width());
  record->AddField("ViewHeight", height());
  // The pane's fields are written by now, so having no view still counts as success.
  return view_ != nullptr ? view_->SaveConfig(record) : 1;
}

int DRX_MultiView::ClearView() { return view_ != nullptr ? view_->ClearView() : 0; }

int DRX_MultiView::UpdateStatus(DRX_ConfigObj* serverStatus) {
  // Reduces the view's result to 0 or 1; the null test comes first because a pane may have no
  // view.
  return view_ != nullptr && view_->UpdateStatus(serverStatus) ? 1 : 0;
}

int DRX_MultiView::UpdateMonitors(DRX_ConfigObj* serverStatus, DRX_ConfigObj* monitorsStatus) {
  return view_ != nullptr && view_->UpdateMonitors(serverStatus, monitorsStatus) ? 1 : 0;
}

int DRX_MultiView::UpdateCommand(DRX_SyncCommand* command) {
  return view_ != nullptr && view_->UpdateCommand(command) ? 1 : 0;
}
