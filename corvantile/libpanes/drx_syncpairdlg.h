// The small modal dialog in which the multi-pair input adds or edits one sync pair: an
// Extended pair input above Ok and Cancel. It writes nothing until its caller asks it to
// (UpdateSyncPair after an accepted run), so a cancelled dialog leaves the pair untouched.
#pragma once

#include <QDialog>

#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_SyncCommand;
class DRX_SyncInputExtended;
class DRX_SyncPair;
class DRX_ToolButton;
class KRL_Config;
class KRL_ConfigUser;

class DRX_SyncPairDlg : public QDialog {
  Q_OBJECT
 public:
  // isEdit non-zero: "Edit Directories", else "Add Directories". `command` holds the pair;
  // nothing given is owned.
  DRX_SyncPairDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params,
                  DRX_SyncCommand* command, int isEdit);

  int FillSyncPair(DRX_SyncPair* pair);
  int UpdateSyncPair(DRX_SyncPair* pair);

  DRX_SyncInputExtended* GetInput() const { return input_; }
  DRX_ToolButton* GetOkButton() const { return ok_; }
  DRX_SyncCommand* GetCommand() const { return command_; }
  int IsEdit() const { return is_edit_; }

 public Q_SLOTS:
  // Accepts only when the input's checks pass (the input has shown why otherwise).
  void Accept();

 private:
  DRX_SyncCommand* const command_;  // not owned
  const int is_edit_;
  DRX_SyncInputExtended* input_;
  DRX_ToolButton* ok_;
  DRX_ToolButton* cancel_;
};
