// DRX_SyncClusterManager: start checks, the polling loop with its switch rules, the probe,
// and the daily cluster log and the mail of each switch.

#include "corvans/cluster/clustermgr.h"

#include <cinttypes>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_path.h"
#include "libbase/drx_perf.h"
#include "libbase/drx_process.h"
#include "libbase/drx_report.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/protocol/syncconnector.h"

namespace {

// Runs one polling thread that probes a monitored server, adds up how long it has been answering
// or silent, and loads another configuration once a total reaches its limit. A round goes
// CheckServer, CountProbe, CheckSwitch, in that order, because the switch rules read the totals
// the probe has just changed. A switch stores the new cluster_status_ first; the load, the log
// line and the mail then take their direction, name and wording from that one value. A load that
// fails leaves the new status in place and sets pending_, so later rounds repeat the load and not
// the switch.
constexpr u32 kPassMs = 100;
constexpr u32 kCheckPollMs = 50;

const char* const kStyle[] = {
    "<style type=\"text/css\"><!--",
    "body { font-family: Arial, Helvetica, sans-serif; font-size: 10pt; }",
    "td { font-size: 10pt; padding: 2px 8px; }",
    "th { font-size: 10pt; text-align: left; }",
    "a { color: #1f4e79; }",
    "div.caption { font-size: 14pt; font-weight: bold; padding: 10px; }",
    "table.summary { border: 1px solid #c0c0c0; }",
    "table.summary td { border-bottom: 1px solid #e0e0e0; }",
    "tr.fr td { padding-top: 10px; }",
    "tr.lr td { padding-bottom: 10px; }",
    "tr.flr td { padding-top: 10px; padding-bottom: 10px; }",
    "--></style>",
};

}  // namespace

DRX_SyncClusterManager::DRX_SyncClusterManager(const DRX_SyncClusterConfig& settings,
                                               std::unique_ptr<DRX_SyncConnector> connector, DRX_ClusterHost* host)
    : settings_(settings), connector_(std::move(connector)), host_(host) {}

// The thread uses the settings, the connector and the host pointer, so it has to end before the
// members are destroyed.
DRX_SyncClusterManager::~DRX_SyncClusterManager() { StopProcess(); }

// Runs only before the thread is started or after Unlock, which is why the plain bool pending_ can
// be written here. DRX_CLUSTER_NOT_PROBED matches neither server status, so the first probe begins
// a new total whichever way it turns out.
void DRX_SyncClusterManager::ResetState() {
  cluster_status_.store(DRX_CLUSTER_NORMAL_ACTIVE);
  server_status_.store(DRX_CLUSTER_NOT_PROBED);
  error_count_.store(0);
  offline_time_.store(0);
  online_time_.store(0);
  pending_ = false;
}

// Each field is loaded on its own, not as one snapshot. A caller that reads during CountProbe can
// see offline_time already at 0 while server_status is still silent.
DRX_ClusterState DRX_SyncClusterManager::GetState() const {
  DRX_ClusterState state;
  state.cluster_status = cluster_status_.load();
  state.server_status = server_status_.load();
  state.online_time = online_time_.load();
  state.offline_time = offline_time_.load();
  state.error_count = error_count_.load();
  return state;
}

