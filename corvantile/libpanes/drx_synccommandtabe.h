// The "Exclude" page of the sync command editor: the directories a run skips, one row per
// field name of the command's exclude-directories record, in record order.
#pragma once

#include <QTreeWidget>

#include "libpanes/drx_synccommandtab.h"

class QContextMenuEvent;
class QHBoxLayout;
class QToolButton;
class DRX_SyncCommandTabE;
class KRL_Config;

// The exclude list; its context menu goes to the page.
class DRX_ExcludeDirsView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit DRX_ExcludeDirsView(DRX_SyncCommandTabE* page);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_SyncCommandTabE* page_;
};

class DRX_SyncCommandTabE : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabE(QWidget* parent, KRL_Config* config);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  // Replaces the command's exclude record by the rows, in list order.
  int UpdateSyncCommand(DRX_SyncCommand* command) override;

  // Appends a row for a non-empty path and scrolls to it; 0 for a null or empty path.
  int AddExcludeDirItem(const char* path);
  // 1 when a row holds exactly this text (byte for byte: letter case counts).
  int IsExcludeDirListed(const char* path);
  void ShowContextMenu(QContextMenuEvent* event);

  QTreeWidget* GetExcludeList() const { return list_; }
  QToolButton* GetAddButton() const { return add_; }
  QToolButton* GetDeleteButton() const { return delete_; }

 public Q_SLOTS:
  void AddExcludeDir();
  void EditExcludeDir();
  void DeleteExcludeDir();
  void ExcludeDirClicked(QTreeWidgetItem* item, int column);

 private:
  QHBoxLayout* layout_;
  DRX_ExcludeDirsView* list_;
  QToolButton* add_;
  QToolButton* delete_;
};
