// The server's allowed pair roots: the product configuration's "AllowedRoots"
// (DRX_AllowedRoots, libkrl/krl_allowedroots.h), and the check of a command's pair
// directories against them.
#pragma once

#include "libkrl/krl_allowedroots.h"

class DRX_SyncCommand;

// 1 when every source, destination and second destination of the command is allowed by the
// setting (or the setting restricts nothing); otherwise reports "<method>: <command> - the
// directory <path> is outside the allowed roots (AllowedRoots)" and returns 0.
int DRX_CheckCommandRoots(const char* setting, DRX_SyncCommand* command, const char* method);