int DRX_SyncClusterManager::StartProcess() {
  // Stopping does not bring back DRX_CLUSTER_NEW, so an object whose thread has run refuses a
  // second start. The settings checks below return before the status changes, so a start they turn
  // down can be tried again.
  if (process_status_.load() != DRX_CLUSTER_NEW) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterManager::StartProcess: already running");
    return 0;
  }
  ResetState();
  if (!settings_.IsClusterEnabled()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterManager::StartProcess: Corvantile cluster is disabled");
    return 0;
  }
  if (!host_->IsSavedConfig(settings_.GetBackupConfigName())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterManager::StartProcess: Invalid backup configuration name - %s",
                 settings_.GetBackupConfigName());
    return 0;
  }
  // The normal name matters only with switch-back: ConfigName gives it for a load only after a
  // switch back has set the normal status.
  if (settings_.GetEnableSwitchBack() && !host_->IsSavedConfig(settings_.GetNormalConfigName())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterManager::StartProcess: Invalid master configuration name - %s",
                 settings_.GetNormalConfigName());
    return 0;
  }
  // Stored before the thread exists. A thread that ends quickly writes its own final status, and a
  // store placed after Lock could overwrite that with RUNNING.
  process_status_.store(DRX_CLUSTER_RUNNING);
  u32 error = 0;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterManager::StartProcess: Cannot start process thread (ERR:%" PRIu32 ")",
                 error);
    process_status_.store(DRX_CLUSTER_FAILED);
    return 0;
  }
  return 1;
}

int DRX_SyncClusterManager::StopProcess() {
  // With no start attempted past the checks there is no thread to end and nothing to reset, so the
  // destructor can call this on an unused manager.
  if (process_status_.load() == DRX_CLUSTER_NEW) return 1;
  // The thread must be gone before ResetState, or a probe still in progress could write its totals
  // over the fresh values.
  Unlock(__FILE__);
  ResetState();
  return 1;
}

u32 DRX_SyncClusterManager::ThreadFunc() {
  const int result = DoProcess();
  process_status_.store(result ? DRX_CLUSTER_ENDED : DRX_CLUSTER_FAILED);
  return result ? 0 : 1;
}

int DRX_SyncClusterManager::DoProcess() {
  DRX_PerfCounter timer;
  timer.Start();
  offline_time_.store(0);
  online_time_.store(0);
  // Widened before the multiplication, so the product is formed in 64 bits: 5,000,000 seconds at
  // 1000 ms each give 5,000,000,000, more than a u32 holds.
  const u64 frequency = static_cast<u64>(settings_.GetMonitorFrequency()) * second_ms_;
  // The wait is both the pace of the loop and its way out: a stop request ends it early, otherwise
  // the timer is looked at about every 100 ms.
  while (GetStopEvent()->Wait(kPassMs) != DRX_WAIT_SIGNALED) {
    const u64 elapsed = static_cast<u64>(timer.GetTime());
    // The interval must be exceeded, not just reached. At a frequency of 10 s a pass that reads
    // 10000 goes on waiting, and the next one, near 10100, probes.
    if (elapsed <= frequency) continue;
    CountProbe(CheckServer(probe_timeout_ms_), elapsed);
    CheckSwitch();
    // Restarted after the probe and any load, so the time those take is in no total. If a silent
    // probe uses up a 1000 ms time-out, a round adds about 10.1 s while about 11.1 s go by.
    timer.Start();
  }
  return 1;
}

// The first probe with a new outcome stores the whole interval before it, not 0; later ones add to
// it. With probes every 10 s and a switch-over time of 30 s, three silent probes give a little
// over 30000 ms, so the third one switches.
void DRX_SyncClusterManager::CountProbe(int answered, u64 elapsed) {
  if (answered) {
    // One answer wipes the silence gathered so far, and one silent probe does the same to the
    // online time. Only an unbroken run can reach a limit.
    offline_time_.store(0);
    if (server_status_.load() == DRX_CLUSTER_SERVER_ANSWERING) {
      online_time_.fetch_add(elapsed);
    } else {
      online_time_.store(elapsed);
      server_status_.store(DRX_CLUSTER_SERVER_ANSWERING);
    }
    return;
  }
  online_time_.store(0);
  if (server_status_.load() == DRX_CLUSTER_SERVER_SILENT) {
    offline_time_.fetch_add(elapsed);
  } else {
    offline_time_.store(elapsed);
    server_status_.store(DRX_CLUSTER_SERVER_SILENT);
    // Counts runs of silence, not silent probes: five in a row add 1. A very first probe that
    // stays silent counts too.
    error_count_.fetch_add(1);
  }
}

