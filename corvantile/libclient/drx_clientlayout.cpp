// The desktop programs' tool bar layouts, for drx_clientlayout.h.
#include "libclient/drx_clientlayout.h"

#include <QAction>
#include <QIcon>
#include <QString>
#include <QSize>
#include <QToolBar>
#include <QWidget>

namespace drx_clientlayout {

// Holds the style and icon size for each layout id and applies them to a tool bar.
// DRX_SetToolBarLayout sets the bar-wide part from the table, then leaves the buttons to
// DRX_SetToolBarIcons; both check the id first, because it selects the table row or the look.
struct LayoutRow {
  Qt::ToolButtonStyle style;
  int iconSize;
};
constexpr LayoutRow kLayouts[DRX_GUI_LAYOUT_COUNT] = {
    {Qt::ToolButtonTextUnderIcon, 32},
    {Qt::ToolButtonTextBesideIcon, 16},
    {Qt::ToolButtonIconOnly, 16},
};

}  // namespace drx_clientlayout

int DRX_IsGuiLayout(u32 layoutId) { return layoutId < DRX_GUI_LAYOUT_COUNT ? 1 : 0; }

u32 DRX_NextGuiLayout(u32 layoutId) {
  const u32 next = layoutId + 1;
  // 2 gives 3 and so 0; 0xFFFFFFFF wraps to 0 in the addition and also gives 0.
  return next < DRX_GUI_LAYOUT_COUNT ? next : 0;
}

int DRX_SetToolBarLayout(QToolBar* toolBar, u32 layoutId, const DRX_ToolBarButtonLook* looks, size_t count) {
  if (toolBar == nullptr || !DRX_IsGuiLayout(layoutId)) return 0;
  const drx_clientlayout::LayoutRow& row = drx_clientlayout::kLayouts[layoutId];
  toolBar->setToolButtonStyle(row.style);
  toolBar->setIconSize(QSize(row.iconSize, row.iconSize));
  return DRX_SetToolBarIcons(toolBar, layoutId, looks, count);
}

int DRX_SetToolBarIcons(QToolBar* toolBar, u32 layoutId, const DRX_ToolBarButtonLook* looks, size_t count) {
  if (toolBar == nullptr || !DRX_IsGuiLayout(layoutId)) return 0;
  size_t n = 0;
  for (QAction* action : toolBar->actions()) {
    // Skipped before a look is taken, so separators don't shift the pairing.
    if (action->isSeparator()) continue;
    if (n >= count || looks == nullptr) break;
    const DRX_ToolBarButtonLook& look = looks[n++];
    action->setIcon(QIcon(QString::fromUtf8(layoutId == 0 ? look.largeIcon : look.smallIcon)));
    // The 0 clears a minimum width left from layout 0.
    if (QWidget* button = toolBar->widgetForAction(action)) button->setMinimumWidth(layoutId == 0 ? look.largeWidth : 0);
  }
  return 1;
}
