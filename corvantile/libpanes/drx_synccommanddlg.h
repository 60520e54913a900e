// The sync command editor: eight pages chosen from a tree on the left (Dirs, Schedule,
// Advanced, Options, Speed, Rules, Exclude, Misc), the command's status and process mode
// below them. It edits a command that belongs to its caller and never talks to a server.
//
// Calling order: construct with the command and isSave 1, FillDialog with the same command,
// run it; when it was accepted, UpdateCommand with the same command and send that only when
// UpdateCommand returned 1. A caller that saves at Save, while the editor is still open,
// installs that as the accept check (KRL_AcceptCheck). The Rules page edits a copy of the
// command's rules and writes it back only in UpdateCommand.
#pragma once

#include <QDialog>

#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libkrlui/krl_acceptcheck.h"

class QComboBox;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class DRX_ConfigObj;
class DRX_SyncCommand;
class DRX_SyncCommandTab;
class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncCommandDlg : public QDialog, public DRX_Object, public KRL_AcceptCheck {
  Q_OBJECT
 public:
  DRX_SyncCommandDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params,
                     DRX_SyncCommand* command, int isSave);
  ~DRX_SyncCommandDlg() override;

  // Loads every page and both combos from the command. 1.
  int FillDialog(DRX_SyncCommand* command);
  // Stores every page and both combos into the command, in page order. 0 when a page could
  // not store itself: the caller then sends nothing.
  int UpdateCommand(DRX_SyncCommand* command);
  // The page of that name (byte-exact); 1 with *tab set, 0 (and *tab untouched) otherwise.
  int GetTab(const char* name, DRX_SyncCommandTab** tab);

  QTreeWidget* GetTabTree() const { return tab_tree_; }
  QStackedWidget* GetPageStack() const { return pages_; }
  QComboBox* GetStatusCombo() const { return status_combo_; }
  QComboBox* GetProcModeCombo() const { return proc_mode_combo_; }
  QToolButton* GetAcceptButton() const { return accept_button_; }

 public Q_SLOTS:
  // Checks the pages in order; the first that refuses becomes the current page and the
  // dialog stays open. Writes nothing into the command. Then accept().
  void Accept();
  // The caller's accept check (KRL_AcceptCheck) decides whether the dialog closes.
  void accept() override;
  void TabSelected(QTreeWidgetItem* item, int column);

 protected:
  int AddTab(DRX_SyncCommandTab* tab, const char* iconPath, const char* name);

 private:
  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_;
  DRX_ConfigObj* const params_;
  QVBoxLayout* main_layout_;
  QTreeWidget* tab_tree_;
  QStackedWidget* pages_;
  // The pages in tree order, each under its name; the pages are the stack's children.
  DRX_List<DRX_SyncCommandTab*> tabs_;
  QComboBox* proc_mode_combo_;
  QComboBox* status_combo_;
  QToolButton* accept_button_;
  QToolButton* cancel_button_;
};
