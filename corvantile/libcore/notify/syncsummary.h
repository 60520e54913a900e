// DRX_SyncSummary: the body of a run's error notification e-mail, a summary of the finished
// run and the list of its errors, as a whole HTML page or as plain text lines. It writes
// lines only; queueing and sending the message is the actions controller's (syncactionsctrl.h).
#pragma once

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libcore/run/runsummary.h"

class DRX_EmailOptions;
class DRX_ProcessLog;
class DRX_StringList;
class DRX_SyncCommand;
class DRX_SyncConfigUser;
class DRX_SyncManager;
class KRL_Config;

// What a notification reads of a finished run: its summary (status text, times, counters),
// the engine's copy of the command (name, first pair, notification settings) and the run's
// process log (the errors listed). The engine fills it at the end of the run; the overloads
// taking the engine (engine/manager_updates.cpp) are that step followed by the call.
struct DRX_FinishedRun {
  DRX_SyncRunSummary Summary;
  DRX_SyncCommand* Command = nullptr;
  DRX_ProcessLog* ProcessLog = nullptr;
};

// The body formats a notification can have; every other format code is written as HTML by
// the controller (DRX_ResolveBodyFormat).
inline constexpr u32 DRX_NOTIFY_FORMAT_HTML = 0;
inline constexpr u32 DRX_NOTIFY_FORMAT_TEXT = 1;

class DRX_SyncSummary : public DRX_Object {
 public:
  // Neither configuration is owned; both may be null (no product address, the edition's name).
  DRX_SyncSummary(KRL_Config* config, DRX_SyncConfigUser* userConfig);

  // Appends the body for the options' format (0 HTML, 1 text) and flags (DRX_EMAIL_FLAG_
  // SUMMARY: the run summary; DRX_EMAIL_FLAG_ERRORS: the error list when the run has errors)
  // to body. Outside texts (command name, status, paths, error texts) are escaped in HTML and
  // shown with control characters as "?" in text. Reads the finished engine: call it after
  // the run's end, on the thread that ended it. 0 for any other format (reported) or when a
  // line cannot be added.
  int BuildEmailNotification(const DRX_FinishedRun& run, DRX_EmailOptions* options, DRX_StringList* body);
  // The same for the run the engine has just finished (0 for a null engine).
  int BuildEmailNotification(DRX_SyncManager* engine, DRX_EmailOptions* options, DRX_StringList* body);

  KRL_Config* GetConfig() const { return config_; }
  DRX_SyncConfigUser* GetUserConfig() const { return user_config_; }

 protected:
  int BuildEmailNotificationHtml(const DRX_FinishedRun& run, DRX_EmailOptions* options, const char* title,
                                 DRX_StringList* body);
  int BuildEmailNotificationText(const DRX_FinishedRun& run, DRX_EmailOptions* options, const char* title,
                                 DRX_StringList* body);
  int AddHtmlHeader(const char* title, DRX_StringList* body);
  int AddHtmlFooter(DRX_StringList* body);

 private:
  KRL_Config* config_;
  DRX_SyncConfigUser* user_config_;
};
