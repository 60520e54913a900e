// DRX_CorvantileCtrl: command line, configuration loading, the start and stop order of the
// server's parts and the main loop.

#include "corvans/corvansctrl.h"
#include "corvans/corvansoptions.h"

#include "corvans/syncspacemonctrl.h"
#include "libkrl/krl_paths.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corvans/cluster/clustermgr.h"
#include "corvans/cluster/configcopy.h"
#include "corvans/service/commandservice.h"
#include "corvans/service/configload.h"
#include "corvans/agent/corvansfact.h"
#include "corvans/syncspacemonctrl.h"
#include "corvans/web/websrv.h"
#include "libbase/drx_console.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_heap.h"
#include "libbase/drx_peercred.h"
#include "libbase/drx_report.h"
#include "libbase/drx_syslog.h"
#include "libbase/drx_system.h"
#include "libbase/drx_time.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/app/programconfig.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/preview/clsplugins.h"
#include "libcore/protocol/corvantileserver.h"
#include "libcore/reports/syncreport.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_update.h"

namespace {

// Control connections served at once (one thread each): room for a full console wall of
// status pollers beside the administrators' and the cluster partner's connections.
constexpr u32 kMaxControlConnections = 256;

// Moves a part out under the lock and deletes it outside, so that threads the part joins
// while it stops never wait for the lock.
template <typename T>
void DeletePart(std::mutex* mutex, std::unique_ptr<T>* part) {
  std::unique_ptr<T> gone;
  {
    std::lock_guard<std::mutex> lock(*mutex);
    gone = std::move(*part);
  }
  gone.reset();
}

// 1 for a text of decimal digits only.
bool IsDecimalText(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// An option's unsigned 16-bit value; 0 when it is absent or not a port number.
int GetPortOption(DRX_ConfigObj* params, const char* name, u16* port) {
  std::string text;
  if (!params->GetField(name, &text)) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value > 0xFFFF) return 0;
  *port = static_cast<u16>(value);
  return 1;
}

}  // namespace

DRX_CorvantileCtrl::DRX_CorvantileCtrl() : DRX_ThreadObj(0), config_(KRL_PRODUCT_SERVER) {
  user_config_.reset(new (std::nothrow) DRX_SyncConfigUser(&config_, &params_));
  if (user_config_ != nullptr) {
    cluster_config_.reset(new (std::nothrow) DRX_SyncClusterConfig(&config_, user_config_.get()));
    report_index_.reset(new (std::nothrow) DRX_SyncReportIndex(&config_, user_config_.get()));
    config_list_.reset(new (std::nothrow) DRX_SyncConfigList(&config_, user_config_.get(), &params_));
    task_manager_.reset(new (std::nothrow) DRX_SyncTaskManager(&config_, user_config_.get(), &params_, this));
    if (task_manager_ != nullptr) {
      command_service_.reset(new (std::nothrow) DRX_CommandService(&config_, user_config_.get(), task_manager_.get(),
                                                                   config_list_.get()));
    }
    config_copy_.reset(new (std::nothrow) DRX_SyncConfigCopy(&config_, user_config_.get(), &params_));
    if (config_copy_ != nullptr) {
      // A copy sent late is told in the cluster log where the cluster settings keep one.
      config_copy_->SetLateCopyLog([this](const std::string& text) {
        std::string directory;
        {
          std::lock_guard<std::mutex> lock(cluster_mutex_);
          if (cluster_config_ == nullptr || !cluster_config_->GetSaveErrorLog()) return;
          directory = cluster_config_->GetLogDirectory();
        }
        if (!directory.empty()) DRX_AppendClusterLogLine(directory.c_str(), text);
      });
    }
    update_manager_.reset(new (std::nothrow) KRL_UpdateManager(&config_, user_config_.get(), &params_));
  }
  SetValid(user_config_ != nullptr && user_config_->IsValid() && cluster_config_ != nullptr &&
                   report_index_ != nullptr && config_list_ != nullptr && task_manager_ != nullptr &&
                   command_service_ != nullptr && update_manager_ != nullptr && config_copy_ != nullptr
               ? 1
               : 0);
}

