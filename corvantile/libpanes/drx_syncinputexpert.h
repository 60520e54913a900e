// The multi-pair input of the Dirs page: every pair of a command in a list, added and edited
// in the pair dialog, deleted and moved from the list. It works on its own copy of the
// command; the host's command changes only through UpdateSyncCommand.
#pragma once

#include <QTreeWidget>

#include "libcore/command/synccommand.h"
#include "libpanes/drx_syncinputwidget.h"

class QHBoxLayout;
class DRX_SyncInputExpert;

// The pair list: its context menu is the owning input's.
class DRX_PairList : public QTreeWidget {
  Q_OBJECT
 public:
  DRX_PairList(QWidget* parent, DRX_SyncInputExpert* owner) : QTreeWidget(parent), owner_(owner) {}

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_SyncInputExpert* const owner_;  // the parent input
};

class DRX_SyncInputExpert : public DRX_SyncInputWidget {
  Q_OBJECT
 public:
  DRX_SyncInputExpert(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params);

  // Copies the command into the input's copy and shows its pairs; 0 when it cannot be copied
  // (the list stays as it was).
  int FillSyncCommand(DRX_SyncCommand* command) override;
  // Replaces the command's pairs with the copy's, each under its id and in the copy's order;
  // a pair list the strict read refuses leaves the command's pairs as they were (0).
  int UpdateSyncCommand(DRX_SyncCommand* command) override;
  // The copy's pairs pass the command's own check ("Warning" box with its message otherwise).
  int ValidateInputs() override;

  // Rebuilds the list from the copy. 1.
  int UpdatePairView();
  // Selects, shows and focuses the row of that pair id (nothing when none). 1.
  int SelectPair(u32 id);
  // The list's context menu at a global position.
  void ShowContextMenu(const QPoint& globalPos);

  DRX_PairList* GetPairList() const { return pair_list_; }
  DRX_SyncCommand* GetCommandCopy() { return &copy_; }
  QToolButton* GetAddButton() const { return add_; }
  QToolButton* GetEditButton() const { return edit_; }
  QToolButton* GetDeleteButton() const { return delete_; }

 public Q_SLOTS:
  void PairClicked(QTreeWidgetItem* item, int column);
  void AddPair();
  void EditPair();
  void DeletePair();
  void MoveUp();
  void MoveDown();

 private:
  // The pair of the selected row; null (after a "Message" box with `text`) without one.
  DRX_SyncPair* SelectedPair(const char* text);
  void MovePair(int up);

  DRX_SyncCommand copy_;
  QHBoxLayout* layout_;
  DRX_PairList* pair_list_;
  QToolButton* add_;
  QToolButton* edit_;
  QToolButton* delete_;
};
