#include "libclient/drx_clientcmdline.h"

int DRX_ParseClientCommandLine(int, char**, DRX_ConfigObj*) { return 1; }
