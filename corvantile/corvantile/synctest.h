// DRX_SyncTest: the utility's built-in test of the sync engine. It runs a fixed catalogue of
// scenarios (synctest_catalogue.cpp) on two directories given on the command line: each
// prepares files, previews a one-pair command, compares the previewed actions with the
// expected ones, executes the preview (and optionally a direct sync) and compares the trees.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_filelock.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_SyncActionsCtrl;
class DRX_SyncConfigUser;
class DRX_SyncManager;
class KRL_Config;

// Flags of a test.
inline constexpr u32 DRX_SYNC_TEST_CLEAR = 0x1;          // empty both trees before the setup
inline constexpr u32 DRX_SYNC_TEST_SIGNATURE = 0x2;      // compare the trees after each execution
inline constexpr u32 DRX_SYNC_TEST_STREAM = 0x8;         // then clear, set up again and run a direct sync
inline constexpr u32 DRX_SYNC_TEST_MUST_DIFFER = 0x10;   // the trees must differ after an execution
inline constexpr u32 DRX_SYNC_TEST_BIT_LEVEL = 0x20;     // the command copies with "BLSYNC"

// Kinds of a setup step.
inline constexpr u32 DRX_SYNC_SETUP_CREATE_DIR = 0;
inline constexpr u32 DRX_SYNC_SETUP_CREATE_FILE = 1;
inline constexpr u32 DRX_SYNC_SETUP_REWRITE_FILE = 2;  // the first Size bytes, no truncation
inline constexpr u32 DRX_SYNC_SETUP_DELETE_FILE = 3;
inline constexpr u32 DRX_SYNC_SETUP_DELETE_DIR = 4;    // empty the directory, then delete it
inline constexpr u32 DRX_SYNC_SETUP_LOCK_FILE = 5;
inline constexpr u32 DRX_SYNC_SETUP_UNLOCK_FILE = 6;
inline constexpr u32 DRX_SYNC_SETUP_END = 0xFFFFFFFF;

// Sides of a setup step.
inline constexpr u32 DRX_SYNC_SIDE_SOURCE = 0;
inline constexpr u32 DRX_SYNC_SIDE_DEST = 1;

// One setup step; a list ends with kind DRX_SYNC_SETUP_END or a null path.
struct tagDRX_SYNC_SETUP_ACTION {
  u32 kind;
  u32 side;
  u32 size;          // bytes
  const char* path;  // relative to the root of the side, "/" separated
};

// A setup: its steps, after an optional wait that makes the files it rewrites newer than
// everything the last sync left (by more than the command's time tolerance).
struct tagDRX_SYNC_SETUP {
  u32 waitForNewerTime;
  const tagDRX_SYNC_SETUP_ACTION* actions;
};

// One expected preview action; a list ends with type 0xFFFFFFFF. A directory text null
// stands for "NA", an empty one for the root itself, any other for root + "/" + text.
struct tagDRX_SYNC_EXPECTED_ACTION {
  u32 type;
  const char* sourceDir;
  const char* destDir;
  const char* name;
  u32 isUpdate;
  u32 isZipCopy;
};
inline constexpr u32 DRX_SYNC_EXPECTED_END = 0xFFFFFFFF;

// One test of the list.
struct tagDRX_SYNC_TEST {
  std::string name;  // at most DRX_MAX_NAME - 1 bytes
  u32 syncMode = 0;
  u32 flags = 0;
  u32 expectedSyncFiles = 0;  // 0: not tested
  u64 expectedSyncSpace = 0;  // 0: not tested
  const tagDRX_SYNC_SETUP* setup = nullptr;                 // null: the trees are not changed
  const tagDRX_SYNC_EXPECTED_ACTION* expected = nullptr;    // null: the preview must be empty
};

