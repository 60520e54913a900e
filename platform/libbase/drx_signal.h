// Stop signals of a console program: SIGINT, SIGTERM and SIGHUP caught so that a program can
// cancel its work cleanly (and remove what it half made) instead of being ended by them. The
// handler only records which kind of request came; the program polls it from its own loops.
// Not for the server (its service manager stops it through its controller).
#pragma once

#include "libbase/drx_types.h"

// What the stop signals received so far ask for. A request to end (SIGTERM, SIGHUP)
// outranks an interrupt (SIGINT, Ctrl+C), whatever order they came in.
enum : u32 {
  DRX_STOP_NONE = 0,
  DRX_STOP_INTERRUPT = 1,  // SIGINT
  DRX_STOP_TERMINATE = 2,  // SIGTERM or SIGHUP
};

// From the first call on, for the rest of the process, SIGINT, SIGTERM and SIGHUP no longer
// end the process: each is recorded (any thread may take it; system calls interrupted by it
// are restarted where the system can). Later calls change nothing. 1 when the handlers are
// in place.
int DRX_CatchStopSignals();

// DRX_STOP_NONE, DRX_STOP_INTERRUPT or DRX_STOP_TERMINATE: the strongest request received
// since DRX_CatchStopSignals. Safe from any thread.
u32 DRX_GetStopRequest();
