// The category view of the preview: look, column widths and the owner's event handlers.
#include "libpanes/drx_syncclsview.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QString>

#include <iterator>

#include "libpanes/drx_syncclsmodel.h"

namespace drx_syncclsview {

constexpr const char kStyleSheet[] =
    "QTreeView { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";

// The share column is at least as wide as its bar (DRX_CLS_BAR_WIDTH), so the bar and its
// percentage are never cut.
constexpr int kColumnWidths[] = {22, 280, 108, 135, DRX_CLS_BAR_WIDTH + 4};

}  // namespace drx_syncclsview

using namespace drx_syncclsview;

DRX_SyncClsView::DRX_SyncClsView(QWidget* parent) : QTreeView(parent) {
  setStyleSheet(QString::fromUtf8(kStyleSheet));
  header()->setSectionsMovable(false);
  header()->setHidden(true);
  header()->setMinimumSectionSize(16);  // the icon column is narrower than the style's minimum
  header()->setStretchLastSection(false);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setIconSize(QSize(16, 16));
}

DRX_SyncClsView::~DRX_SyncClsView() = default;

void DRX_SyncClsView::setModel(QAbstractItemModel* model) {
  QTreeView::setModel(model);
  for (int column = 0; column < static_cast<int>(std::size(kColumnWidths)); ++column) {
    header()->resizeSection(column, kColumnWidths[column]);
  }
}

void DRX_SyncClsView::SetContextMenuHandler(std::function<void(QContextMenuEvent*)> handler) {
  context_menu_handler_ = std::move(handler);
}

void DRX_SyncClsView::SetKeyHandler(std::function<void(QKeyEvent*)> handler) { key_handler_ = std::move(handler); }

void DRX_SyncClsView::contextMenuEvent(QContextMenuEvent* event) {
  if (!context_menu_handler_) {
    QTreeView::contextMenuEvent(event);
    return;
  }
  context_menu_handler_(event);
  event->accept();
}

void DRX_SyncClsView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (!key_handler_) {
      event->ignore();
      return;
    }
    key_handler_(event);
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
  if (key_handler_) key_handler_(event);
}
