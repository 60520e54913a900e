// The server program's entry: console and service mode, the control handler and the report
// callbacks. One mutex guards the current controller against the callbacks of other threads:
// the controller is taken out under it before it is stopped and deleted, so a callback never
// reaches a controller that is going.

#include "corvans/corvansentry.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "corvans/corvansctrl.h"
#include "corvans/corvansoptions.h"
#include "libbase/drx_heap.h"
#include "libbase/drx_service.h"
#include "libbase/drx_syslog.h"
#include "libbase/drx_system.h"
#include "libbase/drx_thread.h"
#include "libbase/drx_time.h"

namespace {

std::mutex g_mutex;
DRX_CorvantileCtrl* g_controller = nullptr;  // guarded by g_mutex; deleted by the main thread only
tagDRX_SERVICE_STATUS g_status;              // guarded by g_mutex

// How often the service's main thread looks at its controller between control signals.
constexpr u32 kControlWaitMs = 200;

void SetController(DRX_CorvantileCtrl* controller) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_controller = controller;
}

// Takes the current controller out (null when none); the caller stops and deletes it.
std::unique_ptr<DRX_CorvantileCtrl> TakeController() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::unique_ptr<DRX_CorvantileCtrl> taken(g_controller);
  g_controller = nullptr;
  return taken;
}

DRX_CorvantileCtrl* CurrentController() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_controller;
}

void SetState(u32 state) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_status.current_state = state;
}

// Adds the report to the current controller's debug log. Caller holds g_mutex.
void AddToDebugLog(const DRX_ReportRecord& record) {
  if (g_controller == nullptr) return;
  const std::string source = DRX_Format("%s:%d", record.source != nullptr ? record.source : "", record.line);
  g_controller->GetDebugLog()->AddMessage(record.level, source.c_str(), record.text);
}

// Console mode: SIGINT and SIGTERM end the main loop (the configuration is saved on the way).
class StopSignalWatch : public DRX_ThreadObj {
 public:
  explicit StopSignalWatch(DRX_CorvantileCtrl* controller) : controller_(controller) {}
  ~StopSignalWatch() override { Unlock(__FILE__); }
  u32 ThreadFunc() override {
    while (GetStopEvent()->Wait(0) != DRX_WAIT_SIGNALED) {
      const u32 request = DRX_WaitServiceSignal(kControlWaitMs);
      if (request == DRX_SERVICE_SIGNAL_INTERRUPT || request == DRX_SERVICE_SIGNAL_STOP) {
        controller_->GetStopEvent()->Set();
      }
    }
    return 0;
  }

 private:
  DRX_CorvantileCtrl* const controller_;
};

}  // namespace

std::string DRX_FormatConsoleLine(u32 level, const char* date, const char* time, const char* text) {
  return DRX_Format("%s %s %s %s\n", DRX_GetReportTag(level), date, time, text);
}

void DRX_ServiceErrorCallback(const DRX_ReportRecord& record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  AddToDebugLog(record);
}

void DRX_ConsoleErrorCallback(const DRX_ReportRecord& record) {
  char date[DRX_MAX_SHORT] = "";
  char time[DRX_MAX_SHORT] = "";
  DRX_GetDateString(date, sizeof date);
  DRX_GetTimeString(time, sizeof time);
  const std::string line = DRX_FormatConsoleLine(record.level, date, time, record.text);
  std::lock_guard<std::mutex> lock(g_mutex);  // also keeps the lines whole
  AddToDebugLog(record);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

int DRX_RunConsole(int argc, char** argv) {
  if (argc < 1) {
    std::printf("Invalid command line\n");
    return 0;
  }
  std::unique_ptr<DRX_CorvantileCtrl> controller(new (std::nothrow) DRX_CorvantileCtrl());
  if (controller == nullptr) {
    std::printf("Cannot create server controller.\n");
    return 0;
  }
  SetController(controller.get());
  DRX_SetReportSink(&DRX_ConsoleErrorCallback);
  int result = 0;
  {
    StopSignalWatch watch(controller.get());
    u32 error = 0;
    watch.Lock(&error);
    result = controller->Init(argc, argv) && controller->DoProcess();
  }
  SetController(nullptr);  // reports from here on reach no controller
  DRX_SetReportSink(nullptr);
  controller.reset();
  return result;
}

int DRX_StartServiceProcess(int argc, char** argv, u32* exitCode) {
  if (CurrentController() != nullptr) {
    *exitCode = DRX_SERVICE_EXIT_EXISTS;
    return 0;
  }
  DRX_CorvantileCtrl* created = new (std::nothrow) DRX_CorvantileCtrl();
  SetController(created);
  // Ready means serving: the start of the parts on the controller's thread is waited for.
  if (created != nullptr && created->IsValid() && created->Init(argc, argv) && created->StartProcess() &&
      created->WaitStarted(DRX_INFINITE)) {
    return 1;
  }
  if (created != nullptr) created->StopProcess();
  TakeController().reset();
  *exitCode = DRX_SERVICE_EXIT_START;
  return 0;
}

void DRX_ServiceHandler(u32 control) {
  switch (control) {
    case DRX_SERVICE_CONTROL_STOP:
    case DRX_SERVICE_CONTROL_SHUTDOWN: {
      std::unique_ptr<DRX_CorvantileCtrl> controller = TakeController();
      if (controller != nullptr) controller->StopProcess();
      controller.reset();
      std::lock_guard<std::mutex> lock(g_mutex);
      g_status.current_state = DRX_SERVICE_STOPPED;
      g_status.win32_exit_code = 0;
      return;
    }
    case DRX_SERVICE_CONTROL_PAUSE:
      // Only the main thread deletes the controller, so the pointer stays valid here.
      if (DRX_CorvantileCtrl* controller = CurrentController()) controller->StopProcess();
      SetState(DRX_SERVICE_PAUSED);
      return;
    case DRX_SERVICE_CONTROL_CONTINUE:
      if (DRX_CorvantileCtrl* controller = CurrentController()) {
        if (controller->StartProcess()) controller->WaitStarted(DRX_INFINITE);
      }
      SetState(DRX_SERVICE_RUNNING);
      return;
    default:
      return;  // interrogate and others: the state stays
  }
}

tagDRX_SERVICE_STATUS DRX_GetServiceStatus() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_status;
}

