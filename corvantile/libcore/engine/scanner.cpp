// DRX_SyncScanner: the walk over the directory pairs of a run and the actions it sends.
// Decisions come from compare.h; this file gathers the facts (what each side holds, the
// pair's last state), carries the decisions out and handles the errors of the walk.
#include "libcore/engine/scanner.h"

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <optional>
#include <shared_mutex>

#include "libbase/drx_dir.h"
#include "libbase/drx_dirprobe.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/engine/copymodes.h"
#include "libcore/engine/dirmodes.h"
#include "libcore/state/pairstate.h"
#include "libcore/logs/syncactionslog.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_crashlog.h"
#include "libkrl/krl_pathhash.h"
#include "libkrl/krl_processlog.h"

namespace {

// How a walk reaches the scanner's member for each entry.
struct WalkParam {
  DRX_SyncScanner* scanner;
  int (DRX_SyncScanner::*fn)(tagDRX_SYNC_CONTEXT*, tagDRX_DIR_ENTRY*, u32*);
};

std::string Join(const std::string& directory, const char* name) { return DRX_JoinPath(directory, name); }

// The directory part and the name of a path ("/a/b" -> "/a", "b").
void SplitPath(const std::string& path, std::string* directory, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    directory->clear();
    *name = path;
    return;
  }
  *directory = slash == 0 ? std::string("/") : path.substr(0, slash);
  *name = path.substr(slash + 1);
}

// The handle that `context` or one of the few contexts above it holds for `directory` (a
// walk's entries, a child pair and a tree walk below an entry look there), or null. Every
// handle a context points to has its listing read; it may be closed (a deep walk).
const DRX_DirHandle* HeldDir(const tagDRX_SYNC_CONTEXT* context, const std::string& directory) {
  constexpr int kLevels = 4;
  for (int level = 0; context != nullptr && level < kLevels; ++level, context = context->parent) {
    for (const DRX_DirHandle* dir : {context->firstDir, context->secondDir}) {
      if (dir != nullptr && dir->GetPath() == directory) return dir;
    }
  }
  return nullptr;
}

constexpr u32 kMaxPath = DRX_MAX_PATH;
constexpr u32 kShortPathChars = 250;
constexpr u32 kActionWait = 100;  // ms per try for a free record

}  // namespace

// ---- construction ----

DRX_SyncScanner::DRX_SyncScanner(DRX_SyncConfigUser* userConfig, DRX_SyncScanHost* host, DRX_SyncCommand* command,
                                 DRX_FastDataQueue<tagDRX_SYNC_ACTION*>* inputQueue, DRX_Event* pauseEvent,
                                 DRX_SyncActionPool* actionPool)
    : DRX_ThreadObj(0),
      user_config_(userConfig),
      host_(host),
      command_(command),
      input_queue_(inputQueue),
      pause_event_(pauseEvent),
      action_pool_(actionPool) {
  ReadSettings();
}

void DRX_SyncScanner::ReadSettings() {
  if (host_ == nullptr || command_ == nullptr || input_queue_ == nullptr || pause_event_ == nullptr ||
      action_pool_ == nullptr) {
    SetValid(0);
    return;
  }
  copy_mode_ = command_->GetCopyMode();
  time_delta_ = command_->GetSyncTimeDelta();
  const u32 flags = command_->GetCopyMetaData();
  may_delete_source_ = (flags & DRX_COPY_FLAG_NDS) == 0 ? 1 : 0;
  may_delete_dest_ = (flags & DRX_COPY_FLAG_NDD) == 0 ? 1 : 0;
  follow_dir_links_ = (flags & DRX_COPY_FLAG_PDL) != 0 ? 1 : 0;
  invalidate_partial_ = (flags & DRX_COPY_FLAG_IPCF) != 0 ? 1 : 0;
  const u32 modeBits = DRX_COPY_FLAG_ATTR | DRX_COPY_FLAG_PERM;
  mode_flags_ = (flags & modeBits) != 0 ? flags & (modeBits | DRX_COPY_FLAG_OWNER) : 0;
  // Fifos, sockets and devices are always listed, so that the run can report them: they are
  // never synchronized, whatever "Process System Files" says.
  walk_options_ = DRX_PARSE_FILES | DRX_PARSE_DIRECTORIES | DRX_PARSE_SYSTEM_FILES;
  filter_ = DRX_SyncFileFilter(command_);
  walk_options_ |= filter_.GetWalkOptions();
  if (invalidate_partial_ != 0) walk_options_ |= DRX_PARSE_PARTIAL_MARK;
  if (user_config_ != nullptr) {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    abort_on_errors_ = user_config_->GetAdvancedOption(DRX_OPTION_ABORT_ON_CRITICAL_ERRORS);
    log_pending_ = user_config_->GetAdvancedOption(DRX_OPTION_LOG_PENDING_ACTIONS);
    if (user_config_->GetAdvancedOption(DRX_OPTION_ENABLE_CRASH_LOG)) crash_log_ = user_config_->GetCrashLog();
  }
  // The run's allowed roots, as its copying threads hold them: a pair root is listed only
  // while it leads inside them, and links followed must stay inside them too.
  root_limit_ = host_->GetLinkLimit();
  root_identities_ = host_->GetRootIdentities();
  if (follow_dir_links_ != 0 && root_limit_.IsRestricted()) link_roots_ = std::make_unique<DRX_AllowedRoots>(root_limit_);
}

DRX_SyncScanner::~DRX_SyncScanner() { Unlock(__FILE__); }

// ---- lifecycle ----

int DRX_SyncScanner::Start() {
  if (!IsValid() || host_ == nullptr) return 0;
  if (GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncScanner::Start: Already running");
    return 0;
  }
  if (!exclude_dirs_.SetExcludeDirs(command_->GetExcludeDirs())) return 0;
  failed_.store(0, std::memory_order_release);
  stop_error_.store(0, std::memory_order_release);
  pairs_scanned_.store(0, std::memory_order_release);
  pairs_failed_.store(0, std::memory_order_release);
  special_files_.store(0, std::memory_order_release);
  scan_start_time_ = DRX_GetAbsTime();
  status_.store(DRX_SCAN_ACTIVE, std::memory_order_release);
  SetReportThreadErrors(0);
  u32 error = 0;
  if (!Lock(&error)) {
    status_.store(DRX_SCAN_IDLE, std::memory_order_release);
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncScanner::StartProcess: Cannot start process thread (ERR:%" PRIu32 ")", error);
    return 0;
  }
  return 1;
}

int DRX_SyncScanner::Stop() {
  if (GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    status_.store(DRX_SCAN_IDLE, std::memory_order_release);
    Unlock(__FILE__);
  }
  return 1;
}

u32 DRX_SyncScanner::ThreadFunc() {
  const int ok = DoProcess();
  ReportSpecialFiles();
  if (!ok) {
    // The failed flag is visible before the status that tells the manager the scan ended.
    failed_.store(1, std::memory_order_release);
  }
  status_.store(ok ? DRX_SCAN_COMPLETED : DRX_SCAN_FAILED, std::memory_order_release);
  // The manager may be waiting on the input queue: one wake-up lets it see the end now
  // rather than at the end of its wait (a wake-up that finds the queue empty takes nothing).
  input_queue_->Wake();
  return ok ? 0 : 1;
}

int DRX_SyncScanner::DoProcess() {
  for (auto* item = command_->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    u32 error = 0;
    if (!ScanPair(item->GetData(), &error)) {
      stop_error_.store(error != 0 ? error : DRX_ERR_CRITICAL_SCAN, std::memory_order_release);
      return 0;
    }
  }
  return 1;
}

// ---- pairs and directory pairs ----

int DRX_SyncScanner::ScanPair(DRX_SyncPair* pair, u32* error) {
  pairs_scanned_.fetch_add(1, std::memory_order_acq_rel);
  pair_failed_ = 0;
  const int ok = ScanPairRoots(pair, error);
  if (pair_failed_ != 0) pairs_failed_.fetch_add(1, std::memory_order_acq_rel);
  return ok;
}

int DRX_SyncScanner::ScanPairRoots(DRX_SyncPair* pair, u32* error) {
  pair_ = pair;
  pair_state_ = pair->GetState();
  state_active_ = pair_state_ != nullptr && pair_state_->IsLastStateActive() ? 1 : 0;
  last_run_time_ = state_active_ != 0 ? pair_state_->GetLastRunTime() : 0;
  last_commit_time_ = state_active_ != 0 ? pair_state_->GetLastCommitTime() : 0;
  roots_.clear();

  // The pair's roots, normalised, with their identities where they exist.
  const bool withDest2 = pair->GetDest2Mode() != 0;
  const char* given[3] = {pair->GetSource(), pair->GetDest(), withDest2 ? pair->GetDest2() : nullptr};
  tagDRX_FILE_INFO sourceInfo;
  for (const char* path : given) {
    if (path == nullptr) break;
    Root root;
    u32 code = 0;
    if (!DRX_NormalizePath(path, &root.path, DRX_NORMALIZE_ABSOLUTE, &code)) {
      return RootError(path, code == DRX_ERR_PATH_TOO_LONG ? DRX_ERR_DIR_PATH_TOO_LONG : code, error);
    }
    tagDRX_FILE_INFO info;
    DRX_ProbeDirectory(root.path.c_str(), &info, nullptr);
    if (info.isDirectory != 0) {
      root.device = info.device;
      root.inode = info.inode;
      root.known = 1;
    }
    if (roots_.empty()) sourceInfo = info;
    roots_.push_back(std::move(root));
  }

  // A source root that is missing or cannot be read is an error for the pair: it is never
  // taken for an empty tree.
  u32 code = 0;
  if (!DRX_ProbeDirectory(roots_[0].path.c_str(), nullptr, &code) || !IsRootUsable(roots_[0].path, &code)) {
    return RootError(roots_[0].path, code, error);
  }

  tagDRX_SYNC_CONTEXT root;
  root.mode = pair->GetSyncMode();
  root.firstPath = roots_[0].path;
  root.secondPath = roots_[1].path;
  root.firstTime = sourceInfo.modificationTime;
  root.stop = GetStopEvent();
  if (!SyncDirPair(&root, error)) return 0;

  if (withDest2) {
    tagDRX_SYNC_CONTEXT second = root;
    second.secondDest = 1;
    second.mode = pair->GetDest2Mode() - 1;
    second.secondPath = roots_[2].path;
    if (!SyncDirPair(&second, error)) return 0;
  }
  return 1;
}

