// The -test word: the engine's built-in test catalogue on two empty directories.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "corvantile.h"
#include "synctest.h"

// Builds one DRX_SyncTest from the tool's own configuration, options and actions control, requires
// IsValid and Execute to succeed, then reuses it for -i passes of RunTests. The first failed pass
// ends the word, and passes are spaced by -d milliseconds.
int DRX_Corvantile::TestWord() {
  u32 runs = 1;
  u32 delay = 1000;
  GetOption("i", &runs);
  GetOption("d", &delay);
  DRX_SyncTest test(GetConfig(), GetUserConfig(), GetOptions(), GetActionsCtrl());
  if (!test.IsValid() || !test.Execute()) return 0;
  for (u32 run = 0; run < runs; ++run) {
    std::printf("\n%.4" PRIu32 " Sync Test --------------------------------\n\n", run);
    std::fflush(stdout);
    if (!test.RunTests(run)) {
      std::printf("\nSync Test Failed.\n\n");
      return 0;
    }
    if (runs > 1) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  std::printf("\nSync Test Successfully Completed.\n\n");
  return 1;
}
