// The table of a sync command's texts behind tick boxes and their check.

#include "libcore/command/boxedtexts.h"

#include <iterator>

#include "libcore/command/synccommand.h"

namespace {

using C = DRX_SyncCommand;
// clang-format off
constexpr DRX_BoxedText kBoxedTexts[] = {
    {"SaveTaskLog", "TaskLogDirectory", &C::GetSaveTaskLog, &C::SetSaveTaskLog, &C::GetTaskLogDirectory,
     &C::SetTaskLogDirectory, DRX_MAX_PATH, "Please enter a sync tasks log directory."},
    {"SaveSyncErrorLog", "SyncErrorLogDirectory", &C::GetSaveErrorLog, &C::SetSaveErrorLog, &C::GetErrorLogDirectory,
     &C::SetErrorLogDirectory, DRX_MAX_PATH, "Please enter a sync error log directory."},
    {"SaveSyncLog", "SyncLogDirectory", &C::GetSaveSyncLog, &C::SetSaveSyncLog, &C::GetSyncLogDirectory,
     &C::SetSyncLogDirectory, DRX_MAX_PATH, "Please enter a full sync log directory."},
    {"SendErrorNotifications", "ErrorNotificationsAddress", &C::GetSendErrorNotifications,
     &C::SetSendErrorNotifications, &C::GetErrorNotificationsAddress, &C::SetErrorNotificationsAddress, DRX_MAX_NAME,
     "Please enter a destination E-Mail address."},
    {"SendStatusNotifications", "StatusNotificationsAddress", &C::GetSendStatusNotifications,
     &C::SetSendStatusNotifications, &C::GetStatusNotificationsAddress, &C::SetStatusNotificationsAddress,
     DRX_MAX_NAME, "Please enter a destination E-Mail address."},
    {"ExecutePreSyncAction", "PreSyncAction", &C::GetExecutePreSyncAction, &C::SetExecutePreSyncAction,
     &C::GetPreSyncAction, &C::SetPreSyncAction, DRX_MAX_NAME, "Please enter a pre-sync action command to execute."},
    {"ExecutePostSyncAction", "PostSyncAction", &C::GetExecutePostSyncAction, &C::SetExecutePostSyncAction,
     &C::GetPostSyncAction, &C::SetPostSyncAction, DRX_MAX_NAME, "Please enter a post-sync action command to execute."},
};
// clang-format on
static_assert(std::size(kBoxedTexts) == DRX_BOXED_TEXT_COUNT, "one table row per boxed text");

}  // namespace

const DRX_BoxedText& DRX_GetBoxedText(DRX_BoxedTextRow row) { return kBoxedTexts[row]; }

DRX_BoxedCheck DRX_CheckBoxedText(const DRX_BoxedText& row, bool on, std::string_view text) {
  if (on && text.empty()) return DRX_BoxedCheck::kMissing;
  if (text.size() > row.text_size - 1) return DRX_BoxedCheck::kTooLong;
  return DRX_BoxedCheck::kAccepted;
}
