#include "corvanc/drx_synccmdview.h"

#include <QContextMenuEvent>
#include <QKeyEvent>

#include "corvanc/drx_corvantilecln.h"

DRX_SyncCmdView::DRX_SyncCmdView(QWidget* parent, DRX_CorvantileCln* window) : QTreeWidget(parent), window_(window) {}

void DRX_SyncCmdView::keyPressEvent(QKeyEvent* event) { QTreeWidget::keyPressEvent(event); }
void DRX_SyncCmdView::contextMenuEvent(QContextMenuEvent* event) { window_->ShowCommandMenu(event); }

int DRX_CorvantileCln::CreateCommandView() { return 1; }
int DRX_CorvantileCln::FillCommandList(DRX_ConfigObj*) { return 1; }
int DRX_CorvantileCln::UpdateCommandList(DRX_ConfigObj*) { return 1; }
int DRX_CorvantileCln::UpdateCommandItem(QTreeWidgetItem*, DRX_ConfigObj*, int) { return 1; }
int DRX_CorvantileCln::RefreshCommandList() { return 1; }
int DRX_CorvantileCln::RefreshCommandStatus() { return 1; }
int DRX_CorvantileCln::ShowCommandMenu(QContextMenuEvent*) { return 1; }