DRX_CorvantileCtrl::~DRX_CorvantileCtrl() {
  StopProcess();
  DoStopServer();
  DRX_RemoveClassMatcher();  // it reads both configurations
  command_service_.reset();
  task_manager_.reset();
  update_manager_.reset();
}

int DRX_CorvantileCtrl::ParseCommandLine(int argc, char** argv) {
  // The program's entry has refused a wrong command line before; this also holds for the
  // controllers that tests and the service make themselves.
  std::string message;
  if (DRX_ParseServerCommandLine(argc, argv, &params_, &message)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCtrl::ParseCommandLine: %s", message.c_str());
  return 0;
}

int DRX_CorvantileCtrl::Init(int argc, char** argv) {
  if (!IsValid()) return 0;
  char host[DRX_MAX_NAME] = "";
  DRX_GetHostName(host, sizeof host);
  host_name_ = host;
  if (!ParseCommandLine(argc, argv)) return 0;
  console_mode_ = params_.IsFieldExists("console") ? 1 : 0;

  std::string confName = KRL_DEFAULT_CONF_NAME;
  params_.GetField("conf_name", &confName);
  if (confName.size() >= DRX_MAX_NAME) {
    DRX_Report()(DRX_LEVEL_ERROR, "Unable to load product configuration.");
    return 0;
  }
  // One server per configuration and data root: a second one stops here, before it has read
  // or written anything. So does one that cannot take the lock for any other reason: it
  // could not tell whether another server runs.
  u32 lockError = 0, holder = 0;
  if (!KRL_LockServerRun(confName.c_str(), &run_lock_, &lockError, &holder)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s", KRL_RunLockRefusalText(confName.c_str(), lockError, holder).c_str());
    return 0;
  }
  if (!DRX_LoadProgramConfigs(&config_, user_config_.get(), confName.c_str(), DRX_ACCEPT_SERVER_ONLY)) return 0;
  // The update check takes its address from the product configuration just loaded.
  std::unique_ptr<KRL_UpdateManager> updates(
      new (std::nothrow) KRL_UpdateManager(&config_, user_config_.get(), &params_));
  if (updates == nullptr) return 0;
  update_manager_ = std::move(updates);
  ReportUnopenedSecrets(confName);
  report_index_->Load();
  {
    // Runs whose history the configuration had not saved when the server died.
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    user_config_->RecordReportedRuns(report_index_.get());
  }
  config_list_->Load();  // a damaged list is reported and kept; saved configurations are then read-only
  cluster_config_->Load();  // a missing file leaves the defaults
  DRX_ReportAccountNamedAsServer(user_config_.get());
  start_time_ = DRX_GetAbsTime();
  return 1;
}

void DRX_CorvantileCtrl::ReportUnopenedSecrets(const std::string& confName) {
  std::vector<std::string> unopened;
  bool serverLocked = false;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    user_config_->ListUnopenedSecrets(&unopened);
    serverLocked = !user_config_->IsServerPasswordUsable();
  }
  std::string logins, others;
  const auto add = [](std::string* list, const std::string& item) { *list += (list->empty() ? "" : ", ") + item; };
  bool sealed = false;
  for (const std::string& name : unopened) {
    if (name == "ServerPassword") {
      add(&logins, "the server account");
      sealed = true;
    } else if (name.rfind("account ", 0) == 0) {
      add(&logins, name);
      sealed = true;
    } else {
      add(&others, name);
    }
  }
  if (serverLocked && !user_config_->IsSecretOptionUnopened("ServerPassword")) {
    add(&logins, "the server account (its password is empty)");
  }
  if (logins.empty() && others.empty()) return;
  std::string keyPath, problem;
  const int keyReady = KRL_CheckMachineKey(&keyPath, &problem);
  const std::string why = keyReady ? "the machine key " + keyPath + " does not open them"
                                   : "the machine key " + keyPath + " cannot be used: " + problem;
  if (logins.empty()) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_CorvantileCtrl::Init: Sealed secrets cannot be opened (%s) and are kept unchanged until they "
                 "are set again: %s",
                 why.c_str(), others.c_str());
    return;
  }
  std::string text = "Logins by " + logins + " are refused";
  if (sealed) text += ": the sealed passwords cannot be opened - " + why;
  if (sealed || !others.empty()) text += ". The sealed values are kept and saved unchanged";
  if (!others.empty()) text += "; also kept sealed: " + others;
  DRX_Report()(DRX_LEVEL_ERROR,
               "DRX_CorvantileCtrl::Init: %s. To set a new server password, stop the server and run as root: "
               "corvantile-setup -conf_name %s -reset_server_password (the new password on standard input); it makes "
               "a new machine key when needed and lists the secrets it has to blank.",
               text.c_str(), confName.c_str());
}

