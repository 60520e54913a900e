// DRX_SyncTest2: sync a tree, compare, resync, modify destination files, resync and compare
// again (see synctest2.h). The console lines are for a person watching the run; the test's
// verdict is the return value.

#include "synctest2.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "libbase/drx_console.h"
#include "libbase/drx_dir.h"
#include "libbase/drx_dirsignature.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/engine/syncmanager.h"
#include "libkrl/krl_processlog.h"
#include "cmdtool.h"
#include "selftestdirs.h"

namespace {

constexpr u32 kMaxPath = DRX_MAX_PATH;  // paths of a pair: fewer bytes than this
constexpr u32 kPollInterval = 200;      // ms between two looks at a running engine
constexpr u32 kSourcePause = 1000;      // ms between two sources of a list
constexpr u32 kModifyDelay = 3000;      // ms before the destination is modified
constexpr u32 kPermissionBits = 07777;  // of a file's mode
constexpr u32 kOwnerWrite = 0200;       // the owner's write permission

// Copy flags of the command-line switches that add a flag when present.
struct FlagSwitch {
  const char* word;
  u32 flags;
};
constexpr FlagSwitch kFlagSwitches[] = {
    {"security", DRX_COPY_FLAG_OWNER | DRX_COPY_FLAG_DACL | DRX_COPY_FLAG_SACL},
    {"bit", DRX_COPY_FLAG_BLSYNC},
    {"dtime", DRX_COPY_FLAG_DTIME},
    {"wth", DRX_COPY_FLAG_WRITE_THROUGH},
    {"nbf", DRX_COPY_FLAG_NO_BUFFERING},
};

// The numeric settings of the command line: the word, the command's setting (its row in the
// command's range table) and its setter.
struct NumberSetting {
  const char* word;
  const char* key;
  int (DRX_SyncCommand::*set)(u32);
};
constexpr NumberSetting kNumberSettings[] = {
    {"workers", "StreamCount", &DRX_SyncCommand::SetStreamCount},
    {"buffer", "BufferSize", &DRX_SyncCommand::SetBufferSize},
    {"vmode", "CopyVerifyMode", &DRX_SyncCommand::SetCopyVerifyMode},
};

// The -cpm words (after upper-casing); any other word is AUTO.
struct CopyModeWord {
  const char* word;
  u32 mode;
};
constexpr CopyModeWord kCopyModeWords[] = {
    {"AUTO", DRX_COPY_MODE_AUTO},
    {"BF", DRX_COPY_MODE_DIRECT},
    {"FT", DRX_COPY_MODE_FAULT_TOLERANT},
    {"OS", DRX_COPY_MODE_NATIVE},
};

// The copy modes and stream counts of -test2ex, in the order they run.
constexpr u32 kMatrixCopyModes[] = {DRX_COPY_MODE_AUTO, DRX_COPY_MODE_NATIVE, DRX_COPY_MODE_FAULT_TOLERANT};
constexpr u32 kMatrixStreams[] = {1, 2, 4};

// A decimal number of a command-line value; text that is no number gives 0.
u32 ParseNumber(const std::string& text) {
  u32 value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Why the command refused the value of a numeric setting, on standard output.
void PrintRefusedSetting(const char* word, const char* key, const std::string& text) {
  const DRX_SyncSettingRange* range = DRX_FindSyncSettingRange(key);
  if (range == nullptr) {
    std::printf("Invalid -%s value - %s\n", word, text.c_str());
    return;
  }
  std::printf("Invalid -%s value - %s (the %s must be %" PRIu32 " to %" PRIu32 "%s)\n", word, text.c_str(), range->what,
              range->min, range->max, (range->flags & DRX_RANGE_POW2_OR_ZERO) != 0 ? ", a power of two" : "");
}

std::string ToUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Normalises a path to an absolute one; 0 when it cannot be (too long).
int NormalizeAbsolute(std::string_view path, std::string* out) {
  return DRX_NormalizePath(path, out, DRX_NORMALIZE_ABSOLUTE);
}

// Deletes every entry of a directory: files (and links, never followed) one by one,
// directories with their trees.
int ClearDirectory(const char* path) {
  DRX_Dir dir;
  u32 error = 0;
  if (!dir.Parse(path, "*", 0, 2, 0, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "ClearDirectory: Cannot parse directory - %s", path);
    return 0;
  }
  for (const DRX_DirItem& item : dir) {
    if (item.kind == DRX_DIR_KIND_DIRECTORY) {
      if (!DRX_DeleteDirectoryEx(item.path.c_str(), DRX_DELETE_DIR_TREE, &error)) {
        DRX_Report()(DRX_LEVEL_ERROR, "ClearDirectory: cannot delete (ERR:%" PRIu32 ") directory - %s", error,
                     item.path.c_str());
        return 0;
      }
    } else if (!DRX_DeleteFileEx(item.path.c_str(), DRX_DELETE_ALL, &error)) {
      DRX_Report()(DRX_LEVEL_ERROR, "ClearDirectory: cannot delete (ERR:%" PRIu32 ") file - %s", error,
                   item.path.c_str());
      return 0;
    }
  }
  return 1;
}

// 1 when the directory can be listed and holds nothing.
int IsDirectoryEmpty(const char* path) {
  DRX_Dir dir;
  u32 error = 0;
  if (!dir.Parse(path, "*", 0, 2, 0, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "IsDirectoryEmpty: Cannot parse directory - %s", path);
    return 0;
  }
  return dir.GetCount() == 0 ? 1 : 0;
}

// 1 when one path is the other or lies inside it (links resolved where they exist), so
// that a mirror of one into the other would read what it writes or empty its own source.
int IsOverlapping(const std::string& a, const std::string& b) {
  std::string first;
  std::string second;
  if (!DRX_ResolvePath(a, &first) || !DRX_ResolvePath(b, &second)) return 1;
  auto inside = [](const std::string& outer, const std::string& inner) {
    if (inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
    return inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/';
  };
  return inside(first, second) || inside(second, first) ? 1 : 0;
}

// Prints the errors of the engine's process log: description, then the file it names.
void PrintProcessErrors(DRX_SyncManager* engine) {
  std::printf("\n\nErrors:\n\n");
  DRX_ProcessLog* log = engine->GetProcessLog();
  if (log->Lock()) {
    for (auto* item = log->GetOperationList()->GetHead(); item != nullptr; item = item->GetNext()) {
      const DRX_ProcessOp* op = item->GetData();
      std::printf("%-32s %s\n", op != nullptr ? op->GetDescription() : "", op != nullptr ? op->GetName() : "");
    }
    log->Unlock();
  }
  std::printf("\n");
}

}  // namespace

DRX_SyncTest2::DRX_SyncTest2(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
                             DRX_SyncActionsCtrl* actionsCtrl)
    : config_(config), user_config_(userConfig), options_(options), actions_ctrl_(actionsCtrl) {}

DRX_SyncTest2::~DRX_SyncTest2() = default;

int DRX_SyncTest2::IsOption(const char* word) { return options_ != nullptr && options_->IsFieldExists(word) ? 1 : 0; }

DRX_SyncCommand* DRX_SyncTest2::GetTestCommand() {
  if (!command_ && user_config_ != nullptr) {
    command_ = std::make_unique<DRX_SyncCommand>(user_config_);
    if (!command_->IsValid()) command_.reset();
  }
  return command_.get();
}

int DRX_SyncTest2::ReadSourceList(const std::string& value, std::vector<std::string>* sources) {
  sources->clear();
  if (!DRX_IsFileExists(value.c_str())) {
    std::string path;
    if (!NormalizeAbsolute(value, &path) || path.empty()) {
      std::printf("Invalid source directory - %s\n", value.c_str());
      return 0;
    }
    sources->push_back(path);
    return 1;
  }
  DRX_File file;
  u32 error = 0;
  if (!file.Open(value.c_str(), DRX_FILE_MODE_READ_TEXT, &error)) {
    std::printf("Cannot open input file - %s\n", value.c_str());
    return 0;
  }
  // A line holds one path: it may be as long as a pair's path.
  std::vector<char> line(kMaxPath);
  for (;;) {
    if (!file.ReadString(line.data(), kMaxPath, &error)) {
      if (error == 0) break;  // end of the file
      if (error == DRX_ERR_BUFFER_TOO_SMALL) {
        std::printf("Input file line is too long (at most %" PRIu32 " bytes) - %s\n", kMaxPath - 1, value.c_str());
      } else {
        std::printf("Cannot read input file (ERR:%" PRIu32 ") - %s\n", error, value.c_str());
      }
      return 0;
    }
    if (line[0] == '\0') continue;
    std::string path;
    if (!NormalizeAbsolute(line.data(), &path)) {
      std::printf("Invalid source directory - %s\n", line.data());
      return 0;
    }
    if (!path.empty()) sources->push_back(path);
  }
  return 1;
}

int DRX_SyncTest2::ReadSourceOption(std::string* value) {
  if (options_ == nullptr || !options_->GetField("source", value) || value->empty()) {
    std::printf("Please, specify a source directory.\n");
    return 0;
  }
  if (value->size() >= kMaxPath) {
    std::printf("The value of -%s is too long (at most %" PRIu32 " bytes).\n", "source", kMaxPath - 1);
    return 0;
  }
  return 1;
}

int DRX_SyncTest2::ReadDestOption(std::string* dest) {
  std::string value;
  if (options_ == nullptr || !options_->GetField("dest", &value) || value.empty()) {
    std::printf("Please, specify a destination directory.\n");
    return 0;
  }
  if (value.size() >= kMaxPath || !NormalizeAbsolute(value, dest)) {
    std::printf("The value of -%s is too long (at most %" PRIu32 " bytes).\n", "dest", kMaxPath - 1);
    return 0;
  }
  return 1;
}

int DRX_SyncTest2::ApplySettings(DRX_SyncCommand* command, int withCopyMode) {
  std::string text;
  // A value the command refuses ends the test with the reason on the console: running with
  // another setting than the one asked for would test something else.
  for (const NumberSetting& setting : kNumberSettings) {
    if (!options_->GetField(setting.word, &text) || (command->*setting.set)(ParseNumber(text))) continue;
    PrintRefusedSetting(setting.word, setting.key, text);
    return 0;
  }

  u32 flags = command->GetCopyMetaData();
  if (IsOption("attr")) {
    flags |= DRX_COPY_FLAG_ATTR;
  } else {
    flags &= ~DRX_COPY_FLAG_ATTR;
  }
  for (const FlagSwitch& s : kFlagSwitches) {
    if (IsOption(s.word)) flags |= s.flags;
  }
  command->SetCopyMetaData(flags);

  if (withCopyMode && options_->GetField("cpm", &text)) {
    const std::string word = ToUpper(text);
    u32 mode = DRX_COPY_MODE_AUTO;
    for (const CopyModeWord& row : kCopyModeWords) {
      if (word == row.word) mode = row.mode;
    }
    if (!command->SetCopyMode(mode)) return 0;
  }
  return 1;
}

int DRX_SyncTest2::RunList(u32 runIndex) {
  std::string value;
  if (!ReadSourceOption(&value)) return 0;
  std::vector<std::string> sources;
  if (!ReadSourceList(value, &sources)) return 0;
  if (sources.empty()) {  // a list of empty lines names nothing to test
    std::printf("Please, specify a source directory.\n");
    return 0;
  }
  std::string dest;
  if (!ReadDestOption(&dest)) return 0;

  DRX_SyncCommand* command = GetTestCommand();
  if (command == nullptr || !ApplySettings(command, 1)) return 0;

  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) DRX_Sleep(kSourcePause);
    command->ClearPairList();
    if (!command->AddSyncPair(sources[i].c_str(), dest.c_str(), DRX_SYNC_MODE_DEST, nullptr)) return 0;
    std::printf("\n%.4" PRIu32 " ----------------------------- %s\n\n", runIndex, sources[i].c_str());
    if (!DoSyncTest(command)) return 0;
  }
  return 1;
}

