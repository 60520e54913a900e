// Helpers shared by the history reports: product texts, escaping per format and the row
// values of the tables of all commands.
#include "libcore/history/historyreport_util.h"

#include "libbase/drx_stringlist.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libcore/history/historycmd.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_configuser.h"

namespace drx_history_report {

// Zero takes the "s" as well: SizeAndFiles gives "0 Files", "1 File" and "2 Files".
const char* Plural(u64 count) { return count == 1 ? "" : "s"; }

std::string ProductName(const KRL_Config* config) {
  return config != nullptr ? config->GetProductName() : KRL_GetProductSName(KRL_PRODUCT_SERVER);
}

std::string ProductTypeName(const KRL_Config* config) {
  // Only the product type falls back here; the name is looked up the same way with or without a
  // configuration.
  return KRL_GetProductName(config != nullptr ? config->GetProductType() : KRL_PRODUCT_SERVER);
}

std::string DefaultFont(const KRL_ConfigUser* userConfig) {
  return userConfig != nullptr ? userConfig->GetDefaultFont() : "";
}

std::string CaptionFont(const KRL_ConfigUser* userConfig) {
  return userConfig != nullptr ? userConfig->GetCaptionFont() : "";
}

std::string PlainText(std::string_view text) { return DRX_FormatPrintable(text); }

std::string CsvField(std::string_view text) { return DRX_FormatCsvField(text); }

std::string OwnCsvField(std::string_view text) { return DRX_FormatCsvField(text, 0); }

std::string MarkupText(std::string_view text) { return DRX_FormatXmlString(text); }


std::string CommentText(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The test looks at the last character written, not the last one read, so runs of any length
    // are split: "---" becomes "- - -". A single "-" stays as it is.
    if (c == '-' && !out.empty() && out.back() == '-') out += ' ';
    out += c;
  }
  return out;
}

int GetFirstPair(DRX_SyncCommand* command, std::string* source, std::string* destination) {
  // Both texts are cleared before any check, so a caller that ignores the result sees empty texts
  // and not those of an earlier command. The two pointers themselves must not be null.
  source->clear();
  destination->clear();
  DRX_SyncPair* pair = nullptr;
  // The order matters: the command is tested before it is asked, and the pair is tested even after
  // a successful call because it is dereferenced next.
  if (command == nullptr || !command->GetFirstPair(&pair) || pair == nullptr) return 0;
  *source = pair->GetSource();
  *destination = pair->GetDest();
  return 1;
}

std::string SizeAndFiles(u64 bytes, u64 files) {
  return DRX_FormatSize(bytes) + ", " + std::to_string(files) + " File" + Plural(files);
}

std::string LastSyncDate(DRX_SyncHistoryTask* task) {
  char text[DRX_MAX_NAME];
  DRX_FormatDateString(task->GetDate(), DRX_DATE_FORMAT_YMD, "-", text, sizeof text);
  return text;
}

std::string TaskDateTime(const DRX_SyncHistoryTask* task) {
  return task->GetDateString() + " " + task->GetTimeString();
}

// The two sources fail separately. A history whose command is gone still gets its dates and counts
// under the name "NA", and a command that never ran keeps its name beside "NA" values.
CommandRow MakeCommandRow(const DRX_SyncHistoryCmd& history, DRX_SyncCommand* command) {
  CommandRow row;
  row.Name = command != nullptr ? command->GetName() : kNotAvailable;
  row.Newest = history.GetNewestTask();
  // Every value below is read through Newest, so the row must be completed and returned here when
  // there is no task. Callers that use Newest have to test it too.
  if (row.Newest == nullptr) {
    row.Date = row.Time = row.Space = row.Files = row.Errors = kNotAvailable;
    row.TaskStatus = DRX_TASK_STATUS_IDLE;
    row.RepStatus = DRX_REP_STATUS_IDLE;
    return row;
  }
  row.Date = LastSyncDate(row.Newest);
  row.Time = row.Newest->GetTimeString();
  row.TaskStatus = row.Newest->GetTaskStatus();
  row.RepStatus = row.Newest->GetRepStatus();
  row.Space = DRX_FormatSize(row.Newest->GetTotalSpace());
  row.Files = DRX_FormatCount(row.Newest->GetTotalFiles());
  row.Errors = DRX_FormatCount(row.Newest->GetErrorCount());
  return row;
}

}  // namespace drx_history_report
