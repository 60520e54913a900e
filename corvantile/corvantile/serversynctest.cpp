// The server self test: a command made on the server over shared test directories, run
// directly and by preview and execution, each run's counters checked, then everything the
// test made removed again.

#include "serversynctest.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <vector>

#include "libbase/drx_dir.h"
#include "libbase/drx_file.h"
#include "libbase/drx_path.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_tickcount.h"
#include "serverwords.h"
#include "libcore/command/synccommand.h"
#include "libcore/run/processmodes.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_command.h"

namespace {

// Tests a connected server over two directories that this process also reads and writes itself.
// Execute refuses directories that hold anything, loads the server's product and user
// configurations, then calls a test member through the kServerTests table. That test builds a
// command on the server, writes files and hands the command's name to a TestRun, which starts each
// pass, polls until it ends and compares the counters of the last status fetched. The order of
// passes is fixed, because each one's expected counts depend on what the earlier ones left in the
// destination.
constexpr u32 kTestFiles = 30;
constexpr u32 kTestFileSize = 4096;
// 30 files of 4096 bytes make 122880. The cast comes before the multiplication, so larger
// constants could not wrap in 32 bits.
constexpr u64 kTestBytes = static_cast<u64>(kTestFiles) * kTestFileSize;
constexpr u32 kPollMs = 200;
constexpr u32 kStartNow = 1;
// A command the server has accepted but not begun may still show as idle (10) or pending
// (14) for a moment; past this time an idle command counts as ended.
constexpr u64 kStartGraceMs = 30000;
constexpr u32 kIdle = 10;
constexpr u32 kPending = 14;

void ReportStep(const char* step) { std::printf("%-40s ... Ok.\n", step); }

// The entries directly in `dir`; 0 after "Cannot parse directory - %s\n".
int ListDirectory(const std::string& dir, DRX_Dir* listing) {
  u32 error = 0;
  if (listing->Parse(dir.c_str(), "*", &error)) return 1;
  std::printf("Cannot parse directory - %s\n", dir.c_str());
  return 0;
}

// Makes `dir` when missing; it must then hold nothing. 0 after the message.
int PrepareDirectory(const std::string& dir, const char* cannotCreate, const char* notEmpty) {
  if (!DRX_IsPathExists(dir.c_str()) && !DRX_CreateDirectory(dir.c_str())) {
    DRX_PrintTemplate(cannotCreate, dir.c_str());
    return 0;
  }
  DRX_Dir listing;
  if (!ListDirectory(dir, &listing)) return 0;
  if (listing.GetCount() != 0) {
    std::printf("%s", notEmpty);
    return 0;
  }
  return 1;
}

// Deletes the files of `dir` (the test's own: the directory was empty when it began).
// Directories are left alone.
int DeleteFiles(const std::string& dir) {
  DRX_Dir listing;
  if (!ListDirectory(dir, &listing)) return 0;
  // A failed delete is remembered but does not end the loop, so one stuck file does not keep the
  // others from being removed.
  int all = 1;
  for (u32 i = 0; i < listing.GetCount(); ++i) {
    const DRX_DirItem* item = listing.GetItem(i);
    if (item->kind == DRX_DIR_KIND_FILE && !DRX_DeleteFile(item->path.c_str())) all = 0;
  }
  return all;
}

int GenerateTestFiles(const std::string& source, u32 count) {
  const std::vector<char> zeros(kTestFileSize, 0);
  for (u32 i = 0; i < count; ++i) {
    std::string path;
    DRX_NormalizePath(DRX_JoinPath(source, "test_file_" + std::to_string(i) + ".bin"), &path, 0);
    DRX_File file;
    u32 error = 0, written = 0;
    if (!file.Open(path.c_str(), DRX_FILE_WRITE | DRX_FILE_CREATE_NEW | DRX_FILE_NO_FOLLOW, &error)) {
      std::printf("Cannot create test file - %s\n", path.c_str());
      return 0;
    }
    // A write that reports success with fewer bytes is refused too, because the byte totals
    // checked later assume full files. Close belongs to the condition, so an error that shows only
    // on closing is not missed.
    if (!file.Write(zeros.data(), kTestFileSize, &written, &error) || written != kTestFileSize || !file.Close()) {
      std::printf("Cannot write test file - %s\n", path.c_str());
      return 0;
    }
  }
  return 1;
}

// The counters a finished run must show.
struct Expected {
  u32 totalFiles;
  u64 totalBytes;
  u32 syncFiles;
  u64 syncBytes;
};

// 0 after "<what> missmatch: expected <n>, actual <n>" when the two differ.
int CheckCounter(const char* what, u64 expected, u64 actual) {
  if (expected == actual) return 1;
  std::printf("%s missmatch: expected %" PRIu64 ", actual %" PRIu64 "\n", what, expected, actual);
  return 0;
}

// Runs one command as often as asked and keeps the last status fetched in status_, where the
// checks after a run read it. The interface and the name are borrowed pointers and must outlive
// this object.
class TestRun {
 public:
  TestRun(DRX_CorvantileInterface* server, const char* name) : server_(server), name_(name) {}