int DRX_SyncScanner::RootError(const std::string& path, u32 code, u32* error, int failsPair) {
  if (failsPair != 0) pair_failed_ = 1;
  // The run's last error is the class (an abort reads "Disk Full, ..."); the log names the cause.
  last_error_.store(DRX_GetFileErrorClass(code), std::memory_order_release);
  host_->GetProcessLog()->AddError(path.c_str(), "Cannot Parse Directory (%s)", DRX_GetErrorText(code).c_str());
  const tagDRX_SCAN_ERROR_RULE rule = DRX_GetScanErrorRule(code, 0, abort_on_errors_);
  if (rule.stop != 0 || abort_on_errors_ != 0) {
    *error = rule.stop != 0 ? rule.outError : DRX_ERR_CRITICAL_SCAN;
    return 0;
  }
  return 1;
}

int DRX_SyncScanner::SyncDirPair(tagDRX_SYNC_CONTEXT* context, u32* error) {
  dirs_scanned_.fetch_add(1, std::memory_order_relaxed);
  for (const std::string* path : {&context->firstPath, &context->secondPath}) {
    if (path->size() >= kMaxPath) {
      excluded_dirs_.fetch_add(1, std::memory_order_relaxed);
      return HandleScanError(path->c_str(), DRX_ERR_DIR_PATH_TOO_LONG, error);
    }
  }

  // What the destination holds. A pair's root may be a link the user chose; below it a
  // link is never taken for a directory.
  tagDRX_SYNC_FACTS facts = BaseFacts(context, DRX_SYNC_ITEM_DIRECTORY, DRX_SYNC_ITEM_ABSENT);
  // A missing destination root never makes the whole source go: the root is copied again.
  if (context->depth == 0) facts.stateActive = 0;
  tagDRX_FILE_INFO info;
  u32 code = 0;
  std::string destDirectory, destName;
  if (context->depth != 0) SplitPath(context->secondPath, &destDirectory, &destName);
  if (context->depth == 0) {
    // A root the run knew and no longer finds is lost, not missing.
    int probed = DRX_ProbeDirectory(context->secondPath.c_str(), &info, &code);
    if ((probed || code == DRX_ERR_NOT_FOUND) && !IsRootUsable(context->secondPath, &code)) {
      probed = 0;
    }
    if (probed) {
      facts.dest = DRX_SYNC_ITEM_DIRECTORY;
    } else if (code == DRX_ERR_NOT_FOUND) {
      facts.dest = DRX_SYNC_ITEM_ABSENT;
    } else {
      // A second destination that cannot be used leaves the pair's first pass standing.
      return RootError(context->secondPath, code, error, context->secondDest == 0 ? 1 : 0);
    }
  } else if (LookUp(context, destDirectory, destName.c_str(), DRX_FILEINFO_BASIC, &info, &code)) {
    facts.dest = info.isDirectory != 0 ? DRX_SYNC_ITEM_DIRECTORY : info.isLink != 0 ? DRX_SYNC_ITEM_OTHER : DRX_SYNC_ITEM_FILE;
  } else if (code == DRX_ERR_NOT_FOUND) {
    facts.dest = DRX_SYNC_ITEM_ABSENT;
  } else {
    return HandleScanError(context->secondPath.c_str(), code, error);
  }
  ReadLastState(context, &facts, context->firstPath, nullptr);

  const tagDRX_SYNC_DECISION decision = DRX_DecideSourceDir(facts);
  for (u32 i = 0; i < decision.count; ++i) {
    const tagDRX_SYNC_STEP& step = decision.steps[i];
    int ok = 1;
    switch (step.kind) {
      case DRX_SYNC_STEP_SCAN:
        // Both sides hold the directory: in sync (a pair's root is never recorded).
        if (context->depth != 0) AddSyncedPath(context, context->firstPath);
        ok = ScanDirectories(context, error);
        break;
      case DRX_SYNC_STEP_COPY_TREE_TO_DEST:
        ok = CopyDirTree(context, context->firstTime, context->firstPath, context->secondPath, 1, step.stateUpdate,
                         context->firstIsLink, error);
        break;
      case DRX_SYNC_STEP_DELETE_SOURCE_TREE:
        if (context->firstIsLink != 0) {
          // A followed link is removed itself (or kept when it changed); what it leads to is
          // never deleted.
          std::string directory, name, otherDirectory, otherName;
          SplitPath(context->firstPath, &directory, &name);
          SplitPath(context->secondPath, &otherDirectory, &otherName);
          tagDRX_FILE_INFO link;
          u32 code = 0;
          if (!InfoBelowRoot(context->firstPath, DRX_FILEINFO_BASIC, &link, &code)) {
            ok = HandleScanError(context->firstPath.c_str(), code, error);
            break;
          }
          const int changed =
              step.keepChanged != 0 && !IsPrunedRemoved(context, 0, context->firstPath, context->secondPath, 0,
                                                        link.modificationTimeNs, link.changeTimeNs);
          ok = KeepOrDeleteFile(context, directory, otherDirectory, name.c_str(), 0, 1, link.size, context->firstTime,
                                link.inode, changed,
                                DRX_MakeStateUpdate(DRX_SYNC_STATE_SRC_FILE, DRX_SYNC_STATE_SET_REMOVED), error);
        } else if (step.keepChanged != 0) {
          ok = PruneDirTree(context, context->firstTime, context->firstPath, context->secondPath, 0, step.stateUpdate,
                            nullptr, error);
        } else {
          ok = DeleteDirTree(context, context->firstTime, context->firstPath, 0, step.stateUpdate, error);
        }
        break;
      case DRX_SYNC_STEP_ACTION: {
        // The file or link in the way of the source directory goes first.
        std::string directory, name;
        SplitPath(context->secondPath, &directory, &name);
        ActionSpec spec;
        spec.type = step.type;
        spec.dstDir = &directory;
        spec.name = name.c_str();
        spec.link = info.isLink != 0 ? 1 : 0;
        spec.dstSize = info.size;
        spec.dstTime = info.modificationTime;
        spec.inode = info.inode;
        spec.where = "SourceDirCallback";
        ok = EmitAction(context, spec, error);
        break;
      }
      case DRX_SYNC_STEP_CONFLICT:
        ok = ReportConflict(context->firstPath.c_str(), "a file of the same name is in the destination");
        break;
      default:
        break;
    }
    if (!ok) return 0;
  }
  // Left alone on both sides ("Never Delete Source Files"): what the state knew stays known.
  if (decision.count == 0 && context->depth != 0) AddSyncedPath(context, context->firstPath);

  // A paused run holds here; the stop event still ends the wait.
  while (pause_event_->Wait(kActionWait) != DRX_WAIT_SIGNALED) {
    if (context->stop->Wait(0) == DRX_WAIT_SIGNALED) {
      *error = DRX_ERR_STOPPED_RUN;
      return 0;
    }
  }
  if (context->stop->Wait(command_->GetFileDelay()) == DRX_WAIT_SIGNALED) {
    *error = DRX_ERR_STOPPED_RUN;
    return 0;
  }
  return 1;
}

int DRX_SyncScanner::ScanDirectories(tagDRX_SYNC_CONTEXT* context, u32* error) {
  // Both directories are opened and listed before either walk: each side's walk takes what
  // the other side holds at a name from the other's listing, and looks the name up (relative
  // to the held directory) only where that listing lacks it, so a name that came since is
  // still seen. Subdirectories are opened from the held directories. A destination that
  // cannot be opened or listed is an error for this directory pair: nothing is compared
  // against it.
  DRX_DirHandle first, second;
  u32 code = 0;
  if (!OpenListing(context, context->secondPath, 0, &second, &code)) {
    return HandleScanError(context->secondPath.c_str(), code, error);
  }
  // Without a complete source listing nothing in the destination may be judged absent
  // from the source: the destination walk is left out.
  CrashLog("Process Source Dir:", context->firstPath);
  if (!OpenListing(context, context->firstPath, context->firstIsLink, &first, &code)) {
    return HandleScanError(context->firstPath.c_str(), code, error);
  }
  // The context outlives the handles (a pair's root context is copied for the second
  // destination's pass): it points to them only while they live.
  struct Held {
    tagDRX_SYNC_CONTEXT* context;
    ~Held() { context->firstDir = context->secondDir = nullptr; }
  } held{context};
  context->firstDir = &first;
  context->secondDir = &second;
  u32 readError = 0;
  if (!Walk(context, first, filter_.GetMask().c_str(), &DRX_SyncScanner::SourceEntry, &readError, error)) {
    if (readError == 0) return 0;
    return HandleScanError(context->firstPath.c_str(), readError, error);
  }
  CrashLog("Process Dest Dir:", context->secondPath);
  if (!Walk(context, second, filter_.GetMask().c_str(), &DRX_SyncScanner::DestEntry, &readError, error)) {
    if (readError == 0) return 0;
    return HandleScanError(context->secondPath.c_str(), readError, error);
  }
  return 1;
}

int DRX_SyncScanner::OpenWalkDir(const tagDRX_SYNC_CONTEXT* context, const std::string& path, int followLink,
                                 DRX_DirHandle* dir, u32* code) const {
  size_t root = roots_.size();
  for (size_t i = 0; i < roots_.size() && root == roots_.size(); ++i) root = roots_[i].path == path ? i : root;
  const u32 options = followLink != 0 ? 0u : static_cast<u32>(DRX_DIR_NO_FOLLOW);
  const DRX_LinkLimit* limit = RootLimit();
  DRX_RootedTree tree;
  if (root != roots_.size()) {
    // A root is listed as the run's trees hold it: the run's directory for it, at its path,
    // and only while it lies inside the allowed roots.
    return OpenRootTree(root, &tree, code) && dir->OpenBelow(&tree, path.c_str(), 0, code, limit);
  }
  std::string directory, name;
  SplitPath(path, &directory, &name);
  const DRX_DirHandle* parent = HeldDir(context, directory);
  if (parent != nullptr && parent->IsOpen()) return dir->OpenChild(*parent, name.c_str(), options, code, limit);
  size_t side = 0;
  if (!OpenTreeOf(path, &tree, &side, code)) {
    if (*code == DRX_ERR_NONE) *code = DRX_ERR_PATH_LINK;
    return 0;
  }
  return dir->OpenBelow(&tree, path.c_str(), options, code, limit);
}

