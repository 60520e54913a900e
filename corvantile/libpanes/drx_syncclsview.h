// DRX_SyncClsView: the category list of the preview. It shows DRX_SyncClsModel with the
// preview lists' look and hands context menus and key presses to its owner's handlers.
#pragma once

#include <QTreeView>

#include <functional>

class QContextMenuEvent;
class QKeyEvent;

class DRX_SyncClsView : public QTreeView {
 public:
  explicit DRX_SyncClsView(QWidget* parent = nullptr);
  ~DRX_SyncClsView() override;

  // Column widths 22, 280, 108, 135 and 124 (the share bar's width and a margin) are set
  // whenever a model is set.
  void setModel(QAbstractItemModel* model) override;

  // The owner's handlers; an unset handler leaves the event to the view.
  void SetContextMenuHandler(std::function<void(QContextMenuEvent*)> handler);
  // The handler sees every key press after the view's own handling. Escape goes to the
  // handler alone and is accepted, so it never closes the dialog; without a handler it goes
  // on to the parent as usual.
  void SetKeyHandler(std::function<void(QKeyEvent*)> handler);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void(QContextMenuEvent*)> context_menu_handler_;
  std::function<void(QKeyEvent*)> key_handler_;
};
