// DRX_SyncConfigCopy: the queue of copy requests, the copy thread, the three copy modes and
// the upload of the state files.

#include "corvans/cluster/configcopy.h"

#include <algorithm>
#include <cinttypes>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/commandlist.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/state/pairstate.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/syncconnector.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_paths.h"

namespace {

// Keeps configuration copies that are due to a partner server in a queue and sends them from one
// thread until each succeeds. Enqueue and LoadDue add an entry under "host:port", write the queue
// to a file and set queued_; RunDue takes what is due, DoSyncConfiguration sends it by mode, and
// FinishTry removes the entry or sets its next time. The queue has its own mutex and the shared
// configuration has a reader lock; the two are never held together, and neither is held during
// network calls. Because options and requests can change while a copy runs, each entry has a
// generation number that tells FinishTry whether its result still counts.
constexpr u32 kPassMs = 100;
constexpr u32 kAllParts = 0xFFFFFFFFu;
// UploadStateFiles puts this name in its messages for all three modes, so a message that carries
// it does not show that the full copy was running.
constexpr const char* kUploadMethod = "DRX_SyncTaskManager::DoCopyConfiguration";

// Given to each Partner as its clean-up, so every early return of a copy closes the connection.
// The transport is reached through the partner, so Close has to come before Destroy.
void DropPartner(DRX_CorvantileInterface* partner) {
  if (partner == nullptr) return;
  partner->GetNetTransport()->Close();
  partner->Destroy();
}

}  // namespace

// Probes first and logs in only to a server that answered. silentFormat must take the host as a
// string and the port as an int. It is used only for a silent server; a failed account copy or
// login returns 0 with no report from here. On success the caller has to release *out.
int DRX_ReachServer(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params, const char* host,
                    u16 port, u32 timeout, const char* silentFormat, DRX_CorvantileInterface** out) {
  // The connector reads the account from a configuration of its own, never from the shared
  // one without its lock, and no lock is held while the network is waited for.
  std::unique_ptr<DRX_SyncConfigUser> account;
  {
    // The product configuration too is changed under this lock.
    std::shared_lock<std::shared_mutex> lock(userConfig->GetConfigLock());
    // Filled completely inside the block, so the connector below works on private data once the
    // lock is gone.
    account = std::make_unique<DRX_SyncConfigUser>(config, params);
    if (!account->IsValid() || !account->SetServerUserName(userConfig->GetServerUserName()) ||
        !account->SetServerPassword(userConfig->GetServerPassword())) {
      return 0;
    }
  }
  DRX_SyncConnector connector(config, account.get(), params);
  u32 productType = 0;
  if (!connector.IsServerRunning(host, port, timeout, &productType)) {
    DRX_Report()(DRX_LEVEL_ERROR, silentFormat, host, static_cast<int>(port));
    return 0;
  }
  return connector.Connect(host, port, timeout, 1, out);
}

DRX_SyncConfigCopy::DRX_SyncConfigCopy(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params)
    : config_(config), user_config_(userConfig), params_(params) {}

// Ends the thread before the queue, the mutex and the event it uses are destroyed.
DRX_SyncConfigCopy::~DRX_SyncConfigCopy() { Unlock(__FILE__); }

int DRX_SyncConfigCopy::StartProcess() {
  // Comes before the thread starts, so its first pass already sees the copies left over from the
  // last run.
  LoadDue();
  u32 error = 0;
  return Lock(&error);
}

int DRX_SyncConfigCopy::StopProcess() { return Unlock(__FILE__); }

std::string DRX_SyncConfigCopy::GetDueFileName() const {
  // An empty name means that nothing is kept on disk: SaveDueLocked and LoadDue both return at
  // once, and the queue lives in memory only.
  if (config_ == nullptr || *config_->GetRootDir() == '\0') return std::string();
  return DRX_JoinPath(KRL_GetOwnDir(config_, KRL_CONF_DIR_CONFIG), "cluster_copy_due.tdx");
}

// Returns 1 with copies switched off, since there is nothing to do, and 0 only for options that do
// not validate. A 1 means queued, not sent.
int DRX_SyncConfigCopy::Enqueue() {
  DRX_SyncClusterOptions options = CurrentOptions();
  if (!options.IsSyncConfigEnabled()) return 1;
  if (!options.Validate()) return 0;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Folds what is due to a former partner into the present one first, so the request below joins
    // that entry and the queue is left with a single partner.
    FollowOptionsLocked(options);
    QueueLocked(options, false, DRX_GetAbsTime());
    SaveDueLocked();
  }
  // Set after the mutex is released, so the thread it wakes does not run straight into a held
  // lock.
  queued_.Set();
  return 1;
}

