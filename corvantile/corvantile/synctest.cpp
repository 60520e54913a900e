// DRX_SyncTest: runs the engine test catalogue - tree setup, preview scan and its check against
// the expected actions, preview execution, direct sync, tree signatures - on the two
// directories of the command line, which it claims as self-test directories before it first
// empties them.

#include "synctest.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "libbase/drx_dir.h"
#include "libbase/drx_dirsignature.h"
#include "libbase/drx_file.h"
#include "libbase/drx_filelock.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_tickcount.h"
#include "libbase/drx_time.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/preview/syncactionlist.h"
#include "selftestdirs.h"

namespace {

// Every command that MakeCommand builds carries this id, so the scan, the preview execution and
// the direct sync of a test run under the same one.
constexpr u32 kTestCommandId = 9999;
constexpr u32 kChunk = 131072;  // file contents are written and read in 128 KB chunks
// The engine's status is polled this often while a run is active.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// Margin on top of the time tolerance: file times come from a coarse kernel clock.
constexpr u64 kTimeMargin100ns = 50ULL * 10000ULL;

// Waits for the end of a started run and stops it; the final status.
u32 WaitAndStop(DRX_SyncManager* engine) {
  while (engine->GetProcessStatus() == DRX_PROCESS_RUNNING) std::this_thread::sleep_for(kPollInterval);
  // The loop above ends on any status but RUNNING, so the stop is also made for a run that ended
  // by itself or failed. The status is read again after it, and that later value is what RunEngine
  // judges.
  engine->StopProcess(0);
  return engine->GetProcessStatus();
}

// The report texts of one engine run.
struct EngineRunTexts {
  // One text for each step that can fail: Init refused, StartProcess refused, and a final status
  // that RunEngine does not accept. Each caller brings its own set, so the report names the phase
  // that failed.
  const char* init;
  const char* start;
  const char* notReady;
};

// Init, start, wait for the end, stop. A preview scan must end completed; an execution may
// also end completed with errors (a locked file is not copied). 0 after the matching report.
int RunEngine(DRX_SyncManager* engine, DRX_SyncCommand* command, u32 processMode, const EngineRunTexts& texts) {
  // DoSyncPreviewProc passes the same engine through here twice, first for the scan and then for
  // the execution, so Init has to work on an engine whose earlier run has been stopped.
  if (!engine->Init(command, processMode, 0)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s", texts.init);
    return 0;
  }
  if (!engine->StartProcess()) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s", texts.start);
    return 0;
  }
  const u32 status = WaitAndStop(engine);
  // The same status can pass or fail by mode: COMPLETED_WITH_ERRORS gives 1 for
  // DRX_PROCESS_PREVIEW_SYNC but 0 for DRX_PROCESS_PREVIEW_SCAN. Whether an execution with errors
  // did what the test wanted is decided later by the counts and signatures.
  if (status == DRX_PROCESS_COMPLETED ||
      (processMode != DRX_PROCESS_PREVIEW_SCAN && status == DRX_PROCESS_COMPLETED_WITH_ERRORS)) {
    return 1;
  }
  DRX_Report()(DRX_LEVEL_ERROR, "%s", texts.notReady);
  return 0;
}

// A new test command: the user configuration's defaults, id 9999, one pair.
std::unique_ptr<DRX_SyncCommand> MakeCommand(DRX_SyncConfigUser* userConfig, const std::string& source,
                                             const std::string& dest, u32 syncMode, u32 flags) {
  auto command = std::make_unique<DRX_SyncCommand>(userConfig);
  command->SetId(kTestCommandId);
  // The flag is added to the metadata bits already set from the user configuration; assigning it
  // alone would drop those defaults and change what is copied.
  if ((flags & DRX_SYNC_TEST_BIT_LEVEL) != 0) {
    command->SetCopyMetaData(command->GetCopyMetaData() | DRX_COPY_FLAG_BLSYNC);
  }
  // A refused pair gives back null without a report; the three callers report it under their own
  // name, and the unique_ptr frees the command.
  if (!command->AddSyncPair(source.c_str(), dest.c_str(), syncMode, nullptr)) return nullptr;
  return command;
}

// Writes `size` bytes of `fill` at the file's position, in chunks of at most 128 KB.
int WriteFill(DRX_File* file, u32 size, u8 fill) {
  // The buffer is no larger than the file needs. For 300000 bytes it holds 131072, and the loop
  // writes 131072, 131072 and 37856. For size 0 the buffer is empty, the loop does not run and the
  // result is 1, which leaves a new file empty.
  std::vector<u8> buffer(std::min(size, kChunk), fill);
  for (u32 left = size; left > 0;) {
    const u32 part = std::min(left, kChunk);
    u32 done = 0;
    // A short write counts as a failure even if the call itself succeeds; otherwise a file could
    // end up smaller than its setup action says.
    if (!file->Write(buffer.data(), part, &done, nullptr) || done != part) return 0;
    left -= part;
  }
  return 1;
}

