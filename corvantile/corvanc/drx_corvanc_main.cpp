// The console's program entry (see drx_corvanc_main.h).
#include "corvanc/drx_corvanc_main.h"

#include <memory>

#include "corvanc/drx_corvantilecln.h"
#include "libclient/drx_clientmain.h"

int DRX_CorvancMain(int argc, char** argv) {
  return DRX_RunClientProgram(argc, argv, [argc, argv](QApplication* app) {
    // Gone before the application: its destructor disconnects and saves the configuration.
    auto window = std::make_unique<DRX_CorvantileCln>();
    window->InstallReportSink();
    return window->Run(app, argc, argv);
  });
}