DRX_SyncClusterOptions DRX_SyncConfigCopy::CurrentOptions() {
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  return *user_config_->GetClusterOptions();
}

// The host is compared as text: two spellings of one machine count as two partners, and changing
// between them moves the entry.
std::string DRX_SyncConfigCopy::PartnerKey(const DRX_SyncClusterOptions& options) {
  return std::string(options.GetSyncConfigHost()) + ":" + std::to_string(options.GetSyncConfigPort());
}

void DRX_SyncConfigCopy::QueueLocked(const DRX_SyncClusterOptions& options, bool late, u64 since) {
  auto [it, added] = queue_.try_emplace(PartnerKey(options));
  Due& due = it->second;
  due.options = options;
  // Always a new number, even for an entry that exists. If a try began with generation 4 and a
  // request makes it 5, the end of that try cannot remove the entry, because the copy may have
  // read the configuration before the change.
  due.generation = ++generation_;
  // The copy reads the configuration when it runs, so the latest request serves all; one
  // that was waiting for a retry is tried at once, and keeps when it first became due.
  due.next = Clock::time_point{};
  if (added) due.since = since;
  due.late = due.late || late;
}

// Called with queue_mutex_ held and with options read beforehand. Returns 1 when entries were
// dropped or moved; refreshing the options of an entry that already has the right key counts as no
// change and is not saved.
int DRX_SyncConfigCopy::FollowOptionsLocked(DRX_SyncClusterOptions current) {
  if (queue_.empty()) return 0;
  if (!current.IsSyncConfigEnabled() || !current.Validate()) {
    // Saving the emptied queue removes the file, so these copies do not come back at the next
    // start.
    queue_.clear();
    SaveDueLocked();
    return 1;
  }
  const std::string key = PartnerKey(current);
  Due moved;  // what was due to other partners
  bool any = false;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->first == key) {
      it->second.options = current;  // the name and the mode in force
      ++it;
      continue;
    }
    const Due& other = it->second;
    // The first entry sets the time outright, so the initial value of moved cannot win the
    // minimum. Entries due since 500 and 300 with 2 and 1 failures become one due since 300 with
    // 3.
    moved.since = any ? std::min(moved.since, other.since) : other.since;
    moved.failures += other.failures;
    moved.late = moved.late || other.late;
    any = true;
    it = queue_.erase(it);
  }
  if (!any) return 0;
  // The partner configured now takes the copy, tried at once; it keeps when the copy first
  // became due and the tries that failed.
  auto [it, added] = queue_.try_emplace(key);
  Due& due = it->second;
  // An entry just made has no time of its own to compare with; one that was there keeps the
  // earlier of the two.
  due.since = added ? moved.since : std::min(due.since, moved.since);
  due.failures += moved.failures;
  due.late = due.late || moved.late;
  due.options = current;
  due.generation = ++generation_;
  due.next = Clock::time_point{};
  SaveDueLocked();
  return 1;
}

size_t DRX_SyncConfigCopy::GetQueuedCount() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.size();
}

// Writes the whole queue anew each time, with queue_mutex_ held by the caller. The failure count
// and the retry times are not stored, so waiting starts afresh after a restart.
void DRX_SyncConfigCopy::SaveDueLocked() {
  const std::string fileName = GetDueFileName();
  if (fileName.empty()) return;
  DRX_ConfigObj record("SyncConfigCopyDue");
  for (auto& [key, due] : queue_) {
    DRX_ConfigObj* entry = record.AddConfigObj("Copy");
    entry->AddField("Partner", key.c_str());
    entry->AddField("Since", due.since);
    DRX_SyncClusterOptions options(due.options);
    options.Serialize(entry->AddConfigObj("ClusterOptions"));
  }
  u32 error = 0;
  const int saved =
      (queue_.empty() || KRL_MakePrivateDir(DRX_SplitFileName(fileName).directory, &error)) &&
      DRX_SaveOrRemoveRecordFile(queue_.empty() ? nullptr : &record, fileName.c_str(), DRX_CONFIG_COPY_DUE_FILE_TYPE,
                                 DRX_RECORD_VERSION, &error);
  if (saved) {
    // Success arms the report again, so a run of failing saves gives one message and not one per
    // change. The queue in memory is unaffected by a failed save.
    save_failed_ = false;
  } else if (!save_failed_) {
    save_failed_ = true;
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigCopy: Cannot save the due configuration copies (%s) - %s",
                 DRX_GetErrorText(error).c_str(), fileName.c_str());
  }
}

