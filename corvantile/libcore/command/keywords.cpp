// The keyword tables of the sync command model and the name and parser functions that walk
// them. Every function here is pure: no state, no reports.
#include "libcore/command/keywords.h"

#include <cstring>

#include "libbase/drx_text.h"

namespace {

// The lookups below search rows by code and never index by position, so a row's place matters only
// to code that walks the table. Names that DRX_ParseKeyword should find must be written in upper
// case, because it upper-cases the caller's text and not the table's.
constexpr DRX_Keyword kSyncModes[] = {
    {DRX_SYNC_MODE_DEST, "SYNC-DEST", "Sync Destination Directory"},
    {DRX_SYNC_MODE_UPDATE_DEST, "SYNC-UPDATE-DEST", "Update Destination Directory"},
    {DRX_SYNC_MODE_ACC_DEST, "SYNC-ACC-DEST", "Accumulate and Update Files in Destination"},
    {DRX_SYNC_MODE_TWO_WAY, "SYNC-TWO-WAY", "Two-Way File Synchronization"},
    {DRX_SYNC_MODE_TWO_WAY_ACC, "SYNC-TWO-WAY-ACC", "Two-Way Accumulation and Update"},
    {DRX_SYNC_MODE_DEST_ZIP, "SYNC-DEST-ZIP", "Compress & Sync Files in Destination"},
    {DRX_SYNC_MODE_UPDATE_DEST_ZIP, "SYNC-UPDATE-DEST-ZIP", "Compress & Update Files in Destination"},
    {DRX_SYNC_MODE_ACC_DEST_ZIP, "SYNC-ACC-DEST-ZIP", "Compress & Accumulate Files in Destination"},
    {DRX_SYNC_MODE_TWO_WAY_STATE, "SYNC-TWO-WAY-STATE", "Two-Way Stateful File Synchronization"},
};

// With no descriptions here, DRX_GetKeywordDescr gives the caller's `invalid` text even for a code
// that has a row.
constexpr DRX_Keyword kSyncPriorities[] = {
    {DRX_SYNC_PRIORITY_LOW, "LOW", nullptr},
    {DRX_SYNC_PRIORITY_NORMAL, "NORMAL", nullptr},
    {DRX_SYNC_PRIORITY_HIGH, "HIGH", nullptr},
    {DRX_SYNC_PRIORITY_CRITICAL, "CRITICAL", nullptr},
};

constexpr DRX_Keyword kCommandStatus[] = {
    {DRX_COMMAND_PASSIVE, "PASSIVE", nullptr},
    {DRX_COMMAND_ACTIVE, "ACTIVE", nullptr},
};

// Each code is a single bit. DRX_COPY_FLAG_PERM has no row, so its bit is named "INV" and the word
// "PERM" is not parsed through this table; only the XML table knows it.
constexpr DRX_Keyword kCopyFlags[] = {
    {DRX_COPY_FLAG_ATTR, "ATTR", "Sync File Attributes"},
    {DRX_COPY_FLAG_OWNER, "OWNER", "Sync User/Group Security Descriptor"},
    {DRX_COPY_FLAG_TIME, "TIME", "Sync File Timestamps"},
    {DRX_COPY_FLAG_DACL, "DACL", "Sync Discretionary Access Control List (DACL)"},
    {DRX_COPY_FLAG_SACL, "SACL", "Sync System Access Control List (SACL)"},
    {DRX_COPY_FLAG_VERIFY, "VERIFY", "Verify Files After Synchronization"},
    {DRX_COPY_FLAG_DTIME, "DTIME", "Sync Directory Timestamps"},
    {DRX_COPY_FLAG_BLSYNC, "BLSYNC", "Enable Bit-Level File Synchronization"},
    {DRX_COPY_FLAG_SNMR, "SNMR", "Do Not Reset Monitor After Sync"},
    {DRX_COPY_FLAG_NDS, "NDS", "Never Delete Source Files"},
    {DRX_COPY_FLAG_NDD, "NDD", "Never Delete Destination Files"},
    {DRX_COPY_FLAG_IPCF, "IPCF", "Invalidate Partially Copied Files"},
    {DRX_COPY_FLAG_PDL, "PDL", "Synchronize Directory Links and Junctions"},
    {DRX_COPY_FLAG_PSF, "PSF", "Synchronize Protected System Files"},
    {DRX_COPY_FLAG_DFPC, "DFPC", "Disable Failed Periodic Sync Commands"},
};

// The names are null because these bits have no keyword. Both parsers test for a null name before
// strcmp, and DRX_GetKeywordName turns it into the `invalid` text; a new lookup over this table
// needs the same test.
constexpr DRX_Keyword kCopyFlagLabels[] = {
    {DRX_COPY_FLAG_ABORT_NO_SOURCE, nullptr, "Abort If There Are No Files In Source"},
    {DRX_COPY_FLAG_ABORT_NO_DEST, nullptr, "Abort If There Are No Files In Destination"},
    {DRX_COPY_FLAG_WRITE_THROUGH, nullptr, "Enable File Write Through"},
    {DRX_COPY_FLAG_NO_BUFFERING, nullptr, "Disable Buffering For Large Files"},
};

// The writer's order of the XML document; the reader also takes the older two words below.
constexpr DRX_Keyword kXmlCopyFlags[] = {
    {DRX_COPY_FLAG_ATTR, "ATTR", nullptr},
    {DRX_COPY_FLAG_PERM, "PERM", nullptr},
    {DRX_COPY_FLAG_OWNER, "OWNER", nullptr},
    {DRX_COPY_FLAG_TIME, "TIME", nullptr},
    {DRX_COPY_FLAG_DTIME, "DTIME", nullptr},
    {DRX_COPY_FLAG_DACL, "DACL", nullptr},
    {DRX_COPY_FLAG_SACL, "SACL", nullptr},
    {DRX_COPY_FLAG_BLSYNC, "BLSYNC", nullptr},
    {DRX_COPY_FLAG_VERIFY, "VERIFY", nullptr},
    {DRX_COPY_FLAG_SNMR, "SNMR", nullptr},
    {DRX_COPY_FLAG_NDS, "NDS", nullptr},
    {DRX_COPY_FLAG_NDD, "NDD", nullptr},
    {DRX_COPY_FLAG_ABORT_NO_SOURCE, "ABNS", "Abort If There Are No Files In Source"},
    {DRX_COPY_FLAG_ABORT_NO_DEST, "ABND", "Abort If There Are No Files In Destination"},
    {DRX_COPY_FLAG_IPCF, "IPCF", nullptr},
    {DRX_COPY_FLAG_PDL, "PDL", nullptr},
    {DRX_COPY_FLAG_PSF, "PSF", nullptr},
    {DRX_COPY_FLAG_DFPC, "DFPC", nullptr},
};
// Kept apart from kXmlCopyFlags so that code walking that table meets each bit once, under its
// current word. These words are reached only through DRX_GetXmlCopyFlag.
constexpr DRX_Keyword kXmlCopyFlagAliases[] = {
    {DRX_COPY_FLAG_ABORT_NO_SOURCE, "ADNS", nullptr},
    {DRX_COPY_FLAG_ABORT_NO_DEST, "ADND", nullptr},
};

constexpr DRX_Keyword kCopyModes[] = {
    {DRX_COPY_MODE_AUTO, "AUTO", "Automatic File Copy Mode"},
    {DRX_COPY_MODE_NATIVE, "NATIVE", "OS Native File Copy Mode"},
    {DRX_COPY_MODE_DIRECT, "DIRECT", "Direct File Copy Mode"},
    {DRX_COPY_MODE_FAULT_TOLERANT, "FAULT-TOLERANT", "Fault-Tolerant File Copy Mode"},
};

constexpr DRX_Keyword kConfigModes[] = {
    {DRX_CONFIG_MODE_SIMPLE, "SIMPLE", nullptr},
    {DRX_CONFIG_MODE_EXTENDED, "EXTENDED", nullptr},
    {DRX_CONFIG_MODE_EXPERT, "EXPERT", nullptr},
};

constexpr DRX_Keyword kMonitorModes[] = {
    {DRX_MONITOR_MODE_SRC, "SRC", nullptr},
    {DRX_MONITOR_MODE_DST, "DST", nullptr},
    {DRX_MONITOR_MODE_ALL, "ALL", nullptr},
};

// The codes do not follow the length of the unit: seconds come last, as 2. Comparing two codes
// does not tell which unit is longer.
constexpr DRX_Keyword kTimeUnits[] = {
    {DRX_TIME_UNITS_MIN, "MIN", nullptr},
    {DRX_TIME_UNITS_HOUR, "HOUR", nullptr},
    {DRX_TIME_UNITS_SECOND, "SECOND", nullptr},
};

// These names are in mixed case, so DRX_ParseKeyword cannot match them: "Preview Scan" would be
// compared as "PREVIEW SCAN". Only an exact comparison finds them.
constexpr DRX_Keyword kProcModes[] = {
    {DRX_PROC_MODE_PREVIEW_SCAN, "Preview Scan", nullptr},
    {DRX_PROC_MODE_STREAM_SYNC, "Stream Sync", nullptr},
    {DRX_PROC_MODE_PREVIEW_SYNC, "Preview Sync", nullptr},
};

// Compares the whole code, not its bits: a mask of ATTR and OWNER, 0x1 | 0x2 = 0x3, matches no row
// and gives null. The returned row lies in a constant table and stays valid for the life of the
// program.
const DRX_Keyword* Find(DRX_KeywordTable table, u32 code) {
  for (const DRX_Keyword& row : table) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

// These getters return a view of a constant array; nothing is copied, and the span stays valid for
// the life of the program.
DRX_KeywordTable DRX_GetSyncModeTable() { return kSyncModes; }
DRX_KeywordTable DRX_GetSyncPriorityTable() { return kSyncPriorities; }
DRX_KeywordTable DRX_GetCommandStatusTable() { return kCommandStatus; }
DRX_KeywordTable DRX_GetCopyFlagTable() { return kCopyFlags; }
DRX_KeywordTable DRX_GetCopyModeTable() { return kCopyModes; }
DRX_KeywordTable DRX_GetConfigModeTable() { return kConfigModes; }
DRX_KeywordTable DRX_GetMonitorModeTable() { return kMonitorModes; }
DRX_KeywordTable DRX_GetTimeUnitsTable() { return kTimeUnits; }
DRX_KeywordTable DRX_GetProcModeTable() { return kProcModes; }
DRX_KeywordTable DRX_GetXmlCopyFlagTable() { return kXmlCopyFlags; }
DRX_KeywordTable DRX_GetCopyFlagLabelTable() { return kCopyFlagLabels; }

// A missing row and a row with a null name both end in `invalid`: 0x8000 looked up in
// kCopyFlagLabels finds its row but still gives "INV" by default.
const char* DRX_GetKeywordName(DRX_KeywordTable table, u32 code, const char* invalid) {
  const DRX_Keyword* row = Find(table, code);
  return (row != nullptr && row->name != nullptr) ? row->name : invalid;
}

const char* DRX_GetKeywordDescr(DRX_KeywordTable table, u32 code, const char* invalid) {
  const DRX_Keyword* row = Find(table, code);
  return (row != nullptr && row->descr != nullptr) ? row->descr : invalid;
}

// For example, "sync-dest" becomes "SYNC-DEST" and gives code 0. Since 0 is a real code in several
// tables, callers must compare the result with DRX_INVALID_ID and not test it for zero.
u32 DRX_ParseKeyword(DRX_KeywordTable table, const char* text) {
  if (text == nullptr || *text == '\0') return DRX_INVALID_ID;
  // Compared as the platform's bounded upper-case copy leaves the text.
  char upper[DRX_MAX_NAME];
  DRX_StrCopyToUpper(text, upper, sizeof(upper));
  // The whole name has to match, not a prefix: "SYNC" alone finds no sync mode.
  for (const DRX_Keyword& row : table) {
    if (row.name != nullptr && std::strcmp(row.name, upper) == 0) return row.code;
  }
  return DRX_INVALID_ID;
}

// Skips the upper-casing of DRX_ParseKeyword: against kXmlCopyFlags "ATTR" gives 0x1, while "attr"
// gives DRX_INVALID_ID.
u32 DRX_ParseKeywordExact(DRX_KeywordTable table, const char* text) {
  if (text == nullptr || *text == '\0') return DRX_INVALID_ID;
  for (const DRX_Keyword& row : table) {
    if (row.name != nullptr && std::strcmp(row.name, text) == 0) return row.code;
  }
  return DRX_INVALID_ID;
}

const char* DRX_GetSyncModeName(u32 code) { return DRX_GetKeywordName(kSyncModes, code); }
const char* DRX_GetSyncModeDescr(u32 code) { return DRX_GetKeywordDescr(kSyncModes, code, "Invalid Sync Mode"); }
const char* DRX_GetSyncPriorityName(u32 code) { return DRX_GetKeywordName(kSyncPriorities, code); }
// The fallback differs from the "INV" of the other name functions, so text comparing against an
// unknown status must expect "INVALID".
const char* DRX_GetCommandStatusName(u32 code) { return DRX_GetKeywordName(kCommandStatus, code, "INVALID"); }
const char* DRX_GetCopyFlagName(u32 bit) { return DRX_GetKeywordName(kCopyFlags, bit); }
const char* DRX_GetCopyFlagDescr(u32 bit) { return DRX_GetKeywordDescr(kCopyFlags, bit, "Invalid File Copy Flag"); }
// Tries the described flags first and then the label table, so 0x8000 is found in the second step
// and 0x200 (PERM) in neither. The description is returned without a null test, so every row of
// both tables must have one.
const char* DRX_GetCopyFlagLabel(u32 bit) {
  const DRX_Keyword* row = Find(kCopyFlags, bit);
  if (row == nullptr) row = Find(kCopyFlagLabels, bit);
  return row != nullptr ? row->descr : "Invalid File Copy Flag";
}
const char* DRX_GetCopyModeName(u32 code) { return DRX_GetKeywordName(kCopyModes, code); }
const char* DRX_GetCopyModeDescr(u32 code) { return DRX_GetKeywordDescr(kCopyModes, code, "Invalid File Copy Mode"); }
const char* DRX_GetConfigModeName(u32 code) { return DRX_GetKeywordName(kConfigModes, code); }
const char* DRX_GetMonitorModeName(u32 code) { return DRX_GetKeywordName(kMonitorModes, code); }
const char* DRX_GetTimeUnitsName(u32 code) { return DRX_GetKeywordName(kTimeUnits, code); }
const char* DRX_GetProcModeName(u32 code) { return DRX_GetKeywordName(kProcModes, code); }

u32 DRX_GetSyncMode(const char* text) { return DRX_ParseKeyword(kSyncModes, text); }
u32 DRX_GetSyncPriority(const char* text) { return DRX_ParseKeyword(kSyncPriorities, text); }
u32 DRX_GetCommandStatus(const char* text) { return DRX_ParseKeyword(kCommandStatus, text); }
u32 DRX_GetCopyFlag(const char* text) { return DRX_ParseKeyword(kCopyFlags, text); }
u32 DRX_GetCopyMode(const char* text) { return DRX_ParseKeyword(kCopyModes, text); }

// The current words are tried before the older ones, so "ABNS" and "ADNS" both give 0x8000. "NONE"
// is in neither table and comes back as DRX_INVALID_ID, as do null and empty words; a caller that
// accepts "NONE" has to handle it separately.
u32 DRX_GetXmlCopyFlag(const char* word) {
  u32 bit = DRX_ParseKeywordExact(kXmlCopyFlags, word);
  return bit != DRX_INVALID_ID ? bit : DRX_ParseKeywordExact(kXmlCopyFlagAliases, word);
}