class DRX_SyncTest : public DRX_Object {
 public:
  // The configurations, options record (-source, -dest, -start) and controller stay the
  // caller's and must outlive the test object. Valid at once.
  DRX_SyncTest(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
               DRX_SyncActionsCtrl* actionsCtrl);
  // Closes every file a setup left locked.
  ~DRX_SyncTest() override;
  DRX_SyncTest(const DRX_SyncTest&) = delete;
  DRX_SyncTest& operator=(const DRX_SyncTest&) = delete;

  // Builds the catalogue and validates the directories; 1 or 0 (reported).
  int Execute();
  // Runs the list once (from the test -start names, when given); 1 when every test passed.
  // Before the first clearing both directories must be claimed as self-test directories:
  // a refusal prints the reason and returns 0 with nothing touched.
  int RunTests(u32 runIndex);
  // Appends a test; a name already in the list is refused (reported), 0.
  int AddTest(const char* name, u32 syncMode, const tagDRX_SYNC_SETUP* setup,
              const tagDRX_SYNC_EXPECTED_ACTION* expected, u32 flags, u32 expectedSyncFiles,
              u64 expectedSyncSpace);
  // Adds the whole catalogue in its order (synctest_catalogue.cpp).
  int AddCatalogue();

  u32 GetTestCount() const { return static_cast<u32>(tests_.size()); }
  const tagDRX_SYNC_TEST* GetTest(u32 index) const { return index < tests_.size() ? &tests_[index] : nullptr; }
  const std::string& GetSourceRoot() const { return source_root_; }
  const std::string& GetDestRoot() const { return dest_root_; }

  // ---- single steps (public for the tests of the framework) ----
  // The roots from -source and -dest (normalised, must exist).
  int ValidateDirectories();
  // Compares a preview record with an expected list (null: none); reports the first difference.
  int VerifyPreviewActions(DRX_ConfigObj* preview, const tagDRX_SYNC_EXPECTED_ACTION* expected);
  // The expected directory text of a pointer (see tagDRX_SYNC_EXPECTED_ACTION).
  static std::string BuildExpectedDir(const std::string& root, const char* text);
  int ExecuteSetupActions(const tagDRX_SYNC_SETUP_ACTION* actions);
  // SHA-256 of a tree (names, sizes, last-write times, contents) as 64 hex digits.
  static int CalcDirSignature(const std::string& root, std::string* signature);

 private:
  int ExecuteTest(const tagDRX_SYNC_TEST& test);
  int Setup(const tagDRX_SYNC_TEST& test);
  int CompareSignatures(const tagDRX_SYNC_TEST& test, const char* phase);
  // Engine runs on a new manager and a new test command each.
  int DoSyncPreviewScan(const tagDRX_SYNC_TEST& test, DRX_ConfigObj* preview);
  int DoSyncPreviewProc(const tagDRX_SYNC_TEST& test, DRX_ConfigObj* previous);
  int DoSyncStreamProc(const tagDRX_SYNC_TEST& test);
  int FillSyncPreview(DRX_SyncManager* engine, DRX_ConfigObj* preview);
  int CheckCounts(DRX_SyncManager* engine, const tagDRX_SYNC_TEST& test, const char* method);
  int ClaimDirectories();
  int ClearDirectory(const std::string& path);
  int ClearDirectories();
  int WaitForNewerTime();
  int CreateFile(const std::string& path, u32 size);
  int UpdateFile(const std::string& path, u32 size);
  int LockFile(const std::string& path);
  int UnlockFile(const std::string& path);
  void UnlockAll();
  std::string BuildSetupPath(u32 side, const char* path) const;

  // The utility's, not owned.
  KRL_Config* config_;
  DRX_SyncConfigUser* user_config_;
  DRX_ConfigObj* options_;
  DRX_SyncActionsCtrl* actions_ctrl_;
  std::vector<tagDRX_SYNC_TEST> tests_;
  std::map<std::string, std::unique_ptr<DRX_FileLock>> locked_files_;  // by path
  std::string source_root_;
  std::string dest_root_;
  int claimed_ = 0;  // both roots claimed as self-test directories
};
