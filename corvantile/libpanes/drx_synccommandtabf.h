// The "Options" page of the sync command editor: one checkable row per copy flag the user may
// set (metadata, security, safety rules, buffering, two switches of the command). Bits of the
// command's flag word that have no row (file times among them) are kept as they are.
#pragma once

#include "libbase/drx_types.h"
#include "libpanes/drx_synccommandtab.h"

class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class DRX_ConfigObj;
class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncCommandTabF : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabF(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  // CopyMetaData = (old & ~bits of the rows) | bits of the ticked rows.
  int UpdateSyncCommand(DRX_SyncCommand* command) override;

  QTreeWidget* GetFlagList() const { return list_; }

 public Q_SLOTS:
  // Toggles the current row when it is selected (a double click on a row).
  void FlagClicked(QTreeWidgetItem* item, int column);

 private:
  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_;
  DRX_ConfigObj* const params_;
  QVBoxLayout* layout_;
  QTreeWidget* list_;
};
