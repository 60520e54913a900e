// What the desktop programs' main windows build and start alike: the window base with their
// configurations, the start-up's run and the refresh timer; the menus and the tool bar from
// tables of rows connected to the window's slots, the slots of the keyboard shortcuts, the
// start-up's loads with their boxes and the first show. The tables and the texts stay with
// the programs.
#pragma once

#include <QAction>
#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"
#include "libclient/drx_clientshortcuts.h"
#include "libclient/drx_clientstartup.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrlui/krl_mainwindow.h"

class DRX_SingleInstance;
class QApplication;
class QMainWindow;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QTimerEvent;
class QToolBar;
class QWidget;

// The warning of a start whose user configuration was unreadable and was reset.
inline constexpr const char* DRX_USER_CONFIG_RESET_WARNING =
    "User configuration file is corrupted.\nReseting the current user profile to the default configuration.";

// The configurations the base window reads exist before it: the window's constructor makes
// them first and hands them to the base window (which keeps pointers to the user configuration
// and the options record, and reads the product configuration through the former); the window
// owns them afterwards and destroys them before the base window.
struct DRX_ClientWindowConfigs {
  DRX_ClientWindowConfigs();
  KRL_Config product_config_;          // the program's own product configuration
  DRX_ConfigObj options_{"Options"};   // the command-line options record
  DRX_SyncConfigUser user_;            // the program's own profile
};

// The main window of a desktop program: it owns the program's configurations and runs the
// start (ParseCommandLine, the program's Init and InitGui, the application's loop); its refresh
// timer ticks the program's Tick. The state both programs keep alike is here for their
// functions; everything runs on the GUI thread.
class DRX_ClientWindow : public KRL_MainWindow {
  Q_OBJECT
 public:
  // The desktop programs' version.
  static constexpr const char* kVersion = "18.4.16";

  ~DRX_ClientWindow() override;
  DRX_ClientWindow(const DRX_ClientWindow&) = delete;
  DRX_ClientWindow& operator=(const DRX_ClientWindow&) = delete;

  // 1 after the application's loop (none without an application: tests); 0 when a start step
  // ended the start.
  int Run(QApplication* app, int argc, char** argv);
  int ParseCommandLine(int argc, char** argv);
  // The program's start before its window is built, and the window's build and first show.
  // 0 when the start ends.
  virtual int Init() = 0;
  virtual int InitGui(QApplication* app) = 0;
  // Runs one tick of the refresh timer (what timerEvent does for the window's own timer).
  virtual void Tick() = 0;

  DRX_SyncConfigUser* GetLocalUserConfig() { return &configs_->user_; }
  QToolBar* GetToolBar() const { return tool_bar_; }
  u32 GetLayoutId() const { return layout_id_; }
  u32 GetTrayStatus() const { return tray_status_; }
  int GetTimerId() const { return timer_id_; }

 public Q_SLOTS:
  void Exit();

 protected:
  // The configurations go to the base window before they are this window's (see
  // DRX_ClientWindowConfigs).
  explicit DRX_ClientWindow(std::unique_ptr<DRX_ClientWindowConfigs> configs);
  void timerEvent(QTimerEvent* event) override;
  // Saves the user configuration; 0 after the level-5 report "<who>: Cannot save user
  // configuration (<error>)".
  int SaveUserConfig(const char* who);

  std::unique_ptr<DRX_ClientWindowConfigs> configs_;
  KRL_Config& product_config_ = configs_->product_config_;
  u32 tray_status_ = 3;
  int timer_id_ = -1;
  int hidden_in_tray_ = 0;
  int minimize_to_tray_ = 0;
  u32 layout_id_ = 0;
  QToolBar* tool_bar_ = nullptr;            // owned by Qt's parent tree
  QSystemTrayIcon* tray_icon_ = nullptr;    // owned by Qt's parent tree
  // The first start's guard against a second one (null when there is none).
  std::unique_ptr<DRX_SingleInstance> single_instance_;
};

template <class Window>
using DRX_WindowSlot = void (Window::*)();

// One row of the menu bar. The rows stand in order; a row whose menu differs from the row
// before starts that menu. A row without text is a separator; a row with a text and no slot is
// a submenu, which the program fills.
template <class Window>
struct DRX_MenuRow {
  const char* menu;
  const char* text;
  const char* icon;  // none when null
  DRX_WindowSlot<Window> slot;
};

// One row of the tool bar: a row without text is a separator.
template <class Window>
struct DRX_ToolRow {
  const char* text;
  const char* tooltip;
  DRX_WindowSlot<Window> slot;
};

// The window's slot for a shortcut action.
template <class Window>
struct DRX_ShortcutSlot {
  DRX_ShortcutAction action;
  DRX_WindowSlot<Window> slot;
};