// The newest last-write time below a directory (0 for an empty or unreadable tree).
u64 NewestTime(const std::string& path) {
  DRX_Dir dir;
  u64 newest = 0;
  // Zero is neutral for the max in the caller, so a subdirectory that cannot be read adds nothing
  // to the result and does not stop the search.
  if (!dir.Parse(path.c_str(), "*", 0, 2, 0, nullptr)) return 0;
  for (const DRX_DirItem& item : dir) {
    newest = std::max(newest, item.lastWriteTime);
    // A directory counts with its own time, taken above, and with the times of its contents. The
    // time of the starting directory itself is not included.
    if (item.kind == DRX_DIR_KIND_DIRECTORY) newest = std::max(newest, NewestTime(item.path));
  }
  return newest;
}

}  // namespace

// The pointers are kept for the engine runs to come, so the objects behind them must outlive the
// tests. `options` may be null: ValidateDirectories then reports a missing source directory, and
// RunTests looks for no start name.
DRX_SyncTest::DRX_SyncTest(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
                           DRX_SyncActionsCtrl* actionsCtrl)
    : config_(config), user_config_(userConfig), options_(options), actions_ctrl_(actionsCtrl) {
  SetValid(1);
}

// A failed test makes RunTests return before its own UnlockAll, so locks taken by that test's
// setup can still be held at this point.
DRX_SyncTest::~DRX_SyncTest() { UnlockAll(); }

// ---- the list ----

int DRX_SyncTest::AddTest(const char* name, u32 syncMode, const tagDRX_SYNC_SETUP* setup,
                          const tagDRX_SYNC_EXPECTED_ACTION* expected, u32 flags, u32 expectedSyncFiles,
                          u64 expectedSyncSpace) {
  if (name == nullptr || name[0] == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::AddTest: test name is empty");
    return 0;
  }
  std::string text(name);
  // The cut comes before the duplicate check, so two long names that differ only beyond
  // DRX_MAX_NAME - 1 characters count as duplicates. RunTests cuts the start name to the same
  // length, which lets a long name still be found.
  if (text.size() >= DRX_MAX_NAME) text.resize(DRX_MAX_NAME - 1);
  for (const tagDRX_SYNC_TEST& test : tests_) {
    if (test.name == text) {
      DRX_Report()(DRX_LEVEL_ERROR, "Duplicate test name - %s", text.c_str());
      return 0;
    }
  }
  tagDRX_SYNC_TEST test;
  test.name = std::move(text);
  test.syncMode = syncMode;
  test.flags = flags;
  // Zero in either expected value switches that check off in CheckCounts.
  test.expectedSyncFiles = expectedSyncFiles;
  test.expectedSyncSpace = expectedSyncSpace;
  // Only the pointers to the setup and expected tables are stored, so the tables must live as long
  // as the test list.
  test.setup = setup;
  test.expected = expected;
  tests_.push_back(std::move(test));
  return 1;
}

// Fills the test list and resolves the two roots, but runs no test and deletes nothing. RunTests
// is a separate call that must come after it, since it refuses to work with empty roots.
int DRX_SyncTest::Execute() {
  AddCatalogue();
  return ValidateDirectories();
}

// Turns the "source" and "dest" options into absolute paths in source_root_ and dest_root_, source
// first, and stops at the first one that is missing or does not exist. Nothing on disk is changed
// here; claiming and emptying are left to RunTests.
int DRX_SyncTest::ValidateDirectories() {
  struct Root {
    const char* option;
    std::string* root;
    const char* missing;
    const char* absent;
  };
  // `root` points at the member to fill, so one loop serves both sides. `missing` is a plain text,
  // while `absent` is itself the format string and must keep exactly one %s for the path.
  const Root roots[] = {
      {"source", &source_root_, "DRX_SyncTest::ValidateDirectories: source directory is not specified",
       "Source directory does not exist - %s"},
      {"dest", &dest_root_, "DRX_SyncTest::ValidateDirectories: destination directory is not specified",
       "Destination directory does not exist - %s"},
  };
  for (const Root& r : roots) {
    std::string value;
    if (options_ == nullptr || !options_->GetField(r.option, &value) || value.empty()) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s", r.missing);
      return 0;
    }
    // A path that does not fit is refused rather than cut: a cut path names another directory.
    if (!DRX_NormalizePath(value, r.root, DRX_NORMALIZE_ABSOLUTE) || r.root->empty() ||
        !DRX_IsPathExists(r.root->c_str())) {
      // The message shows the path as the user gave it, since the normalized form may be empty
      // when normalization failed.
      DRX_Report()(DRX_LEVEL_ERROR, r.absent, value.c_str());
      // Clearing the root makes RunTests refuse to start, so a path that failed the check cannot
      // be emptied later.
      r.root->clear();
      return 0;
    }
  }
  return 1;
}

// ---- the run ----