int DRX_CorvantileCtrl::StartProcess() {
  if (process_status_.load() == DRX_CTRL_RUNNING) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SrvCtrl::StartProcess: already running");
    return 0;
  }
  DRX_TuneHeapForServer();  // the program did so at its start; a controller in another process does it here
  process_status_.store(DRX_CTRL_RUNNING);
  started_ok_.store(0);
  started_.Reset();
  u32 error = 0;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCtrl::StartProcess: Cannot start process thread (ERR:%" PRIu32 ")",
                 error);
    process_status_.store(DRX_CTRL_FAILED);
    started_.Set();
    return 0;
  }
  return 1;
}

int DRX_CorvantileCtrl::WaitStarted(u32 timeout) {
  return started_.Wait(timeout) == DRX_WAIT_SIGNALED && started_ok_.load() ? 1 : 0;
}

int DRX_CorvantileCtrl::StopProcess() {
  if (process_status_.load() == DRX_CTRL_RUNNING) Unlock(__FILE__);
  return 1;
}

u32 DRX_CorvantileCtrl::ThreadFunc() {
  const int result = DoProcess();
  process_status_.store(result ? DRX_CTRL_ENDED : DRX_CTRL_FAILED);
  return result ? 0 : 1;
}

int DRX_CorvantileCtrl::DoProcess() {
  // The update check runs on its own thread and never delays the start; it reports its
  // outcome like every other part (an update server out of reach once per process, as
  // information; see KRL_UpdateManager), and only at the first start
  // of this controller, not again after a pause.
  if (!update_checked_) {
    update_checked_ = 1;
    u32 error = 0;
    update_manager_->GetUpdateEx(nullptr, &error);
  }
  passes_ = 0;
  lock_passes_ = 0;
  // A server continued after a pause may have lost its run lock meanwhile.
  if (!CheckRunLock(true)) {
    started_.Set();
    update_manager_->StopAll();
    return 0;
  }
  const int started = DoStartServer();
  started_ok_.store(started);
  started_.Set();
  if (!started) {
    DoStopServer();
    update_manager_->StopAll();
    return 0;
  }
  // Esc ends a console run when standard input is a terminal.
  std::unique_ptr<DRX_ConsoleKeys> keys;
  if (console_mode_) keys = std::make_unique<DRX_ConsoleKeys>();
  int lockHeld = 1;
  if (!WaitStopServer()) {
    while (GetStopEvent()->Wait(0) != DRX_WAIT_SIGNALED && !(keys && keys->IsEscPressed())) {
      if (!ServeRequests()) {
        DoStopServer();
        update_manager_->StopAll();
        return 0;  // nothing saved: the configuration was saved before the restart
      }
      CheckStatusReport();
      lockHeld = CheckRunLock(false);
      if (!lockHeld || WaitStopServer()) break;
    }
  }
  DoStopServer();
  update_manager_->StopAll();
  task_manager_->GetConfigSaver()->SaveNow();
  return lockHeld;
}