// The current cluster status decides which rule can apply, so a long outage causes one switch and
// not one per round. A limit of 0 switches on the first probe with the matching outcome.
void DRX_SyncClusterManager::CheckSwitch() {
  const u32 cluster = cluster_status_.load();
  const u32 server = server_status_.load();
  const char* host = settings_.GetMonitorHostName();
  const int port = settings_.GetMonitorPortNumber();
  if (cluster == DRX_CLUSTER_NORMAL_ACTIVE && server == DRX_CLUSTER_SERVER_SILENT &&
      offline_time_.load() >= static_cast<u64>(settings_.GetSwitchOverTime()) * second_ms_) {
    // Changed before the load, since LoadActive and ReportEvent read the direction from it. It is
    // not taken back if the load fails.
    cluster_status_.store(DRX_CLUSTER_BACKUP_ACTIVE);
    DRX_Report()(DRX_LEVEL_ERROR, "Corvantile on %s:%d is not responding", host, port);
  } else if (cluster == DRX_CLUSTER_BACKUP_ACTIVE && settings_.GetEnableSwitchBack() &&
             server == DRX_CLUSTER_SERVER_ANSWERING &&
             online_time_.load() >= static_cast<u64>(settings_.GetSwitchBackTime()) * second_ms_) {
    cluster_status_.store(DRX_CLUSTER_NORMAL_ACTIVE);
    DRX_Report()(DRX_LEVEL_INFO, "Corvantile on %s:%d is back online", host, port);
  } else {
    // The last load failed: try it again on every pass, with one report at its success.
    if (pending_ && LoadActive(false)) {
      // CheckSwitch runs once per probe, so retries come at the monitor frequency and not every
      // 100 ms. The failure was already reported with the switch, so such a switch gives two
      // events: failed, then loaded.
      pending_ = false;
      ReportEvent(1);
    }
    return;
  }
  const int loaded = LoadActive(true);
  // Overwrites what an earlier switch left open. If the backup load was still being retried when
  // the switch back came, only the normal load matters from here on.
  pending_ = !loaded;
  ReportEvent(loaded);
}

int DRX_SyncClusterManager::LoadActive(bool reportMode) {
  const bool backup = cluster_status_.load() == DRX_CLUSTER_BACKUP_ACTIVE;
  // A retry passes no format, so a wrong mode is logged once at the switch and not again in each
  // round.
  const char* modeFormat = !reportMode ? nullptr
                           : backup    ? "DRX_SyncClusterManager::DoProcess: invalid switch over mode - %" PRIu32
                                       : "DRX_SyncClusterManager::DoProcess: invalid switch back mode - %" PRIu32;
  if (!Load(ConfigName(), backup ? settings_.GetSwitchOverMode() : settings_.GetSwitchBackMode(), modeFormat)) return 0;
  DRX_Report()(backup ? DRX_LEVEL_ERROR : DRX_LEVEL_INFO, "%s - %s configuration loaded", ConfigName(),
               backup ? "backup" : "normal");
  return 1;
}

// modeFormat must hold exactly one u32 conversion, for the mode. A wrong mode returns 0 like a
// failed load, so the caller keeps it pending.
int DRX_SyncClusterManager::Load(const char* name, u32 mode, const char* modeFormat) {
  switch (mode) {
    case DRX_CLUSTER_REPLACE_CONFIG: return host_->LoadConfiguration(name);
    case DRX_CLUSTER_ADD_COMMANDS: return host_->LoadCommands(name);
    default:
      if (modeFormat != nullptr) DRX_Report()(DRX_LEVEL_ERROR, modeFormat, mode);
      return 0;
  }
}

// Follows the active configuration, not the last probe: while the backup is active the text stays
// "not responding", even when the server answers again but its switch-back time is not yet
// reached.
const char* DRX_SyncClusterManager::StateText() const {
  return cluster_status_.load() == DRX_CLUSTER_NORMAL_ACTIVE ? "back online" : "not responding";
}