int DRX_SyncTest::ClaimDirectories() {
  // The claim is made once per object. claimed_ is set only after both roots succeed, so if the
  // destination is refused, a later call tries both again.
  if (claimed_) return 1;
  for (const std::string* root : {&source_root_, &dest_root_}) {
    std::string message;
    if (!DRX_ClaimSelfTestDirectory(*root, &message)) {
      std::printf("%s\n", message.c_str());
      return 0;
    }
  }
  claimed_ = 1;
  return 1;
}

// Runs the list in order from the chosen test, on directories that are empty at the start, and
// stops at the first failure. runIndex only appears in the printed line. The result is 1 when no
// test failed and the final clearing also succeeded.
int DRX_SyncTest::RunTests(u32 runIndex) {
  if (source_root_.empty() || dest_root_.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::RunTests: directories are not validated");
    return 0;
  }
  // The order matters: ClearDirectories deletes everything below the two roots, and the short
  // circuit keeps it from running unless both have been claimed.
  if (!ClaimDirectories() || !ClearDirectories()) return 0;
  size_t first = 0;
  std::string start;
  if (options_ != nullptr && options_->GetField("start", &start)) {
    if (start.size() >= DRX_MAX_NAME) start.resize(DRX_MAX_NAME - 1);
    // Starting from the end of the list means that a name which matches no test selects none,
    // rather than falling back to the whole catalogue.
    first = tests_.size();
    for (size_t i = 0; i < tests_.size(); ++i) {
      if (tests_[i].name == start) {
        first = i;
        break;
      }
    }
  }
  // Counts the tests of this run, not their place in the list: if the start name is the third
  // test, first is 2 but the first line printed still says 01.
  u32 number = 1;
  for (size_t i = first; i < tests_.size(); ++i, ++number) {
    std::printf("%.4" PRIu32 ":%.2" PRIu32 " - %-30s ... ", runIndex, number, tests_[i].name.c_str());
    // The line has no newline yet, so without the flush the name of a running test might not show
    // until the test is over.
    std::fflush(stdout);
    // A test without DRX_SYNC_TEST_CLEAR works on the trees its predecessor left, so going on
    // after a failure could make later tests fail for no reason of their own. The trees stay as
    // they were, which allows a look at them.
    if (!ExecuteTest(tests_[i])) {
      std::printf("Error\n");
      std::fflush(stdout);
      return 0;
    }
    std::printf("Ok\n");
    std::fflush(stdout);
  }
  // Paths left in locked_files_ would make LockFile refuse them if the tests are run again on this
  // object, so the locks are dropped before the trees are emptied.
  UnlockAll();
  return ClearDirectories();
}

// Takes one test through setup, preview scan, check of the planned actions, execution of the
// preview and signature check. With DRX_SYNC_TEST_STREAM it then rebuilds the trees and repeats
// the sync directly, without a preview. Each step relies on the one before, so the first failure
// ends the test.
int DRX_SyncTest::ExecuteTest(const tagDRX_SYNC_TEST& test) {
  const char* name = test.name.c_str();
  // Without this flag the test builds on whatever the previous test left in both trees, which
  // makes its place in the catalogue part of its meaning.
  if ((test.flags & DRX_SYNC_TEST_CLEAR) != 0 && !ClearDirectories()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: cannot clear directories");
    return 0;
  }
  if (!Setup(test)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: cannot setup directories for test - %s", name);
    return 0;
  }
  // Carries the first scan between the steps: DoSyncPreviewScan fills it, VerifyPreviewActions
  // checks it against the table, and DoSyncPreviewProc compares its own new scan with it.
  DRX_ConfigObj preview("Preview");
  if (!DoSyncPreviewScan(test, &preview)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: sync preview scan failed for test - %s", name);
    return 0;
  }
  if (!VerifyPreviewActions(&preview, test.expected)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: sync preview verify failed for test - %s", name);
    return 0;
  }
  if (!DoSyncPreviewProc(test, &preview)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: sync preview proc failed for test - %s", name);
    return 0;
  }
  if (!CompareSignatures(test, "sync preview proc")) return 0;
  if ((test.flags & DRX_SYNC_TEST_STREAM) == 0) return 1;
  // The preview execution has already synchronized the trees, so the direct sync needs its
  // starting point back. The clearing here does not depend on DRX_SYNC_TEST_CLEAR, so the setup of
  // a stream test must be able to build its trees from nothing.
  if (!ClearDirectories()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: cannot clear directories");
    return 0;
  }
  // The setup actions run a second time, and ClearDirectories does not touch locked_files_. A
  // setup that locks a file and leaves it locked would therefore be refused here by LockFile.
  if (!Setup(test)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: cannot setup directories for test - %s", name);
    return 0;
  }
  if (!DoSyncStreamProc(test)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: sync stream proc failed for test - %s", name);
    return 0;
  }
  return CompareSignatures(test, "sync stream proc");
}

int DRX_SyncTest::Setup(const tagDRX_SYNC_TEST& test) {
  // A test may have no setup at all; it then works on the trees as they stand.
  if (test.setup == nullptr) return 1;
  // The wait has to come before the actions, because it is the files written by them that must get
  // times clearly newer than those already in the trees.
  if (test.setup->waitForNewerTime && !WaitForNewerTime()) return 0;
  if (!ExecuteSetupActions(test.setup->actions)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::Setup: cannot execute setup actions for test - %s",
                 test.name.c_str());
    return 0;
  }
  return 1;
}

