// The server words that run and control a server's sync commands: start, batch start,
// pause and stop one command or all of them, and run one command while following its
// progress on the console until it ends, then print its results and errors.

#include <cstdio>
#include <string>

#include "corvantile.h"
#include "server_word_rows.h"
#include "libbase/drx_console.h"
#include "libbase/drx_signal.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_tickcount.h"
#include "libkrl/krl_processlog.h"

namespace {

// How often a followed run is asked for its status (ms).
constexpr u32 kProgressPollMs = 500;
// How long a stopped run may take to leave the running states before its report (ms).
constexpr u32 kStopWaitMs = 30000;

// What a named control word wants of the command's run status before it acts.
enum class RunNeed { kNotRunning, kActive, kRunning };

struct NamedControl {
  const char* word;
  RunNeed need;
  int (*send)(DRX_CorvantileInterface* client, u32 id);
  const char* done;    // with the name
  const char* failed;  // with the name
};

// clang-format off
constexpr NamedControl kNamedControls[] = {
    {"server_start_command", RunNeed::kNotRunning,
     [](DRX_CorvantileInterface* c, u32 id) { return c->StartCommand(id, 1, 1); },
     "%s - command started ...\n\n", "Unable to start command - %s\n"},
    {"server_batch_start_command", RunNeed::kNotRunning,
     [](DRX_CorvantileInterface* c, u32 id) { return c->StartCommand(id, 1, 0); },
     "%s - command started ...\n\n", "Unable to start command - %s\n"},
    {"server_pause_command", RunNeed::kActive,
     [](DRX_CorvantileInterface* c, u32 id) { return c->PauseCommand(id); },
     "%s - command paused.\n\n", "Unable to pause command - %s\n"},
    {"server_stop_command", RunNeed::kRunning,
     [](DRX_CorvantileInterface* c, u32 id) { return c->StopCommand(id); },
     "%s - command stopped.\n\n", "Unable to stop command - %s\n"},
};

struct AllControl {
  const char* word;
  int (*send)(DRX_CorvantileInterface* client, u32* count);
  const char* done;    // with the count and the plural ending
  const char* failed;
};

constexpr AllControl kAllControls[] = {
    {"server_start_all_commands", [](DRX_CorvantileInterface* c, u32* n) { return c->StartAllCommands(1, n); },
     "%lu - sync command%s started.\n", "Cannot start sync commands.\n"},
    {"server_batch_start_all_commands", [](DRX_CorvantileInterface* c, u32* n) { return c->StartAllCommands(0, n); },
     "%lu - sync command%s started.\n", "Cannot start sync commands.\n"},
    {"server_pause_all_commands", [](DRX_CorvantileInterface* c, u32* n) { return c->PauseAllCommands(n); },
     "%lu - sync command%s paused.\n", "Cannot pause sync commands.\n"},
    {"server_resume_all_commands", [](DRX_CorvantileInterface* c, u32* n) { return c->ResumeAllCommands(n); },
     "%lu - sync command%s resumed.\n", "Cannot resume sync commands.\n"},
    {"server_stop_all_commands", [](DRX_CorvantileInterface* c, u32* n) { return c->StopAllCommands(n); },
     "%lu - sync command%s stopped.\n", "Cannot stop sync commands.\n"},
};
// clang-format on

// How a followed run counts for the exit code, as the local runs do: a success when it
// completed without errors ("Operation Successfully Completed"), or when it was canceled at
// this console (Esc, Ctrl+C). A run that ended with errors, failed, or was stopped by another
// client is not: a script or a cron job must see it.
int IsFollowedRunSuccess(u32 state, int stoppedHere) {
  return state == DRX_PROCESS_COMPLETED || (stoppedHere && state == DRX_PROCESS_CANCELED) ? 1 : 0;
}

bool Allowed(RunNeed need, u32 status) {
  switch (need) {
    case RunNeed::kNotRunning:
      return !DRX_IsRunStatusRunning(status);
    case RunNeed::kActive:
      return status == DRX_RUN_STATUS_ACTIVE;
    case RunNeed::kRunning:
      return DRX_IsRunStatusRunning(status);
  }
  return false;
}

}  // namespace

int DRX_Corvantile::OpenServerCommand(std::string* name, DRX_ServerClient* client, u32* id) {
  return ReadWordValue("\nCommand name is missing.\n", name) && ConnectToCommand(*name, client, id);
}

int DRX_Corvantile::OpenServerCommandRun(std::string* name, DRX_ServerClient* client, u32* id,
                                         tagDRX_SYNC_COMMAND_STATUS* status) {
  if (!OpenServerCommand(name, client, id)) return 0;
  *status = tagDRX_SYNC_COMMAND_STATUS{};
  if ((*client)->GetCommandStatus(*id, 0, status)) return 1;
  std::printf("Cannot get command status.\n");
  client->reset();
  return 0;
}