int DRX_SyncScanner::ReadWalkDir(const tagDRX_SYNC_CONTEXT* context, DRX_DirHandle* dir, u32* code) const {
  *code = 0;
  const int read = dir->Read(walk_options_, code);
  if (context->depth >= kHeldDepth) dir->Close();
  if (read == 0 && *code == 0) *code = DRX_ERR_ACCESS_DENIED;
  return read;
}

int DRX_SyncScanner::OpenListing(const tagDRX_SYNC_CONTEXT* context, const std::string& path, int followLink,
                                 DRX_DirHandle* dir, u32* code) {
  if (OpenWalkDir(context, path, followLink, dir, code) && ReadWalkDir(context, dir, code)) return 1;
  return HoldToList(path, *code) && OpenWalkDir(context, path, followLink, dir, code) && ReadWalkDir(context, dir, code);
}

int DRX_SyncScanner::HoldToList(const std::string& path, u32 code) {
  DRX_SyncDirModes* modes = host_->GetDirModes();
  if (modes == nullptr || !modes->MayShutOut() || host_->GetProcessMode() == DRX_PROCESS_PREVIEW_SCAN ||
      (code != DRX_ERR_OPEN_REFUSED && code != DRX_ERR_ACCESS_DENIED)) {
    return 0;
  }
  // A destination's only: a source directory the user closed stays closed to the run.
  DRX_RootedTree tree;
  size_t side = 0;
  u32 error = 0;
  bool root = false;
  for (size_t i = 1; i < roots_.size(); ++i) root = root || roots_[i].path == path;
  const int opened = root ? tree.Open(path.c_str(), 0, &error, RootLimit()) : OpenTreeOf(path, &tree, &side, &error);
  if (!opened || (!root && side == 0)) return 0;
  tagDRX_FILE_INFO info;
  if (!tree.GetEntryInfo(path.c_str(), DRX_FILEINFO_BASIC, &info, &error) || !modes->IsShutOut(info)) return 0;
  return modes->Hold(pair_, &tree, path, (info.mode & 07777) | 0700, info.mode, &error);
}

int DRX_SyncScanner::OpenAndWalk(tagDRX_SYNC_CONTEXT* walk, const std::string& path, int followLink, EntryFn fn,
                                 u32* readError, u32* error) {
  DRX_DirHandle dir;
  *readError = 0;
  if (!OpenListing(walk, path, followLink, &dir, readError)) {
    if (*readError == 0) *readError = DRX_ERR_ACCESS_DENIED;
    return 0;
  }
  walk->firstDir = &dir;
  return Walk(walk, dir, "*", fn, readError, error);
}

int DRX_SyncScanner::LookUp(const tagDRX_SYNC_CONTEXT* context, const std::string& directory, const char* name,
                            u32 flags, tagDRX_FILE_INFO* info, u32* code) const {
  if (const DRX_DirHandle* dir = HeldDir(context, directory)) {
    if (dir->FindListed(name, flags, info)) return 1;
    if (dir->IsOpen()) return dir->GetEntryInfo(name, flags, info, code);
  }
  return InfoBelowRoot(Join(directory, name), flags, info, code);
}

int DRX_SyncScanner::OpenTreeOf(const std::string& path, DRX_RootedTree* tree, size_t* side, u32* error) const {
  *error = DRX_ERR_NONE;
  // The root that holds the path: the longest that does (roots may nest).
  *side = roots_.size();
  for (size_t i = 0; i < roots_.size(); ++i) {
    const std::string& root = roots_[i].path;
    const bool holds = path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                       (path[root.size()] == '/' || root == "/");
    if (holds && (*side == roots_.size() || root.size() > roots_[*side].path.size())) *side = i;
  }
  if (*side == roots_.size()) return 0;
  return OpenRootTree(*side, tree, error);
}

int DRX_SyncScanner::OpenRootTree(size_t side, DRX_RootedTree* tree, u32* error) const {
  // Every root, the destinations' too, is the run's directory for it and is taken only while
  // it leads inside the allowed roots.
  const u32 options = side == 0 ? DRX_PairTrees::SourceOptions(command_->GetCopyMetaData()) : 0u;
  return tree->Open(roots_[side].path.c_str(), options, error, RootLimit(), root_identities_);
}

int DRX_SyncScanner::IsRootUsable(const std::string& path, u32* code) const {
  size_t side = 0;
  while (side < roots_.size() && roots_[side].path != path) ++side;
  DRX_RootedTree tree;
  u32 opened = 0;
  if (side == roots_.size() || !OpenRootTree(side, &tree, &opened)) return 1;
  // Under allowed roots the root is opened as the walk will list it; otherwise its tree's
  // look at it suffices.
  DRX_DirHandle dir;
  if (RootLimit() != nullptr ? dir.OpenBelow(&tree, path.c_str(), 0, &opened) : tree.CheckRoot(&opened)) return 1;
  if (opened != DRX_ERR_LINK_OUTSIDE && opened != DRX_ERR_ROOT_MOVED) return 1;
  *code = opened;
  return 0;
}

int DRX_SyncScanner::InfoBelowRoot(const std::string& path, u32 flags, tagDRX_FILE_INFO* info, u32* code) const {
  DRX_RootedTree tree;
  size_t side = 0;
  u32 ignored = 0;
  if (code == nullptr) code = &ignored;
  if (OpenTreeOf(path, &tree, &side, code)) return tree.GetEntryInfo(path.c_str(), flags, info, code);
  return *code == DRX_ERR_NONE ? DRX_GetFileInfo(path.c_str(), flags, info, code) : 0;
}

int DRX_SyncScanner::Walk(tagDRX_SYNC_CONTEXT* context, const DRX_DirHandle& dir, const char* mask, EntryFn fn,
                          u32* readError, u32* error) {
  WalkParam param{this, fn};
  auto callback = [](tagDRX_DIR_ENTRY* entry, u32* walkError, void* p1, void* p2) -> int {
    auto* walk = static_cast<WalkParam*>(p1);
    auto* ctx = static_cast<tagDRX_SYNC_CONTEXT*>(p2);
    u32 entryError = 0;
    if ((walk->scanner->*walk->fn)(ctx, entry, &entryError)) return 1;
    ctx->stopError = entryError != 0 ? entryError : DRX_ERR_CRITICAL_SCAN;
    *walkError = ctx->stopError;
    return 0;
  };
  context->stopError = 0;
  *readError = 0;
  u32 walkError = 0;
  if (dir.Walk(mask, walk_options_, context->depth, &walkError, callback, &param, context)) return 1;
  if (context->stopError != 0) {
    *error = context->stopError;
    return 0;
  }
  *readError = walkError != 0 ? walkError : DRX_ERR_ACCESS_DENIED;
  return 0;
}

// ---- the source walk ----

int DRX_SyncScanner::SourceEntry(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error) {
  const int ok = IsFileEntry(entry) ? SourceFile(context, entry, error) : SourceDir(context, entry, error);
  return ok ? EntryDelay(context, error) : 0;
}

int DRX_SyncScanner::PrepareFile(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, const std::string& path,
                                 u32* error) {
  if (invalidate_partial_ != 0 && entry->isPartial != 0 && entry->isLink == 0) {
    // A copy that was interrupted goes, and is copied afresh where its source still is; a
    // copy of this run still under way is left alone.
    tagDRX_FILE_INFO info;
    u32 code = 0;
    if (InfoBelowRoot(path, DRX_FILEINFO_BASIC | DRX_FILEINFO_PARTIAL, &info, &code) && IsStalePartial(info)) {
      DeleteBelowRoot(context, path, &info, &code);
    }
    return kPrepareDone;
  }
  if (DRX_IsTempName(entry->name)) {
    // A temporary of a copy (a file or a link): never copied or counted; removed once stale.
    u32 code = 0;
    DeleteBelowRoot(context, path, nullptr, &code);
    return kPrepareDone;
  }
  host_->AddTotals(entry->size);
  const int match = MatchFileRules(context, entry, error);
  if (match < 0) return kPrepareStop;
  if (match == 0) {
    excluded_files_.fetch_add(1, std::memory_order_relaxed);
    excluded_bytes_.fetch_add(entry->size, std::memory_order_relaxed);
    return kPrepareRefused;
  }
  return kPrepareDecide;
}

