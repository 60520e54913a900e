// The desktop programs' shared window pieces, for drx_clientwindow.h.
#include "libclient/drx_clientwindow.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <QTimerEvent>
#include <QToolBar>
#include <QWidget>

#include <cstring>
#include <utility>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libclient/drx_clientcmdline.h"
#include "libclient/drx_singleinstance.h"
#include "libkrlui/krl_uiservices.h"

// Gives the desktop programs a common window life cycle and the pieces their windows are built
// from. DRX_ClientWindow owns the configuration objects its base class is constructed with; Run
// reads the command line into the options, then calls Init and InitGui and enters the event loop.
// The free functions build menus and tool bars, load the product configuration and act on options
// such as conf_name and update, so they need the command line parsed first.
DRX_ClientWindowConfigs::DRX_ClientWindowConfigs() : user_(&product_config_, &options_) {}

// The base is constructed before configs_, so configs still holds the objects when their addresses
// are taken. The move then changes only the owner; the addresses stay the same.
DRX_ClientWindow::DRX_ClientWindow(std::unique_ptr<DRX_ClientWindowConfigs> configs)
    : KRL_MainWindow(&configs->user_, nullptr, &configs->options_), configs_(std::move(configs)) {}

DRX_ClientWindow::~DRX_ClientWindow() = default;

int DRX_ClientWindow::Run(QApplication* app, int argc, char** argv) {
  // The result is not tested: after a parse that stopped early, start-up goes on with what the
  // record holds.
  ParseCommandLine(argc, argv);
  if (!Init()) return 0;
  if (!InitGui(app)) return 0;
  // The event loop's own exit code is dropped. Without an application the window is set up and 1
  // returned at once.
  if (app != nullptr) app->exec();
  return 1;
}

int DRX_ClientWindow::ParseCommandLine(int argc, char** argv) {
  return DRX_ParseClientCommandLine(argc, argv, GetOptions());
}

void DRX_ClientWindow::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_id_) {
    KRL_MainWindow::timerEvent(event);  // the toolkit's own timers of the window
    return;
  }
  Tick();
}

// close() sends a close event, so the window's close handling runs and may refuse.
void DRX_ClientWindow::Exit() { close(); }

int DRX_ClientWindow::SaveUserConfig(const char* who) {
  u32 error = 0;
  if (configs_->user_.SaveConfig(&error)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot save user configuration (%s)", who, DRX_GetErrorText(error).c_str());
  return 0;
}

// Compares only with the title of the previous row, so rows of one menu must be adjacent: File,
// File, Edit, File makes three menus. *currentTitle keeps the pointer, not a copy, so the text
// must live until the next call.
QMenu* DRX_MenuOfRow(QMenuBar* bar, QMenu* current, const char** currentTitle, const char* title) {
  if (current != nullptr && *currentTitle != nullptr && std::strcmp(*currentTitle, title) == 0) return current;
  *currentTitle = title;
  return bar->addMenu(QString::fromUtf8(title));
}

QAction* DRX_AddMenuEntry(QMenu* menu, const char* text, const char* icon) {
  if (text == nullptr) {
    menu->addSeparator();
    // A separator has no action to hand back, so callers must expect null before they connect
    // anything.
    return nullptr;
  }
  QAction* action = menu->addAction(QString::fromUtf8(text));
  if (icon != nullptr) action->setIcon(QIcon(QString::fromUtf8(icon)));
  return action;
}

QMenu* DRX_AddSubmenu(QMenu* menu, const char* text, const char* icon) {
  return menu->addMenu(QIcon(QString::fromUtf8(icon != nullptr ? icon : "")), QString::fromUtf8(text));
}

QToolBar* DRX_AddWindowToolBar(QMainWindow* window) {
  QToolBar* toolBar = window->addToolBar(QStringLiteral("ToolBar"));
  // QMainWindow's saveState and restoreState identify a tool bar by its object name.
  toolBar->setObjectName(QStringLiteral("ToolBar"));
  toolBar->setFloatable(false);
  toolBar->setMovable(false);
  return toolBar;
}

QAction* DRX_AddToolEntry(QToolBar* toolBar, const char* text, const char* tooltip) {
  if (text == nullptr) {
    toolBar->addSeparator();
    return nullptr;
  }
  QAction* action = toolBar->addAction(QString::fromUtf8(text));
  action->setToolTip(QString::fromUtf8(tooltip != nullptr ? tooltip : ""));
  return action;
}

int DRX_LoadClientProductConfig(QWidget* window, KRL_Config* config, DRX_ConfigObj* options, const char* who,
                                std::string* confName) {
  std::string name = KRL_DEFAULT_CONF_NAME;
  std::string option;
  if (options->GetField("conf_name", &option) && !option.empty()) name = option;
  // Set before the load, so the caller has the name even when 0 is returned.
  if (confName != nullptr) *confName = name;
  u32 error = 0;
  if (config->Init(name.c_str(), &error) && config->LoadConfig(&error)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Unable to load product configuration - %s (%s)", who, name.c_str(),
               DRX_GetErrorText(error).c_str());
  KRL_ErrorBox(window, QStringLiteral("Unable to load product configuration."));
  return 0;
}

int DRX_ShowClientConfigLoad(QWidget* window, DRX_ClientConfigLoad load) {
  switch (load) {
    case DRX_ClientConfigLoad::kLoaded:
    case DRX_ClientConfigLoad::kDefaults:
      return 1;
    case DRX_ClientConfigLoad::kReset:
      KRL_WarningBox(window, QString::fromUtf8(DRX_USER_CONFIG_RESET_WARNING));
      return 1;
    case DRX_ClientConfigLoad::kResetFailed:
      KRL_WarningBox(window, QString::fromUtf8(DRX_USER_CONFIG_RESET_WARNING));
      KRL_ErrorBox(window, QString::fromUtf8(DRX_USER_CONFIG_RESET_FAILED));
      return 0;
    // Leaves the switch for the error box below, which belongs to this outcome alone among those
    // listed.
    case DRX_ClientConfigLoad::kFailed:
      break;
  }
  KRL_ErrorBox(window, QStringLiteral("Unable to load user configuration file."));
  return 0;
}

void DRX_DeleteOptionsUpdateFile(DRX_ConfigObj* options) {
  std::string update;
  // An -update without a value is stored as an empty text, which DRX_DeleteUpdateFile takes as
  // nothing to do.
  if (options->GetField("update", &update)) DRX_DeleteUpdateFile(update.c_str());
}

void DRX_ShowStartWindow(QWidget* window, int maximized, int minimized) {
  Qt::WindowStates state = window->windowState();
  if (maximized) state |= Qt::WindowMaximized;
  if (minimized) state |= Qt::WindowMinimized;
  // Set before show(), so the window first appears in this state; bits it already had are kept.
  window->setWindowState(state);
  window->show();
}

int DRX_StartRefreshTimer(QObject* window, int intervalMs, const char* who) {
  const int id = window->startTimer(intervalMs);
  // startTimer reports failure as 0; the caller gets -1 instead, which matches no running timer's
  // id.
  if (id != 0) return id;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot start update timer", who);
  return -1;
}