const char* DRX_SyncClusterManager::ConfigName() const {
  return cluster_status_.load() == DRX_CLUSTER_NORMAL_ACTIVE ? settings_.GetNormalConfigName()
                                                             : settings_.GetBackupConfigName();
}

// The command runs only after the server has answered, so a silent server does not also cost the
// command's time limit. A missing connector counts as silence.
int DRX_SyncClusterManager::CheckServer(u32 timeout) {
  u32 productType = 0;
  if (connector_ == nullptr ||
      !connector_->IsServerRunning(settings_.GetMonitorHostName(), settings_.GetMonitorPortNumber(), timeout,
                                   &productType)) {
    return 0;  // DRX_CLUSTER_ERR_NOT_SERVER or the UDP client's error
  }
  // Switched on but empty, the command is left out and the answer alone decides.
  if (settings_.GetExecuteCustomCommand() && settings_.GetCustomCommand()[0] != '\0' && !RunCheckCommand()) {
    return 0;  // DRX_CLUSTER_ERR_CHECK_COMMAND
  }
  return 1;
}

int DRX_SyncClusterManager::RunCheckCommand() {
  DRX_Process process;
  u32 error = 0;
  // The command is the administrator's (permission 32), run as pre-sync actions are run.
  if (!process.Start(settings_.GetCustomCommand(), nullptr, DRX_PROCESS_QUIET, &error)) return 0;
  // Holds up the manager's thread for at most 3000 ms, during which DoProcess does not look at its
  // stop event. A command that outlasts the limit is ended and counts as silence.
  if (process.Wait(DRX_CLUSTER_CHECK_TIMEOUT_MS, kCheckPollMs) != DRX_WAIT_SIGNALED) {
    process.Terminate();
    return 0;
  }
  // Starts as a failure, so only an exit code that was really read and is 0 passes.
  u32 exitCode = 1;
  return process.GetExitCode(&exitCode) && exitCode == 0 ? 1 : 0;
}

// The results of the log and the mail are dropped: neither can turn a finished load into a pending
// one.
int DRX_SyncClusterManager::ReportEvent(int loaded) {
  if (settings_.GetSaveErrorLog()) SaveErrorLogFile(loaded);
  if (settings_.GetSendNotifications()) SendNotification(loaded);
  return 1;
}

int DRX_AppendClusterLogLine(const char* logDirectory, const std::string& text) {
  DRX_DATE date{};
  DRX_TIME time{};
  // One reading of the clock serves both the file name and the line's stamp, so a line written
  // around midnight lands in the file of the day it shows.
  DRX_GetDateTime(&date, &time);
  // For messages only; the directory is opened by the unchanged name.
  const std::string directory = DRX_FormatPrintable(logDirectory);
  // The directory is made where it is set; the file in it is the server's own (a link or
  // another user's file at its name is refused, a new one is made 0640).
  DRX_DirRef dir;
  u32 error = 0;
  if (!DRX_OpenLogDirectory(logDirectory, 1, 0700, &dir, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_SyncClusterManager::SaveErrorLogFile: cannot create error log directory (%s) - %s",
                 DRX_GetErrorText(error).c_str(), directory.c_str());
    return 0;
  }
  const std::string fileName =
      DRX_Format("corvantile_cluster_log_%.4u%.2u%.2u.txt", static_cast<unsigned>(date.Year),
                 static_cast<unsigned>(date.Month), static_cast<unsigned>(date.Day));
  const std::string shown = directory + "/" + fileName;
  DRX_File file;
  if (!dir.OpenOwnFile(fileName.c_str(), DRX_FILE_WRITE | DRX_FILE_OPEN_ALWAYS | DRX_FILE_APPEND | DRX_FILE_SHARED,
                       &file, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterManager::SaveErrorLogFile: Cannot open sync cluster log file (%s) - %s",
                 DRX_GetErrorText(error).c_str(), shown.c_str());
    return 0;
  }
  // The text goes in as an argument and not as the format, so a percent sign in a host name is
  // written as it stands. A failing Close gives 0 as well.
  if (!file.WriteStringEx("%.4u/%.2u/%.2u %.2u:%.2u:%.2u %s", static_cast<unsigned>(date.Year),
                          static_cast<unsigned>(date.Month), static_cast<unsigned>(date.Day),
                          static_cast<unsigned>(time.Hour), static_cast<unsigned>(time.Minute),
                          static_cast<unsigned>(time.Second), text.c_str()) ||
      !file.Close()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterManager::SaveErrorLogFile: cannot write sync cluster log file - %s",
                 shown.c_str());
    return 0;
  }
  return 1;
}

