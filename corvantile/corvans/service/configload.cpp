// Loading a saved configuration into the running server: the whole configuration (every task
// stopped first) or only the commands it adds, with the command monitors off meanwhile and
// the caller's check of the commands that come in.
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "corvans/service/configload.h"
#include "corvans/tasks/taskmanager.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/config/accountnames.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_crashlog.h"

namespace {

// 1 when the list knows the name; else "<method>: Invalid configuration name - <name>".
int KnownName(DRX_SyncConfigList* list, const char* name, const char* method) {
  // A null list is refused like an unknown name. The report swaps a null name for "", since a null
  // pointer for %s is undefined.
  if (list != nullptr && list->IsConfigExists(name)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Invalid configuration name - %s", method, name != nullptr ? name : "");
  return 0;
}

}  // namespace

// Takes the configuration lock itself, in shared mode, so the calling thread must not hold it in
// any mode: std::shared_mutex cannot be locked twice by one thread.
void DRX_ReportAccountNamedAsServer(DRX_SyncConfigUser* user) {
  std::shared_lock<std::shared_mutex> lock(user->GetConfigLock());
  const std::string name = DRX_AccountNamedAsServer(user);
  if (!name.empty()) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "The account '%s' has the server user name: logins with that name are the server account's, and "
                 "the account cannot log in. Rename the account or the server user name.",
                 DRX_FormatPrintable(name).c_str());
  }
}

int DRX_LoadSavedConfiguration(KRL_Config* config, DRX_SyncConfigUser* user, DRX_SyncConfigList* list,
                               DRX_SyncTaskManager* tasks, const char* name, const DRX_ConfigCommandCheck& check) {
  static constexpr const char* kMethod = "DRX_CorvantileCtrl::LoadConfiguration";
  if (!KnownName(list, name, kMethod)) return 0;
  // A snapshot that cannot be read or is refused stops nothing.
  {
    // The snapshot is first loaded into a scratch configuration, freed at the end of this block,
    // so a refusal here leaves the tasks running. A failed allocation gives null and ends in the
    // same return.
    std::unique_ptr<DRX_SyncConfigUser> probe(new (std::nothrow) DRX_SyncConfigUser(config, list->GetParams()));
    if (probe == nullptr || !probe->IsValid() || !list->LoadConfig(name, probe.get()) ||
        !DRX_SyncConfigList::CheckCommands(probe.get(), check, nullptr, user)) {
      return 0;
    }
  }
  // A null task manager gives a null block and so fails below; past that test `tasks` is used
  // without another check.
  DRX_SyncTaskRequest block = tasks != nullptr ? tasks->GetTaskData(DRX_TASK_AGENT_CONTROLLER) : nullptr;
  if (block == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get task data", kMethod);
    return 0;
  }
  if (!tasks->Execute(DRX_TASK_CMD_STOP_ALL, DRX_INVALID_ID, block, DRX_TASK_WAIT_CONTROL)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot stop running tasks", kMethod);
    return 0;
  }
  // No return stands between here and StartCommandMonitors, so each path that stops the monitors
  // also starts them again.
  tasks->StopCommandMonitors();
  // Loads by name a second time instead of taking over the probe, so the check is passed again to
  // cover this load too.
  const int loaded = list->LoadConfig(name, check);
  if (loaded) {
    // This lock must end with its block, because DRX_ReportAccountNamedAsServer below locks the
    // same mutex.
    std::shared_lock<std::shared_mutex> lock(user->GetConfigLock());
    if (user->GetAdvancedOption("Enable Crash Log File") && user->GetCrashLog() != nullptr) {
      user->GetCrashLog()->Init(config, user);
    }
  }
  if (loaded) DRX_ReportAccountNamedAsServer(user);
  if (loaded) tasks->ReadPriorityOption();
  tasks->StartCommandMonitors();
  return loaded;
}

int DRX_LoadSavedCommands(DRX_SyncConfigList* list, DRX_SyncTaskManager* tasks, const char* name,
                          const DRX_ConfigCommandCheck& check) {
  static constexpr const char* kMethod = "DRX_CorvantileCtrl::LoadCommands";
  if (!KnownName(list, name, kMethod)) return 0;
  // Unlike the full load, this one works without a task manager: the monitor calls are then
  // skipped and the commands still load.
  if (tasks != nullptr) tasks->StopCommandMonitors();
  const int loaded = list->LoadCommands(name, check) ? 1 : 0;
  if (tasks != nullptr) tasks->StartCommandMonitors();
  return loaded;
}
