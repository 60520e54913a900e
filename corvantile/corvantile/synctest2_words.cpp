// The -test2 and -test2ex words: whole-tree sync, modify and resync tests.

#include "corvantile.h"

int DRX_Corvantile::Test2Word() { return NotAvailable(); }
int DRX_Corvantile::Test2ExWord() { return NotAvailable(); }