int DRX_SyncScanner::SourceFile(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error) {
  if (IsSpecialFile(entry)) return SpecialFile(context->firstPath, entry);
  const std::string sourcePath = Join(context->firstPath, entry->name);
  if (sourcePath.size() >= kMaxPath) {
    excluded_files_.fetch_add(1, std::memory_order_relaxed);
    excluded_bytes_.fetch_add(entry->size, std::memory_order_relaxed);
    return HandleScanError(sourcePath.c_str(), DRX_ERR_PATH_TOO_LONG, error);
  }
  const int prepared = PrepareFile(context, entry, sourcePath, error);
  if (prepared != kPrepareDecide) return prepared == kPrepareStop ? 0 : 1;

  i32 zip = 0;
  const std::string destName = DRX_GetSyncDestName(context->mode, entry->name, entry->isLink, &zip);
  if (zip != 0) {
    // "a" zipped becomes "a.zip": a source file already named so would share the target.
    tagDRX_FILE_INFO other;
    if (LookUp(context, context->firstPath, destName.c_str(), DRX_FILEINFO_BASIC, &other, nullptr)) {
      return ReportConflict(sourcePath.c_str(), "its zip file would replace the source file of that name");
    }
  }
  const std::string destPath = Join(context->secondPath, destName.c_str());
  if (destPath.size() >= kMaxPath) return HandleScanError(destPath.c_str(), DRX_ERR_PATH_TOO_LONG, error);

  tagDRX_SYNC_FACTS facts = BaseFacts(context, DRX_SYNC_ITEM_FILE, DRX_SYNC_ITEM_ABSENT);
  facts.sourceTime = entry->modificationTime;
  facts.sourceTimeNs = entry->modificationTimeNs;
  facts.sourceChangeTimeNs = entry->changeTimeNs;
  facts.sourceSize = entry->size;
  facts.destIsArchive = zip;
  facts.modeFlags = mode_flags_;
  facts.sourceMode = entry->extAttributes;
  facts.sourceUid = entry->uid;
  facts.sourceGid = entry->gid;
  tagDRX_FILE_INFO info;
  u32 code = 0;
  const u32 infoFlags = DRX_FILEINFO_BASIC | (invalidate_partial_ != 0 ? static_cast<u32>(DRX_FILEINFO_PARTIAL) : 0u);
  if (LookUp(context, context->secondPath, destName.c_str(), infoFlags, &info, &code)) {
    if (info.isPartial != 0 && !IsStalePartial(info)) return 1;  // a copy of this run under way
    const bool special = info.isLink == 0 && (info.attributes & DRX_FILE_ATTRIBUTE_SYSTEM) != 0;
    facts.dest = info.isDirectory != 0 ? DRX_SYNC_ITEM_DIRECTORY
                 : special             ? DRX_SYNC_ITEM_OTHER
                 : info.isPartial != 0 ? DRX_SYNC_ITEM_PARTIAL
                                       : DRX_SYNC_ITEM_FILE;
    facts.destTime = info.modificationTime;
    facts.destTimeNs = info.modificationTimeNs;
    facts.destSize = info.size;
    facts.destMode = info.mode;
    facts.destUid = info.uid;
    facts.destGid = info.gid;
  } else if (code != DRX_ERR_NOT_FOUND) {
    // Only "not found" means absent: anything else is an error for this file.
    return HandleScanError(destPath.c_str(), code, error);
  }
  ReadLastState(context, &facts, sourcePath, &destPath);

  const tagDRX_SYNC_DECISION decision = DRX_DecideSourceFile(facts);
  // What the walk passes is in sync after the run, or its copy failed (set 2 then says so);
  // a file facing a directory is neither. Nor is a file the run deletes: its deletion
  // records it (set 1), and one kept from it because it changed after the scan must be in
  // no set, so that the next run copies it (a deletion that fails adds it, see
  // DRX_SyncManager::SyncStateAddErrorAction).
  const bool deleted = decision.count != 0 && decision.steps[0].kind == DRX_SYNC_STEP_ACTION &&
                       decision.steps[0].type == DRX_SYNC_ACTION_DELETE_SRC_FILE;
  // A link copied either way that leads outside the allowed roots is left alone, unrecorded.
  for (u32 i = 0; i < decision.count; ++i) {
    const tagDRX_SYNC_STEP& step = decision.steps[i];
    if (step.kind != DRX_SYNC_STEP_ACTION) continue;
    if ((step.type == DRX_SYNC_ACTION_COPY_TO_DST && IsLinkOutsideRoots(sourcePath, entry->isLink)) ||
        (step.type == DRX_SYNC_ACTION_COPY_TO_SRC && IsLinkOutsideRoots(destPath, info.isLink))) {
      return 1;
    }
  }
  if (!deleted && (decision.count == 0 || decision.steps[0].kind != DRX_SYNC_STEP_CONFLICT)) {
    AddSyncedPath(context, sourcePath);
  }
  for (u32 i = 0; i < decision.count; ++i) {
    const tagDRX_SYNC_STEP& step = decision.steps[i];
    if (step.kind == DRX_SYNC_STEP_CONFLICT) {
      return ReportConflict(sourcePath.c_str(), facts.dest == DRX_SYNC_ITEM_DIRECTORY
                                                    ? "a directory of the same name is in the destination"
                                                    : "a special file of the same name is in the destination");
    }
    if (step.kind == DRX_SYNC_STEP_SAME_TIME) {
      return ReportConflict(sourcePath.c_str(), "the two files differ in size but have the same modification time");
    }
    if (step.kind == DRX_SYNC_STEP_DELETE_DEST_TREE) {
      // A source file of that name never sweeps away the previous versions kept there.
      if (destName == DRX_VERSIONS_DIR_NAME) {
        return ReportConflict(sourcePath.c_str(), "the destination keeps previous versions in a directory of that name");
      }
      // Nor one that keeps what the run leaves alone: the directory stays ("directory kept"),
      // and the file cannot take its place.
      i32 left = 0;
      if (!DeleteDirTree(context, info.modificationTime, destPath, 1, 0, error, &left)) return 0;
      if (left != 0) {
        return ReportConflict(sourcePath.c_str(), "the destination directory of that name holds what this run leaves alone");
      }
      continue;
    }
    if (step.kind != DRX_SYNC_STEP_ACTION) continue;
    ActionSpec spec;
    spec.type = step.type;
    spec.srcDir = &context->firstPath;
    spec.dstDir = &context->secondPath;
    spec.name = entry->name;
    spec.destExists = step.destExists;
    spec.stateUpdate = step.stateUpdate;
    spec.where = "SourceDirCallback";
    switch (step.type) {
      case DRX_SYNC_ACTION_COPY_TO_DST:
        if (facts.dest == DRX_SYNC_ITEM_PARTIAL) DeleteBelowRoot(context, destPath, &info, &code);
        spec.zip = zip;
        spec.link = entry->isLink != 0 ? 1 : 0;
        spec.srcSize = entry->size;
        spec.srcTime = entry->modificationTime;
        if (step.destExists != 0) {
          spec.dstSize = info.size;
          spec.dstTime = info.modificationTime;
        }
        break;
      case DRX_SYNC_ACTION_COPY_TO_SRC:
        spec.link = info.isLink != 0 ? 1 : 0;
        spec.srcSize = entry->size;
        spec.srcTime = entry->modificationTime;
        spec.dstSize = info.size;
        spec.dstTime = info.modificationTime;
        break;
      case DRX_SYNC_ACTION_DELETE_SRC_FILE:
        spec.link = entry->isLink != 0 ? 1 : 0;
        spec.srcSize = entry->size;
        spec.srcTime = entry->modificationTime;
        spec.inode = DeletedInode(entry);
        break;
      case DRX_SYNC_ACTION_UPDATE_DST_ATTR:
        // The file (or archive) the scan saw: its bits change only while it is still that.
        spec.zip = zip;
        spec.srcSize = entry->size;
        spec.srcTime = entry->modificationTime;
        spec.dstSize = info.size;
        spec.dstTime = info.modificationTime;
        spec.inode = info.inode;
        break;
      default:  // the destination item in the way
        spec.name = destName.c_str();
        spec.link = info.isLink != 0 ? 1 : 0;
        spec.dstSize = info.size;
        spec.dstTime = info.modificationTime;
        spec.inode = info.inode;
        break;
    }
    if (!EmitAction(context, spec, error)) return 0;
  }
  return 1;
}

namespace {

// The context of a walk over a whole tree below `context` (a tree copy or a tree deletion).
tagDRX_SYNC_CONTEXT TreeContext(tagDRX_SYNC_CONTEXT* context, i32 direction, const std::string& firstPath,
                                const std::string& secondPath, u64 firstTime) {
  tagDRX_SYNC_CONTEXT walk;
  walk.parent = context;
  walk.secondDest = context->secondDest;
  walk.mode = context->mode;
  walk.depth = context->depth;
  walk.direction = direction;
  walk.firstPath = firstPath;
  walk.secondPath = secondPath;
  walk.firstTime = firstTime;
  walk.stop = context->stop;
  return walk;
}

}  // namespace

tagDRX_SYNC_CONTEXT DRX_SyncScanner::MakeChild(tagDRX_SYNC_CONTEXT* context, const tagDRX_DIR_ENTRY* entry) const {
  tagDRX_SYNC_CONTEXT child;
  child.parent = context;
  child.secondDest = context->secondDest;
  child.mode = context->mode;
  child.depth = context->depth + 1;
  child.direction = context->direction;
  child.firstPath = Join(context->firstPath, entry->name);
  child.secondPath = Join(context->secondPath, entry->name);
  child.firstTime = entry->modificationTime;
  child.firstIsLink = entry->isLink != 0 ? 1 : 0;
  child.stop = context->stop;
  return child;
}

int DRX_SyncScanner::IsFileEntry(const tagDRX_DIR_ENTRY* entry) const {
  return entry->isDirectory == 0 || (entry->isLink != 0 && follow_dir_links_ == 0) ? 1 : 0;
}

int DRX_SyncScanner::EntersDir(const tagDRX_DIR_ENTRY* entry) const {
  if (pair_ == nullptr || pair_->GetRecursive() == 0) return 0;
  if (entry->isLink != 0 && follow_dir_links_ == 0) return 0;
  return std::strcmp(entry->name, DRX_VERSIONS_DIR_NAME) != 0 ? 1 : 0;
}

void DRX_SyncScanner::SweepVersionsStore(const tagDRX_SYNC_CONTEXT* context, const std::string& directory,
                                         const tagDRX_DIR_ENTRY* entry) {
  if (entry->isLink != 0 || entry->isDirectory == 0 || std::strcmp(entry->name, DRX_VERSIONS_DIR_NAME) != 0 ||
      host_->GetProcessMode() == 0) {
    return;
  }
  const std::string path = Join(directory, entry->name);
  DRX_DirHandle store;
  u32 code = 0;
  constexpr u32 kKinds = DRX_PARSE_FILES | DRX_PARSE_DIRECTORIES;
  if (!OpenWalkDir(context, path, 0, &store, &code) || !store.Read(kKinds, &code)) return;
  struct Sweep {
    DRX_SyncScanner* scanner;
    const tagDRX_SYNC_CONTEXT* context;
    const std::string* path;
  } sweep{this, context, &path};
  auto callback = [](tagDRX_DIR_ENTRY* item, u32*, void* p1, void*) -> int {
    const Sweep* self = static_cast<const Sweep*>(p1);
    if (!DRX_IsTempName(item->name)) return 1;
    u32 ignored = 0;
    if (item->isDirectory == 0) {
      self->scanner->DeleteBelowRoot(self->context, Join(*self->path, item->name), nullptr, &ignored);
    } else if (item->isLink == 0) {
      self->scanner->PutBackBelowRoot(self->context, *self->path, item->name);
    }
    return 1;
  };
  store.Walk("*", kKinds, context->depth + 1, &code, callback, &sweep, nullptr);
}

