// The local sync words: -execute, -batch_execute, -sync and -preview run the sync engine in
// this process.

#include "corvantile.h"

int DRX_Corvantile::ExecuteWord() { return NotAvailable(); }
int DRX_Corvantile::BatchExecuteWord() { return NotAvailable(); }
int DRX_Corvantile::SyncWord() { return NotAvailable(); }
int DRX_Corvantile::PreviewWord() { return NotAvailable(); }
