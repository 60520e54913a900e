// A program run by the service manager (systemd): the control signals it sends, taken on one
// thread with sigtimedwait (no handler code runs), and the readiness notices written to its
// notification socket. Console programs use drx_signal.h instead.
#pragma once

#include "libbase/drx_types.h"

// What a control signal asks the server to do.
enum : u32 {
  DRX_SERVICE_SIGNAL_NONE = 0,       // the wait ran out
  DRX_SERVICE_SIGNAL_INTERRUPT = 1,  // SIGINT
  DRX_SERVICE_SIGNAL_STOP = 2,       // SIGTERM
  DRX_SERVICE_SIGNAL_PAUSE = 3,      // SIGUSR1
  DRX_SERVICE_SIGNAL_CONTINUE = 4,   // SIGUSR2
};

// Blocks SIGINT, SIGTERM, SIGUSR1 and SIGUSR2 for the calling thread and every thread it
// starts afterwards, so that only DRX_WaitServiceSignal takes them. Call it from main before
// any thread starts. Child processes get an empty mask (drx_process.h). 1 on success.
int DRX_BlockServiceSignals();
// Waits up to `timeout` ms for one of the four signals; one of the values above.
u32 DRX_WaitServiceSignal(u32 timeout);

// 1 when the service manager started the process (NOTIFY_SOCKET or INVOCATION_ID is set).
int DRX_IsStartedByServiceManager();
// Sends `state` ("READY=1", "STOPPING=1", ...) as one datagram to the socket NOTIFY_SOCKET
// names (a path, or "@name" for an abstract socket). 1 when sent; 0 without NOTIFY_SOCKET
// or when the send fails.
int DRX_NotifyServiceManager(const char* state);
