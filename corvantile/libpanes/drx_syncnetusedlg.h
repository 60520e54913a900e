// The network-drive dialog: the network file systems mounted on the server's machine, mapping
// a new drive there, disconnecting drives (normally or by force) and opening a share from the
// user's own machine. Every server-side action is one request on the connection the caller's
// link gives at that moment (its window may connect again while the dialog is open); the
// dialog changes nothing on its own and refreshes its list after each action. A request that
// fails because the connection is down says so (KRL_RequestFailedBox) and the list stays.
#pragma once

#include <QDialog>
#include <QTreeWidget>

#include <memory>

#include "libbase/drx_object.h"
#include "libkrl/krl_netuse.h"
#include "libkrlui/krl_serverlink.h"

class QContextMenuEvent;
class DRX_SyncNetUseDlg;
class DRX_ToolButton;
class KRL_Config;
class KRL_ConfigUser;

// The connection list: its context menu is the dialog's.
class DRX_NetUseListView : public QTreeWidget {
  Q_OBJECT
 public:
  DRX_NetUseListView(QWidget* parent, DRX_SyncNetUseDlg* dialog) : QTreeWidget(parent), dialog_(dialog) {}

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_SyncNetUseDlg* const dialog_;
};

class DRX_SyncNetUseDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The configurations are handed to the connect dialog; `link` is the caller's connection
  // (its window's link, or a logged-in interface). Nothing is owned. Nothing is fetched yet.
  DRX_SyncNetUseDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, KRL_DialogLink link);
  ~DRX_SyncNetUseDlg() override;
  DRX_SyncNetUseDlg(const DRX_SyncNetUseDlg&) = delete;
  DRX_SyncNetUseDlg& operator=(const DRX_SyncNetUseDlg&) = delete;

  // Fetches the list. 1 whatever the fetch gave.
  int FillDialog();
  // Rebuilds the list from the server's connections: 1, or 0 when they cannot be fetched (the
  // list kept while the connection is down, else emptied).
  int UpdateUseView();
  // Disconnects every selected row (force: busy drives too, after a question). 1 when every
  // selected row was sent; 0 with nothing selected, on No, or at the first request that could
  // not be made (the rows before it stay disconnected; the list is then not refreshed).
  int DoDisconnect(int force);
  // The list's context menu at the event's position. 1.
  int ContextMenuEvent(QContextMenuEvent* event);

  DRX_NetUseListView* GetUseView() const { return view_; }

 public Q_SLOTS:
  void ItemClicked(QTreeWidgetItem* item, int column);
  void Connect();
  void OpenNetworkLocation();
  void Refresh();
  void Disconnect();
  void ForceDisconnect();

 private:
  // The entry a row stands for (the first with the row's id), or null.
  const DRX_NetUse* FindUse(const QTreeWidgetItem* row) const;
  // A request that did not reach the server: `text` in the box of a connection that is down,
  // else in a "Message" box.
  void NotReached(const char* text);

  std::unique_ptr<DRX_NetUseList> uses_;  // the server's connections as last fetched
  KRL_Config* const config_;
  KRL_ConfigUser* const user_;
  KRL_DialogLink link_;
  DRX_NetUseListView* view_;
  DRX_ToolButton* connect_;
  DRX_ToolButton* disconnect_;
  DRX_ToolButton* refresh_;
  DRX_ToolButton* close_;
};