int DRX_SyncTest2::RunMatrix(u32 runIndex) {
  std::string value;
  if (!ReadSourceOption(&value)) return 0;
  std::string source;
  if (!NormalizeAbsolute(value, &source) || source.empty()) {
    std::printf("Invalid source directory - %s\n", value.c_str());
    return 0;
  }
  std::string dest;
  if (!ReadDestOption(&dest)) return 0;

  DRX_SyncCommand* command = GetTestCommand();
  if (command == nullptr) return 0;
  command->ClearPairList();
  if (!command->AddSyncPair(source.c_str(), dest.c_str(), DRX_SYNC_MODE_DEST, nullptr)) return 0;
  if (!ApplySettings(command, 0)) return 0;

  for (u32 mode : kMatrixCopyModes) {
    for (u32 streams : kMatrixStreams) {
      if (!command->SetCopyMode(mode) || !command->SetStreamCount(streams)) return 0;
      std::printf("\n%.4" PRIu32 " CPM:%" PRIu32 " W:%" PRIu32 " ----------------------------- \n\n", runIndex,
                  mode, streams);
      if (!DoSyncTest(command)) return 0;
    }
  }
  return 1;
}

int DRX_SyncTest2::DoSyncTest(DRX_SyncCommand* command) {
  const u32 flags = command->GetCopyMetaData();
  DRX_DirSignature comparer(flags & DRX_COPY_FLAG_ATTR, flags & DRX_COPY_FLAG_DTIME);
  DRX_SyncPair* pair = nullptr;
  if (!command->GetFirstPair(&pair) || pair == nullptr) {
    std::printf("DRX_SyncTest2::DoSyncTest: cannot get first sync pair.\n");
    return 0;
  }
  const std::string source = pair->GetSource();
  const std::string dest = pair->GetDest();

  // The destination is emptied: refuse one that overlaps the source, and one that holds a
  // tree no self test made (the claim changes nothing then).
  if (IsOverlapping(source, dest)) {
    std::printf("DoSyncTest: The source and destination directories overlap - %s\n", dest.c_str());
    return 0;
  }
  std::string message;
  if (!DRX_ClaimSelfTestDirectory(dest, &message)) {
    std::printf("%s\n", message.c_str());
    return 0;
  }
  if (DRX_IsPathExists(dest.c_str())) {
    std::printf("Clear Destination Directory ... ");
    std::fflush(stdout);
    if (!ClearDirectory(dest.c_str())) {
      std::printf("DoSyncTest: Cannot clear directory - %s\n", dest.c_str());
      return 0;
    }
    if (!IsDirectoryEmpty(dest.c_str())) {
      std::printf("DoSyncTest: Dest directory is not empty - %s\n", dest.c_str());
      return 0;
    }
    std::printf("OK\n");
  }

  auto compare = [&]() {
    std::printf("Comparing Source and Destination ... ");
    std::fflush(stdout);
    std::string difference;
    u32 error = 0;
    if (comparer.CompareDirectories(source.c_str(), dest.c_str(), &difference, &error)) {
      std::printf("OK\n");
      return 1;
    }
    std::printf("ERROR\n");
    if (!difference.empty()) DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncTest2::DoSyncTest: %s", difference.c_str());
    return 0;
  };
  auto fail = [](const char* line) {
    std::printf("%s", line);
    return 0;
  };

  tagDRX_SYNC_TEST2_TOTALS first;
  if (!RunSync(command, &first)) return 0;
  if (first.TotalFiles != first.SyncFiles) return fail("ERROR: Total files and sync files missmatch.\n");
  if (first.TotalSpace != first.SyncSpace) return fail("ERROR: Total space and sync space missmatch.\n");
  if (first.ErrorFiles != 0) return fail("ERROR: Unexpected error files.\n");
  if (!compare()) return 0;

  tagDRX_SYNC_TEST2_TOTALS second;
  if (!RunSync(command, &second)) return 0;
  if (second.TotalFiles != first.TotalFiles) return fail("ERROR: Second sync total files and sync files missmatch.\n");
  if (second.TotalSpace != first.TotalSpace) return fail("ERROR: Second sync total space and sync space missmatch.\n");
  if (second.SyncSpace != 0 || second.SyncFiles != 0) return fail("ERROR: Second sync unexpected sync files.\n");
  if (second.ErrorFiles != 0) return fail("ERROR: Second sync unexpected error files.\n");

  std::printf("Waiting 3 Seconds ... ");
  std::fflush(stdout);
  DRX_Sleep(kModifyDelay);
  std::printf("Modifying Files ... ");
  std::fflush(stdout);
  u32 modifiedFiles = 0;
  u64 modifiedSpace = 0;
  if (!ModifyFiles(dest.c_str(), DRX_SYNC_TEST2_MAX_MODIFIED, DRX_SYNC_TEST2_MIN_MODIFIED_SIZE, &modifiedFiles,
                   &modifiedSpace)) {
    return 0;
  }
  std::printf("%" PRIu32 " Files, %s\n", modifiedFiles, DRX_FormatSize(modifiedSpace).c_str());

  tagDRX_SYNC_TEST2_TOTALS third;
  if (!RunSync(command, &third)) return 0;
  // The totals are the scan's, also in a preview run: the execution of a preview list keeps
  // the totals of the scan that built it. That exactly the modified files came back is what
  // the synced counts below check.
  if (third.TotalFiles != first.TotalFiles) return fail("ERROR: Third sync total files and sync files missmatch.\n");
  if (third.TotalSpace != first.TotalSpace) return fail("ERROR: Third sync total space and sync space missmatch.\n");
  if (third.ErrorFiles != 0) return fail("ERROR: Third sync unexpected error files.\n");
  if (third.SyncFiles != modifiedFiles) return fail("ERROR: Third sync the number of sync files is invalid.\n");
  if (third.SyncSpace == 0 || third.SyncSpace > modifiedSpace) {
    return fail("ERROR: Third sync the sync disk space is invalid.\n");
  }
  return compare();
}