int DRX_SyncTest::CompareSignatures(const tagDRX_SYNC_TEST& test, const char* phase) {
  // Tests without this flag pass here unchecked and are judged by their action list and counts
  // alone.
  if ((test.flags & DRX_SYNC_TEST_SIGNATURE) == 0) return 1;
  const char* name = test.name.c_str();
  std::string source;
  std::string dest;
  if (!CalcDirSignature(source_root_, &source)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: cannot calc source signature for test - %s", name);
    return 0;
  }
  if (!CalcDirSignature(dest_root_, &dest)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: cannot calc destination signature for test - %s", name);
    return 0;
  }
  // DRX_SYNC_TEST_MUST_DIFFER turns the check round, for syncs that are not meant to leave both
  // sides equal. Equal signatures are then the failure.
  const bool mustDiffer = (test.flags & DRX_SYNC_TEST_MUST_DIFFER) != 0;
  if (mustDiffer && source == dest) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_SyncTest::ExecuteTest: source/destination signatures unexpected match for %s test - %s",
                 phase, name);
    return 0;
  }
  if (!mustDiffer && source != dest) {
    // Say where the trees part, to make the failure readable.
    std::string difference;
    DRX_DirSignature compare(0, 0);
    // This second walk over the trees is made only after a mismatch and cannot change the verdict.
    // If it finds nothing to name, the extra line is left out.
    compare.CompareDirectories(source_root_.c_str(), dest_root_.c_str(), &difference);
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteTest: source/destination signatures mismatch for %s test - %s",
                 phase, name);
    if (!difference.empty()) DRX_Report()(DRX_LEVEL_INFO, "DRX_SyncTest::ExecuteTest: first difference - %s", difference.c_str());
    return 0;
  }
  return 1;
}

// ---- engine runs ----

int DRX_SyncTest::DoSyncPreviewScan(const tagDRX_SYNC_TEST& test, DRX_ConfigObj* preview) {
  static constexpr EngineRunTexts kScan = {"DRX_SyncTest::DoSyncPreviewScan: Cannot init sync manager",
                                           "DRX_SyncTest::DoSyncPreviewScan: Cannot start sync process",
                                           "DRX_SyncTest::DoSyncPreviewScan: sync manager is not ready"};
  auto command = MakeCommand(user_config_, source_root_, dest_root_, test.syncMode, test.flags);
  if (!command) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::DoSyncPreviewScan: Cannot add sync pair");
    return 0;
  }
  // The engine works with the command through a plain pointer. Because it is declared after the
  // command it is destroyed first, so the command is still there for the engine's whole life.
  auto engine = std::make_unique<DRX_SyncManager>(config_, user_config_, options_, actions_ctrl_);
  if (!RunEngine(engine.get(), command.get(), DRX_PROCESS_PREVIEW_SCAN, kScan)) return 0;
  // The action list is reached through the engine, so it has to be written into the preview before
  // the engine goes at the end of this method.
  return FillSyncPreview(engine.get(), preview);
}

// Scans again with a new engine, makes sure the plan equals the one in `previous`, and only then
// executes it. Scan and execution share one engine and one command, so what is executed is the
// list that was just compared.
int DRX_SyncTest::DoSyncPreviewProc(const tagDRX_SYNC_TEST& test, DRX_ConfigObj* previous) {
  static constexpr EngineRunTexts kScan = {"DRX_SyncTest::DoSyncPreviewProc: Cannot init sync manager (SCAN)",
                                           "DRX_SyncTest::DoSyncPreviewProc: Cannot start sync process (SCAN)",
                                           "DRX_SyncTest::DoSyncPreviewProc: sync manager is not ready (SCAN)"};
  static constexpr EngineRunTexts kProc = {"DRX_SyncTest::DoSyncPreviewProc: Cannot init sync manager (PROC)",
                                           "DRX_SyncTest::DoSyncPreviewProc: Cannot start sync manager (PROC)",
                                           "DRX_SyncTest::DoSyncPreviewProc: sync manager is not ready (PROC)"};
  auto command = MakeCommand(user_config_, source_root_, dest_root_, test.syncMode, test.flags);
  if (!command) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::DoSyncPreviewProc: Cannot add sync pair");
    return 0;
  }
  auto engine = std::make_unique<DRX_SyncManager>(config_, user_config_, options_, actions_ctrl_);
  if (!RunEngine(engine.get(), command.get(), DRX_PROCESS_PREVIEW_SCAN, kScan)) return 0;
  // The list executed must be the one that was checked.
  DRX_ConfigObj current("Preview");
  if (!FillSyncPreview(engine.get(), &current)) return 0;
  // Only a result of 1 is taken as equal. A difference means that the trees changed between the
  // two scans or that the scan does not give the same list twice; the execution is then refused.
  if (previous == nullptr || current.Compare(previous) != 1) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::DoSyncPreviewProc: the current sync preview is different from last preview");
    return 0;
  }
  if (!RunEngine(engine.get(), command.get(), DRX_PROCESS_PREVIEW_SYNC, kProc)) return 0;
  return CheckCounts(engine.get(), test, "DRX_SyncTest::DoSyncPreviewProc");
}