int DRX_SyncClusterManager::SaveErrorLogFile(int loaded) {
  const bool normal = cluster_status_.load() == DRX_CLUSTER_NORMAL_ACTIVE;
  // The host and configuration names are settings: shown by the printable rule, one line.
  return DRX_AppendClusterLogLine(
      settings_.GetLogDirectory(),
      DRX_Format("Corvantile server on %s:%d is %s, %s configuration (%s) %s",
                 DRX_FormatPrintable(settings_.GetMonitorHostName()).c_str(),
                 static_cast<int>(settings_.GetMonitorPortNumber()), StateText(), normal ? "normal" : "backup",
                 DRX_FormatPrintable(ConfigName()).c_str(), loaded ? "loaded." : "failed to load."));
}

int DRX_SyncClusterManager::SendNotification(int loaded) {
  const std::string host = host_->GetServerHostName();
  const std::string description = DRX_Format("Corvantile on %s is %s", settings_.GetMonitorHostName(), StateText());
  // The subject is plain text and takes the description as it is; the same string is escaped only
  // where it enters the HTML.
  const std::string subject = DRX_Format("Corvantile (%s) Cluster Notification: %s", host.c_str(), description.c_str());
  char dateText[64] = "";
  char timeText[64] = "";
  DRX_GetDateString(dateText, sizeof dateText);
  DRX_GetTimeString(timeText, sizeof timeText);
  const bool normal = cluster_status_.load() == DRX_CLUSTER_NORMAL_ACTIVE;
  const std::string summary[][2] = {
      {"Date:", dateText},
      {"Time:", timeText},
      {"Host Name:", host},
      {"Description:", description},
      {"Configuration:", DRX_Format("%s (%s)", ConfigName(), loaded ? "active" : "failed to load")},
      {"Current Status:", normal ? "Normal" : "Backup"},
      {"Error Count:", std::to_string(error_count_.load())},
  };
  const size_t rows = sizeof summary / sizeof summary[0];

  DRX_StringList body;
  body.AddString("<!DOCTYPE html>");
  body.AddString("<html>");
  body.AddString("<head>");
  body.AddString(DRX_Format("<title>%s</title>", DRX_FormatXmlString(description).c_str()).c_str());
  body.AddString("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
  for (const char* line : kStyle) body.AddString(line);
  for (const char* line : {"</head>", "<body>", "<center>"}) body.AddString(line);
  body.AddString(DRX_Format("<div class='caption'>%s</div>", DRX_FormatXmlString(description).c_str()).c_str());
  body.AddString("<table class='summary' border=0 margin=0 padding=0 cellpadding=0 cellspacing=0>");
  for (size_t i = 0; i < rows; ++i) {
    // Only the outer rows get extra space: of the seven, index 0 has it above and index 6 below.
    const char* style = i == 0 ? " style='padding-top: 10px;'" : i + 1 == rows ? " style='padding-bottom: 10px;'" : "";
    body.AddString(DRX_Format("<tr><td%s>%s</td><td%s>%s</td></tr>", style, summary[i][0].c_str(), style,
                              DRX_FormatXmlString(summary[i][1]).c_str())
                       .c_str());
  }
  for (const char* line : {"</table>", "</center>", "</body>", "</html>"}) body.AddString(line);
  return host_->SendClusterMail(settings_.GetEmailAddress(), subject.c_str(), &body);
}
