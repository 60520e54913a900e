// The desktop programs' tray helpers, for drx_clienttray.h.
#include "libclient/drx_clienttray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QString>
#include <QWidget>

#include "libkrlui/krl_widgets.h"

// Maps tray statuses to pictures and builds the tray icon with its menu. DRX_CreateTrayIcon sets
// the first picture and tooltip through DRX_UpdateTrayIcon, the same call that serves later status
// changes.
const char* DRX_GetTrayIconPath(u32 status) {
  switch (status) {
    case DRX_TRAY_IDLE:
      return ":/images/corvan_idle_16px.png";
    case DRX_TRAY_WARNING:
      return ":/images/corvan_warning_16px.png";
    case DRX_TRAY_ERROR:
      return ":/images/corvan_error_16px.png";
    // DRX_TRAY_CONNECTED has no case of its own and ends here.
    default:
      return ":/images/corvan_16px.png";
  }
}

std::string DRX_CountText(u32 count, const char* noun) {
  std::string text = std::to_string(count) + " " + (noun != nullptr ? noun : "");
  // 0 takes the plural too: "0 Active Commands".
  if (count != 1) text += "s";
  return text;
}

int DRX_IsSystemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0; }

QSystemTrayIcon* DRX_CreateTrayIcon(QWidget* window, const char* showText, u32 status, const std::string& tooltip,
                                    const DRX_TrayActions& actions) {
  if (!DRX_IsSystemTrayAvailable()) return nullptr;
  auto* icon = new QSystemTrayIcon(window);
  // The window is the parent because a QMenu needs a widget as parent and QSystemTrayIcon is none;
  // setContextMenu does not take ownership either.
  auto* menu = new QMenu(window);
  QAction* show = menu->addAction(QIcon(QStringLiteral(":/images/corvan_16px.png")),
                                  QString::fromUtf8(showText != nullptr ? showText : ""));
  menu->addSeparator();
  QAction* quit = menu->addAction(QIcon(QStringLiteral(":/images/close_16px.png")), QStringLiteral("Quit"));
  // The menu lives with the icon: both go when the window deletes the icon.
  QObject::connect(icon, &QObject::destroyed, menu, &QObject::deleteLater);
  // An empty callback is left unconnected, since calling it would throw. The lambda holds its own
  // copy, so actions need not outlive this call.
  if (actions.show) QObject::connect(show, &QAction::triggered, window, [run = actions.show] { run(); });
  if (actions.quit) QObject::connect(quit, &QAction::triggered, window, [run = actions.quit] { run(); });
  if (actions.activated) QObject::connect(icon, &QSystemTrayIcon::activated, window, actions.activated);
  icon->setContextMenu(menu);
  // The picture is set before the icon is shown; Qt warns about a visible tray icon without one.
  DRX_UpdateTrayIcon(icon, status, tooltip);
  icon->setVisible(true);
  return icon;
}

void DRX_UpdateTrayIcon(QSystemTrayIcon* icon, u32 status, const std::string& tooltip) {
  if (icon == nullptr) return;
  icon->setIcon(KRL_CachedIcon(DRX_GetTrayIconPath(status)));
  icon->setToolTip(QString::fromStdString(tooltip));
}
