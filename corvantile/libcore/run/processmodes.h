// The process modes of a sync run and the names of a run's modes and statuses, for the
// engine and for what reports on a finished run (logs, histories) without knowing the engine.
#pragma once

#include "libbase/drx_types.h"

// Process modes.
inline constexpr u32 DRX_PROCESS_PREVIEW_SCAN = 0;  // "Preview Scan": collects the actions, changes nothing
inline constexpr u32 DRX_PROCESS_STREAM_SYNC = 1;   // "Stream Sync": scans and executes together
inline constexpr u32 DRX_PROCESS_PREVIEW_SYNC = 2;  // "Preview Sync": executes the preview scan's list

// "Failed", "Completed", "Idle", "Running", "Canceled", "Completed With Errors"; "INV" otherwise.
const char* DRX_GetProcessStatusName(u32 status);
// "Preview Scan", "Stream Sync", "Preview Sync"; "INV" otherwise.
const char* DRX_GetProcessModeName(u32 mode);
// Report status of a process status: 0/24 -> 5, 1 -> 3, 10 -> 7, 11/17/22 -> 4, other -> 5.
u32 DRX_GetProcessRepStatus(u32 status);
