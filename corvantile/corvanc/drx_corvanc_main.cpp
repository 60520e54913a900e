#include "corvanc/drx_corvanc_main.h"

int DRX_CorvancMain(int, char**) { return 1; }
