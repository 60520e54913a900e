// The base of every page of the sync command editor: it loads itself from a command, checks
// its inputs when the user accepts, and stores itself into the command.
#pragma once

#include <QWidget>

#include "libbase/drx_object.h"

class DRX_SyncCommand;

class DRX_SyncCommandTab : public QWidget, public DRX_Object {
  Q_OBJECT
 public:
  explicit DRX_SyncCommandTab(QWidget* parent) : QWidget(parent) {}

  // 1 when the page's inputs may be accepted; a page that refuses has shown why.
  virtual int ValidateInputs() { return 1; }
  // Loads the page from the command.
  virtual int FillSyncCommand(DRX_SyncCommand* command) = 0;
  // Stores the page into the command; 0 when it could not (the command is then unchanged by
  // this page).
  virtual int UpdateSyncCommand(DRX_SyncCommand* command) = 0;
};
