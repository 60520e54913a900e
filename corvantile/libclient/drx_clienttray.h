// The tray of the desktop programs: the icon of each tray status, the counted texts of the
// tooltips, and the tray icon that stands in for a hidden window (its menu "Show <program>"
// and "Quit"). Used only where the desktop has a system tray; the programs keep the status
// and the tooltip themselves, shown or not.
#pragma once

#include <QSystemTrayIcon>

#include <functional>
#include <string>

#include "libbase/drx_types.h"

class QWidget;

// Tray status codes.
inline constexpr u32 DRX_TRAY_CONNECTED = 1;
inline constexpr u32 DRX_TRAY_IDLE = 3;
inline constexpr u32 DRX_TRAY_WARNING = 4;
inline constexpr u32 DRX_TRAY_ERROR = 5;

// ":/images/corvan_idle_16px.png" for 3, "..._warning_..." for 4, "..._error_..." for 5,
// ":/images/corvan_16px.png" for any other code.
const char* DRX_GetTrayIconPath(u32 status);
// "<count> <noun>", with "s" after the noun unless the count is 1: "1 Active Command",
// "2 Error Commands".
std::string DRX_CountText(u32 count, const char* noun);
// 1 when the desktop shows a system tray now.
int DRX_IsSystemTrayAvailable();

// What the tray icon's menu and activations ask of the window.
struct DRX_TrayActions {
  std::function<void()> show;                                          // "Show <program>"
  std::function<void()> quit;                                          // "Quit"
  std::function<void(QSystemTrayIcon::ActivationReason)> activated;    // clicks on the icon
};

// A tray icon of `window` (its child) with the menu "<showText>" and "Quit", the status's
// icon and the tooltip (UTF-8), made visible. Null when the desktop has no system tray.
QSystemTrayIcon* DRX_CreateTrayIcon(QWidget* window, const char* showText, u32 status, const std::string& tooltip,
                                    const DRX_TrayActions& actions);
// Sets the icon of the status and the tooltip.
void DRX_UpdateTrayIcon(QSystemTrayIcon* icon, u32 status, const std::string& tooltip);
