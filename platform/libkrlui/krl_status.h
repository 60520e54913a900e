// The status tables of the GUIs: the list icon and text of a task or report status, and the
// look (icon, text colour) of a status widget's code. One table each; widgets and dialogs
// read them here and nowhere else.
#pragma once

#include "libbase/drx_types.h"

// The list icon of a task or report status: 0 and 24 error, 1 ready, 17 and 22 warning,
// any other idle (a ":/images/" resource name).
const char* DRX_GetListStatusIcon(u32 status);
// The list text: 0 and 24 "Failed", 1 "Completed", 10 "Idle", 11 "Active", 12 "Paused",
// 17 "Canceled", 22 "Completed With Errors", any other "INV".
const char* DRX_GetListStatusText(u32 status);

// The look of a status widget code (DRX_StatusLabel, DRX_StatusIcon, ...): 0 plain (no icon),
// 1 ready, 3 information, 4 warning, 5 error, 7 idle; any other code looks idle.
struct KRL_StatusLook {
  const char* icon;    // ":/images/..." resource, "" for none
  const char* colour;  // text colour ("" for the palette's)
};
KRL_StatusLook KRL_GetStatusLook(u32 code);
