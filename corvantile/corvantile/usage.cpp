// The usage text: one block per documented word of the command table, in usage order, with
// the value lists of the server command options and the section on the local run options
// (the lines of the option table's rows). The value lists come from the name tables of the
// command model, so they follow them.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "commandtable.h"
#include "corvantile.h"
#include "libbase/drx_report.h"
#include "libcore/command/keywords.h"
#include "libkrl/krl_command.h"

namespace {

// One value list of the server command options: its heading, the width of the value names
// and the values in the order they are listed.
struct OptionList {
  const char* heading;
  int width;
  std::vector<u32> codes;
  const char* (*name)(u32);
  const char* (*descr)(u32);
};

void AppendCommandOptionLists(std::string* out) {
  const OptionList lists[] = {
      {"\t-sync_mode <Sync Mode>\n\n", 24, {0, 1, 2, 3, 4, 5, 6, 7, 8}, DRX_GetSyncModeName, DRX_GetSyncModeDescr},
      {"\t-sync_options <Sync Options>\n\n",
       10,
       {0x1, 0x2, 0x8, 0x20, 0x800, 0x80},
       DRX_GetCopyFlagName,
       DRX_GetCopyFlagDescr},
      {"\t-copy_mode <Copy Mode>\n\n", 16, {0, 1, 2, 3}, DRX_GetCopyModeName, DRX_GetCopyModeDescr},
      {"\t-speed <File Synchronization Speed>\n\n", 10, {0, 1, 2}, DRX_GetPerfModeName, DRX_GetPerfModeDescr},
  };
  for (const OptionList& list : lists) {
    *out += list.heading;
    for (u32 code : list.codes) *out += DRX_Format("\t%-*s - %s\n", list.width, list.name(code), list.descr(code));
    *out += "\n";
  }
  *out += "\t-streams <Number of Sync Streams>\n\n";
}

void AppendRunModes(std::string* out) {
  static const char* const kModeLines[] = {
      "Synchronize destination directory\n",
      "Update destination directory\n",
      "Accumulate and update files in the destination directory\n",
      "Two-way file synchronization\n",
      "Two-way accumulation and update\n\n",
  };
  for (u32 mode = 0; mode < std::size(kModeLines); ++mode) {
    *out += DRX_Format("\t%-20s - %s", DRX_GetSyncModeName(mode), kModeLines[mode]);
  }
}

void AppendExtra(DRX_UsageExtra extra, std::string* out);

// The run options of the local words: the lines of the option table's rows, in row order.
void AppendRunOptions(std::string* out) {
  *out += "\nOptional arguments for -execute and -sync commands:\n\n";
  for (const tagDRX_OPTION_WORD& option : DRX_GetOptionTable()) {
    if (option.usage == nullptr) continue;
    *out += option.usage;
    AppendExtra(option.extra, out);
  }
}

void AppendExtra(DRX_UsageExtra extra, std::string* out) {
  switch (extra) {
    case DRX_UsageExtra::kNone:
      break;
    case DRX_UsageExtra::kCommandOptionLists:
      AppendCommandOptionLists(out);
      break;
    case DRX_UsageExtra::kRunOptions:
      AppendRunOptions(out);
      break;
    case DRX_UsageExtra::kRunModes:
      AppendRunModes(out);
      break;
  }
}

void AppendBlock(const tagDRX_COMMAND_WORD& row, std::string* out) {
  *out += "corvantile -";
  *out += row.word;
  *out += row.arguments != nullptr ? row.arguments : "";
  *out += "\n\n";
  u32 count = 0;
  while (count < DRX_MAX_USAGE_LINES && row.lines[count] != nullptr) ++count;
  for (u32 i = 0; i < count; ++i) {
    *out += "\t";
    *out += row.lines[i];
    *out += std::string(i + 1 == count ? row.lastLineEnd : 1, '\n');
  }
  AppendExtra(row.extra, out);
}

}  // namespace

std::string DRX_BuildUsageText() {
  std::vector<const tagDRX_COMMAND_WORD*> documented;
  for (const tagDRX_COMMAND_WORD& row : DRX_GetCommandTable()) {
    if (row.usageOrder != 0) documented.push_back(&row);
  }
  std::sort(documented.begin(), documented.end(),
            [](const tagDRX_COMMAND_WORD* a, const tagDRX_COMMAND_WORD* b) { return a->usageOrder < b->usageOrder; });
  std::string out = "\nCommand Line Syntax:\n\n\n";
  for (const tagDRX_COMMAND_WORD* row : documented) AppendBlock(*row, &out);
  out += "Server words: a password given as '-' is read from standard input; without -password "
         "the environment variable CORVANTILE_PASSWORD is used.\n";
  return out;
}

int DRX_Corvantile::Usage() {
  const std::string text = DRX_BuildUsageText();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 1;
}
