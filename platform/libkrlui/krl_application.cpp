// The GUI programs' common start-up.
#include "libkrlui/krl_application.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include "libkrlui/krl_windowplace.h"

// The resource of a static library is registered by hand (the linker would drop its
// initializer); Q_INIT_RESOURCE must stand outside any namespace.
static void InitKrlUiIcons() { Q_INIT_RESOURCE(krlui_icons); }

void KRL_SetupApplication() {
  InitKrlUiIcons();
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  KRL_InstallDialogPlacement();
}
