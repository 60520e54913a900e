// Keywords of the sync command model: sync modes, priorities, command status, copy flags,
// copy modes and the short words of single command members, each as one table that the
// name functions, the parsers, the XML document, the utility's help and the tests walk.
// The codes themselves are what commands, records and the engine store.
#pragma once

#include <span>

#include "libbase/drx_types.h"

// ---- codes ----

// Sync modes of a pair (a pair's second destination stores mode + 1, 0 meaning none).
inline constexpr u32 DRX_SYNC_MODE_DEST = 0;
inline constexpr u32 DRX_SYNC_MODE_UPDATE_DEST = 1;
inline constexpr u32 DRX_SYNC_MODE_ACC_DEST = 2;
inline constexpr u32 DRX_SYNC_MODE_TWO_WAY = 3;
inline constexpr u32 DRX_SYNC_MODE_TWO_WAY_ACC = 4;
inline constexpr u32 DRX_SYNC_MODE_DEST_ZIP = 5;
inline constexpr u32 DRX_SYNC_MODE_UPDATE_DEST_ZIP = 6;
inline constexpr u32 DRX_SYNC_MODE_ACC_DEST_ZIP = 7;
inline constexpr u32 DRX_SYNC_MODE_TWO_WAY_STATE = 8;
inline constexpr u32 DRX_SYNC_MODE_MAX = 8;

// Sync priorities.
inline constexpr u32 DRX_SYNC_PRIORITY_LOW = 0;
inline constexpr u32 DRX_SYNC_PRIORITY_NORMAL = 1;
inline constexpr u32 DRX_SYNC_PRIORITY_HIGH = 2;
inline constexpr u32 DRX_SYNC_PRIORITY_CRITICAL = 3;

// Command status: whether timers, schedules and monitors may start a command.
inline constexpr u32 DRX_COMMAND_PASSIVE = 0;
inline constexpr u32 DRX_COMMAND_ACTIVE = 1;

// Copy flags (bits of a command's CopyMetaData).
inline constexpr u32 DRX_COPY_FLAG_ATTR = 0x1;
inline constexpr u32 DRX_COPY_FLAG_OWNER = 0x2;
inline constexpr u32 DRX_COPY_FLAG_TIME = 0x4;
inline constexpr u32 DRX_COPY_FLAG_DACL = 0x8;
inline constexpr u32 DRX_COPY_FLAG_SACL = 0x20;
inline constexpr u32 DRX_COPY_FLAG_VERIFY = 0x80;
inline constexpr u32 DRX_COPY_FLAG_DTIME = 0x100;
inline constexpr u32 DRX_COPY_FLAG_PERM = 0x200;
inline constexpr u32 DRX_COPY_FLAG_BLSYNC = 0x800;
inline constexpr u32 DRX_COPY_FLAG_SNMR = 0x1000;             // do not reset the monitor after a sync
inline constexpr u32 DRX_COPY_FLAG_NDS = 0x2000;              // never delete source files
inline constexpr u32 DRX_COPY_FLAG_NDD = 0x4000;              // never delete destination files
inline constexpr u32 DRX_COPY_FLAG_ABORT_NO_SOURCE = 0x8000;  // abort when the source has no files
inline constexpr u32 DRX_COPY_FLAG_ABORT_NO_DEST = 0x10000;   // abort when the destination has no files
inline constexpr u32 DRX_COPY_FLAG_IPCF = 0x20000;
inline constexpr u32 DRX_COPY_FLAG_WRITE_THROUGH = 0x40000;
inline constexpr u32 DRX_COPY_FLAG_NO_BUFFERING = 0x80000;
inline constexpr u32 DRX_COPY_FLAG_PDL = 0x100000;
inline constexpr u32 DRX_COPY_FLAG_PSF = 0x200000;
inline constexpr u32 DRX_COPY_FLAG_DFPC = 0x400000;
// The bits that need elevated privileges.
inline constexpr u32 DRX_COPY_FLAGS_ADMIN = DRX_COPY_FLAG_OWNER | DRX_COPY_FLAG_DACL | DRX_COPY_FLAG_SACL;

// File copy modes (first performance option of a command).
inline constexpr u32 DRX_COPY_MODE_AUTO = 0;
inline constexpr u32 DRX_COPY_MODE_NATIVE = 1;
inline constexpr u32 DRX_COPY_MODE_DIRECT = 2;
inline constexpr u32 DRX_COPY_MODE_FAULT_TOLERANT = 3;

// Process modes: how a command is run.
inline constexpr u32 DRX_PROC_MODE_PREVIEW_SCAN = 0;
inline constexpr u32 DRX_PROC_MODE_STREAM_SYNC = 1;
inline constexpr u32 DRX_PROC_MODE_PREVIEW_SYNC = 2;

// Configuration levels of the command editor.
inline constexpr u32 DRX_CONFIG_MODE_SIMPLE = 0;
inline constexpr u32 DRX_CONFIG_MODE_EXTENDED = 1;
inline constexpr u32 DRX_CONFIG_MODE_EXPERT = 2;