// The steps of the rows above that need no window type.
// The menu a row titled `title` goes to: `current` while the title stays `*currentTitle`, else
// a new menu at the end of the bar (and *currentTitle becomes `title`).
QMenu* DRX_MenuOfRow(QMenuBar* bar, QMenu* current, const char** currentTitle, const char* title);
// A menu entry (with its icon when given); a separator and null for a null text.
QAction* DRX_AddMenuEntry(QMenu* menu, const char* text, const char* icon);
// A submenu with its icon (when given) and text.
QMenu* DRX_AddSubmenu(QMenu* menu, const char* text, const char* icon);
// The window's one tool bar "ToolBar": neither floatable nor movable.
QToolBar* DRX_AddWindowToolBar(QMainWindow* window);
// A tool bar button with its tooltip; a separator and null for a null text.
QAction* DRX_AddToolEntry(QToolBar* toolBar, const char* text, const char* tooltip);

// Fills the menu bar from the rows, each entry's triggered signal connected to its slot of the
// window; `fillSubmenu` is given each submenu row's new menu.
template <class Window, std::size_t N>
void DRX_FillMenuBar(Window* window, QMenuBar* bar, const DRX_MenuRow<Window> (&rows)[N],
                     const std::function<void(QMenu*)>& fillSubmenu = nullptr) {
  QMenu* menu = nullptr;
  const char* title = nullptr;
  for (const DRX_MenuRow<Window>& row : rows) {
    menu = DRX_MenuOfRow(bar, menu, &title, row.menu);
    if (row.text != nullptr && row.slot == nullptr) {
      QMenu* submenu = DRX_AddSubmenu(menu, row.text, row.icon);
      if (fillSubmenu) fillSubmenu(submenu);
      continue;
    }
    QAction* action = DRX_AddMenuEntry(menu, row.text, row.icon);
    if (action != nullptr) QObject::connect(action, &QAction::triggered, window, row.slot);
  }
}

// Adds the window's tool bar (DRX_AddWindowToolBar) with the rows' buttons, each connected to
// its slot of the window.
template <class Window, std::size_t N>
QToolBar* DRX_CreateToolBar(Window* window, const DRX_ToolRow<Window> (&rows)[N]) {
  QToolBar* toolBar = DRX_AddWindowToolBar(window);
  for (const DRX_ToolRow<Window>& row : rows) {
    QAction* action = DRX_AddToolEntry(toolBar, row.text, row.tooltip);
    if (action != nullptr) QObject::connect(action, &QAction::triggered, window, row.slot);
  }
  return toolBar;
}

// Runs the window's slot for what the shortcut command id does: 1 when a slot ran, 0 for an
// id whose action has none.
template <class Window, std::size_t N>
int DRX_RunShortcutSlot(Window* window, u32 cmdId, const DRX_ShortcutSlot<Window> (&slots)[N]) {
  const DRX_ShortcutAction action = DRX_GetShortcutAction(cmdId);
  for (const DRX_ShortcutSlot<Window>& row : slots) {
    if (row.action == action) {
      (window->*row.slot)();
      return 1;
    }
  }
  return 0;
}

// Loads the product configuration the options' "conf_name" names (KRL_DEFAULT_CONF_NAME when
// not given) into `config`, *confName (optional) the name. 0 after the level-5 report "<who>:
// Unable to load product configuration - <name> (<error>)" and the error box.
int DRX_LoadClientProductConfig(QWidget* window, KRL_Config* config, DRX_ConfigObj* options, const char* who,
                                std::string* confName);

// The boxes for how the user configuration loaded (DRX_LoadClientUserConfig): the warning
// DRX_USER_CONFIG_RESET_WARNING for a reset, followed by the error DRX_USER_CONFIG_RESET_FAILED
// when the reset failed, the error "Unable to load user configuration file." when it did not
// load. 1 when the start goes on (loaded, defaults, reset); 0 otherwise.
int DRX_ShowClientConfigLoad(QWidget* window, DRX_ClientConfigLoad load);

// Deletes the file the options' "update" names (DRX_DeleteUpdateFile), when they name one.
void DRX_DeleteOptionsUpdateFile(DRX_ConfigObj* options);

// Shows the window at its start in the state it had: maximized when `maximized` is set, and
// minimized first when `minimized` is (so that it comes back maximized when it was).
void DRX_ShowStartWindow(QWidget* window, int maximized, int minimized);

// Starts the window's refresh timer: its id; -1 after the level-5 report "<who>: Cannot start
// update timer".
int DRX_StartRefreshTimer(QObject* window, int intervalMs, const char* who);
