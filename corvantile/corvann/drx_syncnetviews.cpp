/*
 * Hands each key press and context menu request of the two lists on to the window they were built
 * with. The base handlers are not called, so arrow keys move the selection only if ProcessKey does
 * it.
 */
#include "corvann/drx_syncnetviews.h"

#include <QContextMenuEvent>
#include <QKeyEvent>

#include "corvann/drx_syncnetgui.h"

DRX_SyncCmdView::DRX_SyncCmdView(QWidget* parent, DRX_SyncNetGui* window) : QTreeWidget(parent), window_(window) {}

void DRX_SyncCmdView::keyPressEvent(QKeyEvent* event) { window_->ProcessKey(event); }

void DRX_SyncCmdView::contextMenuEvent(QContextMenuEvent* event) { window_->ShowCommandMenu(event); }

DRX_SyncSrvView::DRX_SyncSrvView(QWidget* parent, DRX_SyncNetGui* window) : QTreeWidget(parent), window_(window) {}

void DRX_SyncSrvView::keyPressEvent(QKeyEvent* event) { window_->ProcessKey(event); }

void DRX_SyncSrvView::contextMenuEvent(QContextMenuEvent* event) { window_->ShowServerMenu(event); }
