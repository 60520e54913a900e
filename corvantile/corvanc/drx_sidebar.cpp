/*
 * Keeps an ordered list of panes beside the splitter that owns them, and uses it to pass data on.
 * At load each stored child record becomes a pane through AddView; at save the list is walked to
 * write one child per pane. Updates go only to the panes whose view type names the matching relay,
 * while a clear goes to every pane. AddView is the one place where panes enter the list, so list
 * order and order on screen stay the same.
 */
#include "corvanc/drx_sidebar.h"

#include <QList>

#include <cinttypes>
#include <new>
#include <string>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_multiview.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"

namespace drx_sidebar {

constexpr const char* kRecordName = "SideBar";
constexpr u32 kMinimumPanes = 3;
constexpr u32 kMonitorsType = 4;  // "Disks and Network Shares"

}  // namespace drx_sidebar

DRX_SideBar::DRX_SideBar(QWidget* parent, DRX_CorvantileCln* window) : QSplitter(Qt::Vertical, parent), window_(window) {
  setChildrenCollapsible(false);
  setHandleWidth(4);
  setMinimumWidth(240);
}

// The panes are the splitter's children; the list only references them.
DRX_SideBar::~DRX_SideBar() = default;

int DRX_SideBar::AddView(u32 type, DRX_ConfigObj* record, DRX_MultiView** out) {
  // The non-throwing form makes a failed allocation arrive as null, so that it can be reported and
  // returned as 0.
  auto* pane = new (std::nothrow) DRX_MultiView(this, window_, this, type);
  if (pane == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SideBar::AddView: cannot create multi-view object");
    return 0;
  }
  u32 id = 0;
  // The list assigns the id, so the pane can only get it after being added. The view type is set
  // last, when the pane has its id and its place in the splitter.
  views_.AddItemToTail(pane, &id);
  pane->SetId(id);
  addWidget(pane);
  pane->SetViewType(type, record);
  if (out != nullptr) *out = pane;
  return 1;
}

int DRX_SideBar::AddDefaultViews() {
  AddView(0, nullptr, nullptr);
  AddView(1, nullptr, nullptr);
  AddView(drx_sidebar::kMonitorsType, nullptr, nullptr);
  return 1;
}

int DRX_SideBar::LoadConfig() {
  DRX_ConfigObj* stored = nullptr;
  DRX_ConfigObj* custom = window_ != nullptr ? window_->GetLocalUserConfig()->GetCustomConfigs() : nullptr;
  if (custom != nullptr && custom->GetField(drx_sidebar::kRecordName, &stored) && stored != nullptr) {
    for (DRX_Field* field = stored->GetHead(); field != nullptr; field = field->GetNext()) {
      if (!field->IsRecord()) continue;
      auto* child = static_cast<DRX_ConfigObj*>(field);
      u32 type = 0;
      // A child without a "ViewMode" gives no pane.
      if (child->GetField("ViewMode", &type)) AddView(type, child, nullptr);
    }
  }
  // Also covers a stored record that is present but yields no pane. The three defaults then
  // satisfy the minimum checked next.
  if (views_.Count() == 0) AddDefaultViews();
  // Adds one pane at most: two stored panes become three, a single one becomes two.
  if (views_.Count() < drx_sidebar::kMinimumPanes) AddView(drx_sidebar::kMonitorsType, nullptr, nullptr);
  // Equal heights, whatever sizes were stored.
  setSizes(QList<int>(static_cast<qsizetype>(views_.Count()), 100));
  return 1;
}

int DRX_SideBar::SaveConfig() {
  DRX_ConfigObj* custom = window_ != nullptr ? window_->GetLocalUserConfig()->GetCustomConfigs() : nullptr;
  DRX_ConfigObj* record = nullptr;
  // Takes the existing record, and adds one only when there is none yet.
  if (custom == nullptr ||
      (!custom->GetField(drx_sidebar::kRecordName, &record) && (record = custom->AddConfigObj(drx_sidebar::kRecordName)) == nullptr)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SideBar::SaveConfig: cannot add side bar config object");
    return 0;
  }
  // Children of an earlier save would otherwise remain beside the new ones.
  record->Clear();
  for (auto* item = views_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_MultiView* pane = item->GetData();
    DRX_ConfigObj* child = record->AddConfigObj(DRX_Format("%" PRIu32, pane->GetId()).c_str());
    if (child == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SideBar::SaveConfig: cannot add side bar view config object");
      return 0;
    }
    pane->SaveConfig(child);
  }
  return 1;
}

int DRX_SideBar::UpdateStatus(DRX_ConfigObj* serverStatus, DRX_ConfigObj* monitorsStatus) {
  for (auto* item = views_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_MultiView* pane = item->GetData();
    // The table is asked at every refresh, so a pane whose type has changed gets the right data
    // from then on.
    switch (DRX_FindViewType(pane->GetViewType()).relay) {
      case DRX_ViewRelay::Status: pane->UpdateStatus(serverStatus); break;
      case DRX_ViewRelay::Monitors: pane->UpdateMonitors(serverStatus, monitorsStatus); break;
      case DRX_ViewRelay::Command:
      case DRX_ViewRelay::None: break;
    }
  }
  return 1;
}

int DRX_SideBar::UpdateCommand(DRX_SyncCommand* command) {
  for (auto* item = views_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_MultiView* pane = item->GetData();
    if (DRX_FindViewType(pane->GetViewType()).relay == DRX_ViewRelay::Command) pane->UpdateCommand(command);
  }
  return 1;
}

int DRX_SideBar::ClearViews() {
  // The relay is not consulted here: a disconnect concerns panes of every type.
  for (auto* item = views_.GetHead(); item != nullptr; item = item->GetNext()) item->GetData()->ClearView();
  return 1;
}
