// The panes of the console's side bar. A pane (DRX_MultiView) is a header line and one content
// view below it; the header shows the pane's icon and title and its menu switches the pane to
// another view type. Content views derive from DRX_MultiViewTool, through which the pane relays
// the server status, the monitors status, the selected command and the disconnect.
//
// One table (DRX_GetViewTypes) describes the view types: the value stored as ViewMode, the
// header's title and icon, the factory of the content view and which relay of the side bar
// feeds it. The header's menu lists the table in its order; a type without a row is shown as
// "INV View Mode" and has no content.
#pragma once

#include <QFrame>
#include <QWidget>

#include <span>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_CorvantileCln;
class DRX_MultiView;
class DRX_SideBar;
class DRX_SyncCommand;
class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

// A field of a relayed record, or `fallback` when the record or the field is missing (the
// views show a missing number as 0 or as their own default).
template <class T>
T DRX_ViewField(DRX_ConfigObj* record, const char* name, T fallback) {
  T value = fallback;
  if (record != nullptr) record->GetField(name, &value);
  return value;
}

// The base of the content views. The pane owns its view (deleted when replaced).
class DRX_MultiViewTool : public QWidget, public DRX_Object {
 public:
  explicit DRX_MultiViewTool(DRX_MultiView* pane);
  ~DRX_MultiViewTool() override = default;
  DRX_MultiViewTool(const DRX_MultiViewTool&) = delete;
  DRX_MultiViewTool& operator=(const DRX_MultiViewTool&) = delete;

  // Called once after the view was made. 1.
  virtual int InitView() = 0;
  // Shows the disconnected state.
  virtual int ClearView() = 0;
  // The view's own fields in its pane's record (none of the views has any). 1.
  virtual int SaveConfig(DRX_ConfigObj* record);
  virtual int LoadConfig(DRX_ConfigObj* record);
  // The relays; a view overrides the one it follows. 1.
  virtual int UpdateStatus(DRX_ConfigObj* serverStatus);
  virtual int UpdateMonitors(DRX_ConfigObj* serverStatus, DRX_ConfigObj* monitorsStatus);
  virtual int UpdateCommand(DRX_SyncCommand* command);

  DRX_MultiView* GetPane() const { return pane_; }
  // The main window (taken from the pane).
  DRX_CorvantileCln* GetOwner() const;

 private:
  DRX_MultiView* const pane_;
};

// Which relay of the side bar reaches a view type.
enum class DRX_ViewRelay { None, Status, Monitors, Command };

// One view type.
struct DRX_ViewType {
  u32 type;                                       // the stored ViewMode
  const char* title;                              // the header's title
  const char* icon;                               // the header's icon
  DRX_MultiViewTool* (*factory)(DRX_MultiView*);  // makes the content view
  DRX_ViewRelay relay;
};

// The view types in the order of the header's menu (0, 2, 1, 3, 4, 5, 6, 7).
std::span<const DRX_ViewType> DRX_GetViewTypes();
// The row of a type; for a type without one the row "INV View Mode" (no factory, no relay).
const DRX_ViewType& DRX_FindViewType(u32 type);

class DRX_MultiViewHeader : public QFrame {
  Q_OBJECT
 public:
  explicit DRX_MultiViewHeader(DRX_MultiView* pane);

  // Icon and title of the type's row. 1.
  int SetViewType(u32 type);

  QString GetTitle() const;
  QString GetIconName() const { return icon_name_; }
  QToolButton* GetMenuButton() const { return menu_button_; }
  QMenu* GetMenu() const { return menu_; }

 public Q_SLOTS:
  // The menu entry's data is the view type.
  void ViewSelected(QAction* action);

 private:
  DRX_MultiView* const pane_;
  QHBoxLayout* layout_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* menu_button_ = nullptr;
  QMenu* menu_ = nullptr;
  QString icon_name_;
};

class DRX_MultiView : public QWidget {
  Q_OBJECT
 public:
  DRX_MultiView(QWidget* parent, DRX_CorvantileCln* owner, DRX_SideBar* sideBar, u32 type);
  ~DRX_MultiView() override;
  DRX_MultiView(const DRX_MultiView&) = delete;
  DRX_MultiView& operator=(const DRX_MultiView&) = delete;

  // Replaces the content view by a new one of the type (the old one is deleted at once); the
  // record, when given, is the pane's saved record. 0 for a type without a view (the pane then
  // keeps its header only).
  int SetViewType(u32 type, DRX_ConfigObj* record);
  // Writes ViewMode, ViewWidth and ViewHeight (and the view's own fields). 1.
  int SaveConfig(DRX_ConfigObj* record);
  // The view's disconnected state; 0 without a view.
  int ClearView();

  // The relays: the view's operation of the same name; 0 without a view.
  virtual int UpdateStatus(DRX_ConfigObj* serverStatus);
  virtual int UpdateMonitors(DRX_ConfigObj* serverStatus, DRX_ConfigObj* monitorsStatus);
  virtual int UpdateCommand(DRX_SyncCommand* command);

  u32 GetId() const { return id_; }
  void SetId(u32 id) { id_ = id; }
  u32 GetViewType() const { return type_; }
  DRX_CorvantileCln* GetOwner() const { return owner_; }
  DRX_SideBar* GetSideBar() const { return side_bar_; }
  DRX_MultiViewHeader* GetHeader() const { return header_; }
  DRX_MultiViewTool* GetView() const { return view_; }

 private:
  DRX_CorvantileCln* const owner_;
  DRX_SideBar* const side_bar_;
  u32 id_ = 0;
  u32 type_ = 0;
  QVBoxLayout* layout_ = nullptr;
  DRX_MultiViewHeader* header_ = nullptr;
  DRX_MultiViewTool* view_ = nullptr;  // owned
};
