// The entry of the server program: console mode (-console as the first argument) and service
// mode (started by systemd, Type=notify), the service's control handling (stop, pause,
// continue) and the report callbacks that put every report of the process into the
// controller's debug log and, in console mode, on standard output.
#pragma once

#include <string>

#include "libbase/drx_report.h"
#include "libbase/drx_types.h"

class DRX_CorvantileCtrl;

inline constexpr const char* DRX_SERVICE_NAME = "Corvantile Server";
// Exit codes of a service start that failed.
inline constexpr u32 DRX_SERVICE_EXIT_EXISTS = 101;  // a controller already exists
inline constexpr u32 DRX_SERVICE_EXIT_START = 102;   // not created, or Init/StartProcess failed

// Service states and controls (as the service status reports them).
enum : u32 {
  DRX_SERVICE_STOPPED = 1,
  DRX_SERVICE_START_PENDING = 2,
  DRX_SERVICE_RUNNING = 4,
  DRX_SERVICE_PAUSED = 7,
};
enum : u32 {
  DRX_SERVICE_CONTROL_STOP = 1,
  DRX_SERVICE_CONTROL_PAUSE = 2,
  DRX_SERVICE_CONTROL_CONTINUE = 3,
  DRX_SERVICE_CONTROL_INTERROGATE = 4,
  DRX_SERVICE_CONTROL_SHUTDOWN = 5,
};

struct tagDRX_SERVICE_STATUS {
  u32 current_state = DRX_SERVICE_STOPPED;
  u32 win32_exit_code = 0;
  u32 service_exit_code = 0;
};

// The program: the platform start, then console or service mode. The process exit code.
int DRX_CorvansMain(int argc, char** argv);
// Console mode: 1 when Init and the main loop succeeded.
int DRX_RunConsole(int argc, char** argv);
// Service mode: starts the controller, tells the service manager, serves the control signals
// until a stop (or the main loop ended by itself); 0 when the process was not started by
// the service manager. *exitCode: the process exit code.
int DRX_RunService(int argc, char** argv, u32* exitCode);
// Creates, initialises and starts the service's controller; 0 with *exitCode 101 or 102.
int DRX_StartServiceProcess(int argc, char** argv, u32* exitCode);
// One control of the service manager (the DRX_SERVICE_CONTROL_ values).
void DRX_ServiceHandler(u32 control);
// The current service status (a copy).
tagDRX_SERVICE_STATUS DRX_GetServiceStatus();

// The report callbacks: the debug log of the current controller (none: dropped); the
// console one also prints the report's line.
void DRX_ServiceErrorCallback(const DRX_ReportRecord& record);
void DRX_ConsoleErrorCallback(const DRX_ReportRecord& record);
// The console line of a report: "<tag> <date> <time> <text>\n".
std::string DRX_FormatConsoleLine(u32 level, const char* date, const char* time, const char* text);
