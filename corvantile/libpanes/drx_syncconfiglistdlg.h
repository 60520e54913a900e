// The saved-configuration dialog: a server's saved configurations in a list, with saving the
// running configuration under a new or an existing name, loading, deleting and checking one,
// and copying one with its pairs' state files to another server.
#pragma once

#include <QDialog>
#include <QTreeWidget>

#include <string>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrlui/krl_serverlink.h"

class QContextMenuEvent;
class QVBoxLayout;
class KRL_Config;
class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_SyncConfigUser;
class DRX_ToolButton;
class DRX_SyncConfigListDlg;

// The list: hands its context menu to the dialog.
class DRX_SyncConfigView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit DRX_SyncConfigView(DRX_SyncConfigListDlg* dialog);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_SyncConfigListDlg* dialog_;
};

class DRX_SyncConfigListDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // None of the pointers is owned; `link` gives the window's connection at each request (a
  // bare `server` is the caller's logged-in connection, which nothing reconnects). Fills the
  // list once.
  DRX_SyncConfigListDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params,
                        KRL_DialogLink link);
  ~DRX_SyncConfigListDlg() override;

  // Titles the dialog after the server ("<HOST> - <product> Saved Configurations") and
  // rebuilds the list; 0 when the server's information or list cannot be read.
  int FillDialog();
  // Rebuilds the list from the server: column 0 the icon and the id (Qt::UserRole), then the
  // date, the time and the name. 0 (the list as it was) when it cannot be fetched.
  int UpdateConfigView();
  // The list's context menu at the event's position. 1.
  int ContextMenuEvent(QContextMenuEvent* event);

  DRX_SyncConfigView* GetConfigView() const { return list_; }
  // The buttons by their text ("Add", "Save", "Load", "Copy", "Check", "Delete", "Close").
  DRX_ToolButton* GetButton(const char* text) const;

 public Q_SLOTS:
  void ConfigDoubleClicked(QTreeWidgetItem* item, int column);
  void AddConfig();
  void SaveConfig();
  void LoadConfig();
  void CopyConfig();
  void CheckConfig();
  void DeleteConfig();

 private:
  // The name of the current, selected row; 0 after the "Message" box `missing`.
  int SelectedName(const char* missing, std::string* name);
  // The Yes/No question of the changes; 1 for Yes.
  int Confirm(const char* text);
  // A refused or failed request: one "Error" box with `text` and, when the connection is down,
  // why (KRL_RequestFailedBox); reported at level 5 too. 0.
  int Refused(const std::string& text);
  // The connection to send on; null after Refused(`what`) when there is none now.
  DRX_CorvantileInterface* Server(const std::string& what);

  KRL_Config* config_;
  DRX_SyncConfigUser* user_;
  DRX_ConfigObj* params_;
  KRL_DialogLink link_;
  QVBoxLayout* layout_;
  DRX_SyncConfigView* list_;
};
