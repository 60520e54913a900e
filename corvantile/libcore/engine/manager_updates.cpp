// The operations of other modules that read a finished run of the sync manager: the
// command's last-run data, the preview list's selected totals, the histories' records and
// the error notification.
// They live here so that those modules do not depend on the engine.
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/historytask.h"
#include "libcore/notify/syncactionsctrl.h"
#include "libcore/notify/syncsummary.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrl/krl_valuetrend.h"

// Carries the results of a run from the sync manager into the records other modules keep.
// DRX_GetSyncRunSummary is the shared step: the three history updates call it directly and the two
// notification entries reach it through GetFinishedRun, each filling a local record that is then
// passed to a function taking the record instead of the engine. The command and the preview list
// need only a few totals and read them from the manager themselves.
int DRX_GetSyncRunSummary(DRX_SyncManager* engine, DRX_SyncRunSummary* run) {
  if (engine == nullptr || run == nullptr) return 0;
  DRX_SyncCommand* command = engine->GetSyncCommand();
  run->CommandId = command->GetId();
  run->CommandName = command->GetName();
  run->HistoryTasks = command->GetHistoryTasks();
  run->TaskStatus = engine->GetProcessStatus();
  run->TaskStatusString = engine->GetStatusText();
  run->ErrorCount = engine->GetProcessLog()->GetErrorCount();
  run->ErrorFiles = engine->GetErrorFiles();
  run->FreeSpace = engine->GetFreeDiskSpace();
  run->TotalDirs = engine->GetTotalDirs();
  run->TotalFiles = engine->GetTotalFiles();
  run->TotalSpace = engine->GetTotalSpace();
  run->SyncDirs = engine->GetSyncDirs();
  run->SyncFiles = engine->GetSyncFiles();
  run->SyncSpace = engine->GetSyncSpace();
  run->ExcludedDirs = engine->GetExcludedDirs();
  run->ExcludedFiles = engine->GetExcludedFiles();
  run->ExcludedSpace = engine->GetExcludedSpace();
  run->StartTime = engine->GetStartTime();
  run->StopTime = engine->GetStopTime();
  run->ProcessTime = engine->GetProcessTime();
  run->FilesPerSec = engine->GetFilesPerSec();
  run->MBPerSec = engine->GetMBPerSec();
  // Emptied first, so that a summary filled a second time does not keep the pairs of the earlier
  // fill.
  run->SyncPairs.clear();
  for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncPair* pair = item->GetData();
    // List items without a pair are skipped, so SyncPairs can be shorter than the command's list:
    // three items, one of them null, give two entries.
    if (pair != nullptr) run->SyncPairs.emplace_back(pair->GetSource(), pair->GetDest());
  }
  return 1;
}

int DRX_SyncCommand::UpdateLastSyncData(DRX_SyncManager* manager) {
  if (manager == nullptr) return 0;
  // The stop time is the moment of this call, not the manager's GetStopTime, so a late call
  // records a late stop.
  SetAbsStopTime(DRX_GetAbsTime());
  SetTotalFiles(manager->GetTotalFiles());
  SetTotalSpace(manager->GetTotalSpace());
  SetFreeDiskSpace(manager->GetFreeDiskSpace());
  SetSyncFiles(manager->GetSyncFiles());
  SetSyncSpace(manager->GetSyncSpace());
  SetProcessTime(manager->GetProcessTime());
  SetSyncErrors(manager->GetProcessLog()->GetErrorCount());
  // This adds a value to the trend rather than setting one, so a second call for the same run
  // would enter its total twice.
  GetSpaceTrend()->AddValue(manager->GetTotalSpace());
  return 1;
}

// A null manager counts as success here, unlike in the other updates, and leaves the selected
// totals as they were.
int DRX_SyncActionList::Update(DRX_SyncManager* manager) {
  if (manager == nullptr) return 1;
  SetSelectedFiles(manager->GetSelectedFiles());
  SetSelectedDirs(manager->GetSelectedDirs());
  SetSelectedSpace(manager->GetSelectedSpace());
  return 1;
}

int DRX_SyncHistoryTask::Update(DRX_SyncManager* engine) {
  DRX_SyncRunSummary run;
  if (!DRX_GetSyncRunSummary(engine, &run)) return 0;
  return Update(run);
}

int DRX_SyncHistoryCmd::Update(DRX_SyncManager* engine) {
  DRX_SyncRunSummary run;
  if (!DRX_GetSyncRunSummary(engine, &run)) return 0;
  return Update(run);
}

// A refused start returns 1 with nothing recorded, so the result alone does not prove that a
// record was made. A null engine skips that test and gets 0 from the summary step.
int DRX_SyncHistory::Update(DRX_SyncManager* engine) {
  // History records runs that carried actions out: a start the engine refused has none.
  if (engine != nullptr && engine->IsStartRefused()) return 1;
  DRX_SyncRunSummary run;
  if (!DRX_GetSyncRunSummary(engine, &run)) return 0;
  return Update(run);
}

namespace {

// The run as a notification reads it; 0 for a null engine.
int GetFinishedRun(DRX_SyncManager* engine, DRX_FinishedRun* run) {
  if (!DRX_GetSyncRunSummary(engine, &run->Summary)) return 0;
  // The engine can be used without a test of its own here, because the summary step has already
  // returned 0 for a null one.
  run->Command = engine->GetSyncCommand();
  run->ProcessLog = engine->GetProcessLog();
  return 1;
}

}  // namespace

// With a null engine it returns 0 before options or body is touched.
int DRX_SyncSummary::BuildEmailNotification(DRX_SyncManager* engine, DRX_EmailOptions* options,
                                            DRX_StringList* body) {
  DRX_FinishedRun run;
  if (!GetFinishedRun(engine, &run)) return 0;
  return BuildEmailNotification(run, options, body);
}

int DRX_SyncActionsCtrl::ExecuteActions(DRX_SyncManager* engine) {
  DRX_FinishedRun run;
  if (!GetFinishedRun(engine, &run)) return 0;
  return NotifyRunErrors(run);
}