// Runs the sync in one pass with no action list to check beforehand, so its outcome is judged only
// by the counts here and the signatures compared in ExecuteTest.
int DRX_SyncTest::DoSyncStreamProc(const tagDRX_SYNC_TEST& test) {
  static constexpr EngineRunTexts kStream = {"DRX_SyncTest::DoSyncStreamProc: Cannot init sync manager",
                                             "DRX_SyncTest::DoSyncStreamProc: Cannot start sync process",
                                             "DRX_SyncTest::DoSyncStreamProc: sync manager is not ready"};
  auto command = MakeCommand(user_config_, source_root_, dest_root_, test.syncMode, test.flags);
  if (!command) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::DoSyncStreamProc: Cannot add sync pair");
    return 0;
  }
  auto engine = std::make_unique<DRX_SyncManager>(config_, user_config_, options_, actions_ctrl_);
  if (!RunEngine(engine.get(), command.get(), DRX_PROCESS_STREAM_SYNC, kStream)) return 0;
  return CheckCounts(engine.get(), test, "DRX_SyncTest::DoSyncStreamProc");
}

// Shared by the preview execution and the direct sync, so both must reach the same numbers for a
// test. An expected value of 0 skips its check: a test that should copy nothing has to show that
// through its action list or signatures. `method` puts the caller's name in the report.
int DRX_SyncTest::CheckCounts(DRX_SyncManager* engine, const tagDRX_SYNC_TEST& test, const char* method) {
  if (test.expectedSyncFiles != 0 && engine->GetSyncFiles() != test.expectedSyncFiles) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: SyncFiles mismatch: expected %" PRIu32 ", actual %" PRIu32, method,
                 test.expectedSyncFiles, engine->GetSyncFiles());
    return 0;
  }
  if (test.expectedSyncSpace != 0 && engine->GetSyncSpace() != test.expectedSyncSpace) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: SyncSpace mismatch: expected %" PRIu64 ", actual %" PRIu64, method,
                 test.expectedSyncSpace, engine->GetSyncSpace());
    return 0;
  }
  return 1;
}

// Writes the engine's plan as a tree that can be compared: "Properties" with the selected totals,
// and "Actions" with one record per action, named by its index "0", "1" and so on.
// VerifyPreviewActions looks the records up by these names, so the two must change together.
int DRX_SyncTest::FillSyncPreview(DRX_SyncManager* engine, DRX_ConfigObj* preview) {
  preview->Clear();
  DRX_SyncActionList* list = engine->GetSyncActions();
  DRX_ConfigObj* properties = preview->AddConfigObj("Properties");
  if (properties == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::FillSyncPreview: cannot add properties object");
    return 0;
  }
  // The totals are there for the comparison of two previews; VerifyPreviewActions does not look at
  // them.
  properties->AddField("SelectedDirs", list->GetSelectedDirs());
  properties->AddField("SelectedFiles", list->GetSelectedFiles());
  properties->AddField("SelectedSpace", list->GetSelectedSpace());
  DRX_ConfigObj* actions = preview->AddConfigObj("Actions");
  if (actions == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::FillSyncPreview: cannot add actions object");
    return 0;
  }
  // An action without a directory on one side gets the text "NA". BuildExpectedDir returns the
  // same text for a null table entry, and the check compares the two as strings.
  auto dirText = [list](u32 id) {
    const char* path = id == DRX_INVALID_ID ? nullptr : list->GetDirPath(id);
    return std::string(path != nullptr ? path : "NA");
  };
  const u32 count = list->GetActionCount();
  const tagDRX_SYNC_ACTION* action = nullptr;
  for (u32 i = 0; i < count; ++i) {
    // The previous action is handed back along with the index, so `action` must keep its value
    // from one turn to the next; it is null only for the first call.
    action = list->GetNextAction(action, i);
    if (action == nullptr) break;
    DRX_ConfigObj* record = actions->AddConfigObj(DRX_Format("%" PRIu32, i).c_str());
    if (record == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::FillSyncPreview: Cannot create sync action object");
      return 0;
    }
    record->AddField("Type", static_cast<u32>(action->type));
    record->AddField("Status", static_cast<u32>(action->selected));
    record->AddField("Source", dirText(action->srcDirId));
    record->AddField("Dest", dirText(action->dstDirId));
    record->AddField("Name", action->name != nullptr ? action->name : "NA");
    record->AddField("IsZipCopy", static_cast<int>(action->zipFlag));
    record->AddField("IsLink", static_cast<int>(action->linkFlag));
    record->AddField("IsUpdate", static_cast<int>(action->dstExists));
  }
  return 1;
}

// ---- checks ----

