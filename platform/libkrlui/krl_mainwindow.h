// KRL_MainWindow: the base of the GUI programs' main windows. It holds the product
// configuration (from the user configuration it is given), the command-line options record,
// the update record and the message console: the program's own reports (levels 2 to 5, from
// any thread, through KRL_ReportQueue) in a DRX_DebugLog limited by the user's message limit.
// The console opens by itself for new error reports: CheckMessageConsole, called on each
// timer tick of the subclass, is the one rule for both programs.
#pragma once

#include <QMainWindow>

#include <memory>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_update.h"

class KRL_Config;
class KRL_ConfigUser;
class KRL_ReportQueue;
class DRX_ClientLogView;
class QDialog;

class KRL_MainWindow : public QMainWindow, public DRX_Object {
  Q_OBJECT
 public:
  // `options` is the command-line options record when the program owns it (it must outlive
  // the window); null: the window's own.
  explicit KRL_MainWindow(KRL_ConfigUser* user, QWidget* parent = nullptr, DRX_ConfigObj* options = nullptr);
  ~KRL_MainWindow() override;
  KRL_MainWindow(const KRL_MainWindow&) = delete;
  KRL_MainWindow& operator=(const KRL_MainWindow&) = delete;

  KRL_Config* GetProductConfig() const { return product_config_; }
  KRL_ConfigUser* GetUserConfig() const { return user_; }
  DRX_ConfigObj* GetOptions() { return options_; }
  KRL_Update* GetUpdateRecord() { return &update_; }
  DRX_DebugLog* GetMessageLog() { return &message_log_; }
  KRL_ReportQueue* GetReportQueue() const { return report_queue_.get(); }

  // Makes the window's message console the process's report sink.
  void InstallReportSink();
  // The widget at the menu bar's right (an update button, a status lamp).
  void SetCornerWidget(QWidget* widget);

  // The counters of the console: errors reported into the log, errors already seen.
  u32 GetReportedCount() const { return message_log_.GetErrorCount(); }
  u32 GetSeenCount() const { return seen_count_; }
  // 1 keeps the console from opening by itself.
  void SetKeepConsoleClosed(int keepClosed) { keep_console_closed_ = keepClosed != 0; }
  int GetKeepConsoleClosed() const { return keep_console_closed_ ? 1 : 0; }
  // The tick's console step: when more errors were reported than seen and the console may
  // open, open it unless the window is hidden in the tray; in both cases they count as seen.
  void CheckMessageConsole(int hiddenInTray);
  QDialog* GetMessageConsole() const { return console_; }

  // Restores the geometry saved in the user configuration; 1 when the window was maximized.
  int SetupGeometry();
  // Stores the window's geometry in the user configuration.
  void SaveGeometry();

 public Q_SLOTS:
  void ViewMessageConsole();
  void OnlineHelp();
  void About();
  void ReleaseNotes();
  void ProductWebPage();

 private Q_SLOTS:
  void MessagesArrived();
  void ClearMessages();

 private:
  void OpenConfiguredUrl(const char* url, const char* what);

  KRL_ConfigUser* const user_;
  KRL_Config* const product_config_;
  DRX_ConfigObj own_options_{"Options"};
  DRX_ConfigObj* const options_;
  KRL_Update update_;
  DRX_DebugLog message_log_;
  std::unique_ptr<KRL_ReportQueue> report_queue_;
  QDialog* console_ = nullptr;          // created on first view
  DRX_ClientLogView* console_view_ = nullptr;
  u32 console_last_id_ = 0xFFFFFFFFu;  // last message shown in the console
  u32 seen_count_ = 0;
  bool keep_console_closed_ = false;
};