void DRX_SyncConfigCopy::LoadDue() {
  const std::string fileName = GetDueFileName();
  // No file is the normal case when nothing was due, so it is not reported.
  if (fileName.empty() || !DRX_IsFileExists(fileName.c_str())) return;
  std::unique_ptr<DRX_ConfigObj> record;
  u32 fileType = 0, version = 0, error = 0;
  if (!DRX_LoadRecordFile(fileName.c_str(), &record, &fileType, &version, &error) ||
      fileType != DRX_CONFIG_COPY_DUE_FILE_TYPE) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigCopy: Cannot read the due configuration copies - %s",
                 fileName.c_str());
    return;
  }
  // A copy goes by the options in force: while copies are off nothing stays due, and the
  // partner configured now takes a copy that was due to another; it keeps the time it first
  // became due.
  DRX_SyncClusterOptions current = CurrentOptions();
  // Of the stored entries only the presence of a partner and the time are used; where and how to
  // copy comes from these current options.
  const bool usable = current.IsSyncConfigEnabled() && current.Validate();
  bool due = false;
  u64 since = 0;
  for (u32 i = 0; i < record->GetFieldCount(); ++i) {
    DRX_Field* field = nullptr;
    std::string partner;
    u64 entrySince = 0;
    if (!record->GetFieldByIndex(i, &field) || field == nullptr || !field->IsRecord()) continue;
    auto* entry = static_cast<DRX_ConfigObj*>(field);
    if (!entry->GetField("Partner", &partner)) continue;
    due = true;
    if (entry->GetField("Since", &entrySince) && entrySince != 0) {
      // 0 stands for no time found yet, so it must not enter the minimum. Stored times 0, 500 and
      // 300 give 300.
      since = since == 0 ? entrySince : std::min(since, entrySince);
    }
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Marked late because the copy did not go out before the last stop. Without a stored time it
    // counts as due from now.
    if (due && usable) QueueLocked(current, true, since != 0 ? since : DRX_GetAbsTime());
    // Also runs when nothing was queued, so with copies off and an empty queue the old file is
    // removed.
    SaveDueLocked();
  }
  queued_.Set();
}

// Passes no user configuration, since a probe does not log in and needs no account.
int DRX_SyncConfigCopy::ProbePartner(const char* host, u16 port) {
  DRX_SyncConnector connector(config_, nullptr, params_);
  u32 productType = 0;
  return connector.IsServerRunning(host, port, DRX_CONFIG_COPY_TIMEOUT_MS, &productType);
}

// Called after each finished try with the generation it began with. Success on that generation
// removes the entry, failure sets a wait, and a result of an older generation only adds to the
// history of the newer request.
void DRX_SyncConfigCopy::FinishTry(const std::string& key, u64 generation, int done) {
  std::string lateText;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    auto it = queue_.find(key);
    // The entry was dropped or moved while the copy ran, so there is nothing left to update.
    if (it == queue_.end()) return;
    Due& due = it->second;
    if (done && due.generation == generation) {
      if (due.late) {
        char since[64] = "";
        DRX_DATE date{};
        DRX_TIME time{};
        if (!DRX_ConvertAbsTime(due.since, &date, &time) ||
            !DRX_FormatDateTimeString(&date, &time, DRX_DATE_FORMAT_YMD, "/", since, sizeof since)) {
          // A time that cannot be formatted leaves the place blank; the message about the late
          // copy is still written.
          since[0] = '\0';
        }
        lateText = DRX_Format("Configuration copy to %s sent late: due since %s, %" PRIu32 " failed tries before",
                              DRX_FormatPrintable(key.c_str()).c_str(), since, due.failures);
      }
      queue_.erase(it);
    } else if (due.generation == generation) {
      // Due again after a wait that doubles up to the longest; a newer request (another
      // generation) is tried at once instead.
      ++due.failures;
      due.late = true;
      // The count was raised just above, so subtracting 1 cannot wrap. The cap of 16 keeps the
      // shift within 64 bits however many tries fail.
      const u32 shift = std::min<u32>(due.failures - 1, 16);
      // Failures 1, 2, 3 and 4 wait 1, 2, 4 and 8 times first_retry_ms_, until longest_retry_ms_
      // is the smaller value.
      const u64 wait = std::min<u64>(static_cast<u64>(first_retry_ms_) << shift, longest_retry_ms_);
      due.next = Clock::now() + std::chrono::milliseconds(wait);
      // The first probe during the wait. An answering partner ends the wait early, so a long delay
      // does not hold up a server that is back.
      due.probe = Clock::now() + std::chrono::milliseconds(probe_ms_);
    } else {
      // The next time stays as the newer request set it, so that copy runs on the next pass even
      // if this older one went through.
      due.late = due.late || !done;
      if (!done) ++due.failures;
    }
    SaveDueLocked();
  }
  // The text was built under the lock but is handed out after it, so the callback can take its
  // time, or call back into the queue, without blocking on the mutex.
  if (!lateText.empty()) {
    if (late_log_) late_log_(lateText);
    DRX_Report()(DRX_LEVEL_WARNING, "%s", lateText.c_str());
  }
}