int DRX_SyncTest2::RunSync(DRX_SyncCommand* command, tagDRX_SYNC_TEST2_TOTALS* totals) {
  std::printf("\n");
  std::fflush(stdout);
  auto engine = std::make_unique<DRX_SyncManager>(config_, user_config_, options_, actions_ctrl_);
  const int ran = IsOption("preview") ? RunPreview(engine.get(), command) : RunStream(engine.get(), command);
  if (!ran) {
    // A run that did not start says why: another run writing a root, or the engine's refusal.
    if (!engine->GetBusyRoot().empty()) {
      std::printf("The run did not start: another run is writing %s\n", engine->GetBusyRoot().c_str());
    } else if (!engine->GetStartRefusal().empty()) {
      std::printf("The run did not start: %s\n", engine->GetStartRefusal().c_str());
    } else {
      std::printf("The run did not start.\n");
    }
    if (engine->GetProcessLog()->GetErrorCount() != 0) PrintProcessErrors(engine.get());
    std::fflush(stdout);
    return 0;
  }

  totals->TotalSpace = engine->GetTotalSpace();
  totals->SyncSpace = engine->GetSyncSpace();
  totals->TotalFiles = engine->GetTotalFiles();
  totals->SyncFiles = engine->GetSyncFiles();
  totals->ErrorFiles = engine->GetErrorFiles();
  std::printf("Total: %" PRIu32 " Files, %s, Sync: %" PRIu32 ", %s, Perf: %.0f Files/Sec, %.2f MB/Sec\n\n",
              totals->TotalFiles, DRX_FormatSize(totals->TotalSpace).c_str(), totals->SyncFiles,
              DRX_FormatSize(totals->SyncSpace).c_str(), engine->GetFilesPerSec(), engine->GetMBPerSec());
  // Also a run without error files may have reported something (special files it left
  // alone): whatever the process log holds is shown.
  if (engine->GetProcessLog()->GetErrorCount() != 0) PrintProcessErrors(engine.get());
  std::fflush(stdout);
  return 1;
}