std::string DRX_SyncTest::BuildExpectedDir(const std::string& root, const char* text) {
  // A null text means that the side has no directory and an empty one means the root itself. With
  // root "/t/src", "a/b" gives "/t/src/a/b" and "" gives "/t/src".
  if (text == nullptr) return "NA";
  if (text[0] == '\0') return root;
  // Avoids a double slash when the root is "/": "a" then gives "/a". The paths are compared as
  // text, so "//a" would not match.
  if (!root.empty() && root.back() == '/') return root + text;
  return root + "/" + text;
}

// Compares the preview with the table one by one and in order, so the same actions in another
// order fail. A null table means that no action is expected: the loop is skipped and the count at
// the end must be 0.
int DRX_SyncTest::VerifyPreviewActions(DRX_ConfigObj* preview, const tagDRX_SYNC_EXPECTED_ACTION* expected) {
  DRX_ConfigObj* actions = nullptr;
  if (preview == nullptr || !preview->GetField("Actions", &actions) || actions == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::VerifyPreviewActions: cannot access preview actions");
    return 0;
  }
  u32 index = 0;
  for (; expected != nullptr && expected[index].type != DRX_SYNC_EXPECTED_END; ++index) {
    const tagDRX_SYNC_EXPECTED_ACTION& want = expected[index];
    DRX_ConfigObj* action = nullptr;
    if (!actions->GetField(DRX_Format("%" PRIu32, index).c_str(), &action) || action == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::VerifyPreviewActions: cannot get preview action - %" PRIu32, index);
      return 0;
    }
    // These starting values stay if a record lacks the field, so a missing type shows up as a
    // mismatch instead of passing for type 0.
    u32 type = 0xFFFFFFFF;
    u32 status = 0xFFFFFFFF;
    int isUpdate = 0;
    int isZipCopy = 0;
    std::string source;
    std::string dest;
    std::string name;
    action->GetField("Type", &type);
    action->GetField("Status", &status);  // read, not compared
    action->GetField("Source", &source);
    action->GetField("Dest", &dest);
    action->GetField("Name", &name);
    action->GetField("IsUpdate", &isUpdate);
    action->GetField("IsZipCopy", &isZipCopy);
    const std::string wantName = want.name != nullptr ? want.name : "";
    const std::string wantSource = BuildExpectedDir(source_root_, want.sourceDir);
    const std::string wantDest = BuildExpectedDir(dest_root_, want.destDir);
    if (type != want.type) {
      DRX_Report()(DRX_LEVEL_ERROR, "VerifyPreviewActions: action (%" PRIu32 ") type mismatch: expected %" PRIu32 ", actual %" PRIu32,
                   index, want.type, type);
      return 0;
    }
    if (name != wantName) {
      DRX_Report()(DRX_LEVEL_ERROR, "VerifyPreviewActions: action (%" PRIu32 ") name mismatch: expected %s, actual %s", index,
                   wantName.c_str(), name.c_str());
      return 0;
    }
    if (source != wantSource) {
      DRX_Report()(DRX_LEVEL_ERROR, "VerifyPreviewActions: action (%" PRIu32 ") source dir mismatch: expected %s, actual %s",
                   index, wantSource.c_str(), source.c_str());
      return 0;
    }
    if (dest != wantDest) {
      DRX_Report()(DRX_LEVEL_ERROR, "VerifyPreviewActions: action (%" PRIu32 ") dest dir mismatch: expected %s, actual %s", index,
                   wantDest.c_str(), dest.c_str());
      return 0;
    }
    // The flags are compared as numbers, not as true or false, so the table must hold the exact
    // value the engine reports.
    if (static_cast<u32>(isUpdate) != want.isUpdate) {
      DRX_Report()(DRX_LEVEL_ERROR, "VerifyPreviewActions: action (%" PRIu32 ") update mismatch: expected %" PRIu32 ", actual %" PRIu32,
                   index, want.isUpdate, static_cast<u32>(isUpdate));
      return 0;
    }
    if (static_cast<u32>(isZipCopy) != want.isZipCopy) {
      DRX_Report()(DRX_LEVEL_ERROR, "VerifyPreviewActions: action (%" PRIu32 ") ZipCopy mismatch: expected %" PRIu32 ", actual %" PRIu32,
                   index, want.isZipCopy, static_cast<u32>(isZipCopy));
      return 0;
    }
  }
  // The loop has already caught missing actions; this catches surplus ones. With 3 expected and 4
  // planned, the loop ends with index 3 and the count of 4 fails the test.
  if (actions->GetFieldCount() != index) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::VerifyPreviewActions: preview action count mismatch");
    return 0;
  }
  return 1;
}

int DRX_SyncTest::CalcDirSignature(const std::string& root, std::string* signature) {
  // Both sides are calculated with the same settings, without which their signatures could not be
  // compared.
  DRX_DirSignature calc(0, 0);
  return calc.CalcSignature(root.c_str(), signature);
}

// ---- trees ----