// Gives the options in force now, not those stored with the entry, and nothing when following them
// has removed the key. RunDue asks again before each network call, since the one before may have
// taken long.
std::optional<DRX_SyncClusterOptions> DRX_SyncConfigCopy::DueNow(const std::string& key) {
  DRX_SyncClusterOptions current = CurrentOptions();
  std::lock_guard<std::mutex> lock(queue_mutex_);
  FollowOptionsLocked(current);
  if (queue_.count(key) == 0) return std::nullopt;
  return current;
}

void DRX_SyncConfigCopy::RunDue() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Most idle passes end here, before the lock of the shared configuration is touched.
    if (queue_.empty()) return;
  }
  {
    // Options changed since the last pass drop or move what is due before anything is taken.
    DRX_SyncClusterOptions current = CurrentOptions();
    std::lock_guard<std::mutex> lock(queue_mutex_);
    FollowOptionsLocked(current);
  }
  struct Try {
    std::string key;
    u64 generation;
  };
  std::vector<Try> tries;
  std::vector<std::string> probes;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    const Clock::time_point now = Clock::now();
    for (auto& [key, due] : queue_) {
      // Splits the queue by time: entries that are due are copied, and those still waiting are
      // probed when their probe time has come. One reading of the clock serves all entries.
      if (due.next <= now) {
        tries.push_back({key, due.generation});
        // Not taken again before its end (FinishTry sets the next try).
        due.next = Clock::time_point::max();
      } else if (due.next != Clock::time_point::max() && due.probe <= now) {
        // Moved on before the probe runs, so a partner that stays silent is asked again only after
        // probe_ms_.
        due.probe = now + std::chrono::milliseconds(probe_ms_);
        probes.push_back(key);
      }
    }
  }
  // Each probe and each try goes by the cluster options in force at its moment: the options
  // may change while the partners before it are waited for.
  for (const std::string& key : probes) {
    if (GetStopEvent()->Wait(0) == DRX_WAIT_SIGNALED) return;
    const std::optional<DRX_SyncClusterOptions> options = DueNow(key);
    if (!options || !ProbePartner(options->GetSyncConfigHost(), options->GetSyncConfigPort())) continue;
    // The partner answers again: its copy is tried at once.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    auto it = queue_.find(key);
    // The list of tries is already fixed, so the copy goes out on the next pass; the event set
    // below makes that pass start without the wait.
    if (it != queue_.end() && it->second.next != Clock::time_point::max()) it->second.next = Clock::time_point{};
    queued_.Set();
  }
  for (const Try& one : tries) {
    if (GetStopEvent()->Wait(0) == DRX_WAIT_SIGNALED) {
      // Stopped before its try: still due, at once after the next start.
      std::lock_guard<std::mutex> lock(queue_mutex_);
      auto it = queue_.find(one.key);
      // Only an entry still carrying the mark is put back; a newer request has already set its own
      // time. The loop goes on instead of returning, so the remaining entries are put back as
      // well.
      if (it != queue_.end() && it->second.next == Clock::time_point::max()) it->second.next = Clock::time_point{};
      continue;
    }
    // Dropped (copies turned off) or moved to another partner, which the next pass tries.
    const std::optional<DRX_SyncClusterOptions> options = DueNow(one.key);
    if (!options) continue;
    const int done = DoSyncConfiguration(*options);
    (done ? copies_ : failures_).fetch_add(1);
    FinishTry(one.key, one.generation, done);
  }
}