int DRX_SyncTest2::WaitForEngine(DRX_SyncManager* engine) {
  DRX_ConsoleKeys keys;
  DRX_ProgressLine line;
  int cancel = 0;
  while (engine->GetProcessStatus() == DRX_PROCESS_RUNNING) {
    if (line.Animates()) {
      engine->UpdateStatusString();
      line.Show(engine->GetStatusText());
    }
    DRX_Sleep(kPollInterval);
    if (keys.IsEscPressed()) {
      cancel = 1;
      break;
    }
  }
  line.Clear();
  return cancel;
}

int DRX_SyncTest2::RunStream(DRX_SyncManager* engine, DRX_SyncCommand* command) {
  command->SetProcMode(DRX_PROC_MODE_STREAM_SYNC);
  if (!engine->Init(command, DRX_PROCESS_STREAM_SYNC, 0) || !engine->StartProcess()) return 0;
  const int cancel = WaitForEngine(engine);
  engine->StopProcess(cancel);
  return 1;
}

int DRX_SyncTest2::RunPreview(DRX_SyncManager* engine, DRX_SyncCommand* command) {
  command->SetProcMode(DRX_PROC_MODE_PREVIEW_SCAN);
  if (!engine->Init(command, DRX_PROCESS_PREVIEW_SCAN, 0) || !engine->StartProcess()) return 0;
  const int cancel = WaitForEngine(engine);
  engine->StopProcess(cancel);
  // A canceled scan leaves nothing to execute; the checks that follow tell.
  if (cancel || engine->GetSyncActions()->GetActionCount() == 0) return 1;

  command->SetProcMode(DRX_PROC_MODE_PREVIEW_SYNC);
  if (!engine->Init(command, DRX_PROCESS_PREVIEW_SYNC, 0) || !engine->StartProcess()) return 0;
  engine->StopProcess(WaitForEngine(engine));
  return 1;
}