int DRX_SyncScanner::PutBackBelowRoot(const tagDRX_SYNC_CONTEXT* context, const std::string& store,
                                      const char* setAside) {
  DRX_RootedTree tree;
  size_t side = 0;
  u32 code = 0;
  if (!OpenTreeOf(Join(store, setAside), &tree, &side, &code) || !MayTidy(context, side)) return 0;
  return DRX_PutBackSetAsideVersions(&tree, store, setAside);
}

int DRX_SyncScanner::MayTidy(const tagDRX_SYNC_CONTEXT* context, size_t side) const {
  const tagDRX_SYNC_MODE_RULES* rules = ModeRules(context);
  if (host_->GetProcessMode() == 0) return 0;
  return side != 0 || (rules != nullptr && rules->group == DRX_SYNC_GROUP_TWO_WAY) ? 1 : 0;
}

int DRX_SyncScanner::SourceDir(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error) {
  SweepVersionsStore(context, context->firstPath, entry);
  if (!EntersDir(entry)) return 1;
  tagDRX_SYNC_CONTEXT child = MakeChild(context, entry);
  for (const std::string* path : {&child.firstPath, &child.secondPath}) {
    if (path->size() >= kMaxPath) return HandleScanError(path->c_str(), DRX_ERR_DIR_PATH_TOO_LONG, error);
  }
  if (IsSkippedDir(child.firstPath, entry)) {
    excluded_dirs_.fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  if (IsLinkOutsideRoots(child.firstPath, entry->isLink)) return 1;
  // Recorded by SyncDirPair once its destination is known to be there.
  u32 code = 0;
  if (!SyncDirPair(&child, &code)) return HandleScanError(child.firstPath.c_str(), code, error);
  return 1;
}

// ---- the destination walk: only what has no source counterpart ----

int DRX_SyncScanner::DestEntry(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error) {
  const int ok = IsFileEntry(entry) ? DestFile(context, entry, error) : DestDir(context, entry, error);
  return ok ? EntryDelay(context, error) : 0;
}

int DRX_SyncScanner::DestFile(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error) {
  const std::string destPath = Join(context->secondPath, entry->name);
  if (DRX_IsTempName(entry->name)) {
    u32 code = 0;
    DeleteBelowRoot(context, destPath, nullptr, &code);
    return 1;
  }
  const tagDRX_SYNC_MODE_RULES* rules = ModeRules(context);
  if (rules == nullptr) return 1;
  std::string sourceName = entry->name;
  const bool stripped = rules->zip != 0 && DRX_GetZipSourceName(entry->name, &sourceName) != 0;
  const std::string sourcePath = Join(context->firstPath, sourceName.c_str());
  if (sourcePath.size() >= kMaxPath) return HandleScanError(sourcePath.c_str(), DRX_ERR_PATH_TOO_LONG, error);
  if (destPath.size() >= kMaxPath) return HandleScanError(destPath.c_str(), DRX_ERR_PATH_TOO_LONG, error);

  // A source counterpart means the source walk has dealt with the name. Only "not found"
  // counts as absent.
  tagDRX_FILE_INFO info;
  u32 code = 0;
  if (LookUp(context, context->firstPath, sourceName.c_str(), DRX_FILEINFO_BASIC, &info, &code)) return 1;
  if (code != DRX_ERR_NOT_FOUND) return HandleScanError(sourcePath.c_str(), code, error);
  if (stripped) {
    // A compressed file copied as it is keeps its name.
    const std::string fullPath = Join(context->firstPath, entry->name);
    if (LookUp(context, context->firstPath, entry->name, DRX_FILEINFO_BASIC, &info, &code)) return 1;
    if (code != DRX_ERR_NOT_FOUND) return HandleScanError(fullPath.c_str(), code, error);
  }
  // Only in the destination, and nothing the run may copy or delete.
  if (IsSpecialFile(entry)) return SpecialFile(context->secondPath, entry);
  // Looked at only now: a partial file whose source exists may be a copy under way.
  const int prepared = PrepareFile(context, entry, destPath, error);
  if (prepared != kPrepareDecide) return prepared == kPrepareStop ? 0 : 1;

  tagDRX_SYNC_FACTS facts = BaseFacts(context, DRX_SYNC_ITEM_ABSENT, DRX_SYNC_ITEM_FILE);
  facts.destTime = entry->modificationTime;
  facts.destTimeNs = entry->modificationTimeNs;
  facts.destChangeTimeNs = entry->changeTimeNs;
  facts.destKept = host_->IsKeptEdit(pair_, destPath.c_str());
  ReadLastState(context, &facts, sourcePath, &destPath);
  const tagDRX_SYNC_DECISION decision = DRX_DecideDestOnlyFile(facts);
  for (u32 i = 0; i < decision.count; ++i) {
    const tagDRX_SYNC_STEP& step = decision.steps[i];
    if (step.kind != DRX_SYNC_STEP_ACTION) continue;
    if (step.type == DRX_SYNC_ACTION_COPY_TO_SRC && IsLinkOutsideRoots(destPath, entry->isLink)) continue;
    ActionSpec spec;
    spec.type = step.type;
    spec.srcDir = &context->firstPath;
    spec.dstDir = &context->secondPath;
    spec.name = entry->name;
    spec.link = entry->isLink != 0 ? 1 : 0;
    spec.dstSize = entry->size;
    spec.dstTime = entry->modificationTime;
    spec.inode = DeletedInode(entry);
    spec.stateUpdate = step.stateUpdate;
    spec.where = "DestDirCallback";
    if (!EmitAction(context, spec, error)) return 0;
  }
  return 1;
}

int DRX_SyncScanner::DestDir(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error) {
  SweepVersionsStore(context, context->secondPath, entry);
  if (!EntersDir(entry)) return 1;
  tagDRX_SYNC_CONTEXT child = MakeChild(context, entry);
  child.firstIsLink = 0;
  for (const std::string* path : {&child.firstPath, &child.secondPath}) {
    if (path->size() >= kMaxPath) return HandleScanError(path->c_str(), DRX_ERR_DIR_PATH_TOO_LONG, error);
  }
  if (IsSkippedDir(child.secondPath, entry) || IsSkippedDir(child.firstPath, nullptr)) return 1;

  tagDRX_FILE_INFO info;
  u32 code = 0;
  if (LookUp(context, context->firstPath, entry->name, DRX_FILEINFO_BASIC, &info, &code)) return 1;
  if (code != DRX_ERR_NOT_FOUND) return HandleScanError(child.firstPath.c_str(), code, error);

  tagDRX_SYNC_FACTS facts = BaseFacts(context, DRX_SYNC_ITEM_ABSENT, DRX_SYNC_ITEM_DIRECTORY);
  facts.destKept = host_->IsKeptEdit(pair_, child.secondPath.c_str());
  ReadLastState(context, &facts, child.firstPath, nullptr);
  const tagDRX_SYNC_DECISION decision = DRX_DecideDestOnlyDir(facts);
  for (u32 i = 0; i < decision.count; ++i) {
    const tagDRX_SYNC_STEP& step = decision.steps[i];
    int ok = 1;
    if (step.kind == DRX_SYNC_STEP_DELETE_DEST_TREE && step.keepChanged != 0) {
      if (entry->isLink != 0) {
        const int changed = !IsPrunedRemoved(context, 1, child.secondPath, child.firstPath, 0,
                                             entry->modificationTimeNs, entry->changeTimeNs);
        ok = KeepOrDeleteFile(context, context->secondPath, context->firstPath, entry->name, 1, 1, entry->size,
                              entry->modificationTime, DeletedInode(entry), changed, 0, error);
      } else {
        ok = PruneDirTree(&child, entry->modificationTime, child.secondPath, child.firstPath, 1, 0, nullptr, error);
      }
    } else if (step.kind == DRX_SYNC_STEP_DELETE_DEST_TREE) {
      if (entry->isLink != 0) {
        // A directory link is removed itself; its target is never walked for deletion.
        ActionSpec spec;
        spec.type = DRX_SYNC_ACTION_DELETE_DST_FILE;
        spec.srcDir = &context->firstPath;
        spec.dstDir = &context->secondPath;
        spec.name = entry->name;
        spec.link = 1;
        spec.dstSize = entry->size;
        spec.dstTime = entry->modificationTime;
        spec.inode = DeletedInode(entry);
        spec.where = "DestDirCallback";
        ok = EmitAction(context, spec, error);
      } else {
        ok = DeleteDirTree(&child, entry->modificationTime, child.secondPath, 1, 0, error);
      }
    } else if (step.kind == DRX_SYNC_STEP_COPY_TREE_TO_SOURCE) {
      if (IsLinkOutsideRoots(child.secondPath, entry->isLink)) continue;
      dirs_scanned_.fetch_add(1, std::memory_order_relaxed);
      ok = CopyDirTree(&child, entry->modificationTime, child.secondPath, child.firstPath, 0, step.stateUpdate,
                       entry->isLink, error);
    }
    if (!ok) return 0;
  }
  return 1;
}

// ---- tree copies and tree deletions ----

int DRX_SyncScanner::CopyDirTree(tagDRX_SYNC_CONTEXT* context, u64 entryTime, const std::string& firstPath,
                                 const std::string& secondPath, i32 direction, u32 stateSelector, i32 firstIsLink,
                                 u32* error) {
  for (const std::string* path : {&firstPath, &secondPath}) {
    if (path->size() >= kMaxPath) {
      excluded_dirs_.fetch_add(1, std::memory_order_relaxed);
      return HandleScanError(path->c_str(), DRX_ERR_DIR_PATH_TOO_LONG, error);
    }
  }
  CrashLog("Copy Directory Tree:", firstPath);
  // A pair's own root is copied as a whole when its destination is missing; below it the
  // other roots are never entered.
  const int checkRoots = context->depth != 0 ? 1 : 0;
  if (IsSkippedDir(firstPath, nullptr, checkRoots) || IsSkippedDir(secondPath, nullptr, checkRoots)) {
    excluded_dirs_.fetch_add(1, std::memory_order_relaxed);
    return 1;
  }

  // The directory first, then what is inside it.
  ActionSpec spec;
  spec.stateUpdate = stateSelector;
  spec.where = "CopyTreeCallback";
  // The walked (first) tree is the source when the copy goes to the destination.
  const bool toDestination = direction == 1;
  spec.type = toDestination ? DRX_SYNC_ACTION_CREATE_DST_DIR : DRX_SYNC_ACTION_CREATE_SRC_DIR;
  spec.SetSide(!toDestination, &firstPath, 0, entryTime);
  spec.SetSide(toDestination, &secondPath);
  if (!EmitAction(context, spec, error)) return 0;

  tagDRX_SYNC_CONTEXT walk = TreeContext(context, direction, firstPath, secondPath, entryTime);
  return WalkCopiedTree(&walk, firstIsLink, error);
}

int DRX_SyncScanner::WalkCopiedTree(tagDRX_SYNC_CONTEXT* walk, i32 firstIsLink, u32* error) {
  u32 readError = 0;
  if (!OpenAndWalk(walk, walk->firstPath, firstIsLink, &DRX_SyncScanner::CopyTreeEntry, &readError, error)) {
    if (readError == 0) return 0;
    return HandleScanError(walk->firstPath.c_str(), readError, error);
  }
  return 1;
}

int DRX_SyncScanner::CopyTreeEntry(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error) {
  // The mask decides inside a copied tree as it does at the top (the rules: PrepareFile).
  if (filter_.IsMaskedOut(entry)) return EntryDelay(context, error);
  if (IsSpecialFile(entry)) return SpecialFile(context->firstPath, entry) ? EntryDelay(context, error) : 0;
  if (IsLinkOutsideRoots(Join(context->firstPath, entry->name), entry->isLink)) return EntryDelay(context, error);
  if (!IsFileEntry(entry)) {
    if (!EntersDir(entry)) return EntryDelay(context, error);
    dirs_scanned_.fetch_add(1, std::memory_order_relaxed);
    tagDRX_SYNC_CONTEXT child = MakeChild(context, entry);
    if (!CopyDirTree(&child, entry->modificationTime, child.firstPath, child.secondPath, context->direction,
                     DRX_GetTreeCopyStateWord(context->mode, 1), child.firstIsLink, error)) {
      return 0;
    }
    return EntryDelay(context, error);
  }

  const std::string path = Join(context->firstPath, entry->name);
  i32 zip = 0;
  const std::string targetName =
      context->direction == 1 ? DRX_GetSyncDestName(context->mode, entry->name, entry->isLink, &zip) : entry->name;
  const std::string target = Join(context->secondPath, targetName.c_str());
  if (path.size() >= kMaxPath || target.size() >= kMaxPath) {
    excluded_files_.fetch_add(1, std::memory_order_relaxed);
    excluded_bytes_.fetch_add(entry->size, std::memory_order_relaxed);
    const int go = HandleScanError((path.size() >= kMaxPath ? path : target).c_str(), DRX_ERR_PATH_TOO_LONG, error);
    return go ? EntryDelay(context, error) : 0;
  }
  const int prepared = PrepareFile(context, entry, path, error);
  if (prepared == kPrepareStop) return 0;
  if (prepared == kPrepareDecide) {
    if (zip != 0) {
      tagDRX_FILE_INFO other;
      if (LookUp(context, context->firstPath, targetName.c_str(), DRX_FILEINFO_BASIC, &other, nullptr)) {
        ReportConflict(path.c_str(), "its zip file would replace the source file of that name");
        return EntryDelay(context, error);
      }
    }
    ActionSpec spec;
    spec.name = entry->name;
    spec.link = entry->isLink != 0 ? 1 : 0;
    spec.stateUpdate = DRX_GetTreeCopyStateWord(context->mode, 0);
    spec.where = "CopyTreeCallback";
    const bool toDestination = context->direction == 1;
    spec.type = toDestination ? DRX_SYNC_ACTION_COPY_TO_DST : DRX_SYNC_ACTION_COPY_TO_SRC;
    spec.zip = toDestination ? zip : 0;
    spec.SetSide(!toDestination, &context->firstPath, entry->size, entry->modificationTime);
    spec.SetSide(toDestination, &context->secondPath);
    if (!EmitAction(context, spec, error)) return 0;
  }
  return EntryDelay(context, error);
}

// The walk context of a deleted directory.
struct DRX_SyncScanner::DeleteWalk : tagDRX_SYNC_CONTEXT {
  i32 left = 0;  // something below stays: the run leaves it alone, or could not look at it
};

int DRX_SyncScanner::DeleteDirTree(tagDRX_SYNC_CONTEXT* context, u64 entryTime, const std::string& path,
                                   i32 direction, u32 stateWord, u32* error, i32* left) {
  auto stays = [left]() {
    if (left != nullptr) *left = 1;
  };
  if (path.size() >= kMaxPath) {
    stays();
    return HandleScanError(path.c_str(), DRX_ERR_DIR_PATH_TOO_LONG, error);
  }
  if (IsSkippedDir(path, nullptr)) {
    stays();
    return 1;
  }
  CrashLog("Delete Directory Tree:", path);

  DeleteWalk walk;
  static_cast<tagDRX_SYNC_CONTEXT&>(walk) = TreeContext(context, direction, path, std::string(), entryTime);
  u32 readError = 0;
  if (!OpenAndWalk(&walk, path, 0, &DRX_SyncScanner::DeleteTreeEntry, &readError, error)) {
    if (readError == 0) return 0;
    // Contents that could not be listed are never deleted blindly: the directory stays.
    stays();
    return HandleScanError(path.c_str(), readError, error);
  }
  // The directory itself, after its contents; one that still holds something is kept by the
  // deletion itself ("directory kept").
  if (walk.left != 0) stays();
  return EmitDirDeletion(context, path, direction, entryTime, stateWord, error);
}

int DRX_SyncScanner::EmitDirDeletion(tagDRX_SYNC_CONTEXT* context, const std::string& path, i32 direction,
                                     u64 entryTime, u32 stateWord, u32* error) {
  ActionSpec spec;
  spec.stateUpdate = stateWord;
  spec.where = "DeleteTreeCallback";
  spec.type = direction == 1 ? DRX_SYNC_ACTION_DELETE_DST_DIR : DRX_SYNC_ACTION_DELETE_SRC_DIR;
  spec.SetSide(direction == 1, &path, 0, entryTime);
  return EmitAction(context, spec, error);
}

int DRX_SyncScanner::DeleteTreeEntry(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error) {
  i32* left = &static_cast<DeleteWalk*>(context)->left;
  if (entry->isDirectory != 0 && entry->isLink == 0) {
    if (pair_->GetRecursive() == 0 || std::strcmp(entry->name, DRX_VERSIONS_DIR_NAME) == 0) {
      *left = 1;  // left; the directory above then stays too
      return EntryDelay(context, error);
    }
    tagDRX_SYNC_CONTEXT child = MakeChild(context, entry);
    if (child.firstPath.size() >= kMaxPath) {
      *left = 1;
      return HandleScanError(child.firstPath.c_str(), DRX_ERR_DIR_PATH_TOO_LONG, error) ? EntryDelay(context, error) : 0;
    }
    if (!DeleteDirTree(&child, entry->modificationTime, child.firstPath, context->direction, 0, error, left)) return 0;
    return EntryDelay(context, error);
  }
  // Files, and links of every kind, which are removed themselves and never followed. What
  // the run leaves alone stays as it does at the top - a file outside the mask or refused by
  // the rules, a special file - and so does the directory that holds it.
  const std::string path = Join(context->firstPath, entry->name);
  if (DRX_IsTempName(entry->name)) {
    u32 code = 0;
    DeleteBelowRoot(context, path, nullptr, &code);
    return EntryDelay(context, error);
  }
  if (filter_.IsMaskedOut(entry)) {
    *left = 1;
    return EntryDelay(context, error);
  }
  if (IsSpecialFile(entry)) {
    *left = 1;
    return SpecialFile(context->firstPath, entry) ? EntryDelay(context, error) : 0;
  }
  const int prepared = PrepareFile(context, entry, path, error);
  if (prepared == kPrepareStop) return 0;
  if (prepared == kPrepareRefused) *left = 1;
  if (prepared != kPrepareDecide) return EntryDelay(context, error);
  ActionSpec spec;
  spec.name = entry->name;
  spec.link = entry->isLink != 0 ? 1 : 0;
  spec.inode = DeletedInode(entry);
  spec.where = "DeleteTreeCallback";
  spec.type = context->direction == 1 ? DRX_SYNC_ACTION_DELETE_DST_FILE : DRX_SYNC_ACTION_DELETE_SRC_FILE;
  spec.SetSide(context->direction == 1, &context->firstPath, entry->size, entry->modificationTime);
  if (!EmitAction(context, spec, error)) return 0;
  return EntryDelay(context, error);
}

// ---- tree deletions that keep what changed (the stateful mode) ----

// One directory of a pruned tree.
struct DRX_SyncScanner::KeepLevel {
  KeepLevel* parent = nullptr;
  std::string path;       // on the side being deleted
  std::string otherPath;  // its counterpart on the other side
  u64 time = 0;           // its own last-write time, for the creation
  i32 created = 0;        // its counterpart was sent for creation: it is not deleted
  i32 left = 0;           // something below it stays that the run leaves alone (or could
                          // not look at): its deletion is kept ("directory kept")
};

// The walk context of a pruned directory: the level its entries fill.
struct DRX_SyncScanner::PruneWalk : tagDRX_SYNC_CONTEXT {
  KeepLevel* level = nullptr;
};

int DRX_SyncScanner::PruneDirTree(tagDRX_SYNC_CONTEXT* context, u64 entryTime, const std::string& path,
                                  const std::string& otherPath, i32 direction, u32 stateWord, KeepLevel* parent,
                                  u32* error) {
  // Whatever cannot be looked at stays, and so does every directory above it.
  auto keepParent = [parent]() {
    if (parent != nullptr) parent->left = 1;
  };
  if (path.size() >= kMaxPath || otherPath.size() >= kMaxPath) {
    keepParent();
    return HandleScanError((path.size() >= kMaxPath ? path : otherPath).c_str(), DRX_ERR_DIR_PATH_TOO_LONG, error);
  }
  if (IsSkippedDir(path, nullptr)) {
    keepParent();
    return 1;
  }
  CrashLog("Delete Directory Tree:", path);

  KeepLevel level;
  level.parent = parent;
  level.path = path;
  level.otherPath = otherPath;
  level.time = entryTime;
  PruneWalk walk;
  static_cast<tagDRX_SYNC_CONTEXT&>(walk) = TreeContext(context, direction, path, otherPath, entryTime);
  walk.level = &level;
  u32 readError = 0;
  if (!OpenAndWalk(&walk, path, 0, &DRX_SyncScanner::PruneTreeEntry, &readError, error)) {
    if (readError == 0) return 0;
    keepParent();
    return HandleScanError(path.c_str(), readError, error);
  }
  // On both sides now (an edit or a new directory below it went to the other side).
  if (level.created != 0) return 1;
  if (level.left != 0) {
    // It stays, with what the run leaves alone in it. It is still known in sync, so that
    // the next run prunes it again rather than copying it back to the side that deleted it;
    // its deletion is sent all the same and kept, with the "directory kept" line.
    keepParent();
    AddSyncedPath(context, direction == 1 ? otherPath : path);
  }
  return EmitDirDeletion(context, path, direction, entryTime, stateWord, error);
}

int DRX_SyncScanner::PruneTreeEntry(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error) {
  KeepLevel* level = static_cast<PruneWalk*>(context)->level;
  if (entry->isDirectory != 0 && entry->isLink == 0) {
    if (pair_->GetRecursive() == 0 || std::strcmp(entry->name, DRX_VERSIONS_DIR_NAME) == 0) {
      level->left = 1;  // not looked into: it stays, and the directory with it
      return EntryDelay(context, error);
    }
    tagDRX_SYNC_CONTEXT child = MakeChild(context, entry);
    if (!IsPrunedRemoved(context, context->direction, child.firstPath, child.secondPath, 1, 0, 0)) {
      // Never in sync with the other side: new, and copied there whole.
      if (!CreateKeptDir(context, level, error)) return 0;
      if (!CopyDirTree(&child, entry->modificationTime, child.firstPath, child.secondPath, context->direction == 1 ? 0 : 1,
                       DRX_GetTreeCopyStateWord(context->mode, 1), 0, error)) {
        return 0;
      }
      return EntryDelay(context, error);
    }
    if (!PruneDirTree(&child, entry->modificationTime, child.firstPath, child.secondPath, context->direction, 0, level,
                      error)) {
      return 0;
    }
    return EntryDelay(context, error);
  }
  if (copy_mode_ == DRX_COPY_MODE_FAULT_TOLERANT && std::strcmp(DRX_GetExtension(entry->name), "corvantile") == 0) {
    level->left = 1;
    return EntryDelay(context, error);
  }
  // As in a plain tree deletion: a stale temporary goes; a file outside the mask or refused
  // by the rules, and a special file, stay (and so does the directory).
  const std::string path = Join(level->path, entry->name);
  if (DRX_IsTempName(entry->name)) {
    u32 code = 0;
    DeleteBelowRoot(context, path, nullptr, &code);
    return EntryDelay(context, error);
  }
  if (filter_.IsMaskedOut(entry)) {
    level->left = 1;
    return EntryDelay(context, error);
  }
  if (IsSpecialFile(entry)) {
    SpecialFile(level->path, entry);
    level->left = 1;
    return EntryDelay(context, error);
  }
  const int prepared = PrepareFile(context, entry, path, error);
  if (prepared == kPrepareStop) return 0;
  if (prepared == kPrepareRefused) level->left = 1;
  if (prepared != kPrepareDecide) return EntryDelay(context, error);
  const int changed = !IsPrunedRemoved(context, context->direction, path, Join(level->otherPath, entry->name), 0,
                                       entry->modificationTimeNs, entry->changeTimeNs);
  if (changed != 0 && IsLinkOutsideRoots(path, entry->isLink)) {
    level->left = 1;  // not copied back, not deleted
    return EntryDelay(context, error);
  }
  if (changed != 0 && !CreateKeptDir(context, level, error)) return 0;
  if (!KeepOrDeleteFile(context, level->path, level->otherPath, entry->name, context->direction, entry->isLink,
                        entry->size, entry->modificationTime, DeletedInode(entry), changed, 0, error)) {
    return 0;
  }
  return EntryDelay(context, error);
}

int DRX_SyncScanner::IsPrunedRemoved(const tagDRX_SYNC_CONTEXT* context, i32 direction, const std::string& path,
                                     const std::string& otherPath, int directory, u64 timeNs, u64 changeTimeNs) const {
  const bool destSide = direction == 1;
  const u32 kind = directory != 0 ? DRX_SYNC_ITEM_DIRECTORY : DRX_SYNC_ITEM_FILE;
  tagDRX_SYNC_FACTS facts =
      BaseFacts(context, destSide ? DRX_SYNC_ITEM_ABSENT : kind, destSide ? kind : DRX_SYNC_ITEM_ABSENT);
  (destSide ? facts.destTimeNs : facts.sourceTimeNs) = timeNs;
  (destSide ? facts.destChangeTimeNs : facts.sourceChangeTimeNs) = changeTimeNs;
  // The state knows a path by its source side.
  ReadLastState(context, &facts, destSide ? otherPath : path, destSide ? &path : &otherPath);
  return DRX_IsPrunedItemRemoved(facts);
}

int DRX_SyncScanner::CreateKeptDir(tagDRX_SYNC_CONTEXT* context, KeepLevel* level, u32* error) {
  if (level->created != 0) return 1;
  if (level->parent != nullptr && !CreateKeptDir(context, level->parent, error)) return 0;
  ActionSpec spec;
  spec.stateUpdate = DRX_GetTreeCopyStateWord(context->mode, 1);
  spec.where = "DeleteTreeCallback";
  // The pruned tree's directory is the destination's when the deletions were the destination's.
  const bool keptOnDestination = context->direction == 1;
  spec.type = keptOnDestination ? DRX_SYNC_ACTION_CREATE_SRC_DIR : DRX_SYNC_ACTION_CREATE_DST_DIR;
  spec.SetSide(keptOnDestination, &level->path, 0, level->time);
  spec.SetSide(!keptOnDestination, &level->otherPath);
  if (!EmitAction(context, spec, error)) return 0;
  level->created = 1;
  return 1;
}

int DRX_SyncScanner::KeepOrDeleteFile(tagDRX_SYNC_CONTEXT* context, const std::string& directory,
                                      const std::string& otherDirectory, const char* name, i32 direction, i32 isLink,
                                      u64 size, u64 time, u64 inode, int changed, u32 removedWord, u32* error) {
  ActionSpec spec;
  spec.name = name;
  spec.link = isLink != 0 ? 1 : 0;
  spec.where = "DeleteTreeCallback";
  const bool destSide = direction == 1;
  if (changed != 0 && IsLinkOutsideRoots(Join(directory, name), isLink)) return 1;
  spec.SetSide(destSide, &directory, size, time);
  if (changed != 0) {
    // An edit wins over a deletion: the file goes back to the side it was deleted from.
    spec.type = destSide ? DRX_SYNC_ACTION_COPY_TO_SRC : DRX_SYNC_ACTION_COPY_TO_DST;
    spec.SetSide(!destSide, &otherDirectory);
    spec.stateUpdate = DRX_GetTreeCopyStateWord(context->mode, 0);
  } else {
    spec.type = destSide ? DRX_SYNC_ACTION_DELETE_DST_FILE : DRX_SYNC_ACTION_DELETE_SRC_FILE;
    spec.stateUpdate = removedWord;
    spec.inode = inode;
  }
  return EmitAction(context, spec, error);
}

// ---- helpers ----

int DRX_SyncScanner::MatchFileRules(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error) {
  return filter_.MatchRules(entry, context->stop, error);
}

int DRX_SyncScanner::HandleScanError(const char* path, u32 code, u32* error) {
  const tagDRX_SCAN_ERROR_RULE rule = DRX_GetScanErrorRule(code, DRX_IsSystemDirectoryPath(path), abort_on_errors_);
  if (rule.setLastError != 0) last_error_.store(DRX_GetFileErrorClass(code), std::memory_order_release);
  if (rule.log != 0) {
    const std::string shown = rule.shortPath != 0 ? DRX_BuildShortName(path, kShortPathChars) : std::string(path);
    host_->GetProcessLog()->AddError(shown.c_str(), "Cannot Parse Directory (%s)", DRX_GetErrorText(code).c_str());
  }
  if (rule.stop != 0) {
    *error = rule.outError;
    return 0;
  }
  return 1;
}

int DRX_SyncScanner::ReportConflict(const char* path, const char* reason) {
  host_->GetProcessLog()->AddError(path, "Cannot Synchronize File (%s)", reason);
  host_->AddErrorFiles();
  return 1;
}

int DRX_SyncScanner::IsSpecialFile(const tagDRX_DIR_ENTRY* entry) {
  return entry->isDirectory == 0 && entry->isLink == 0 && (entry->attributes & DRX_FILE_ATTRIBUTE_SYSTEM) != 0 ? 1 : 0;
}

int DRX_SyncScanner::IsLinkOutsideRoots(const std::string& path, i32 isLink) {
  if (link_roots_ == nullptr || isLink == 0 || link_roots_->AllowsLinkTarget(path.c_str())) return 0;
  {
    std::lock_guard<std::mutex> lock(special_mutex_);
    if (!outside_links_.insert(path).second) return 1;
  }
  host_->GetProcessLog()->AddError(path.c_str(), "Cannot Follow Link (%s)",
                                   "it leads outside the directories this server may use (AllowedRoots)");
  host_->AddErrorFiles();
  return 1;
}

int DRX_SyncScanner::SpecialFile(const std::string& directory, const tagDRX_DIR_ENTRY* entry) {
  if (special_files_.fetch_add(1, std::memory_order_relaxed) == 0) {
    std::lock_guard<std::mutex> lock(special_mutex_);
    first_special_ = Join(directory, entry->name);
  }
  return 1;
}

void DRX_SyncScanner::ReportSpecialFiles() {
  const u32 count = special_files_.load(std::memory_order_relaxed);
  if (count == 0) return;
  std::string first;
  {
    std::lock_guard<std::mutex> lock(special_mutex_);
    first = first_special_;
  }
  // One entry for the run, a warning: such files are left alone on purpose (as a copy tool
  // passes them over), so a tree holding an agent's socket does not fail every run.
  host_->GetProcessLog()->AddWarning(first.c_str(),
                                   "Special Files Not Synchronized (%" PRIu32
                                   " found: fifos, sockets and devices are left alone; the first is named here)",
                                   count);
  DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncScanner: %" PRIu32 " special files are not synchronized, the first - %s",
               count, first.c_str());
}