int DRX_CorvantileCtrl::CheckRunLock(bool now) {
  if (!now && ++lock_passes_ % DRX_CTRL_RUN_LOCK_PASSES != 0) return 1;
  const char* confName = config_.GetConfName();
  u32 error = 0, holder = 0;
  int retaken = 0;
  if (KRL_CheckServerRun(&run_lock_, &error, &holder, &retaken)) {
    if (retaken) {
      DRX_Report()(DRX_LEVEL_WARNING, "The run lock of the configuration %s was deleted or replaced; it is held again",
                   confName);
    }
    lock_failing_ = 0;
    return 1;
  }
  if (error == DRX_ERR_FILE_IN_USE) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "%s This server lost its run lock (the lock file was deleted or replaced) and stops; its "
                 "configuration is saved.",
                 KRL_ServerRunningText(confName, holder).c_str());
    return 0;
  }
  if (!lock_failing_) {
    lock_failing_ = 1;
    DRX_Report()(DRX_LEVEL_ERROR, "%s; the server goes on and tries again",
                 KRL_RunLockRefusalText(confName, error, holder).c_str());
  }
  return 1;
}

int DRX_CorvantileCtrl::WaitStopServer() {
  return factory_ != nullptr && factory_->GetStopServerEvent()->Wait(DRX_CTRL_PASS_MS) == DRX_WAIT_SIGNALED;
}

int DRX_CorvantileCtrl::ServeRequests() {
  if (RestartRequest.exchange(0)) {
    DRX_Report()(DRX_LEVEL_WARNING, "------------ SERVER RESTART COMMAND ------------");
    // Saved first: a restart that fails must not lose history and statistics.
    task_manager_->GetConfigSaver()->SaveNow();
    DRX_Sleep(DRX_CTRL_RESTART_PAUSE_MS);
    DoStopServer();
    if (!DoStartServer()) return 0;
  }
  if (WebStartRequest.exchange(0)) StartWebInterface();
  if (WebStopRequest.exchange(0)) StopWebInterface();
  if (ClusterStartRequest.exchange(0)) StartClusterManager();
  if (ClusterStopRequest.exchange(0)) StopClusterManager();
  return 1;
}

void DRX_CorvantileCtrl::CheckStatusReport() {
  if (++passes_ % DRX_CTRL_REPORT_PASSES != 0) return;
  const u32 now = GetUpTimeSec();
  int send = 0;
  u32 interval = 0;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    send = user_config_->GetSendStatusReports();
    interval = user_config_->GetStatusReportsInterval();
  }
  // An interval of 0 means no periodic report.
  if (!send || interval == 0 || now - last_status_report_ < static_cast<u64>(interval) * 3600) return;
  last_status_report_ = now;
  SendStatusReport(nullptr, nullptr, 0xFFFFFFFF);
}

