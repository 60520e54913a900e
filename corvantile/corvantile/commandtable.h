// The command table of the utility: the 85 command words in dispatch order, each with its
// handler, its group, whether it drives a server, and its block of the usage text; and the
// table of the option words the handlers read. The dispatcher, the parser, the usage text,
// docs/utility.md and the tests all read these rows.
#pragma once

#include <span>
#include <string>

#include "cmdtool.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

class DRX_Corvantile;

// A word handler: a member of the application object, nonzero on success.
using DRX_WordHandler = int (DRX_Corvantile::*)();

// Flags of a command word.
enum : u32 {
  DRX_WORD_NEEDS_SERVER = 0x1,  // the word drives a server through the command protocol
};

// What a word works on.
enum class DRX_WordGroup : u8 {
  kUtility,    // version and usage
  kLocalSync,  // runs the sync engine in this process
  kLocalInfo,  // local configuration, history and information
  kServer,     // drives a server
  kSelfTest,   // the engine's self tests
};

// Text that follows a word's usage block.
enum class DRX_UsageExtra : u8 {
  kNone,
  kCommandOptionLists,  // the value lists of the command options a server command can set
  kRunOptions,          // the optional arguments of the local runs
  kRunModes,            // the sync modes -mode of the local runs lists
};

inline constexpr u32 DRX_MAX_USAGE_LINES = 3;

struct tagDRX_COMMAND_WORD {
  const char* word;         // the option word, without its dash
  DRX_WordHandler handler;  // null: not available in this build yet
  DRX_WordGroup group;
  u32 flags;                               // DRX_WORD_*
  u32 usageOrder;                          // position of the usage block (1...); 0: not documented
  const char* arguments;                   // syntax after "corvantile -<word>"
  const char* lines[DRX_MAX_USAGE_LINES];  // description lines (unused ones null)
  u32 lastLineEnd;                         // newlines after the last description line
  DRX_UsageExtra extra;
};

// Number of words in the table.
inline constexpr u32 DRX_COMMAND_WORD_COUNT = 85;

// The table in dispatch order.
std::span<const tagDRX_COMMAND_WORD> DRX_GetCommandTable();

// The row of a word (exact, case-sensitive), or null.
const tagDRX_COMMAND_WORD* DRX_FindCommandWord(const char* word);

// The dispatcher's choice: the first row, in table order, whose word is present among the
// options (as an option word; values are never looked at). Null when none is.
const tagDRX_COMMAND_WORD* DRX_SelectCommandWord(DRX_ConfigObj* options);

// ---- option words ----

// One option word: a word of the command line that no row of the command table has, or one
// that a handler also reads as its option (-preview of a local run, -test of server_test).
struct tagDRX_OPTION_WORD {
  const char* word;     // without its dash; case-sensitive
  DRX_OptionKind kind;  // kFlag: presence only; kValue: takes the argument after it
  const char* readers;  // command words that read it, blank-separated; "*": every word,
                        // "server_*": every server word
  const char* usage;    // its lines in the run-options section of the usage text, or null
  DRX_UsageExtra extra; // text that follows those lines (kRunModes or kNone)
};

// The option words; the run options in the order of their usage lines.
std::span<const tagDRX_OPTION_WORD> DRX_GetOptionTable();

// The row of an option word (exact, case-sensitive), or null.
const tagDRX_OPTION_WORD* DRX_FindOptionWord(const char* word);

// 1 when `command` (a command word) is among the readers of the option row.
int DRX_IsOptionReadBy(const tagDRX_OPTION_WORD& option, const char* command);

// How the utility's parser takes a word: as its option row says; a command word that is no
// option word takes a value (its argument, or ignored by its handler); anything else is
// unknown.
DRX_OptionKind DRX_GetWordKind(const char* word);

// "utility", "local sync", "local information", "server", "self test".
const char* DRX_GetWordGroupName(DRX_WordGroup group);

// The usage text, built from the table's usage blocks in their order.
std::string DRX_BuildUsageText();
