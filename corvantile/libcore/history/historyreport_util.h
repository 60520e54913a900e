// Helpers shared by the history reports of every format: product texts, the values of a
// command history's row in the tables of all commands, and the one place where outside
// texts are made safe for each format. Internal to the history module.
#pragma once

#include <string>
#include <string_view>

#include "libbase/drx_configobj.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_types.h"

class DRX_SyncCommand;
class DRX_SyncHistoryCmd;
class DRX_SyncHistoryTask;
class KRL_Config;
class KRL_ConfigUser;

namespace drx_history_report {

// What stands for a value that a command history cannot give.
inline constexpr const char* kNotAvailable = "NA";
// Keywords of the PDF documents.
inline constexpr const char* kPdfKeywords = "File Sync, File Synchronization, Backup, Data Migration";

// "" for 1, "s" otherwise.
const char* Plural(u64 count);
// The short product name ("Corvantile") and the name of the configuration's product type
// ("Corvantile Server"); the server edition's texts without a configuration.
std::string ProductName(const KRL_Config* config);
std::string ProductTypeName(const KRL_Config* config);
// The fonts of the user options (empty without options: the PDF layer's default).
std::string DefaultFont(const KRL_ConfigUser* userConfig);
std::string CaptionFont(const KRL_ConfigUser* userConfig);

// ---- outside texts, one form per format ----
// Text reports: control characters become "?".
std::string PlainText(std::string_view text);
// CSV fields: controls become "?", a field holding "," or '"' is quoted, its quotes doubled,
// and an outside text that would start a formula gets a leading "'".
std::string CsvField(std::string_view text);
// The report's own values (sizes, counts) as CSV fields: quoted the same way, never marked.
std::string OwnCsvField(std::string_view text);
// HTML and XML text and attributes.
std::string MarkupText(std::string_view text);
// The inside of an XML comment: "--" cannot appear there, so it becomes "- -".
std::string CommentText(std::string_view text);

// ---- values ----
// The command's name and its first pair; empty texts and 0 when it has no pair.
int GetFirstPair(DRX_SyncCommand* command, std::string* source, std::string* destination);
// "<size>, <n> File(s)" of a task's total or synchronized data.
std::string SizeAndFiles(u64 bytes, u64 files);
// The task's date as the tables of all commands show it ("YYYY-MM-DD").
std::string LastSyncDate(DRX_SyncHistoryTask* task);
// The task's "YYYY/MM/DD HH:MM:SS".
std::string TaskDateTime(const DRX_SyncHistoryTask* task);

// Calls visit(name, value) with the texts of each field of a summary record, in order.
template <typename Visit>
void ForEachSummaryField(DRX_ConfigObj* summary, Visit visit) {
  for (DRX_Field* field = summary->GetHead(); field != nullptr; field = field->GetNext()) {
    const char* value = field->GetValue();
    visit(std::string(field->GetName() != nullptr ? field->GetName() : ""),
          value != nullptr ? std::string(value, field->GetValueLength()) : std::string());
  }
}

// One command history's row in the tables of all commands.
struct CommandRow {
  std::string Name;              // the command's name, "NA" when it is not in the list
  DRX_SyncHistoryTask* Newest;   // the newest task, null without tasks
  std::string Date, Time;        // the last-sync date and time, "NA" without tasks
  u32 TaskStatus;                // the newest task's status, 10 (idle) without tasks
  u32 RepStatus;                 // its report status, 7 (idle) without tasks
  std::string Space, Files, Errors;  // size of TotalSpace, counts of TotalFiles and ErrorCount
};
CommandRow MakeCommandRow(const DRX_SyncHistoryCmd& history, DRX_SyncCommand* command);

// Collects lines; the first line that cannot be added makes the whole report fail.
using Lines = DRX_StringListWriter;

}  // namespace drx_history_report