  // Starts the command in `procMode`, waits for its end, and checks that it completed and
  // counted as expected.
  int RunAndCheck(u32 procMode, const Expected& expected) {
    u32 id = 0;
    if (!DRX_FindCommandId(server_, name_, &id)) return 0;
    if (!server_->StartCommand(id, procMode, kStartNow)) {
      std::printf("Cannot start test command.\n");
      return 0;
    }
    // The order matters: CheckCounters reads status_, which holds final numbers only once
    // WaitForEnd has seen the command complete.
    return WaitForEnd(id) && CheckCounters(expected);
  }

  // A preview, and when it found actions their execution.
  int PreviewAndCheck(const Expected& expected, u32 actions) {
    if (!RunAndCheck(DRX_PROCESS_PREVIEW_SCAN, expected)) return 0;
    // status_ still holds the preview's result here. The execution below overwrites it, so the
    // action count has to be checked first.
    if (!CheckCounter("ActionCount", actions, status_.F)) return 0;
    if (actions == 0) return 1;
    // An execution is expected to count only what the preview found to do, so its totals are the
    // preview's sync numbers: a preview of 30 files with 5 to copy would expect 5 in total and 5
    // synced.
    const Expected executed = {expected.syncFiles, expected.syncBytes, expected.syncFiles, expected.syncBytes};
    return RunAndCheck(DRX_PROCESS_PREVIEW_SYNC, executed);
  }

 private:
  int WaitForEnd(u32 id) {
    const u64 started = DRX_GetTickCount64();
    for (;;) {
      // Cleared before each request, so nothing from an earlier poll or run can pass for a fresh
      // value.
      status_ = tagDRX_SYNC_COMMAND_STATUS{};
      if (!server_->GetCommandStatus(id, 1, &status_)) {
        std::printf("Cannot get test command status.\n");
        return 0;
      }
      // Without the grace, an idle answer right after StartCommand would end the loop and fail the
      // run. Idle after 200 ms keeps polling; idle at 30000 ms ends the loop and is reported below
      // as an invalid status. A running command is waited for as long as it runs.
      const bool starting = (status_.A == kIdle || status_.A == kPending) &&
                            DRX_GetTickCount64() - started < kStartGraceMs;
      if (status_.A != DRX_PROCESS_RUNNING && !starting) break;
      DRX_Event().Wait(kPollMs);
    }
    if (status_.A != DRX_PROCESS_COMPLETED) {
      std::printf("Inavlid command status - %s\n", status_.E.c_str());
      return 0;
    }
    return 1;
  }

  int CheckCounters(const Expected& e) {
    const struct {
      const char* what;
      u64 expected;
      u64 actual;
    } counters[] = {
        {"TotalFiles", e.totalFiles, status_.C},
        {"TotalSpace", e.totalBytes, status_.H},
        {"SyncFiles", e.syncFiles, status_.D},
        {"SyncSpace", e.syncBytes, status_.I},
    };
    for (const auto& c : counters) {
      if (!CheckCounter(c.what, c.expected, c.actual)) return 0;
    }
    return 1;
  }

  DRX_CorvantileInterface* server_;
  const char* name_;
  tagDRX_SYNC_COMMAND_STATUS status_;
};

// Stops and deletes the command `name` when the server has one. 0 after the message.
int DeleteCommandIfExists(DRX_CorvantileInterface* server, const std::string& name) {
  u32 exists = 0, id = 0;
  if (!server->IsCommandExists(name.c_str(), &exists)) {
    std::printf("Cannot check command status - %s\n", name.c_str());
    return 0;
  }
  // A command that does not exist counts as success, so the same clean-up serves a server that
  // never had it.
  if (exists != 1) return 1;
  if (!DRX_FindCommandId(server, name, &id)) return 0;
  if (!server->StopCommand(id)) {
    std::printf("Cannot stop command - %s\n", name.c_str());
    return 0;
  }
  if (!server->DeleteCommand(id)) {
    std::printf("Cannot delete command - %s\n", name.c_str());
    return 0;
  }
  return 1;
}

// The test's command and the copies a test may have left under "<name> Copy" and
// "<name> Rename".
int DeleteTestCommands(DRX_CorvantileInterface* server, const std::string& name, int report) {
  for (const char* suffix : {"", " Copy", " Rename"}) {
    if (!DeleteCommandIfExists(server, name + suffix)) return 0;
  }
  if (report) ReportStep("All Test Commands Deleted");
  return 1;
}

using TestOperation = int (DRX_SyncServerTest::*)(DRX_CorvantileInterface*, const char*, const std::string&,
                                                  const std::string&);
// Execute calls `run` on itself through a member pointer. The table stands outside the class, so a
// test listed in it must be a public member with the TestOperation signature.
struct ServerTestEntry {
  const char* name;
  TestOperation run;
};
constexpr ServerTestEntry kServerTests[] = {
    {"Standard", &DRX_SyncServerTest::StandardTest},
};

}  // namespace