// What the change monitor watches.
inline constexpr u32 DRX_MONITOR_MODE_SRC = 0;
inline constexpr u32 DRX_MONITOR_MODE_DST = 1;
inline constexpr u32 DRX_MONITOR_MODE_ALL = 2;

// Units of the periodic timer.
inline constexpr u32 DRX_TIME_UNITS_MIN = 0;
inline constexpr u32 DRX_TIME_UNITS_HOUR = 1;
inline constexpr u32 DRX_TIME_UNITS_SECOND = 2;

// The name every name function gives for an unknown code (one literal, printed unchanged).
inline constexpr char DRX_KEYWORD_INVALID[] = "INV";

// ---- tables ----

// One row of a keyword table. descr is null where the table has no descriptions.
struct DRX_Keyword {
  u32 code;
  const char* name;
  const char* descr;
};
using DRX_KeywordTable = std::span<const DRX_Keyword>;

// Sync modes 0 to 8 with descriptions.
DRX_KeywordTable DRX_GetSyncModeTable();
// "LOW", "NORMAL", "HIGH", "CRITICAL".
DRX_KeywordTable DRX_GetSyncPriorityTable();
// "PASSIVE", "ACTIVE".
DRX_KeywordTable DRX_GetCommandStatusTable();
// The fifteen copy flags of the name table ("ATTR" to "DFPC"), by bit, with descriptions.
DRX_KeywordTable DRX_GetCopyFlagTable();
// "AUTO", "NATIVE", "DIRECT", "FAULT-TOLERANT" with descriptions.
DRX_KeywordTable DRX_GetCopyModeTable();
// Words of single command members (no parsers of their own in the command model).
DRX_KeywordTable DRX_GetConfigModeTable();  // "SIMPLE", "EXTENDED", "EXPERT"
DRX_KeywordTable DRX_GetMonitorModeTable(); // "SRC", "DST", "ALL"
DRX_KeywordTable DRX_GetTimeUnitsTable();   // "MIN", "HOUR", "SECOND"
DRX_KeywordTable DRX_GetProcModeTable();    // "Preview Scan", "Stream Sync", "Preview Sync"
// The copy words of the command XML document in the order the writer emits them (17
// rows; PERM included; 0x8000 "ABNS", 0x10000 "ABND", whose descr is the editor's label).
DRX_KeywordTable DRX_GetXmlCopyFlagTable();
// Labels of the copy flags that have no description (0x8000, 0x10000, 0x40000, 0x80000).
DRX_KeywordTable DRX_GetCopyFlagLabelTable();

// ---- generic lookups over a table ----

// The name of a code; `invalid` when the table has no such code.
const char* DRX_GetKeywordName(DRX_KeywordTable table, u32 code, const char* invalid = DRX_KEYWORD_INVALID);
// The description of a code; `invalid` when there is none.
const char* DRX_GetKeywordDescr(DRX_KeywordTable table, u32 code, const char* invalid);
// The keyword parser of the command model: null or empty text gives 0xFFFFFFFF; the text is
// upper-cased into a 260-byte buffer (bounded, as the platform copy leaves it) and compared
// with each name as a whole; the first match gives its code, none gives 0xFFFFFFFF.
u32 DRX_ParseKeyword(DRX_KeywordTable table, const char* text);
// Exact, case-sensitive match (the words inside XML values); 0xFFFFFFFF when none.
u32 DRX_ParseKeywordExact(DRX_KeywordTable table, const char* text);

// ---- the exported name functions (never null) ----

const char* DRX_GetSyncModeName(u32 code);
const char* DRX_GetSyncModeDescr(u32 code);      // "Invalid Sync Mode" for unknown codes
const char* DRX_GetSyncPriorityName(u32 code);
const char* DRX_GetCommandStatusName(u32 code);  // "INVALID" for unknown codes
// One bit, not a mask: a mask with two bits set is "INV" / "Invalid File Copy Flag".
const char* DRX_GetCopyFlagName(u32 bit);
const char* DRX_GetCopyFlagDescr(u32 bit);
// The description, or the editor's label for a bit without description;
// "Invalid File Copy Flag" for anything else.
const char* DRX_GetCopyFlagLabel(u32 bit);
const char* DRX_GetCopyModeName(u32 code);
const char* DRX_GetCopyModeDescr(u32 code);      // "Invalid File Copy Mode" for unknown codes
const char* DRX_GetConfigModeName(u32 code);
const char* DRX_GetMonitorModeName(u32 code);
const char* DRX_GetTimeUnitsName(u32 code);
const char* DRX_GetProcModeName(u32 code);

// ---- the exported parsers: the code, or 0xFFFFFFFF ----

u32 DRX_GetSyncMode(const char* text);
u32 DRX_GetSyncPriority(const char* text);
u32 DRX_GetCommandStatus(const char* text);
// One word of the copy flag name table (not "PERM", not the XML-only words); gives the bit.
// Callers that build a mask test each result for 0xFFFFFFFF before ORing it in.
u32 DRX_GetCopyFlag(const char* text);
u32 DRX_GetCopyMode(const char* text);
// A copy word of the XML document, exact and case-sensitive: the writer's words and also
// "ADNS" (0x8000) and "ADND" (0x10000), which older documents carry.
u32 DRX_GetXmlCopyFlag(const char* word);