int DRX_SyncTest::ClearDirectory(const std::string& path) {
  DRX_Dir dir;
  // Empties the directory but keeps it, which the roots depend on: they must still exist for the
  // next test. The first entry that cannot be deleted ends the work and leaves the rest in place.
  if (!dir.Parse(path.c_str(), "*", 0, 2, 0, nullptr)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ClearDirectory: cannot parse directory - %s", path.c_str());
    return 0;
  }
  for (const DRX_DirItem& item : dir) {
    if (item.kind == DRX_DIR_KIND_DIRECTORY) {
      // The contents go first, so that the directory is empty by the time it is deleted itself.
      if (!ClearDirectory(item.path)) return 0;
      if (!DRX_DeleteDirectoryEx(item.path.c_str(), 0)) {
        DRX_Report()(DRX_LEVEL_ERROR, "Cannot delete directory - %s", item.path.c_str());
        return 0;
      }
    } else if (!DRX_DeleteFileEx(item.path.c_str(), DRX_DELETE_ALL, nullptr)) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot delete file - %s", item.path.c_str());
      return 0;
    }
  }
  return 1;
}

// Empties both roots, then reads them again in a second pass. That pass also finds entries that
// appeared after the first listing, which would otherwise show up as unexpected actions in the
// next test.
int DRX_SyncTest::ClearDirectories() {
  struct Side {
    const std::string* root;
    const char* cannotParse;
    const char* notEmpty;
  };
  const Side sides[] = {
      {&source_root_, "Cannot parse source directory - %s", "Source directory is not empty."},
      {&dest_root_, "Cannot parse destination directory - %s", "Destination directory is not empty."},
  };
  for (const Side& side : sides) {
    if (!ClearDirectory(*side.root)) return 0;
  }
  for (const Side& side : sides) {
    DRX_Dir dir;
    if (!dir.Parse(side.root->c_str(), "*", 0, 2, 0, nullptr)) {
      DRX_Report()(DRX_LEVEL_ERROR, side.cannotParse, side.root->c_str());
      return 0;
    }
    if (dir.GetCount() != 0) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s", side.notEmpty);
      return 0;
    }
  }
  return 1;
}

int DRX_SyncTest::WaitForNewerTime() {
  // The engine calls a file newer only when its time is ahead by more than the command's
  // tolerance in whole seconds: wait until the clock is that far past every file's time.
  const DRX_SyncCommand defaults(user_config_);
  // All values are in units of 100 ns, 10000000 to the second. The extra second covers what is
  // lost when times are compared in whole seconds. With a tolerance of 2 this is 3 * 10000000 +
  // 500000 = 30500000, or 3.05 seconds.
  const u64 needed = (static_cast<u64>(defaults.GetSyncTimeDelta()) + 1) * 10000000ULL + kTimeMargin100ns;
  const u64 newest = std::max(NewestTime(source_root_), NewestTime(dest_root_));
  const u64 now = DRX_GetAbsTime();
  // Zero means that there is no file to be newer than, so no wait is needed. The second condition
  // also keeps the unsigned subtraction below from wrapping round to a huge sleep.
  if (newest != 0 && now < newest + needed) {
    // Dividing by 10 turns 100 ns units into microseconds. If 3.05 seconds are needed and the
    // newest time is 1 second old, 20500000 / 10 gives a sleep of 2.05 seconds.
    std::this_thread::sleep_for(std::chrono::microseconds((newest + needed - now) / 10));
  }
  return 1;
}

std::string DRX_SyncTest::BuildSetupPath(u32 side, const char* path) const {
  // Any side other than the source is taken as the destination; ExecuteSetupActions rejects
  // invalid sides before it calls this.
  const std::string& root = side == DRX_SYNC_SIDE_SOURCE ? source_root_ : dest_root_;
  return BuildExpectedDir(root, path);
}

