// The desktop programs' entry, for drx_clientmain.h.
#include "libclient/drx_clientmain.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

#include "libbase/drx_system.h"
#include "libkrlui/krl_application.h"

// Starts the platform library, finds or makes the application, and hands control to the caller's
// run. An application that already exists is only borrowed; one made here belongs to own, which
// destroys it on return, after run has ended.
int DRX_RunClientProgram(int argc, char** argv, const std::function<int(QApplication*)>& run) {
  if (!DRX_InitSystem(DRX_INIT_ALL)) {
    std::printf("Unable to initialize DRX platform library.\n");
    return 1;
  }
  std::unique_ptr<QApplication> own;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) {
    own = std::make_unique<QApplication>(argc, argv);
    app = own.get();
    KRL_SetupApplication();
    DRX_InitSystem(DRX_INIT_ALL);  // the toolkit set the locale again
  }
  return run(app) == 1 ? 0 : 1;
}