u32 DRX_SyncConfigCopy::ThreadFunc() {
  while (GetStopEvent()->Wait(0) != DRX_WAIT_SIGNALED) {
    // Wakes early for a new request. The 100 ms limit is needed as well, because retry and probe
    // times pass without setting the event, and it lets an idle thread notice a stop.
    queued_.Wait(kPassMs);
    RunDue();
  }
  return 0;
}

// Looks before connecting, as the login uses this server's own account. A 0 counts as a failed
// try, so the copy stays due and is tried again after the usual wait.
int DRX_SyncConfigCopy::CheckServerPassword(const char* host) {
  int usable = 0;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    usable = user_config_->IsServerPasswordUsable();
  }
  if (usable) {
    skip_reported_.store(false);
    return 1;
  }
  // exchange returns the old value, so only the first skip in a row reports. A usable password
  // clears the flag and the next trouble is reported again.
  if (!skip_reported_.exchange(true)) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_SyncConfigCopy: The configuration copy to %s is skipped while the server password cannot be "
                 "opened (the partner is logged in to with this server's account)",
                 host);
  }
  return 0;
}

int DRX_SyncConfigCopy::DoSyncConfiguration(const DRX_SyncClusterOptions& given) {
  // A local copy that lives until the end of the method, as name and host are pointers obtained
  // from it and are used throughout the copy.
  DRX_SyncClusterOptions options(given);
  // Counts as done, so FinishTry removes the entry instead of retrying a copy that is no longer
  // wanted.
  if (!options.IsSyncConfigEnabled()) return 1;
  if (!options.Validate()) return 0;
  const char* name = options.GetSyncConfigName();
  const char* host = options.GetSyncConfigHost();
  const u16 port = options.GetSyncConfigPort();
  if (!CheckServerPassword(host)) return 0;
  int done = 0;
  switch (options.GetSyncConfigMode()) {
    case DRX_SYNC_CONFIG_COPY_ALL: done = DoCopyConfiguration(name, host, port); break;
    case DRX_SYNC_CONFIG_COPY_COMMANDS: done = DoCopyCommands(name, host, port); break;
    case DRX_SYNC_CONFIG_UPDATE: done = DoUpdateConfiguration(name, host, port); break;
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoSyncConfiguration: invalid sync mode - %" PRIu32,
                   options.GetSyncConfigMode());
      // An unknown mode is a failed try: the entry stays and is repeated with growing waits until
      // the options change.
      return 0;
  }
  if (done) DRX_Report()(DRX_LEVEL_INFO, "Sync Configuration To: %s", host);
  return done;
}

// Gives an empty Partner on failure, which the three copy modes test before they read anything
// else.
DRX_SyncConfigCopy::Partner DRX_SyncConfigCopy::ConnectPartner(const char* host, u16 port) {
  DRX_CorvantileInterface* partner = nullptr;
  if (!DRX_ReachServer(config_, user_config_, params_, host, port, DRX_CONFIG_COPY_TIMEOUT_MS,
                       "Cannot connect to Corvantile server - %s:%d", &partner)) {
    return Partner(nullptr, DropPartner);
  }
  return Partner(partner, DropPartner);
}

// Returned by value, so the caller works on its own product configuration after the lock is
// released.
KRL_Config DRX_SyncConfigCopy::CopyProductConfig() {
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  return KRL_Config(*config_);
}

// The result is built on the caller's config, so that object has to outlive it; the callers hold
// both as locals, config first. Returns null without a report when the copy cannot be made.
std::unique_ptr<DRX_SyncConfigUser> DRX_SyncConfigCopy::CopyOwnConfig(KRL_Config* config) {
  auto copy = std::make_unique<DRX_SyncConfigUser>(config, params_);
  if (!copy->IsValid()) return nullptr;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (!copy->SetConfig(config, user_config_, kAllParts)) return nullptr;
  }
  // The partner must not copy back, and no command of the copy is running there.
  copy->GetClusterOptions()->ResetAll();
  copy->GetCommandList()->ResetCommandsStatus();
  return copy;
}

