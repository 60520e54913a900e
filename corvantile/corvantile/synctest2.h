// DRX_SyncTest2: the second self test of the engine. It mirrors a source tree into a
// destination with the in-process engine, checks the run's counters, compares the trees,
// syncs again (nothing may be copied), modifies files in the destination, syncs a third
// time (exactly those files come back) and compares once more. The words -test2 and
// -test2ex drive it (synctest2_words.cpp); it only reads the source.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_SyncActionsCtrl;
class DRX_SyncCommand;
class DRX_SyncConfigUser;
class DRX_SyncManager;
class KRL_Config;

// What one engine run found and did.
struct tagDRX_SYNC_TEST2_TOTALS {
  u64 TotalSpace = 0;  // bytes the scan found
  u64 SyncSpace = 0;   // bytes copied
  u32 TotalFiles = 0;
  u32 SyncFiles = 0;
  u32 ErrorFiles = 0;
};

// The most files one test modifies and the size a file must exceed to be modified.
inline constexpr u32 DRX_SYNC_TEST2_MAX_MODIFIED = 25;
inline constexpr u64 DRX_SYNC_TEST2_MIN_MODIFIED_SIZE = 0x10000;

class DRX_SyncTest2 : public DRX_Object {
 public:
  // The four objects are the utility's and stay so; valid at once. The modification
  // helpers (ModifyFiles, ModifyFile, ReadSourceList) need none of them.
  DRX_SyncTest2(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
                DRX_SyncActionsCtrl* actionsCtrl);
  ~DRX_SyncTest2() override;
  DRX_SyncTest2(const DRX_SyncTest2&) = delete;
  DRX_SyncTest2& operator=(const DRX_SyncTest2&) = delete;

  // -test2: one test per source (-source is a directory, or a text file listing one
  // directory a line), all into -dest, with the copy settings of the command line. 1 when
  // every source passed.
  int RunList(u32 runIndex);
  // -test2ex: one source, nine tests: copy modes AUTO, NATIVE and FAULT-TOLERANT, each
  // with 1, 2 and 4 streams. 1 when all passed.
  int RunMatrix(u32 runIndex);
  // The three-sync test of the command's first pair. 1 when every check passed.
  int DoSyncTest(DRX_SyncCommand* command);

  // One engine run of the command (a streaming sync, or with -preview a preview scan and
  // the execution of its list); *totals receives the run's counters. 0 when the engine
  // could not be made, initialised or started.
  int RunSync(DRX_SyncCommand* command, tagDRX_SYNC_TEST2_TOTALS* totals);
  int RunStream(DRX_SyncManager* engine, DRX_SyncCommand* command);
  int RunPreview(DRX_SyncManager* engine, DRX_SyncCommand* command);

  // Modifies the files of the tree below `directory` that are larger than minSize, in
  // listing order and depth first, until *count reaches maxCount; *count and *space grow
  // by each modified file and its size. Links are never followed. 1 when all went well.
  int ModifyFiles(const char* directory, u32 maxCount, u64 minSize, u32* count, u64* space);
  // Overwrites bytes 4-7 of the file with the inverted bytes 0-3: the size stays, the
  // last-write time becomes now. A file without the owner's write permission gets it for
  // the change and then its exact mode back. Files shorter than 8 bytes are refused.
  int ModifyFile(const char* path);

  // The sources a -source value names: the lines of the file it names, each normalised to
  // an absolute path, empty lines skipped; otherwise the value itself, normalised. 0 after
  // printing why (the file cannot be opened or read, a line is too long, a path cannot be
  // normalised).
  static int ReadSourceList(const std::string& value, std::vector<std::string>* sources);

 private:
  // The command of the word, made on first use; it keeps its settings between sources.
  DRX_SyncCommand* GetTestCommand();
  // -source and -dest, normalised; 0 after the message.
  int ReadSourceOption(std::string* value);
  int ReadDestOption(std::string* dest);
  // Applies the copy settings of the command line; -cpm only with withCopyMode.
  int ApplySettings(DRX_SyncCommand* command, int withCopyMode);
  // Waits while the engine runs, showing its status text; 1 when Esc asked to cancel.
  int WaitForEngine(DRX_SyncManager* engine);
  int IsOption(const char* word);

  KRL_Config* config_;
  DRX_SyncConfigUser* user_config_;
  DRX_ConfigObj* options_;
  DRX_SyncActionsCtrl* actions_ctrl_;
  std::unique_ptr<DRX_SyncCommand> command_;
};