// Carries out the table from top to bottom, so an entry can rely on what earlier ones made. The
// first failure ends it and leaves the finished actions in place. A null table is an error here,
// whereas Setup accepts a test with no setup at all.
int DRX_SyncTest::ExecuteSetupActions(const tagDRX_SYNC_SETUP_ACTION* actions) {
  if (actions == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: setup actions are invalid");
    return 0;
  }
  // Either mark ends the table, the end kind or a null path. The null check also keeps
  // BuildSetupPath from turning a null path into the name "NA".
  for (const tagDRX_SYNC_SETUP_ACTION* a = actions; a->kind != DRX_SYNC_SETUP_END && a->path != nullptr; ++a) {
    if (a->side != DRX_SYNC_SIDE_SOURCE && a->side != DRX_SYNC_SIDE_DEST) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: invalid side - %" PRIu32, a->side);
      return 0;
    }
    const std::string path = BuildSetupPath(a->side, a->path);
    const char* p = path.c_str();
    switch (a->kind) {
      case DRX_SYNC_SETUP_CREATE_DIR:
        if (!DRX_CreateDirectory(p, 0777)) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: Cannot create directory - %s", p);
          return 0;
        }
        break;
      case DRX_SYNC_SETUP_CREATE_FILE:
        if (!CreateFile(path, a->size)) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: Cannot create file - %s", p);
          return 0;
        }
        break;
      case DRX_SYNC_SETUP_REWRITE_FILE:
        if (!UpdateFile(path, a->size)) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: Cannot update file - %s", p);
          return 0;
        }
        break;
      case DRX_SYNC_SETUP_DELETE_FILE:
        if (!DRX_DeleteFileEx(p, DRX_DELETE_ALL, nullptr)) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: Cannot delete file - %s", p);
          return 0;
        }
        break;
      case DRX_SYNC_SETUP_DELETE_DIR:
        if (!ClearDirectory(path)) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: Cannot clear directory - %s", p);
          return 0;
        }
        // ClearDirectory leaves the directory itself standing, so it is removed in a step of its
        // own.
        if (!DRX_DeleteDirectoryEx(p, 0)) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: Cannot delete directory - %s", p);
          return 0;
        }
        break;
      case DRX_SYNC_SETUP_LOCK_FILE:
        if (!LockFile(path)) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: Cannot lock file - %s", p);
          return 0;
        }
        break;
      case DRX_SYNC_SETUP_UNLOCK_FILE:
        if (!UnlockFile(path)) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: Cannot unlock file - %s", p);
          return 0;
        }
        break;
      default:
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::ExecuteSetupActions: invalid action type - %" PRIu32, a->kind);
        return 0;
    }
  }
  return 1;
}

// ---- files ----

int DRX_SyncTest::CreateFile(const std::string& path, u32 size) {
  DRX_File file;
  if (!file.Open(path.c_str(), DRX_FILE_MODE_CREATE_SHARED | DRX_FILE_NO_FOLLOW, nullptr)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::CreateFile: Cannot create file - %s", path.c_str());
    return 0;
  }
  // The fill varies with the clock, but two files created within the same tick get the same byte.
  // A test must not count on two new files of equal size having different contents.
  const u8 fill = static_cast<u8>(DRX_GetTickCount() & 0xFF);
  // Closing is part of the check, because a write error can come to light only then. On failure
  // the partly written file stays.
  if (!WriteFill(&file, size, fill) || !file.Close()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::CreateFile: Cannot write file - %s", path.c_str());
    return 0;
  }
  return 1;
}

int DRX_SyncTest::UpdateFile(const std::string& path, u32 size) {
  DRX_File file;
  if (!file.Open(path.c_str(), DRX_FILE_MODE_READ_WRITE | DRX_FILE_NO_FOLLOW, nullptr)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::UpdateFile: Cannot open file - %s", path.c_str());
    return 0;
  }
  // The rewrite must change the content whatever the clock says: the fill byte differs from
  // the first byte it replaces (every test file is filled with one byte).
  u8 fill = static_cast<u8>(DRX_GetTickCount() & 0xFF);
  u8 first = 0;
  u32 done = 0;
  // If the file starts with 0x41 and the clock also gives 0x41, the fill becomes 0x42; 0xFF wraps
  // to 0, which differs as well. An empty file yields done == 0 and keeps the clock's byte.
  if (file.Read(&first, 1, &done, nullptr) && done == 1 && first == fill) fill = static_cast<u8>(fill + 1);
  // The read above moved the position by one byte, so writing must go back to the start. Nothing
  // here shortens the file: 100 bytes written over 300 leave the last 200 as they were.
  if (!file.Seek(static_cast<u64>(0), nullptr) || !WriteFill(&file, size, fill) || !file.Close()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::UpdateFile: Cannot write file - %s", path.c_str());
    return 0;
  }
  return 1;
}

int DRX_SyncTest::LockFile(const std::string& path) {
  if (!DRX_IsFileExists(path.c_str())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::LockFile: lock file does not exist - %s", path.c_str());
    return 0;
  }
  // The key is the path text as built from the setup table, so the lock and its unlock must spell
  // the path the same way.
  if (locked_files_.count(path) != 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::LockFile: file already locked - %s", path.c_str());
    return 0;
  }
  // The engine's copies find a file with this lock in use.
  auto lock = std::make_unique<DRX_FileLock>();
  if (!lock->Lock(path.c_str(), nullptr)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::LockFile: Cannot lock file - %s", path.c_str());
    return 0;
  }
  // The map owns the lock and gets it only after locking succeeded, so each entry stands for a
  // lock that is held until it is erased.
  locked_files_.emplace(path, std::move(lock));
  return 1;
}

int DRX_SyncTest::UnlockFile(const std::string& path) {
  auto it = locked_files_.find(path);
  if (it == locked_files_.end()) {
    // An unlock with no matching lock is reported but does not fail, so the setup goes on with its
    // next action.
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTest::UnlockFile: invalid locked file name - %s", path.c_str());
    return 1;
  }
  locked_files_.erase(it);  // the lock's destructor releases it
  return 1;
}

// Destroying the lock objects releases them, as in UnlockFile. With nothing locked this does
// nothing, so RunTests and the destructor can both call it.
void DRX_SyncTest::UnlockAll() { locked_files_.clear(); }
