// DRX_GetTickCount: milliseconds on the monotonic clock, for time-outs, pauses and values
// that must change from one moment to the next. Not a wall-clock time: the starting point
// is unspecified and the count never goes back when the system time is set.
#pragma once

#include "libbase/drx_types.h"

// Milliseconds of the monotonic clock in 32 bits; wraps to 0 after about 49.7 days, so
// callers compare two counts by their difference (later - earlier), never by "<".
u32 DRX_GetTickCount();
// The same count in 64 bits (never wraps); its low 32 bits are DRX_GetTickCount's value.
u64 DRX_GetTickCount64();