int DRX_SyncScanner::EmitAction(tagDRX_SYNC_CONTEXT* context, const ActionSpec& spec, u32* error) {
  const u32 srcDirId = spec.srcDir != nullptr ? host_->GetDirId(spec.srcDir->c_str()) : DRX_INVALID_ID;
  const u32 dstDirId = spec.dstDir != nullptr ? host_->GetDirId(spec.dstDir->c_str()) : DRX_INVALID_ID;
  if ((spec.srcDir != nullptr && srcDirId == DRX_INVALID_ID) || (spec.dstDir != nullptr && dstDirId == DRX_INVALID_ID)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncScanner::%s: Cannot add directory to the path table", spec.where);
    *error = DRX_ERR_NO_OBJECT;
    return 0;
  }
  tagDRX_SYNC_ACTION* action = GetFreeAction(context, error);
  if (action == nullptr) return 0;
  action->type = spec.type;
  action->selected = 1;
  action->pair = pair_;
  action->srcDirId = srcDirId;
  action->dstDirId = dstDirId;
  action->zipFlag = spec.zip;
  action->linkFlag = spec.link;
  action->dstExists = spec.destExists;
  action->name = nullptr;
  if (spec.name != nullptr) {
    const u32 length = static_cast<u32>(std::strlen(spec.name));
    action->name = action_pool_->AllocName(spec.name, length);
    if (action->name == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncScanner::%s: Cannot alloc %" PRId32 " bytes of memory", spec.where,
                   static_cast<i32>(length + 1));
      *error = DRX_ERR_NO_OBJECT;
      return 0;
    }
  }
  action->srcSize = spec.srcSize;
  action->dstSize = spec.dstSize;
  action->srcTime = spec.srcTime;
  action->dstTime = spec.dstTime;
  action->stateUpdate = spec.stateUpdate;
  action->inode = spec.inode;
  action->secondDest = context->secondDest != 0 ? 1 : 0;
  action->next = nullptr;
  return SendAction(action, error);
}

