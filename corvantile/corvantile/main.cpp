// corvantile: the command-line utility. One command word per invocation; exit code 0 when
// the word succeeded, 1 otherwise, and 1 when SIGTERM or SIGHUP canceled a local run (after
// its clean-up; Ctrl+C is the user's own cancel and leaves the word's result).

#include <cstdio>

#include "corvantile.h"
#include "libbase/drx_report.h"
#include "libbase/drx_signal.h"
#include "libbase/drx_system.h"

int main(int argc, char** argv) {
  if (!DRX_InitSystem(DRX_INIT_ALL)) {
    std::printf("Unable to initialize DRX platform library.\n");
    return 1;
  }
  // Warnings and errors of every part of the program are printed on the console.
  DRX_SetReportConsole(1, DRX_LEVEL_WARNING);
  int result = 0;
  {
    DRX_Corvantile tool;
    result = tool.Execute(argc, argv);
  }
  std::fflush(stdout);
  DRX_ExitSystem();
  return result != 0 && DRX_GetStopRequest() != DRX_STOP_TERMINATE ? 0 : 1;
}