int DRX_SyncConfigCopy::ReadPartnerProductConfig(DRX_CorvantileInterface* partner, KRL_Config* config,
                                                 const char* method) {
  if (partner->GetProductConfig(config)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get dest server product configuration", method);
  return 0;
}

std::unique_ptr<DRX_SyncConfigUser> DRX_SyncConfigCopy::ReadPartnerUserConfig(DRX_CorvantileInterface* partner,
                                                                              KRL_Config* config, const char* method) {
  auto user = std::make_unique<DRX_SyncConfigUser>(config, params_);
  if (user->IsValid() && partner->GetUserConfig(config, user.get())) return user;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get dest server user configuration", method);
  return nullptr;
}

// Stores the configuration at the partner under the given name; the failure text is completed with
// that name.
int DRX_SyncConfigCopy::SendConfig(DRX_CorvantileInterface* partner, const char* name, DRX_SyncConfigUser* user,
                                   const char* failure) {
  if (partner->SetSavedConfig(name, user)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s - %s", failure, name);
  return 0;
}

// The full copy: what this server has replaces the partner's saved configuration of that name,
// without reading what was there.
int DRX_SyncConfigCopy::DoCopyConfiguration(const char* name, const char* host, u16 port) {
  Partner partner = ConnectPartner(host, port);
  if (partner == nullptr) return 0;
  KRL_Config config = CopyProductConfig();
  std::unique_ptr<DRX_SyncConfigUser> copy = CopyOwnConfig(&config);
  if (copy == nullptr) return 0;
  if (!SendConfig(partner.get(), name, copy.get(),
                  "DRX_SyncTaskManager::DoCopyConfiguration: Cannot set Corvantile server configuration")) {
    return 0;
  }
  // Comes after the configuration, because the partner is asked for the state file names by that
  // configuration name.
  return UploadStateFiles(partner.get(), name, copy->GetCommandList());
}

// Takes the partner's current user configuration, swaps in this server's command list and saves
// the result under the name. The partner's other options are thus kept, while none of its own
// commands are.
int DRX_SyncConfigCopy::DoCopyCommands(const char* name, const char* host, u16 port) {
  Partner partner = ConnectPartner(host, port);
  if (partner == nullptr) return 0;
  static constexpr const char* kMethod = "DRX_SyncTaskManager::DoCopyCommands";
  KRL_Config partnerConfig(KRL_PRODUCT_SERVER);
  if (!ReadPartnerProductConfig(partner.get(), &partnerConfig, kMethod)) return 0;
  std::unique_ptr<DRX_SyncConfigUser> target = ReadPartnerUserConfig(partner.get(), &partnerConfig, kMethod);
  if (target == nullptr) return 0;
  DRX_SyncCommandList* commands = target->GetCommandList();
  commands->ClearAll();
  int copied = 0;
  {
    // Locked only while the shared list is read; the downloads before it and the upload after it
    // run without the lock.
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    copied = commands->SetContent(user_config_->GetCommandList());
  }
  if (!copied) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoCopyCommands: Cannot copy command list.");
    return 0;
  }
  commands->ResetCommandsStatus();
  if (!SendConfig(partner.get(), name, target.get(),
                  "DRX_SyncTaskManager::DoCopyCommands: Cannot set Corvantile server configuration")) {
    return 0;
  }
  return UploadStateFiles(partner.get(), name, commands);
}

// Merges by command name instead of replacing. If this server has A and B and the saved
// configuration has B and C, B is updated, A is added and C stays.
int DRX_SyncConfigCopy::DoUpdateConfiguration(const char* name, const char* host, u16 port) {
  Partner partner = ConnectPartner(host, port);
  if (partner == nullptr) return 0;
  KRL_Config config = CopyProductConfig();
  // The loop below walks this private copy, so the shared configuration is not locked during the
  // merge.
  std::unique_ptr<DRX_SyncConfigUser> source = CopyOwnConfig(&config);
  if (source == nullptr) return 0;
  static constexpr const char* kMethod = "DRX_SyncTaskManager::DoUpdateConfiguration";
  KRL_Config partnerConfig(KRL_PRODUCT_SERVER);
  if (!ReadPartnerProductConfig(partner.get(), &partnerConfig, kMethod)) return 0;
  auto target = std::make_unique<DRX_SyncConfigUser>(&partnerConfig, params_);
  if (!target->IsValid()) return 0;
  if (!partner->GetSavedConfig(name, &partnerConfig, target.get())) {
    // No saved configuration of that name yet: the partner's own options, no commands.
    target = ReadPartnerUserConfig(partner.get(), &partnerConfig, kMethod);
    if (target == nullptr) return 0;
    target->GetClusterOptions()->ResetAll();
    target->GetCommandList()->ResetCommandsStatus();
    target->GetCommandList()->ClearAll();
  }
  DRX_SyncCommandList* targets = target->GetCommandList();
  DRX_SyncCommandList* sources = source->GetCommandList();
  for (auto* item = sources->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    DRX_SyncCommand* existing = nullptr;
    if (targets->GetCommand(command->GetName(), &existing) && existing != nullptr) {
      if (!existing->SetContent(command)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoUpdateConfiguration: Cannot update sync command - %s",
                     command->GetName());
        // Gives up before anything is sent, so the partner's saved configuration stays as it was.
        return 0;
      }
    } else if (!targets->AddCommand(command, nullptr)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoUpdateConfiguration: Cannot add sync command - %s",
                   command->GetName());
      return 0;
    }
  }
  if (!SendConfig(partner.get(), name, target.get(),
                  "DRX_SyncClusterOptionsDlg::DoUpdateConfiguration: Cannot set Corvantile server configuration")) {
    return 0;
  }
  // Passes this server's list and not the merged one: a command found only at the partner has no
  // state here to look up or send.
  return UploadStateFiles(partner.get(), name, sources);
}