DRX_SyncServerTest::DRX_SyncServerTest()
    : user_config_(std::make_unique<DRX_SyncConfigUser>(&config_, &params_)) {
  SetValid(user_config_->IsValid());
}

DRX_SyncServerTest::~DRX_SyncServerTest() = default;

int DRX_SyncServerTest::Execute(DRX_ConfigObj* options, DRX_CorvantileInterface* server, const char* commandName,
                                const std::string& source, const std::string& dest) {
  if (!PrepareDirectory(source, "Cannot create SyncServerTest source directory - %s\n",
                        "Source directory is not empty.\n") ||
      !PrepareDirectory(dest, "Cannot create SyncServerTest dest directory - %s\n", "Dest directory is not empty.\n")) {
    return 0;
  }
  // The product configuration comes first because fetching the user configuration takes it as an
  // argument; StandardTest then builds its command on the user configuration.
  if (!server->GetProductConfig(&config_)) {
    std::printf("Cannot load server product configuration.\n");
    return 0;
  }
  if (!server->GetUserConfig(&config_, user_config_.get())) {
    std::printf("Cannot load server user configuration.\n");
    return 0;
  }
  std::string only;
  if (options != nullptr && options->IsFieldExists("test")) options->GetField("test", &only);
  if (only.size() >= DRX_MAX_NAME) only.resize(DRX_MAX_NAME - 1);
  int found = 0;
  for (const ServerTestEntry& entry : kServerTests) {
    if (!only.empty() && only != entry.name) continue;
    found = 1;
    if (!(this->*entry.run)(server, commandName, source, dest)) {
      std::printf("Failed to execute Corvantile Server test - %s\n", entry.name);
      return 0;
    }
  }
  // Without this, a misspelled name would match no entry, run nothing and still return 1.
  if (!found) {
    std::printf("Invalid test name - %s\n", only.c_str());
    return 0;
  }
  return 1;
}

int DRX_SyncServerTest::StandardTest(DRX_CorvantileInterface* server, const char* commandName,
                                     const std::string& source, const std::string& dest) {
  const std::string name = commandName;
  if (!DeleteTestCommands(server, name, 0)) return 0;

  u32 id = 0;
  DRX_AddedServerCommand added(server);  // a refused setting leaves no empty command
  if (!added.Add(commandName, &id)) {
    std::printf("Cannot create test command - %s\n", commandName);
    return 0;
  }
  ReportStep("Test Command Added");
  DRX_SyncCommand command(user_config_.get());
  // The command is fetched, given its pair locally and sent back, so the server learns of the pair
  // only at SetCommand.
  if (!server->GetCommand(id, &command)) {
    std::printf("Cannot get test command - %s\n", commandName);
    return 0;
  }
  if (!command.AddSyncPair(source.c_str(), dest.c_str(), 0, nullptr)) {
    std::printf("Cannot add sync pair\n");
    return 0;
  }
  if (!server->SetCommand(id, &command)) {
    std::printf("Cannot update sync command\n");
    return 0;
  }
  // Until here a return makes `added` delete the command. From here on a failed step leaves it on
  // the server, where the clean-up at the start of the next test with that name removes it.
  added.Keep();
  ReportStep("Test Command Configured");

  if (!GenerateTestFiles(source, kTestFiles)) return 0;
  ReportStep("Test Files Generated");

  TestRun run(server, commandName);
  if (!run.RunAndCheck(DRX_PROCESS_STREAM_SYNC, {kTestFiles, kTestBytes, kTestFiles, kTestBytes})) return 0;
  ReportStep("Stream Sync Completed");
  if (!run.RunAndCheck(DRX_PROCESS_STREAM_SYNC, {kTestFiles, kTestBytes, 0, 0})) return 0;
  ReportStep("Stream Sync Confirmed");

  // The stream sync left the destination complete; emptying it gives the preview 30 files to find
  // again, one action each.
  if (!DeleteFiles(dest)) return 0;
  if (!run.PreviewAndCheck({kTestFiles, kTestBytes, kTestFiles, kTestBytes}, kTestFiles)) return 0;
  ReportStep("Preview Sync Completed");
  if (!run.PreviewAndCheck({kTestFiles, kTestBytes, 0, 0}, 0)) return 0;
  ReportStep("Preview Sync Confirmed");

  if (!DeleteTestCommands(server, name, 1)) return 0;
  // The results are unused: the checks have all passed, so a file that stays does not fail the
  // test. A failure further up returns without this clean-up, and files left behind make the next
  // Execute refuse the directories.
  DeleteFiles(source);
  DeleteFiles(dest);
  return 1;
}