u64 DRX_SyncScanner::DeletedInode(const tagDRX_DIR_ENTRY* entry) { return entry->isLink != 0 ? 0 : entry->inode; }

tagDRX_SYNC_ACTION* DRX_SyncScanner::GetFreeAction(tagDRX_SYNC_CONTEXT* context, u32* error) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    tagDRX_SYNC_ACTION* action = nullptr;
    const Clock::time_point start = Clock::now();
    const int got = host_->GetAction(&action, kActionWait);
    if (got < 0) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncScanner::GetFreeAction: Cannot alloc sync action record");
      last_error_.store(DRX_ERR_NO_OBJECT, std::memory_order_release);
      *error = DRX_ERR_NO_OBJECT;
      return nullptr;
    }
    if (got != 0 && action != nullptr) {
      action->type = DRX_SYNC_ACTION_INVALID;
      action->pair = pair_;
      return action;
    }
    // A host that answers at once without a record still gets 100 ms per try.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const u32 rest = spent < kActionWait ? kActionWait - static_cast<u32>(spent) : 0;
    if (context->stop->Wait(rest) == DRX_WAIT_SIGNALED) {
      *error = DRX_ERR_STOPPED_RUN;
      return nullptr;
    }
  }
}

int DRX_SyncScanner::SendAction(tagDRX_SYNC_ACTION* action, u32* error) {
  if (host_->GetProcessMode() != 0 && log_pending_ != 0 && command_->GetSaveSyncLog() != 0) {
    // Other scan threads may add directories meanwhile: the table is read under its lock.
    std::optional<DRX_MutexLock> pathLock;
    if (DRX_Mutex* lock = host_->GetPathLock(); lock != nullptr) pathLock.emplace(*lock);
    host_->GetSyncLog()->AddAction(command_, host_->GetPathHash(), action, 0.0, 0.0, "PENDING");
  }
  if (!input_queue_->Push(action)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncScanner::SendAction: output queue overflow");
    last_error_.store(DRX_ERR_CRITICAL_SCAN, std::memory_order_release);
    *error = DRX_ERR_CRITICAL_SCAN;
    return 0;
  }
  return 1;
}

