// Test support of the GUI libraries: the recording UI-services double, the screenshot helper
// and a scripted protocol server handing out connected clients.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libcore/protocol/testing/test_agent.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_uiservices.h"

class QDialog;
class QToolBar;
class QToolButton;
class QWidget;

namespace drx_test {

// One request that reached the UI services.
struct UiCall {
  std::string kind;   // "Information", "Warning", "Critical", "Question", "SaveFile", "OpenFile",
                      // "OpenFiles", "Directory", "Dialog", "Menu", "OpenUrl"
  std::string title;  // box title, caption, dialog or menu title, URL
  std::string text;   // box text; the menu's entries joined by "|"; a chooser's proposed path or directory
  int buttons = 0;    // QMessageBox::StandardButtons of a box
  std::string filter;  // a file chooser's filter
};

// Records every request and answers from its script; installs itself for its lifetime. A
// request with no scripted answer gets: a box's escape button (Cancel, No or Ok), an empty
// file name, dialog result 0 (rejected), no menu entry, and OpenUrl 1.
class RecordingUiServices : public KRL_UiServices {
 public:
  RecordingUiServices();
  ~RecordingUiServices() override;

  std::vector<UiCall> calls;

  // Scripted answers, each used once in order per kind.
  std::deque<QMessageBox::StandardButton> buttons;
  std::deque<std::function<void()>> whileBoxOpen;  // runs inside the next box, before its answer
  std::deque<QString> fileNames;            // save, open and directory choosers; for the chooser of
                                            // several files one entry holds them one a line
  std::deque<std::function<int(QDialog*)>> dialogs;  // fills the dialog, returns its result
  std::deque<QString> menuEntries;          // the text of the entry to choose
  int openUrlResult = 1;

  // The calls of one kind.
  std::vector<UiCall> Calls(const std::string& kind) const;

  QMessageBox::StandardButton MessageBox(QWidget* parent, KRL_BoxKind kind, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons, Qt::TextFormat format) override;
  QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                          const QString& filter) override;
  QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                          const QString& filter) override;
  QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& directory,
                               const QString& filter) override;
  QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& directory) override;
  int RunDialog(QDialog* dialog) override;
  QAction* ExecMenu(QMenu* menu, const QPoint& globalPos) override;
  int OpenUrl(const QUrl& url) override;

 private:
  QString NextFile(const char* kind, const QString& caption, const QString& proposed, const QString& filter = {});
  KRL_UiServices* previous_;
};

// Saves the widget's picture as <shots dir>/<suite>/<name>.png, the shots directory being
// $CORVANTILE_GUI_SHOTS (ctest sets it to <build>/gui-shots) or ./gui-shots. The widget is
// shown first (offscreen) so its layout is done. 0 when grab gave a null image or the file
// cannot be written.
int SaveScreenshot(QWidget* widget, const std::string& suite, const std::string& name);

// Saves the box a recorded box request shows (the same icon, title, text and buttons as the
// program's own UI services build) as SaveScreenshot does; 0 when the call is no box.
int SaveBoxScreenshot(const UiCall& call, const std::string& suite, const std::string& name);

// The button of the n-th action of the tool bar that is no separator (from 0); null when there
// are fewer.
QToolButton* ToolBarButton(QToolBar* toolBar, int n);

// Protocol tests of dialogs use ProtocolServer (libcore/protocol/testing/test_agent.h): a
// scripted agent on a loopback server that hands out connected DRX_CorvantileInterfaces.

// A window's link as a test sets it: the state it is given, the interface while kReady, and
// the server name "backup01:7450".
class ScriptedLink final : public KRL_ServerLink {
 public:
  explicit ScriptedLink(DRX_CorvantileInterface* server) : server_(server) {}
  KRL_LinkState state = KRL_LinkState::kReady;
  KRL_LinkState GetState() override { return state; }
  DRX_CorvantileInterface* GetServer() override { return state == KRL_LinkState::kReady ? server_ : nullptr; }
  std::string GetServerName() override { return "backup01:7450"; }

 private:
  DRX_CorvantileInterface* const server_;
};

}  // namespace drx_test