// The last step of all three modes. Any failure makes the whole copy fail, and the next try sends
// the configuration and all the files again, including those that had already gone through.
int DRX_SyncConfigCopy::UploadStateFiles(DRX_CorvantileInterface* partner, const char* name,
                                         DRX_SyncCommandList* commands) {
  // What to upload is read under the configuration's lock first; the transfers run without it.
  struct Upload {
    std::string command;
    u32 pair_id;
    std::string local;
  };
  std::vector<Upload> uploads;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    for (auto* item = commands->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncCommand* command = item->GetData();
      u32 state = 0;
      char text[DRX_MAX_PATH] = "";
      if (!user_config_->CheckSyncState(command->GetId(), &state, text, sizeof text)) {
        DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot check command sync state for - %s", kUploadMethod,
                     command->GetName());
        return 0;
      }
      // A command in another state has nothing to send and is passed over; only a failed check
      // ends the copy.
      if (state != 1) continue;
      for (auto* pairItem = command->GetPairList()->GetHead(); pairItem != nullptr; pairItem = pairItem->GetNext()) {
        const DRX_SyncPair* pair = pairItem->GetData();
        // A stateful pair keeps its state in a file on each server.
        if (!DRX_SyncPairState::IsStatefulPair(pair->GetSyncMode(), pair->GetDest2Mode())) continue;
        u32 fileState = 0;
        std::string local;
        if (!user_config_->GetStateFileName(command->GetId(), pair->GetId(), &fileState, &local)) {
          DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get state file name for %s (Pair=%" PRIu32 ")\n", kUploadMethod,
                       command->GetName(), pair->GetId());
          return 0;
        }
        // The names are stored as strings of their own, so nothing in the list points into a
        // command once the lock is released.
        if (fileState == 1) uploads.push_back({command->GetName(), pair->GetId(), local});
      }
    }
  }
  for (const Upload& upload : uploads) {
    u32 status = 0;
    std::string remote;
    // The partner names the target file itself, for this configuration, command and pair; the
    // local path is not reused there.
    if (!partner->GetConfigStateFileName(name, upload.command.c_str(), upload.pair_id, &status, &remote)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get state file name for %s (Pair=%" PRIu32 ")\n", kUploadMethod,
                   upload.command.c_str(), upload.pair_id);
      return 0;
    }
    u32 error = 0;
    if (!partner->GetNetTransport()->UploadFile(upload.local.c_str(), remote.c_str(), 1, &error, nullptr)) {
      // The partner says why it did not take a state (another pair's, damaged): the copy
      // stays due.
      const std::string& reason = partner->GetNetTransport()->GetLastErrorText();
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot upload state file of %s (Pair=%" PRIu32 ") (ERR:%" PRIu32 ")%s%s - %s",
                   kUploadMethod, upload.command.c_str(), upload.pair_id, error, reason.empty() ? "" : ": ",
                   reason.c_str(), upload.local.c_str());
      return 0;
    }
  }
  // Also reached with no file to send, so a configuration without stateful pairs is complete once
  // it has been stored.
  return 1;
}