int DRX_SyncScanner::IsSkippedDir(const std::string& path, const tagDRX_DIR_ENTRY* entry, int checkRoots) const {
  if (exclude_dirs_.IsDirExcluded(path.c_str())) return 1;
  if (checkRoots == 0) return 0;
  for (const Root& root : roots_) {
    if (path == root.path) return 1;
    if (entry != nullptr && root.known != 0 && entry->device == root.device && entry->inode == root.inode) return 1;
  }
  return 0;
}

int DRX_SyncScanner::DeleteBelowRoot(const tagDRX_SYNC_CONTEXT* context, const std::string& path,
                                     const tagDRX_FILE_INFO* seen, u32* error) {
  const bool temporary = seen == nullptr;
  DRX_RootedTree tree;
  size_t side = 0;
  if (!OpenTreeOf(path, &tree, &side, error)) return 0;
  if (temporary && !MayTidy(context, side)) return 0;
  // Only what an earlier run left goes: a temporary a writer holds locked, or one changed
  // since a second before the scan began (file times come from a coarser clock than the
  // scan's start), is a writer's of this run.
  if (temporary) return tree.RemoveStaleTemporary(path.c_str(), LiveSince(), error);
  tagDRX_SCANNED_FILE scanned;
  scanned.size = seen->size;
  scanned.modificationTime = seen->modificationTime;
  scanned.inode = seen->inode;
  scanned.isLink = seen->isLink;
  return tree.DeleteFileIfUnchanged(path.c_str(), scanned, error);
}

u64 DRX_SyncScanner::LiveSince() const { return scan_start_time_ - DRX_ABS_TIME_SECOND; }

int DRX_SyncScanner::IsStalePartial(const tagDRX_FILE_INFO& info) const {
  return info.isPartial != 0 && info.changeTime < LiveSince() ? 1 : 0;
}

tagDRX_SYNC_FACTS DRX_SyncScanner::BaseFacts(const tagDRX_SYNC_CONTEXT* context, u32 source, u32 dest) const {
  tagDRX_SYNC_FACTS facts;
  facts.mode = context->mode;
  facts.source = source;
  facts.dest = dest;
  facts.timeDelta = time_delta_;
  facts.lastRunTime = last_run_time_;
  facts.lastCommitTime = last_commit_time_;
  facts.mayDeleteSource = may_delete_source_;
  facts.mayDeleteDest = may_delete_dest_;
  facts.stateActive = state_active_;
  return facts;
}

void DRX_SyncScanner::ReadLastState(const tagDRX_SYNC_CONTEXT* context, tagDRX_SYNC_FACTS* facts,
                                    const std::string& sourcePath, const std::string* destPath) const {
  if (!DRX_SyncNeedsLastState(facts->mode, facts->stateActive)) return;
  const int second = context->secondDest != 0 ? 1 : 0;
  facts->sourceSynced = InLastState(DRX_SyncPairState::GetPassSet(DRX_SYNC_STATE_SET_SYNCED, second), sourcePath);
  facts->sourceRemoved = InLastState(DRX_SyncPairState::GetPassSet(DRX_SYNC_STATE_SET_REMOVED, second), sourcePath);
  if (destPath == nullptr) return;
  facts->sourceNotCopied =
      InLastState(DRX_SyncPairState::GetPassSet(DRX_SYNC_STATE_SET_NOT_COPIED, second), sourcePath);
  facts->destNotDeleted = InLastState(DRX_SyncPairState::GetPassSet(DRX_SYNC_STATE_SET_NOT_DELETED, second), *destPath);
}

int DRX_SyncScanner::InLastState(u32 set, const std::string& path) const {
  return pair_state_ != nullptr && state_active_ != 0 ? pair_state_->IsInLastState(set, path.c_str()) : 0;
}

void DRX_SyncScanner::AddSyncedPath(const tagDRX_SYNC_CONTEXT* context, const std::string& path) {
  const int second = context->secondDest != 0 ? 1 : 0;
  if (pair_state_ != nullptr &&
      DRX_SyncPairState::IsStatefulPass(pair_->GetSyncMode(), pair_->GetDest2Mode(), second)) {
    host_->UpdateSyncState(pair_, DRX_SyncPairState::GetPassSet(DRX_SYNC_STATE_SET_SYNCED, second), path.c_str());
  }
}

int DRX_SyncScanner::EntryDelay(tagDRX_SYNC_CONTEXT* context, u32* error) {
  if (context->stop->Wait(command_->GetFileDelay()) == DRX_WAIT_SIGNALED) {
    *error = DRX_ERR_STOPPED_RUN;
    return 0;
  }
  return 1;
}

void DRX_SyncScanner::CrashLog(const char* what, const std::string& path) {
  if (crash_log_ != nullptr) crash_log_->AddMessage(static_cast<int>(DRX_LEVEL_INFO), "%-20s %s", what, path.c_str());
}
