// The -test word: the engine's built-in test catalogue on two empty directories.

#include "corvantile.h"

int DRX_Corvantile::TestWord() { return NotAvailable(); }
