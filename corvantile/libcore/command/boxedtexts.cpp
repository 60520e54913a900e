// The table of a sync command's texts behind tick boxes and their check.

#include "libcore/command/boxedtexts.h"

#include <iterator>

#include "libcore/command/synccommand.h"

namespace {

using C = DRX_SyncCommand;
// clang-format off
constexpr DRX_BoxedText kBoxedTexts[] = {
    {"SaveTaskLog", "TaskLogDirectory", &C::GetSaveTaskLog, &C::SetSaveTaskLog, &C::GetTaskLogDirectory,
     &C::SetTaskLogDirectory, DRX_MAX_PATH, "Please enter a sync tasks log directory.", true},
    {"SaveSyncErrorLog", "SyncErrorLogDirectory", &C::GetSaveErrorLog, &C::SetSaveErrorLog, &C::GetErrorLogDirectory,
     &C::SetErrorLogDirectory, DRX_MAX_PATH, "Please enter a sync error log directory.", true},
    {"SaveSyncLog", "SyncLogDirectory", &C::GetSaveSyncLog, &C::SetSaveSyncLog, &C::GetSyncLogDirectory,
     &C::SetSyncLogDirectory, DRX_MAX_PATH, "Please enter a full sync log directory.", true},
    {"SendErrorNotifications", "ErrorNotificationsAddress", &C::GetSendErrorNotifications,
     &C::SetSendErrorNotifications, &C::GetErrorNotificationsAddress, &C::SetErrorNotificationsAddress, DRX_MAX_NAME,
     "Please enter a destination E-Mail address.", false},
    {"SendStatusNotifications", "StatusNotificationsAddress", &C::GetSendStatusNotifications,
     &C::SetSendStatusNotifications, &C::GetStatusNotificationsAddress, &C::SetStatusNotificationsAddress,
     DRX_MAX_NAME, "Please enter a destination E-Mail address.", false},
    {"ExecutePreSyncAction", "PreSyncAction", &C::GetExecutePreSyncAction, &C::SetExecutePreSyncAction,
     &C::GetPreSyncAction, &C::SetPreSyncAction, DRX_MAX_NAME, "Please enter a pre-sync action command to execute.", false},
    {"ExecutePostSyncAction", "PostSyncAction", &C::GetExecutePostSyncAction, &C::SetExecutePostSyncAction,
     &C::GetPostSyncAction, &C::SetPostSyncAction, DRX_MAX_NAME, "Please enter a post-sync action command to execute.", false},
};
// clang-format on
static_assert(std::size(kBoxedTexts) == DRX_BOXED_TEXT_COUNT, "one table row per boxed text");

}  // namespace

// The row is the table index itself, so it must be below DRX_BOXED_TEXT_COUNT. Table and enum have
// to keep the same order; the static_assert above compares only their counts.
const DRX_BoxedText& DRX_GetBoxedText(DRX_BoxedTextRow row) { return kBoxedTexts[row]; }

// Trims by narrowing a view without copying, so *value points into the caller's text and must not
// outlive it. It is set for refused texts too.
DRX_BoxedCheck DRX_CheckBoxedDirectory(std::string_view text, std::string_view* value) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlank);
  // For "  /var/log " first is 2 and the last non-blank is at 9, so the length is 9 - 2 + 1 = 8.
  // The npos test is needed because substr throws when its start lies past the end, as it would
  // for an all-blank text.
  const std::string_view trimmed =
      first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(kBlank) - first + 1);
  if (value != nullptr) *value = trimmed;
  if (trimmed.empty()) return DRX_BoxedCheck::kMissing;
  return trimmed.front() == '/' ? DRX_BoxedCheck::kAccepted : DRX_BoxedCheck::kRelative;
}

// The check's verdict is dropped here: a blank directory gives an empty value and a relative one
// comes back trimmed, so callers check the text first.
std::string_view DRX_BoxedTextValue(const DRX_BoxedText& row, bool on, std::string_view text) {
  if (!row.directory || !on) return text;
  std::string_view value;
  DRX_CheckBoxedDirectory(text, &value);
  return value;
}

DRX_BoxedCheck DRX_CheckBoxedText(const DRX_BoxedText& row, bool on, std::string_view text) {
  if (on && row.directory) {
    std::string_view value;
    const DRX_BoxedCheck check = DRX_CheckBoxedDirectory(text, &value);
    // Length is measured after trimming, so surrounding blanks do not count: with a text_size of
    // 10, 9 bytes pass and 10 do not. A relative path is reported as kRelative whatever its
    // length.
    if (check == DRX_BoxedCheck::kAccepted && value.size() > row.text_size - 1) return DRX_BoxedCheck::kTooLong;
    return check;
  }
  if (on && text.empty()) return DRX_BoxedCheck::kMissing;
  return text.size() > row.text_size - 1 ? DRX_BoxedCheck::kTooLong : DRX_BoxedCheck::kAccepted;
}