int DRX_RunService(int argc, char** argv, u32* exitCode) {
  *exitCode = 1;
  if (!DRX_IsStartedByServiceManager()) return 0;
  DRX_SetReportSink(&DRX_ServiceErrorCallback);
  // Under systemd standard error is usually the journal: every report goes there too, with
  // its priority, so that `journalctl -u corvans` shows what the debug log holds.
  DRX_SetReportJournal(DRX_IsStderrJournal());
  SetState(DRX_SERVICE_START_PENDING);
  u32 code = 0;
  if (!DRX_StartServiceProcess(argc, argv, &code)) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_status = {DRX_SERVICE_STOPPED, code, code};
    }
    DRX_SetReportSink(nullptr);
    DRX_SetReportJournal(0);
    *exitCode = code;
    return 1;
  }
  SetState(DRX_SERVICE_RUNNING);
  DRX_NotifyServiceManager("READY=1");
  u32 ended = DRX_CTRL_ENDED;
  for (;;) {
    const u32 request = DRX_WaitServiceSignal(kControlWaitMs);
    if (request == DRX_SERVICE_SIGNAL_STOP || request == DRX_SERVICE_SIGNAL_INTERRUPT) break;
    if (request == DRX_SERVICE_SIGNAL_PAUSE) {
      DRX_ServiceHandler(DRX_SERVICE_CONTROL_PAUSE);
    } else if (request == DRX_SERVICE_SIGNAL_CONTINUE) {
      DRX_ServiceHandler(DRX_SERVICE_CONTROL_CONTINUE);
    }
    // A main loop that ended by itself (a client's StopServer, a failed restart) while the
    // service is not paused ends the process.
    DRX_CorvantileCtrl* controller = CurrentController();
    if (DRX_GetServiceStatus().current_state == DRX_SERVICE_RUNNING && controller != nullptr &&
        controller->GetProcessStatus() != DRX_CTRL_RUNNING) {
      ended = controller->GetProcessStatus();
      break;
    }
  }
  DRX_NotifyServiceManager("STOPPING=1");
  DRX_ServiceHandler(DRX_SERVICE_CONTROL_STOP);
  DRX_SetReportSink(nullptr);
  DRX_SetReportJournal(0);
  *exitCode = ended == DRX_CTRL_FAILED ? 1 : 0;
  return 1;
}

int DRX_CorvansMain(int argc, char** argv) {
  // A command line the option table refuses starts nothing (in either mode); -help only
  // prints the options.
  {
    DRX_ConfigObj params("Params");
    std::string message;
    if (!DRX_ParseServerCommandLine(argc, argv, &params, &message)) {
      std::fprintf(stderr, "corvans: %s\n%s\n", message.c_str(), DRX_ServerUsageLine().c_str());
      return 1;
    }
    if (params.IsFieldExists("help")) {
      std::fputs(DRX_ServerHelpText().c_str(), stdout);
      return 0;
    }
  }
  // Before any thread starts: the control signals are taken by one waiting thread only, and
  // the heap's limits hold (glibc fixes its number of arenas when a second thread first needs
  // one, so a later setting of it would be ignored).
  DRX_BlockServiceSignals();
  DRX_TuneHeapForServer();
  if (!DRX_InitSystem(DRX_INIT_ALL)) {
    std::printf("Unable to initialize DRX platform library.\n");
    return 1;
  }
  int exitCode = 1;
  if (argc >= 2 && std::strcmp(argv[1], "-console") == 0) {
    exitCode = DRX_RunConsole(argc, argv) ? 0 : 1;
  } else {
    u32 code = 1;
    if (!DRX_RunService(argc, argv, &code)) {
      std::fprintf(stderr, "corvans: not started by the service manager (use -console to run in a console)\n");
    }
    exitCode = static_cast<int>(code);
  }
  std::fflush(stdout);
  DRX_ExitSystem();
  return exitCode;
}
