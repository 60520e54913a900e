// Date and time texts of an absolute time in local time, as reports, histories and the
// preview's date categories print them. Thin forms over the platform's date formatters.
#pragma once

#include "libbase/drx_types.h"

// The local date of `absTime` in a date format of drx_time.h (0 "YYYY/MM/DD" order, 3
// "DD/Mon/YYYY", ...) with the given separator; DRX_UNKNOWN_TIME_TEXT ("NA") for 0. 1 on
// success; 0 when the time cannot be converted or the text does not fit.
int KRL_BuildDateString(u64 absTime, u32 format, const char* separator, char* buffer, u32 size);
// The local time of day of `absTime`, "HH:MM:SS"; "NA" for 0.
int KRL_BuildTimeString(u64 absTime, char* buffer, u32 size);