int DRX_CorvantileCtrl::DoStartServer() {
  u16 port = 0;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    port = user_config_->GetServerControlPort();
  }
  u32 error = 0;
  if (!system_monitor_.StartProcess(0, "", &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCtrl::DoStartServer: cannot start the system monitor (ERR:%" PRIu32 ")",
                 error);
  }
  GetPortOption(&params_, "control_port", &port);
  if (ReadClusterFlag(&DRX_SyncClusterConfig::GetDisableIfBackupActive)) CheckBackupServer();

  if (!task_manager_->Start()) {
    ReportStartFailure("Cannot start task manager.");
    return 0;
  }
  config_copy_->StartProcess();
  std::unique_ptr<DRX_CorvantileFact> factory(
      new (std::nothrow) DRX_CorvantileFact(&debug_log_, this));
  if (factory == nullptr || !factory->IsValid()) {
    ReportStartFailure("Cannot create server factory");
    return 0;
  }
  DRX_NetServerSettings settings;
  settings.certDir = config_.GetRootDir();
  settings.maxConnections = kMaxControlConnections;
  {
    // Agents change the product configuration under the user configuration's lock.
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    const KRL_ConnectionLimits& limits = config_.GetConnectionLimits();
    settings.preLoginMaxBody = limits.preLoginMaxBody;
    settings.loginDeadline = limits.loginDeadline * 1000;
    settings.frameDeadline = limits.frameDeadline * 1000;
    settings.preLoginPerGroup = limits.preLoginPerGroup;
    settings.preLoginPool = limits.preLoginConnections;
    settings.loginsPerAccount = limits.loginsPerAccount;
    settings.loginsPerGroup = limits.loginsPerGroup;
    settings.loginReserve = limits.loginReserve;
    settings.keepAliveIdle = limits.keepAliveIdle;
    settings.keepAliveInterval = limits.keepAliveInterval;
    settings.keepAliveCount = limits.keepAliveCount;
  }
  // Clients move sync state files between servers: only this configuration's state directory
  // and the saved configurations' directory (their state directories lie in it) are open to
  // transfers.
  std::string stateDir;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    stateDir = user_config_->GetStateDirectory();
  }
  if (!stateDir.empty() || KRL_GetStateDir(&stateDir, nullptr, config_.GetConfName())) {
    settings.transferRoots.push_back(stateDir);
  }
  const std::string savedDir = config_list_->BuildConfigDir();
  if (!savedDir.empty()) settings.transferRoots.push_back(savedDir);
  // A state file that arrives is made the state of the pair it is uploaded for, or refused.
  DRX_SyncConfigList* list = config_list_.get();
  settings.uploadCheck = [list](const std::string& path, const std::string& file, u32* code, std::string* reason) {
    return list->TakeArrivedState(path, file, code, reason);
  };
  std::unique_ptr<DRX_CorvantileServer> server(
      new (std::nothrow) DRX_CorvantileServer(factory.get(), port, &error, settings));
  if (server == nullptr || !server->IsValid()) {
    server.reset();
    ReportStartFailure(DRX_Format("Cannot start server on port - %u", static_cast<unsigned>(port)).c_str());
    return 0;
  }
  const u16 actual = server->GetPort();
  {
    std::lock_guard<std::mutex> lock(parts_mutex_);
    factory_ = std::move(factory);
    server_ = std::move(server);
  }
  control_port_.store(actual);
  DRX_Report()(DRX_LEVEL_INFO, "%s v%s Started on - %s:%u ...", ProductName(), KRL_PRODUCT_VERSION, host_name_.c_str(),
               static_cast<unsigned>(actual));

  // "-web_access_port" turns the web interface on for the life of this process as well;
  // EnableWebServer is left as it is stored.
  u16 webPort = 0;
  int web = GetPortOption(&params_, "web_access_port", &webPort);
  if (!web) {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    web = user_config_->GetEnableWebServer();
  }
  if (web) StartWebInterface();
  if (ReadClusterFlag(&DRX_SyncClusterConfig::IsClusterEnabled)) StartClusterManager();

  // Discovery answers on the same port number; without it the server runs on.
  std::unique_ptr<DRX_UdpServer> udp(
      new (std::nothrow) DRX_UdpServer(DRX_UDP_PROTOCOL_DISCOVERY, actual, &AnswerServerInfo, this, &error));
  if (udp != nullptr && udp->IsValid() && udp->Start(&error)) {
    std::lock_guard<std::mutex> lock(parts_mutex_);
    udp_server_ = std::move(udp);
  }
  // Network shares, then the disk-space monitors: neither stops the start when it fails.
  DRX_NetShareList* shares = user_config_->GetNetShares();
  std::shared_mutex* configLock = &user_config_->GetConfigLock();
  DRX_NetShareCtrl::SetSharesStatus(shares, 10, configLock);
  if (DRX_NetShareCtrl::GetAutoConnectShareCount(shares, configLock) > 0) {
    share_ctrl_.ConnectNetworkShares(shares, 0, configLock);
  }
  if (space_mon_ctrl_ == nullptr) {
    space_mon_ctrl_ = std::make_unique<DRX_SyncSpaceMonCtrl>(&config_, user_config_.get(), &params_, this);
  }
  space_mon_ctrl_->SetActionsCtrl(task_manager_->GetActionsCtrl());
  if (!space_mon_ctrl_->StartProcess(1, 1, 1)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCtrl::DoStartServer: cannot start the space monitors");
  }
  DRX_Report()(DRX_LEVEL_INFO, "%s Initialization Completed", ProductName());
  return 1;
}