int DRX_Corvantile::ServerControlCommandWord() {
  const NamedControl* row = DRX_FindWordRow(kNamedControls, GetCurrentWord());
  if (row == nullptr) return NotAvailable();
  std::string name;
  DRX_ServerClient client;
  u32 id = 0;
  tagDRX_SYNC_COMMAND_STATUS status;
  if (!OpenServerCommandRun(&name, &client, &id, &status)) return 0;
  if (!Allowed(row->need, status.A)) {
    std::printf(row->need == RunNeed::kNotRunning ? "%-32s - command is already running.\n"
                                                  : "%-32s - command is not running.\n",
                name.c_str());
    return 0;
  }
  const u32 mark = DRX_MarkServerLog(client.get());
  if (!row->send(client.get(), id)) {
    DRX_PrintTemplate(row->failed, name.c_str());
    DRX_ShowServerReasons(client.get(), mark);
    return 0;
  }
  DRX_PrintTemplate(row->done, name.c_str());
  return 1;
}

int DRX_Corvantile::ServerControlAllCommandsWord() {
  const AllControl* row = DRX_FindWordRow(kAllControls, GetCurrentWord());
  if (row == nullptr) return NotAvailable();
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  u32 count = 0;
  if (!row->send(client.get(), &count)) {
    std::printf("%s", row->failed);
    return 0;
  }
  DRX_PrintTemplate(row->done, static_cast<unsigned long>(count), DRX_Plural(count));
  return 1;
}

int DRX_Corvantile::ShowServerCommandResults(DRX_CorvantileInterface* client, u32 id, const std::string& name,
                                             u32 errorCount) {
  DRX_ConfigObj* handed = nullptr;
  if (!client->GetCommandResults(id, &handed) || handed == nullptr) {
    std::printf("Cannot get results for command - %s\n", name.c_str());
    return 0;
  }
  DRX_RecordPtr results(handed);
  ShowResults(results.get());
  if (errorCount == 0) return 1;
  DRX_ProcessLog log(&config_, user_config_.get());
  if (!client->GetCommandErrors(id, &log)) {
    std::printf("Cannot get error log for command - %s\n", name.c_str());
    return 0;
  }
  ShowProcessErrors(&log);
  return 1;
}

int DRX_Corvantile::ServerExecuteCommandWord() {
  std::string name;
  DRX_ServerClient client;
  u32 id = 0;
  tagDRX_SYNC_COMMAND_STATUS status;
  if (!OpenServerCommandRun(&name, &client, &id, &status)) return 0;
  if (DRX_IsRunStatusRunning(status.A)) {
    std::printf("%-32s - command is already running.\n", name.c_str());
    return 0;
  }
  const u32 mark = DRX_MarkServerLog(client.get());
  if (!client->StartCommand(id, 1, 1)) {
    std::printf("Unable to start command - %s\n", name.c_str());
    DRX_ShowServerReasons(client.get(), mark);
    return 0;
  }
  // Esc on a terminal, or Ctrl+C (and the other stop signals), stops the command on the
  // server; the run's report follows as for any other end. The signals are caught before the
  // start is shown, so a Ctrl+C that answers the line never kills the utility instead.
  DRX_CatchStopSignals();
  std::printf("%s - command started ...\n\n", name.c_str());
  std::fflush(stdout);
  int stopRequested = 0;
  {
    // The counts are drawn in place on a terminal only; the final ones follow as a line.
    DRX_ProgressLine progress;
    DRX_ConsoleKeys keys;
    for (;;) {
      status = tagDRX_SYNC_COMMAND_STATUS{};
      if (!client->GetCommandStatus(id, 0, &status)) {
        progress.Clear();
        std::printf("Cannot get command status.\n");
        return 0;
      }
      progress.Show(DRX_Format("Total Files: %lu, Sync Files %lu     ", static_cast<unsigned long>(status.C),
                               static_cast<unsigned long>(status.D)));
      if (!DRX_IsRunStatusRunning(status.A)) break;
      DRX_Sleep(kProgressPollMs);
      if (keys.IsEscPressed() || DRX_GetStopRequest() != DRX_STOP_NONE) {
        stopRequested = 1;
        break;
      }
    }
    progress.Clear();
  }
  if (stopRequested) {
    if (!client->StopCommand(id)) {
      std::printf("Cannot stop command - %s\n", name.c_str());
      return 0;
    }
    // The report is of the ended run: give the server the moment it takes to end it.
    const u64 until = DRX_GetTickCount64() + kStopWaitMs;
    while (DRX_GetTickCount64() < until) {
      status = tagDRX_SYNC_COMMAND_STATUS{};
      if (!client->GetCommandStatus(id, 0, &status) || !DRX_IsRunStatusRunning(status.A)) break;
      DRX_Sleep(100);
    }
  }
  status = tagDRX_SYNC_COMMAND_STATUS{};
  if (!client->GetCommandStatus(id, 1, &status)) {
    std::printf("Cannot get command status.\n");
    return 0;
  }
  std::printf("Total Files: %lu, Sync Files %lu\n\n", static_cast<unsigned long>(status.C),
              static_cast<unsigned long>(status.D));
  std::printf("%s\n\n", DRX_FormatPrintable(status.E).c_str());
  if (!ShowServerCommandResults(client.get(), id, name, status.G)) return 0;
  return IsFollowedRunSuccess(status.A, stopRequested);
}