int DRX_SyncTest2::ModifyFiles(const char* directory, u32 maxCount, u64 minSize, u32* count, u64* space) {
  if (*count >= maxCount) return 1;
  DRX_Dir dir;
  u32 error = 0;
  if (!dir.Parse(directory, "*", 0, 2, 0, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "ModifyFiles: Cannot parse directory - %s", directory);
    return 0;
  }
  for (const DRX_DirItem& item : dir) {
    if (*count >= maxCount) break;
    if (item.kind == DRX_DIR_KIND_DIRECTORY) {
      if (!ModifyFiles(item.path.c_str(), maxCount, minSize, count, space)) return 0;
    } else if (!item.isLink && item.size > minSize) {
      if (!ModifyFile(item.path.c_str())) return 0;
      ++*count;
      *space += item.size;
    }
  }
  return 1;
}

int DRX_SyncTest2::ModifyFile(const char* path) {
  constexpr u32 kOpenMode = DRX_FILE_MODE_READ_WRITE | DRX_FILE_NO_FOLLOW;
  DRX_File file;
  u32 error = 0;
  // The mode to put back after the write permission was lifted for the change.
  int restoreMode = 0;
  u32 savedMode = 0;
  auto restore = [&]() {
    if (!restoreMode) return 1;
    restoreMode = 0;
    u32 modeError = 0;
    if (!DRX_SetFileMode(path, savedMode, &modeError)) {
      DRX_Report()(DRX_LEVEL_ERROR, "ModifyFile: Cannot restore file attributes (ERR:%" PRIu32 ") - %s", modeError,
                   path);
      return 0;
    }
    return 1;
  };

  if (!file.Open(path, kOpenMode, &error)) {
    if (error == DRX_ERR_OPEN_REFUSED) {
      DRX_FILE_INFO info;
      u32 infoError = 0;
      if (!DRX_GetFileInfo(path, DRX_FILEINFO_BASIC, &info, &infoError)) {
        std::printf("ModifyFile: Cannot get file attributes (ERR:%" PRIu32 ") - %s\n", infoError, path);
        return 0;
      }
      // A read-only regular file: its owner's write permission is lent for the change.
      if (!info.isDirectory && !info.isLink && (info.attributes & DRX_FILE_ATTRIBUTE_READONLY) != 0) {
        savedMode = info.mode & kPermissionBits;
        u32 modeError = 0;
        if (!DRX_SetFileMode(path, savedMode | kOwnerWrite, &modeError)) {
          std::printf("ModifyFile: Cannot set file attributes (ERR:%" PRIu32 ") - %s\n", modeError, path);
          return 0;
        }
        restoreMode = 1;
        if (file.Open(path, kOpenMode, &error)) error = 0;
      }
    }
    if (error != 0) {
      std::printf("ModifyFile: Cannot open file (ERR:%" PRIu32 ") - %s\n", error, path);
      restore();
      return 0;
    }
  }

  unsigned char bytes[4] = {};
  u64 size = 0;
  u32 done = 0;
  // Bytes 4-7 are overwritten in place: a shorter file would grow.
  if (!file.GetFileSize(&size, &error) || size < 8 || !file.Read(bytes, sizeof bytes, &done, &error) ||
      done != sizeof bytes) {
    std::printf("ModifyFile: Cannot read file (ERR:%" PRIu32 ") - %s\n",
                error != 0 ? error : static_cast<u32>(DRX_ERR_INVALID_ARGUMENT), path);
    file.Close();
    restore();
    return 0;
  }
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(~b);
  if (!file.Write(bytes, sizeof bytes, &done, &error) || done != sizeof bytes || !file.Close()) {
    std::printf("ModifyFile: Cannot write file (ERR:%" PRIu32 ") - %s\n", error != 0 ? error : static_cast<u32>(DRX_ERR_IO),
                path);
    file.Close();
    restore();
    return 0;
  }
  return restore();
}
