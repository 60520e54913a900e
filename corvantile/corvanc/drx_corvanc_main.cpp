// The console's program entry (see drx_corvanc_main.h).
#include "corvanc/drx_corvanc_main.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

#include "corvanc/drx_corvantilecln.h"
#include "libbase/drx_system.h"
#include "libkrlui/krl_application.h"

int DRX_CorvancMain(int argc, char** argv) {
  if (!DRX_InitSystem(DRX_INIT_ALL)) {
    std::printf("Unable to initialize DRX platform library.\n");
    return 1;
  }
  // In-process (tests) the application exists already.
  std::unique_ptr<QApplication> own;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) {
    own = std::make_unique<QApplication>(argc, argv);
    app = own.get();
    KRL_SetupApplication();
    DRX_InitSystem(DRX_INIT_ALL);  // the toolkit set the locale again
  }
  int result = 0;
  {
    // Gone before the application: its destructor disconnects and saves the configuration.
    auto window = std::make_unique<DRX_CorvantileCln>();
    window->InstallReportSink();
    result = window->Run(app, argc, argv);
  }
  return result == 1 ? 0 : 1;
}