int DRX_CorvantileCtrl::DoStopServer() {
  if (space_mon_ctrl_ != nullptr) space_mon_ctrl_->StopAll();
  if (user_config_ != nullptr) share_ctrl_.StopAll(user_config_->GetNetShares(), &user_config_->GetConfigLock());
  StopClusterManager();
  StopWebInterface();
  DeletePart(&parts_mutex_, &udp_server_);
  // The command server first: its connections (and their agents' requests) end before the
  // factory deletes the agents.
  DeletePart(&parts_mutex_, &server_);
  control_port_.store(0);
  DeletePart(&parts_mutex_, &factory_);
  // Runs still going are recorded as canceled before their tasks go.
  if (task_manager_ != nullptr) task_manager_->DeleteAllTasks();
  if (config_copy_ != nullptr) config_copy_->StopProcess();
  system_monitor_.StopAll();
  return 1;
}

int DRX_CorvantileCtrl::StartWebInterface() {
  u16 port = 0;
  DRX_HttpServerSettings settings;
  int tls = 0;
  std::string address;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    port = user_config_->GetWebAccessPort();
    user_config_->GetAdvancedText("WebBindAddress", &address);
    user_config_->GetAdvancedText("WebAllowedHosts", &settings.allowedHosts);
    tls = user_config_->GetAdvancedOption("WebUseTls");
  }
  if (IsDecimalText(address)) {
    // A bare number is no address anyone means (the resolver would read "0" as every
    // address): it is what an older server's options page wrote over the setting.
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_CorvantileCtrl::StartWebInterface: \"WebBindAddress\" is not an address - %s; the web "
                 "interface listens on %s",
                 address.c_str(), settings.bindAddress.c_str());
  } else if (!address.empty()) {
    settings.bindAddress = address;
  }
  GetPortOption(&params_, "web_access_port", &port);
  if (tls) {
    settings.certFile = std::string(config_.GetRootDir()) + "/server-cert.pem";
    settings.keyFile = std::string(config_.GetRootDir()) + "/server-key.pem";
  }
  StopWebInterface();
  auto web = std::make_unique<DRX_SyncWebSrv>(this);
  u32 error = 0;
  if (!web->BuildCommandTable()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot start web interface on port - %u", static_cast<unsigned>(port));
    return 1;
  }
  if (!web->StartProcess(port, settings, &error)) {
    // The cause an administrator can act on: the port is taken, the address is not one of
    // this machine's, the name does not resolve, the certificate does not load.
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot start web interface on port - %u (%s): %s", static_cast<unsigned>(port),
                 settings.bindAddress.c_str(), DRX_GetErrorText(error).c_str());
    return 1;
  }
  const u16 actual = web->GetPort();
  {
    std::lock_guard<std::mutex> lock(parts_mutex_);
    web_server_ = std::move(web);
  }
  // On loopback only this machine can open the pages: the line names the address to open
  // (the host name would lead nowhere); otherwise the machine's name, as others reach it.
  std::string where = host_name_;
  if (DRX_IsLoopbackAddress(settings.bindAddress.c_str())) {
    where = settings.bindAddress.find(':') != std::string::npos ? "[" + settings.bindAddress + "]"
                                                                 : settings.bindAddress;
  }
  DRX_Report()(DRX_LEVEL_INFO, "%s Web Interface Started on - %s:%u", ProductName(), where.c_str(),
               static_cast<unsigned>(actual));
  return 1;
}

int DRX_CorvantileCtrl::StopWebInterface() {
  DeletePart(&parts_mutex_, &web_server_);
  return 1;
}

DRX_SyncWebSrv* DRX_CorvantileCtrl::GetWebServer() {
  std::lock_guard<std::mutex> lock(parts_mutex_);
  return web_server_.get();
}

int DRX_CorvantileCtrl::LoadConfiguration(const char* name) { return command_service_->LoadSavedConfiguration(name); }

