// The -test2 and -test2ex words: whole-tree sync, modify and resync tests (DRX_SyncTest2),
// run -i times with a pause of -d ms after each run when there is more than one.

#include <cinttypes>
#include <cstdio>

#include "corvantile.h"
#include "libbase/drx_system.h"
#include "synctest2.h"

namespace {

// Runs the test -i times (default 1); -d ms (default 1000) pass after each run when -i is
// above 1. `list` chooses the word: 1 -test2, 0 -test2ex.
int RunSyncTest2(DRX_Corvantile* tool, int list) {
  u32 runs = 1;
  u32 pause = 1000;
  tool->GetOption("i", &runs);
  tool->GetOption("d", &pause);
  DRX_SyncTest2 test(tool->GetConfig(), tool->GetUserConfig(), tool->GetOptions(), tool->GetActionsCtrl());
  for (u32 run = 0; run < runs; ++run) {
    const int passed = list ? test.RunList(run) : test.RunMatrix(run);
    if (!passed) {
      std::printf("\nSync Test Failed.\n\n");
      return 0;
    }
    if (runs > 1) DRX_Sleep(pause);
  }
  std::printf("\nSync Test Successfully Completed.\n\n");
  return 1;
}

}  // namespace

int DRX_Corvantile::Test2Word() { return RunSyncTest2(this, 1); }
int DRX_Corvantile::Test2ExWord() { return RunSyncTest2(this, 0); }
