// The three GUI layouts of the desktop programs' tool bars. Layout 0: text under 32 x 32
// icons with the program's minimum button widths; layout 1: text beside 16 x 16 icons;
// layout 2: 16 x 16 icons only. What else a layout shows or hides, and the window's size, is
// the program's.
#pragma once

#include <cstddef>

#include "libbase/drx_types.h"

class QToolBar;

inline constexpr u32 DRX_GUI_LAYOUT_COUNT = 3;

// 1 for the layouts 0 to 2.
int DRX_IsGuiLayout(u32 layoutId);
// The layout after `layoutId` in a switch: the next one, and 0 after 2 or after any id that
// is no layout (compared unsigned).
u32 DRX_NextGuiLayout(u32 layoutId);

// The look of one tool bar button (separators have none): its icon in layout 0 and in the
// other layouts, and its minimum width in layout 0.
struct DRX_ToolBarButtonLook {
  const char* largeIcon;
  const char* smallIcon;
  int largeWidth;
};

// Applies a layout to the tool bar: the button style and icon size, then the icons and
// minimum widths of its buttons, the n-th look for the n-th action that is no separator (an
// action without a look keeps its own). 0, nothing changed, for an id that is no layout.
int DRX_SetToolBarLayout(QToolBar* toolBar, u32 layoutId, const DRX_ToolBarButtonLook* looks, size_t count);
// Only the icons and minimum widths of the buttons, as above.
int DRX_SetToolBarIcons(QToolBar* toolBar, u32 layoutId, const DRX_ToolBarButtonLook* looks, size_t count);