int DRX_CorvantileCtrl::LoadCommands(const char* name) { return command_service_->LoadSavedCommands(name); }

int DRX_CorvantileCtrl::SendStatusReport(const char* address, const char* subject, u32 format) {
  int send = 0;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    const bool given = address != nullptr && address[0] != '\0';
    send = user_config_->GetEnableEmail() &&
           (given || (user_config_->GetSendStatusReports() && user_config_->GetStatusReportsAddress()[0] != '\0'));
  }
  if (!send) return 1;
  return task_manager_->GetActionsCtrl()->SendStatusReport(address, subject, format);
}

int DRX_CorvantileCtrl::ReportSystemEvent(u32 level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = DRX_FormatV(format, args);
  va_end(args);
  const u32 eventId = config_.GetProductType() * 200 | 1;
  return DRX_SystemLog(ProductName(), eventId, level, text.c_str());
}

void DRX_CorvantileCtrl::ReportStartFailure(const char* text) {
  if (console_mode_) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s", text);
  } else {
    ReportSystemEvent(DRX_LEVEL_ERROR, "%s", text);
  }
}

int DRX_CorvantileCtrl::AnswerServerInfo(tagDRX_UDP_SERVER_CMD_DATA* data) {
  auto* controller = static_cast<DRX_CorvantileCtrl*>(data->context);
  if (data->command != DRX_UDP_CMD_SERVER_INFO || controller == nullptr) {
    data->answer = 0;
    return 1;
  }
  data->reply->AddField("ProductType", controller->config_.GetProductType());
  data->reply->AddField("ProductVersion", KRL_PRODUCT_VERSION);
  data->answer = 1;
  return 1;
}

u64 DRX_CorvantileCtrl::GetUpTime() const {
  const u64 now = DRX_GetAbsTime();
  return start_time_ != 0 && now > start_time_ ? (now - start_time_) / 10000 : 0;
}

DRX_Event* DRX_CorvantileCtrl::GetStopServerEvent() {
  std::lock_guard<std::mutex> lock(parts_mutex_);
  return factory_ != nullptr ? factory_->GetStopServerEvent() : nullptr;
}

int DRX_CorvantileCtrl::GetSystemSamples(DRX_AgentSystemSamples* samples) {
  if (system_monitor_.GetProcessStatus() != DRX_CTRL_RUNNING) return 0;
  samples->status = system_monitor_.GetReportStatus();
  double* const fields[] = {&samples->cpu_usage, &samples->mem_usage, &samples->mem_free,   &samples->disk_act,
                            &samples->read_act,  &samples->write_act, &samples->disk_rate,  &samples->read_rate,
                            &samples->write_rate, &samples->disk_iops, &samples->read_iops, &samples->write_iops};
  static_assert(sizeof(fields) / sizeof(fields[0]) == DRX_SYS_COUNTER_COUNT);
  for (u32 i = 0; i < DRX_SYS_COUNTER_COUNT; ++i) {
    *fields[i] = 0;  // a counter without a sample reads 0
    system_monitor_.GetLastSample(static_cast<DRX_SysCounter>(i), fields[i]);
  }
  return 1;
}

void DRX_CorvantileCtrl::PostRequest(DRX_AgentRequest request) {
  switch (request) {
    case DRX_AgentRequest::Restart: RestartRequest.store(1); break;
    case DRX_AgentRequest::WebStart: WebStartRequest.store(1); break;
    case DRX_AgentRequest::WebStop: WebStopRequest.store(1); break;
    case DRX_AgentRequest::ClusterStart: ClusterStartRequest.store(1); break;
    case DRX_AgentRequest::ClusterStop: ClusterStopRequest.store(1); break;
  }
}

u32 DRX_CorvantileCtrl::GetConnectedAgents() {
  std::lock_guard<std::mutex> lock(parts_mutex_);
  return server_ != nullptr ? server_->GetAgentCount() : 0;
}

const char* DRX_CorvantileCtrl::ProductName() const { return KRL_GetProductName(config_.GetProductType()); }
