// The run, status, settings and configuration server words, and the copies between two
// servers, run by the built utility against the built server on loopback: a table of
// invocations with their lines and exit codes, a followed run on a real tree, the progress
// line of a running command, a refused import, and the state and configuration copies.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/keywords.h"
#include "libcore/command/syncpair.h"
#include "libcore/config/configlist.h"
#include "libcore/config/userconfigfile.h"
#include "libkrl/krl_rules.h"
#include "libkrl/krl_users.h"
#include "server_word_rows.h"
#include "server_words_fixture.h"
#include "user_configurations.h"

namespace {

namespace fs = std::filesystem;
using corvantile_test::AfterBanner;
using corvantile_test::Result;
using corvantile_test::ServerWords;
using corvantile_test::WordCase;

// "%-32s" of a name.
std::string Padded(const std::string& name) { return name + std::string(name.size() < 32 ? 32 - name.size() : 0, ' '); }

// The names of a server's commands in list order (empty with a failure when unreadable).
std::vector<std::string> CommandNames(DRX_CorvantileInterface* client) {
  std::vector<std::string> names;
  u32 count = 0;
  EXPECT_TRUE(client->GetCommandCount(&count));
  for (u32 index = 0; index < count; ++index) {
    u32 id = 0, status = 0;
    std::string name;
    EXPECT_TRUE(client->GetCommandInfo(index, &id, &name, &status));
    names.push_back(name);
  }
  return names;
}

class ServerRunWords : public ServerWords {
 protected:
  void SetUp() override {
    ServerWords::SetUp();
    client_ = corvans_test::LoginClient(port_);
    ASSERT_NE(client_, nullptr);
  }

  // A command with one mirror pair over a tree of `files` files; `edit` changes it first.
  u32 AddCommand(const std::string& name, u32 files, const std::function<void(DRX_SyncCommand*)>& edit = nullptr) {
    const std::string src = Dir(name + "_src"), dst = Dir(name + "_dst");
    corvans_test::MakeTree(src, files);
    fs::create_directories(dst);
    std::string failure;
    const u32 id = corvans_test::AddPairCommand(client_.get(), name, src, dst, &failure);
    EXPECT_NE(id, DRX_INVALID_ID) << failure;
    if (edit) {
      DRX_SyncCommand command(nullptr);
      EXPECT_TRUE(client_->GetCommand(id, &command));
      edit(&command);
      EXPECT_TRUE(client_->SetCommand(id, &command));
    }
    return id;
  }
  // A command that stays active for a minute (its pre-sync action sleeps).
  u32 AddLong(const std::string& name) {
    return AddCommand(name, 1, [](DRX_SyncCommand* command) {
      command->SetExecutePreSyncAction(1);
      command->SetPreSyncAction("sleep 60");
    });
  }
  // A command over `files` files whose one stream takes at least 200 ms a file while the scan
  // runs at full speed: its run stays active, with copies pending, for 200 ms times `files`.
  u32 AddSlow(const std::string& name, u32 files) {
    return AddCommand(name, files, [](DRX_SyncCommand* command) {
      command->SetFileDelay(0);
      command->SetBlockDelay(200);
    });
  }
  // Waits until the command's run status is `state`; false after the fixture's wait.
  bool WaitForState(u32 id, u32 state) {
    const u64 until = DRX_GetTickCount64() + kWaitMs;
    while (DRX_GetTickCount64() < until) {
      tagDRX_SYNC_COMMAND_STATUS status;
      if (client_->GetCommandStatus(id, 0, &status) && status.A == state) return true;
      DRX_Event().Wait(20);
    }
    return false;
  }
  // The server's product and user configuration as a client reads them.
  struct ServerConfiguration {
    KRL_Config product{KRL_PRODUCT_SERVER};
    DRX_ConfigObj params{"Options"};
    std::unique_ptr<DRX_SyncConfigUser> user;
  };
  void FetchConfiguration(ServerConfiguration* c) {
    ASSERT_TRUE(client_->GetProductConfig(&c->product));
    c->user = std::make_unique<DRX_SyncConfigUser>(&c->product, &c->params);
    ASSERT_TRUE(c->user->InitDefConfig(&c->product));
    ASSERT_TRUE(client_->GetUserConfig(&c->product, c->user.get()));
  }
  // The server's saved configurations are not in every build: then those tests wait.
  bool SavedConfigurationsAnswer() {
    DRX_ConfigObj* list = nullptr;
    const int answered = client_->GetConfigList(&list);
    delete list;
    return answered != 0;
  }
  // The server's list of saved configurations, encoded.
  std::string SavedList() {
    DRX_ConfigObj* handed = nullptr;
    EXPECT_TRUE(client_->GetConfigList(&handed));
    DRX_RecordPtr list(handed);
    std::string encoded;
    if (list != nullptr) list->Encode(&encoded);
    return encoded;
  }

  std::unique_ptr<DRX_CorvantileInterface> client_;
};

TEST_F(ServerRunWords, ControlWords) {
  const u32 id = AddLong("Long");
  const std::string notRunning = "@" + Padded("Long") + " - command is not running.\n";
  const std::string running = "@" + Padded("Long") + " - command is already running.\n";
  RunCases({
      {{"-server_start_command"}, "\nCommand name is missing.\n", 1},
      {{"-server_stop_command", ""}, "\nCommand name is missing.\n", 1},
      {{"-server_start_command", "Nope"}, "@Invalid command name - Nope\n", 1},
      {{"-server_pause_command", "Long"}, notRunning, 1},
      {{"-server_stop_command", "Long"}, notRunning, 1},
      {{"-server_start_command", "Long"}, "@Long - command started ...\n\n", 0},
      {{"-server_batch_start_command", "Long"}, running, 1},
  });
  ASSERT_TRUE(WaitForState(id, DRX_RUN_STATUS_ACTIVE));
  RunCases({
      {{"-server_pause_command", "Long"}, "@Long - command paused.\n\n", 0},
      {{"-server_pause_command", "Long"}, notRunning, 1},
      {{"-server_start_command", "Long"}, running, 1},
      {{"-server_stop_command", "Long"}, "@Long - command stopped.\n\n", 0},
  });
  ASSERT_TRUE(WaitForState(id, 17));
  RunCases({
      {{"-server_start_all_commands"}, "@1 - sync command started.\n", 0},
      {{"-server_start_all_commands"}, "@0 - sync commands started.\n", 0},
  });
  ASSERT_TRUE(WaitForState(id, DRX_RUN_STATUS_ACTIVE));
  RunCases({
      {{"-server_pause_all_commands"}, "@1 - sync command paused.\n", 0},
      {{"-server_resume_all_commands"}, "@1 - sync command resumed.\n", 0},
      {{"-server_stop_all_commands"}, "@1 - sync command stopped.\n", 0},
  });
}

TEST_F(ServerRunWords, StatusSettingsAndConfigurationRefusals) {
  AddCommand("Quick", 2);
  const std::string bad = Dir("input") + "/bad.cfg";
  std::ofstream(bad) << "not a configuration";
  const std::string explicitNeeded =
      "The requested operation requires you to explicitly specify\n"
      "server user name and password or connect to the 'localhost'.\n";
  RunCases({
      // Status and history.
      {{"-server_command_status"}, "\nCommand name is missing.\n", 1},
      {{"-server_command_progress", "Nope"}, "@Invalid command name - Nope\n", 1},
      {{"-server_command_progress", "Quick"}, "@IDLE\n", 1},
      {{"-server_command_status", "Quick"}, "@" + Padded("Quick") + " Idle      \n\n", 0},
      {{"-server_clear_command_history", "Quick"}, "@Quick - clear command history.\n\n", 0},
      {{"-server_save_command_history", "Quick"}, "\nPlease, specify a report format.\n", 1},
      {{"-server_save_command_history", "Quick", "-format", "BMP"}, "\nThe specified report format is invalid.\n", 1},
      {{"-server_save_command_history", "-format", "XML"}, "\nPlease, specify a command name.\n", 1},
      {{"-server_save_command_history", "Quick", "-format", "xml", "-dir", Dir("none") + "/x"},
       "@The specified directory does not exist - " + Dir("none") + "/x\n", 1},
      {{"-server_send_command_history", "Quick", "-subject", "s"}, "\nPlease, specify a destination e-mail address.\n", 1},
      {{"-server_send_command_history", "Quick", "-to", "a@b.c"}, "\nPlease, specify an e-mail subject.\n", 1},
      {{"-server_send_command_history", "Quick", "-to", "a@b.c", "-subject", "s"},
       "@Please, open the options dialog and setup the E-Mail configuration.\n", 1},
      // Account and port: missing values, ports outside 1...65535, explicit credentials
      // toward any host but "localhost".
      {{"-server_set_user"}, "\nServer user name is missing.\n", 1},
      {{"-server_set_password"}, "\nServer password is missing.\n", 1},
      {{"-server_set_port"}, "\nServer port number is missing.\n", 1},
      {{"-server_set_port", "4294967295"}, "\nServer port number is missing.\n", 1},
      {{"-server_set_port", "65536"}, "\nServer port number is missing.\n", 1},
      {{"-server_set_user", "tulmo"}, explicitNeeded, 1},
      {{"-server_set_user", "tulmo", "-user", "tulmo", "-password", "tulmo"}, "@Server user name is set to - tulmo\n", 0},
      {{"-server_set_password", "tulmo", "-user", "tulmo", "-password", "tulmo"},
       "@Server password is set to - ********\n", 0},
      // Configurations, cluster and the copies: their options first.
      {{"-server_export_configuration"}, "\nConfiguration file name is missing.\n", 1},
      {{"-server_import_configuration", bad}, "@Cannot load configuration file - " + bad + "\n", 1},
      {{"-server_save_configuration"}, "\nPlease, specify a configuration name.\n", 1},
      {{"-server_load_configuration"}, "\nPlease, specify a configuration name.\n", 1},
      {{"-server_delete_configuration"}, "\nPlease, specify a configuration name.\n", 1},
      {{"-server_enable_cluster", "-normal_config", "n", "-backup_config", "b"}, "Please, specify a monitor host name.\n", 1},
      {{"-server_enable_cluster", "-monitor_host", "m", "-backup_config", "b"},
       "Please, specify a normal configuration name.\n", 1},
      {{"-server_enable_cluster", "-monitor_host", "m", "-normal_config", "n"},
       "Please, specify a backup configuration name.\n", 1},
      {{"-server_copy_configuration", "-to", "b", "-as", "c"}, "\nPlease, specify the source host name or an IP address.\n", 1},
      {{"-server_copy_configuration", "-from", "a", "-as", "c"},
       "\nPlease, specify the destination host name or an IP address.\n", 1},
      {{"-server_copy_configuration", "-from", "a", "-to", "b"}, "\nPlease, specify the destination configuration name.\n", 1},
      {{"-server_sync_configuration", "-to", "b"}, "Source Corvantile server host name is missing.\n", 1},
      {{"-server_sync_configuration", "-from", "a"}, "Destination Corvantile server host name is missing.\n", 1},
      {{"-server_sync_state", "-from", "a", "-to", "b"}, "Sync command name is missing.\n", 1},
      {{"-server_sync_state", "Quick", "-to", "b"}, "From Corvantile server host name is missing.\n", 1},
      {{"-server_sync_state", "Quick", "-from", "a"}, "To Corvantile server host name is missing.\n", 1},
      {{"-server_configuration_check_state"}, "\nPlease, specify the name of the saved configuration to check.\n", 1},
  });
}

TEST_F(ServerRunWords, ExecuteFollowsTheRunToItsResults) {
  AddCommand("Docs", 12);
  const Result r = Run({"-server_execute_command", "Docs"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Into a pipe the progress is not drawn: plain lines only, the final counts right after the
  // start, then the status text and the results.
  const std::string shown = AfterBanner(r.out);
  EXPECT_EQ(shown.find_first_of("\b\r"), std::string::npos) << shown;
  const std::string started = connected_ + "Docs - command started ...\n\n";
  ASSERT_EQ(shown.rfind(started, 0), 0u) << shown;
  const size_t counts = started.size();
  ASSERT_EQ(shown.compare(counts, 13, "Total Files: "), 0) << shown;
  unsigned long total = 0, synced = 0;
  ASSERT_EQ(std::sscanf(shown.c_str() + counts, "Total Files: %lu, Sync Files %lu", &total, &synced), 2) << shown;
  EXPECT_EQ(synced, 12u) << shown;
  const size_t text = shown.find("\n\n", counts) + 2;
  EXPECT_NE(shown.find("\n\n", text), text) << "a status text follows: " << shown;
  EXPECT_EQ(shown.find("     \n"), std::string::npos) << "the progress line stays: " << shown;
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir("Docs_dst")), fs::directory_iterator()), 12);

  // The history of the run, saved as a report.
  const std::string report = Dir("reports") + "/history.xml";
  const Result saved = Run({"-server_save_command_history", "Docs", "-format", "xml", "-file", report,
                            "-dir", Dir("none") + "/x"});
  EXPECT_EQ(saved.exitCode, 0) << saved.out << saved.err;
  EXPECT_EQ(AfterBanner(saved.out), connected_ + "Docs Command History Saved To:\n\n" + report + "\n");
  EXPECT_NE(drx_test::ReadAll(report).find("Docs"), std::string::npos);
  EXPECT_EQ(fs::status(report).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// On a terminal (a pseudo-terminal that script(1) gives the utility) the counts are drawn in
// place and blanked before the final line; the same run into a file draws nothing (above).
TEST_F(ServerRunWords, OnATerminalTheCountsAreDrawnInPlace) {
  AddCommand("Tty", 3);
  std::string line;
  for (const std::string& word : {std::string(CORVANTILE_PROGRAM), std::string("-server_execute_command"),
                                  std::string("Tty"), std::string("-host"), std::string("127.0.0.1"),
                                  std::string("-port"), std::to_string(port_)}) {
    line += "'" + word + "' ";
  }
  const Result r = corvantile_test::FinishProgram(
      corvantile_test::StartProgram({"-qefc", line, "/dev/null"}, Dir("utility-tty"), "/usr/bin/script"), kWaitMs);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const size_t started = r.out.find("Tty - command started ...");
  ASSERT_NE(started, std::string::npos) << r.out;
  const size_t drawn = r.out.find("Total Files: ", started);
  ASSERT_NE(drawn, std::string::npos) << r.out;
  EXPECT_NE(r.out.find('\b', drawn), std::string::npos) << "the drawn counts are blanked in place: " << r.out;
  EXPECT_NE(r.out.find(", Sync Files 3", drawn), std::string::npos) << r.out;
}

TEST_F(ServerRunWords, CtrlCStopsTheFollowedCommand) {
  const u32 id = AddLong("Long");
  auto started = corvantile_test::StartProgram(
      {"-server_execute_command", "Long", "-host", "127.0.0.1", "-port", std::to_string(port_)}, Dir("utility2"));
  ASSERT_TRUE(WaitForState(id, DRX_RUN_STATUS_ACTIVE));
  ASSERT_TRUE(WaitForOutput(started, "Long - command started ...\n\n"));
  kill(started.pid, SIGINT);
  const Result r = corvantile_test::FinishProgram(started, kWaitMs);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Total Files: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find_first_of("\b\r"), std::string::npos) << r.out;
  tagDRX_SYNC_COMMAND_STATUS status;
  ASSERT_TRUE(client_->GetCommandStatus(id, 0, &status));
  EXPECT_FALSE(DRX_IsRunStatusRunning(status.A)) << status.A;
}

TEST_F(ServerRunWords, ProgressOfARunningCommand) {
  const u32 id = AddSlow("Slow", 200);
  ASSERT_TRUE(client_->StartCommand(id, 1, 1));
  ASSERT_TRUE(WaitForState(id, DRX_RUN_STATUS_ACTIVE));
  const Result r = Run({"-server_command_progress", "Slow", "-pending_actions"});
  client_->StopCommand(id);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string out = AfterBanner(r.out);
  ASSERT_EQ(out.rfind(connected_, 0), 0u) << out;
  const std::string lines = out.substr(connected_.size());
  unsigned long errors = 0, workers = 0, files = 0, synced = 0;
  unsigned long long space = 0, syncedSpace = 0;
  EXPECT_EQ(std::sscanf(lines.c_str(), "ACTIVE %lu %lu %lu %llu %lu %llu\n\n", &errors, &workers, &files, &space, &synced,
                        &syncedSpace),
            6)
      << lines;
  // Each worker: its number, status, size, completed, percentage and file (or NA).
  for (size_t at = lines.find("STREAM_"); at != std::string::npos; at = lines.find("STREAM_", at + 1)) {
    const std::string line = lines.substr(at, lines.find('\n', at) - at);
    char number[32] = {}, status[32] = {}, file[4096] = {};
    unsigned long long size = 0, completed = 0;
    unsigned long percent = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "STREAM_%31s %31s %llu %llu %lu %4095s", number, status, &size, &completed,
                          &percent, file),
              6)
        << line;
    EXPECT_LE(percent, 100u) << line;
  }
}

// -server_execute_command exits as the local runs do: 0 for a run that completed without
// errors or one canceled at this console, 1 for one that ended with errors or that another
// client stopped. A refused start exits with 1 too (Invocations).
TEST_F(ServerRunWords, ExecuteExitsWithTheOutcomeOfTheRun) {
  const auto withErrors = [&](const std::string& name) {
    // A destination file in the way of a source directory is an error in mode 2, never replaced.
    const u32 id = AddCommand(name, 0, [](DRX_SyncCommand* command) {
      DRX_SyncPair* pair = nullptr;
      ASSERT_TRUE(command->GetFirstPair(&pair) && pair != nullptr);
      pair->SetSyncMode(2);
    });
    fs::create_directories(Dir(name + "_src") + "/sub");
    std::ofstream(Dir(name + "_src") + "/sub/f.txt") << "x";
    std::ofstream(Dir(name + "_dst") + "/sub") << "in the way";
    return id;
  };
  const struct {
    const char* name;  // of the case and of its command
    std::function<u32(const std::string& name)> add;
    // Done to the running command once the utility follows it (null: nothing).
    std::function<void(u32 id, pid_t utility)> act;
    const char* status;  // in the status text
    int exitCode;
  } cases[] = {
      {"Completed", [&](const std::string& name) { return AddCommand(name, 3); }, nullptr,
       "Operation Successfully Completed", 0},
      {"CompletedWithErrors", withErrors, nullptr, "Operation Completed With Errors", 1},
      {"StoppedByAnotherClient", [&](const std::string& name) { return AddLong(name); },
       [&](u32 id, pid_t) { EXPECT_TRUE(client_->StopCommand(id)); }, "Canceled", 1},
      {"CanceledHere", [&](const std::string& name) { return AddLong(name); },
       [](u32, pid_t utility) { kill(utility, SIGINT); }, "Canceled", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const u32 id = c.add(c.name);
    auto utility = corvantile_test::StartProgram(
        {"-server_execute_command", c.name, "-host", "127.0.0.1", "-port", std::to_string(port_)},
        Dir(std::string("utility-") + c.name));
    if (c.act) {
      ASSERT_TRUE(WaitForState(id, DRX_RUN_STATUS_ACTIVE));
      ASSERT_TRUE(WaitForOutput(utility, " - command started ...\n\n"));
      c.act(id, utility.pid);
    }
    const Result r = corvantile_test::FinishProgram(utility, kWaitMs);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.out.find(c.status), std::string::npos) << r.out;
  }
}

// What a terminal would act on in the utility's output: a control byte other than a line
// break or a backspace, a C1 control, a direction control or a malformed byte; "" when none.
std::string TerminalHazard(const std::string& out) {
  if (!DRX_IsValidUtf8(out)) return "malformed UTF-8";
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if ((c < 0x20 && c != '\n' && c != '\b') || c == 0x7F) return "control byte at " + std::to_string(i);
    if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      return "C1 control at " + std::to_string(i);
    }
    if (out.compare(i, 3, "\xE2\x80\xAE") == 0) return "direction override at " + std::to_string(i);
  }
  return "";
}

// Files a local user named with escape sequences (a window title, a clear screen, the one-byte
// CSI U+009B, a direction override, a malformed byte) reach the administrator's terminal only
// as "?" and U+FFFD: in the stream file names and pending actions of the progress word and in
// the errors a followed run lists.
TEST_F(ServerRunWords, ServerTextsReachTheTerminalWithoutControls) {
  const std::string hostile[] = {"\x1B]0;owned\x07", "\x1B[2J", "\xC2\x9B" "31m", "\xE2\x80\xAEtxt.exe", "bad\xFF"};
  const u32 slow = AddSlow("Slow", 0);
  // The number first: every kind of name is among the first copies queued.
  for (u32 i = 0; i < 200; ++i) {
    std::ofstream(Dir("Slow_src") + "/" + std::to_string(i) + hostile[i % 5]) << std::string(100 * (i + 1), 'x');
  }
  ASSERT_TRUE(client_->StartCommand(slow, 1, 1));
  ASSERT_TRUE(WaitForState(slow, DRX_RUN_STATUS_ACTIVE));
  // Asked again until the scan has queued the first copies.
  Result progress;
  const u64 until = DRX_GetTickCount64() + kWaitMs;
  do {
    progress = Run({"-server_command_progress", "Slow", "-pending_actions"});
  } while (progress.out.find("?]0;owned?") == std::string::npos && progress.exitCode == 0 &&
           DRX_GetTickCount64() < until);
  client_->StopCommand(slow);
  EXPECT_NE(progress.out.find("?]0;owned?"), std::string::npos) << progress.out;
  EXPECT_EQ(TerminalHazard(progress.out), "") << progress.out;

  // A destination file in the way of each source directory: the run lists one error per name.
  AddCommand("Errs", 1, [](DRX_SyncCommand* command) {
    DRX_SyncPair* pair = nullptr;
    ASSERT_TRUE(command->GetFirstPair(&pair) && pair != nullptr);
    pair->SetSyncMode(2);  // a destination file in the way is an error, never replaced
  });
  for (const std::string& name : hostile) {
    fs::create_directories(Dir("Errs_src") + "/" + name + "dir");
    std::ofstream(Dir("Errs_src") + "/" + name + "dir/f.txt") << "x";
    std::ofstream(Dir("Errs_dst") + "/" + name + "dir") << "in the way";
  }
  const Result run = Run({"-server_execute_command", "Errs"});
  EXPECT_NE(run.out.find("?[2Jdir"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("?31mdir"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("?txt.exedir"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bad\xEF\xBF\xBD" "dir"), std::string::npos) << run.out;
  EXPECT_EQ(TerminalHazard(run.out), "") << run.out;
}

// Loading a configuration the server does not keep says so and changes nothing: no
// configuration is kept for it and the running command goes on.
TEST_F(ServerRunWords, LoadOfAnUnknownConfigurationChangesNothing) {
  if (!SavedConfigurationsAnswer()) GTEST_SKIP() << "this server build keeps no saved configurations";
  const u32 id = AddLong("Long");
  ASSERT_TRUE(client_->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  ASSERT_TRUE(WaitForState(id, DRX_RUN_STATUS_ACTIVE));
  const std::string before = SavedList();
  RunCases({{{"-server_load_configuration", "Nope"}, "@Invalid configuration name - Nope\n", 1}});
  EXPECT_EQ(SavedList(), before);
  tagDRX_SYNC_COMMAND_STATUS status;
  ASSERT_TRUE(client_->GetCommandStatus(id, 0, &status));
  EXPECT_EQ(status.A, static_cast<u32>(DRX_RUN_STATUS_ACTIVE));
}

// An import the server refuses (a pair whose directories are one path) prints the server's
// reason, which names the command, and leaves the saved configurations as they were: the
// configuration kept before the import goes again, and no other (not one kept by another
// client in the same second). An import the server takes keeps the
// previous configuration.
TEST_F(ServerRunWords, ARefusedImportSaysWhyAndLeavesTheSavedConfigurations) {
  if (!SavedConfigurationsAnswer()) GTEST_SKIP() << "this server build keeps no saved configurations";
  AddCommand("Mirror", 1);
  ServerConfiguration fetched;
  ASSERT_NO_FATAL_FAILURE(FetchConfiguration(&fetched));
  DRX_SyncConfigUser& server = *fetched.user;
  const std::string taken = Dir("import") + "/taken.cfg";
  const std::string refused = Dir("import") + "/refused.cfg";
  u32 error = 0;
  ASSERT_TRUE(DRX_ExportUserConfig(&server, taken.c_str(), &error)) << error;
  DRX_SyncCommand* mirror = nullptr;
  DRX_SyncPair* pair = nullptr;
  ASSERT_TRUE(server.GetCommandList()->GetCommand("Mirror", &mirror));
  ASSERT_TRUE(mirror->GetFirstPair(&pair));
  const std::string dest = pair->GetDest();
  ASSERT_TRUE(pair->SetDest((std::string(pair->GetSource()) + "/").c_str()));
  ASSERT_TRUE(DRX_ExportUserConfig(&server, refused.c_str(), &error)) << error;
  // Kept configurations of other clients under the names of the coming seconds: the import
  // keeps the current one under a name of its own, and deletes only that.
  for (u64 second = 0, now = DRX_GetAbsTime(); second < 20; ++second) {
    tagDRX_DATE date{};
    tagDRX_TIME time{};
    ASSERT_TRUE(DRX_ConvertAbsTime(now + second * DRX_ABS_TIME_SECOND, &date, &time));
    ASSERT_TRUE(client_->SaveConfig(DRX_Format("%.4d%.2d%.2d-%.2d%.2d%.2d-before-sync", date.Year, date.Month,
                                               date.Day, time.Hour, time.Minute, time.Second)
                                        .c_str()));
  }

  const std::string before = SavedList();
  Result r = Run({"-server_import_configuration", refused});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Cannot import server configuration.\n"
                       "Server: Mirror - The source and destination directories are identical\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("kept as the saved configuration"), std::string::npos) << r.out;
  // The request's own failure report, as the client interface words it.
  EXPECT_NE(r.err.find("Error saving configuration."), std::string::npos) << r.err;
  EXPECT_EQ(SavedList(), before);
  DRX_SyncCommand stored(nullptr);
  u32 id = 0, status = 0;
  ASSERT_TRUE(client_->GetCommandInfoByName("Mirror", &id, &status));
  ASSERT_TRUE(client_->GetCommand(id, &stored));
  ASSERT_TRUE(stored.GetFirstPair(&pair));
  EXPECT_EQ(pair->GetDest(), dest);

  r = Run({"-server_import_configuration", taken});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string after = SavedList();
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("-before-sync"), std::string::npos);
}

// Every door through which a command is stored or run refuses a pair directory that is not
// absolute (it would be taken from the working directory of whoever runs it: here a
// directory "backup" beside the runs, which must stay empty) and a pair whose directories are
// one path, and changes nothing: the server's import and the local import store nothing (the
// local user configuration file stays byte for byte; the server's add, import and test words
// leave no command behind for an account that may add commands but not delete them either), a stored command written by hand and a
// command file of a batch are refused at their start (exit 1) and write nothing.
TEST_F(ServerRunWords, EveryDoorRefusesARelativeDirectoryAndAnEqualPair) {
  if (!SavedConfigurationsAnswer()) GTEST_SKIP() << "this server build keeps no saved configurations";
  const std::string src = Dir("doors_src"), work = Dir("doors_work"), files = Dir("doors_files");
  corvans_test::MakeTree(src, 2);
  fs::create_directories(work + "/backup");
  const std::string relativeText = "the directory of a sync pair must be an absolute path - backup";
  const std::string equalText = "The source and destination directories are identical";
  const struct {
    const char* name;
    std::string dest;
    std::string reason;  // the server's and the import's
    std::string runOut;  // what a refused run prints on standard output
    std::string runErr;  // and on standard error
  } pairs[] = {
      {"Relative", "backup", "Bad - " + relativeText, "",
       "The directory of a sync pair must be an absolute path - backup"},
      {"Equal", src + "/", "Bad - " + equalText, equalText + " - Bad\n", ""},
  };
  // The configuration `user` with the command "Bad" of that pair, exported to `file`.
  auto exportWithBad = [](DRX_SyncConfigUser* user, const std::string& dest, const std::string& src,
                          const std::string& file) {
    DRX_SyncCommand bad(user);
    ASSERT_EQ(bad.SetName("Bad"), 1);
    ASSERT_EQ(bad.AddSyncPair(src.c_str(), dest.c_str(), 0, nullptr), 1);
    u32 id = 0, error = 0;
    ASSERT_EQ(user->GetCommandList()->AddCommand(&bad, &id), 1);
    ASSERT_TRUE(DRX_ExportUserConfig(user, file.c_str(), &error)) << error;
    ASSERT_EQ(user->GetCommandList()->DeleteItem(id), 1);
  };
  ServerConfiguration fetched;
  ASSERT_NO_FATAL_FAILURE(FetchConfiguration(&fetched));
  DRX_SyncConfigUser& server = *fetched.user;
  // An account that may add and edit commands but not delete them.
  u32 limitedId = 0;
  ASSERT_TRUE(client_->AddUser("lim1", "Lim1-pw1", KRL_PERM_ADD_COMMAND | KRL_PERM_EDIT_COMMANDS, &limitedId));
  const std::vector<std::string> limited = {"-user", "lim1", "-password", "Lim1-pw1"};
  // The local doors work on a data root of their own (made now: the server words load it
  // too), from the directory that holds "backup".
  root_.Use("local");
  ASSERT_NE(corvantile_test::LoadConfigurations(), nullptr);
  struct WorkingDirectory {
    explicit WorkingDirectory(const fs::path& dir) : earlier(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(earlier); }
    fs::path earlier;
  } inWork(work);
  auto runLocal = [&](const std::vector<std::string>& args) { return corvantile_test::RunProgram(args, files); };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.name);
    const std::string serverFile = files + "/server_" + pair.name + ".cfg";
    const std::string localFile = files + "/local_" + pair.name + ".cfg";
    ASSERT_NO_FATAL_FAILURE(exportWithBad(&server, pair.dest, src, serverFile));

    // The server's import.
    Result r = Run({"-server_import_configuration", serverFile});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Cannot import server configuration.\nServer: " + pair.reason + "\n"), std::string::npos)
        << r.out;
    u32 id = 0, status = 0;
    EXPECT_FALSE(client_->GetCommandInfoByName("Bad", &id, &status));

    // The server's import of the command alone, and of a directory of command files: refused,
    // with the server's command list as it was (no empty command added for it).
    const std::string xmlDir = files + "/xml_" + pair.name;
    fs::create_directories(xmlDir);
    {
      DRX_SyncCommand bad(&server);
      ASSERT_EQ(bad.SetName("Bad"), 1);
      ASSERT_EQ(bad.AddSyncPair(src.c_str(), pair.dest.c_str(), 0, nullptr), 1);
      ASSERT_EQ(bad.ExportXml(&fetched.product, (xmlDir + "/bad.xml").c_str()), 1);
    }
    const std::vector<std::string> commandsBefore = CommandNames(client_.get());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-server_import_command", "-file", xmlDir + "/bad.xml"},
                                                 std::vector<std::string>{"-server_import_commands", "-dir", xmlDir}}) {
      SCOPED_TRACE(args[0]);
      r = Run(args);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.out.find(pair.reason.substr(std::string("Bad - ").size())), std::string::npos) << r.out;
      EXPECT_EQ(CommandNames(client_.get()), commandsBefore) << r.out;
    }
    // The same doors, the add and the server test too, for the account without the delete
    // right: the command added for the refused setting goes again all the same.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-server_import_command", "-file", xmlDir + "/bad.xml"},
          std::vector<std::string>{"-server_import_commands", "-dir", xmlDir},
          std::vector<std::string>{"-server_add_command", "Bad", "-source", src, "-dest", pair.dest},
          std::vector<std::string>{"-server_test", "-source", src, "-dest", pair.dest}}) {
      SCOPED_TRACE(args[0] + " as lim1");
      args.insert(args.end(), limited.begin(), limited.end());
      r = Run(args);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_EQ(r.out.find("Permission to"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Cannot remove the added sync command"), std::string::npos) << r.out;
      EXPECT_EQ(CommandNames(client_.get()), commandsBefore) << r.out;
    }

    // The local import: the same check, the user configuration file as it was.
    const std::string userFile = root_.Root() + "/corvan_user.tdx";
    {
      std::unique_ptr<corvantile_test::Configurations> c = corvantile_test::LoadConfigurations();
      ASSERT_NO_FATAL_FAILURE(exportWithBad(c->user.get(), pair.dest, src, localFile));
    }
    const std::string before = drx_test::ReadAll(userFile);
    ASSERT_FALSE(before.empty());
    r = runLocal({"-import_configuration", localFile});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(pair.reason), std::string::npos) << r.err;
    EXPECT_TRUE(drx_test::ReadAll(userFile) == before) << "the refused import changed " << userFile;

    // A local run of a command stored by hand, and the same command in a batch's file.
    const std::string batch = files + "/batch_" + pair.name;
    fs::create_directories(batch);
    {
      std::unique_ptr<corvantile_test::Configurations> c = corvantile_test::LoadConfigurations();
      DRX_SyncCommand bad(c->user.get());
      ASSERT_EQ(bad.SetName("Bad"), 1);
      ASSERT_EQ(bad.AddSyncPair(src.c_str(), pair.dest.c_str(), 0, nullptr), 1);
      ASSERT_EQ(bad.ExportXml(&c->config, (batch + "/bad.xml").c_str()), 1);
      u32 stored = 0, error = 0;
      ASSERT_EQ(c->user->GetCommandList()->AddCommand(&bad, &stored), 1);
      ASSERT_EQ(c->user->SaveConfig(&error), 1) << error;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-execute", "Bad"}, std::vector<std::string>{"-batch_execute", batch}}) {
      SCOPED_TRACE(args[0]);
      r = runLocal(args);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.out.find(pair.runOut), std::string::npos) << r.out;
      EXPECT_NE(r.err.find(pair.runErr), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("Operation Successfully Completed"), std::string::npos) << r.out;
    }
    {
      // The next row stores its own command of that name.
      std::unique_ptr<corvantile_test::Configurations> c = corvantile_test::LoadConfigurations();
      DRX_SyncCommand* stored = nullptr;
      ASSERT_TRUE(c->user->GetCommandList()->GetCommand("Bad", &stored));
      ASSERT_EQ(c->user->GetCommandList()->DeleteItem(stored->GetId()), 1);
      u32 error = 0;
      ASSERT_EQ(c->user->SaveConfig(&error), 1) << error;
    }
    EXPECT_TRUE(fs::is_empty(work + "/backup"));
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
  }
}

// A second server on loopback with its own data root and port.
class TwoServers : public ServerRunWords {
 protected:
  // The limit of a step that moves a large configuration or many commands between servers:
  // under the sanitizers on two cores busy with other tests it may take minutes. The limit
  // only guards against a hang.
  static constexpr u32 kHeavyStepMs = 20 * kWaitMs;

  void SetUp() override {
    ServerRunWords::SetUp();
    if (HasFatalFailure()) return;
    drx_test::LoopbackPort free(false);
    port2_ = free.port();
    root_.Use("root2");
    WriteProductConfig(KRL_PRODUCT_SERVER);
    root_.Use("root");
    StartSecond("server2");
  }
  // Starts the second server on its data root (again, after a kill), its output in `dir`, and
  // logs client2_ in to it.
  void StartSecond(const std::string& dir) {
    root_.Use("root2");
    second_ = corvantile_test::StartProgram({"-console", "-control_port", std::to_string(port2_)}, Dir(dir),
                                            ServerProgram());
    root_.Use("root");
    ASSERT_TRUE(WaitForOutput(second_, "Initialization Completed\n"));
    client2_ = corvans_test::LoginClient(port2_);
    ASSERT_NE(client2_, nullptr);
  }
  void TearDown() override {
    if (second_.pid > 0) {
      kill(second_.pid, SIGKILL);
      corvantile_test::FinishProgram(second_, kWaitMs);
    }
    ServerRunWords::TearDown();
  }
  std::string From() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string To() const { return "127.0.0.1:" + std::to_string(port2_); }

  u16 port2_ = 0;
  corvantile_test::StartedProgram second_;
  std::unique_ptr<DRX_CorvantileInterface> client2_;
};

// The largest configuration the record limits let travel, commands of 10 pairs and 100
// file-matching rules each (783 nodes and some 9.5 KB a command; 1,200 of them are some
// 940,000 nodes, 11.8 MB on the wire and 150 MB once decoded), is set, read back whole,
// imported by the utility into another server and copied to it by -server_sync_configuration:
// the request limits and the decoding budget leave room for it.
TEST_F(TwoServers, AConfigurationAtTheNodeLimitIsSetReadImportedAndCopied) {
  if (!SavedConfigurationsAnswer()) GTEST_SKIP() << "this server build keeps no saved configurations";
  constexpr u32 kCommands = 1200;
  // Setting and reading 150 MB of decoded records takes its time on two busy cores: the
  // replies are waited for as long as the utility's heavy steps.
  client_->SetReplyTimeout(kHeavyStepMs);
  client2_->SetReplyTimeout(kHeavyStepMs);
  KRL_Config product(KRL_PRODUCT_SERVER);
  ASSERT_TRUE(client_->GetProductConfig(&product));
  DRX_ConfigObj params("Options");
  DRX_SyncConfigUser user(&product, &params);
  ASSERT_TRUE(user.InitDefConfig(&product));
  ASSERT_TRUE(client_->GetUserConfig(&product, &user));
  const std::string base = Dir("large");
  for (u32 i = 0; i < kCommands; ++i) {
    DRX_SyncCommand command(&user);
    ASSERT_TRUE(command.SetName(("Large " + std::to_string(i)).c_str()));
    for (u32 p = 0; p < 10; ++p) {
      const std::string tail = std::to_string(i) + "_" + std::to_string(p);
      ASSERT_TRUE(command.AddSyncPair((base + "/s" + tail).c_str(), (base + "/d" + tail).c_str(), 0, nullptr));
    }
    for (u32 r = 0; r < 100; ++r) {
      DRX_SearchRule* rule = nullptr;
      ASSERT_TRUE(command.GetSearchRules()->AddRule(nullptr, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID));
    }
    ASSERT_TRUE(user.GetCommandList()->AddCommand(&command, nullptr));
  }
  const auto expectLarge = [&](DRX_CorvantileInterface* client, const char* what) {
    u32 count = 0, id = 0, status = 0;
    ASSERT_TRUE(client->GetCommandCount(&count)) << what;
    EXPECT_EQ(count, kCommands) << what;
    ASSERT_TRUE(client->GetCommandInfoByName(("Large " + std::to_string(kCommands - 1)).c_str(), &id, &status))
        << what;
    DRX_SyncCommand stored(nullptr);
    ASSERT_TRUE(client->GetCommand(id, &stored)) << what;
    EXPECT_EQ(stored.GetPairCount(), 10u) << what;
    EXPECT_EQ(stored.GetSearchRules()->GetRuleCount(), 100u) << what;
  };

  ASSERT_TRUE(client_->SetUserConfig(&user, 0xFFFFFFFFu)) << drx_test::ReadAll(server_.outPath);
  expectLarge(client_.get(), "set");
  DRX_SyncConfigUser read(&product, &params);
  ASSERT_TRUE(read.InitDefConfig(&product));
  ASSERT_TRUE(client_->GetUserConfig(&product, &read));
  EXPECT_EQ(read.GetCommandList()->GetCommandCount(), kCommands);

  const std::string file = Dir("large") + "/large.cfg";
  u32 error = 0;
  ASSERT_TRUE(DRX_ExportUserConfig(&read, file.c_str(), &error)) << error;
  Result r = Run({"-server_import_configuration", file}, port2_, "/dev/null", kHeavyStepMs);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  expectLarge(client2_.get(), "imported");

  // Some 34 s under the sanitizers on an idle machine.
  r = Run({"-server_sync_configuration", "-from", From(), "-to", To()}, 0, "/dev/null", kHeavyStepMs);
  ASSERT_EQ(r.exitCode, 0) << r.out.substr(0, 2000) << r.err;
  expectLarge(client2_.get(), "copied");
}

TEST_F(TwoServers, SyncConfigurationReplacesTheDestinationsCommands) {
  if (!SavedConfigurationsAnswer()) GTEST_SKIP() << "this server build keeps no saved configurations";
  AddCommand("Docs", 2);
  AddCommand("Mail", 1);
  std::string failure;
  ASSERT_NE(corvans_test::AddPairCommand(client2_.get(), "Old", Dir("o1"), Dir("o2"), &failure), DRX_INVALID_ID);
  const Result r = Run({"-server_sync_configuration", "-from", From(), "-to", To(), "-state"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Docs - File Synchronization Command Updated\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n" + From() + " - configuration synchronized to - " + To() + "\n"), std::string::npos);
  u32 id = 0, status = 0;
  EXPECT_TRUE(client2_->GetCommandInfoByName("Docs", &id, &status));
  EXPECT_TRUE(client2_->GetCommandInfoByName("Mail", &id, &status));
  EXPECT_FALSE(client2_->GetCommandInfoByName("Old", &id, &status));
  // The destination's configuration before the sync is kept, and loads back.
  DRX_ConfigObj* handed = nullptr;
  ASSERT_TRUE(client2_->GetConfigList(&handed));
  DRX_RecordPtr list(handed);
  std::string encoded;
  list->Encode(&encoded);
  EXPECT_NE(encoded.find("-before-sync"), std::string::npos);
}

TEST_F(TwoServers, CopyConfigurationArrivesAsASavedOne) {
  if (!SavedConfigurationsAnswer()) GTEST_SKIP() << "this server build keeps no saved configurations";
  AddCommand("Docs", 2);
  const Result r = Run({"-server_copy_configuration", "-from", From(), "-to", To(), "-as", "Mirror", "-state"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("CURRENT - configuration copied from " + From() + " to " + To() + " as - Mirror\n\n"),
            std::string::npos)
      << r.out;
  u32 exists = 0;
  EXPECT_TRUE(client2_->IsConfigExists("Mirror", &exists));
  EXPECT_EQ(exists, 1u);
}

TEST_F(TwoServers, SyncStateNeedsAStatefulCommandOnBoth) {
  AddCommand("Docs", 2);
  std::string failure;
  ASSERT_NE(corvans_test::AddPairCommand(client2_.get(), "Docs", Dir("d1"), Dir("d2"), &failure), DRX_INVALID_ID);
  const Result r = Run({"-server_sync_state", "Docs", "-from", From(), "-to", To()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // A mirror pair keeps no state: the source says so, and nothing is copied.
  EXPECT_NE(r.out.find(From() + ": "), std::string::npos) << r.out;
}

// Whether one of the server's saved configurations is a staging of a configuration copy.
bool HoldsStaging(DRX_CorvantileInterface* client) {
  DRX_ConfigObj* handed = nullptr;
  if (!client->GetConfigList(&handed)) return false;
  DRX_RecordPtr list(handed);
  std::string encoded;
  list->Encode(&encoded);
  return encoded.find("-sync-staging") != std::string::npos;
}

// The names of the server's saved configurations.
std::vector<std::string> SavedNames(DRX_CorvantileInterface* client) {
  DRX_SyncConfigList list(nullptr, nullptr, nullptr);
  EXPECT_TRUE(client->GetConfigList(&list));
  return list.ListNames();
}

// The saved configuration with `suffix` that the utility of process `pid` named; "" when the
// server has none.
std::string CopyConfigOf(DRX_CorvantileInterface* client, pid_t pid, const char* suffix) {
  // "YYYYMMDD-HHMMSS-<pid>-<nonce><suffix>"
  const std::string own = "-" + std::to_string(pid) + "-";
  for (const std::string& name : SavedNames(client)) {
    if (DRX_IsCopyConfigName(name, suffix) && name.compare(15, own.size(), own) == 0) return name;
  }
  return "";
}

// The name the line "The previous configuration is kept as the saved configuration - <name>"
// gives; "" without that line.
std::string KeptName(const std::string& out) {
  const std::string line = "The previous configuration is kept as the saved configuration - ";
  const size_t at = out.find(line);
  if (at == std::string::npos) return "";
  const size_t from = at + line.size();
  return out.substr(from, out.find('\n', from) - from);
}

// A two-way command with saved state over a small tree; with `run`, one run gives it its
// state file, whose content *state receives.
u32 AddStateful(DRX_CorvantileInterface* client, const std::string& name, const std::string& dir, bool run,
                std::string* state = nullptr) {
  const std::string src = dir + "/" + name + "_src", dst = dir + "/" + name + "_dst";
  corvans_test::MakeTree(src, 2);
  fs::create_directories(dst);
  u32 id = DRX_INVALID_ID;
  DRX_SyncCommand command(nullptr);
  if (!client->AddCommand(name.c_str(), &id) || !client->GetCommand(id, &command) || !command.ClearPairList() ||
      !command.AddSyncPair(src.c_str(), dst.c_str(), DRX_SYNC_MODE_TWO_WAY_STATE, nullptr) ||
      !client->SetCommand(id, &command)) {
    ADD_FAILURE() << "command " << name;
    return DRX_INVALID_ID;
  }
  if (!run) return id;
  tagDRX_SYNC_COMMAND_STATUS status;
  EXPECT_TRUE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  EXPECT_EQ(corvans_test::WaitRunEnd(client, id, &status), static_cast<u32>(DRX_PROCESS_COMPLETED)) << name;
  u32 exists = 0;
  std::string file;
  EXPECT_TRUE(client->GetStateFileName(id, 0, &exists, &file));
  EXPECT_EQ(exists, 1u) << name << " has no state file after its run: " << file;
  if (state != nullptr) *state = drx_test::ReadAll(file);
  return id;
}

// Where a copy of the configuration is cut off: the source or the destination killed, or
// the utility itself, once the copy is staged on the destination and before it commits.
enum class CutOff { kSourceGone, kDestinationGone, kUtilityEnded };

class CutCopy : public TwoServers, public ::testing::WithParamInterface<CutOff> {
 protected:
  // Starts `-server_sync_configuration -state` from this test's server to the second and holds
  // it at a known point: staged on the destination, its commit still to come. The source is
  // stopped once the utility kept the destination's configuration (it has read the source by
  // then and asks it again only for the state of each command, after the staging), and it
  // stays stopped until `cut` ran; then it runs on.
  corvantile_test::StartedProgram StartHeldCopy(const std::string& dir,
                                                const std::function<void(corvantile_test::StartedProgram*)>& cut) {
    corvantile_test::StartedProgram started = corvantile_test::StartProgram(
        {"-server_sync_configuration", "-from", From(), "-to", To(), "-state"}, Dir(dir));
    const auto utilityOutput = [&] { return drx_test::ReadAll(started.outPath) + drx_test::ReadAll(started.errPath); };
    if (!WaitUntil([&] { return !CopyConfigOf(client2_.get(), started.pid, DRX_BEFORE_SYNC_SUFFIX).empty(); },
                   kHeavyStepMs)) {
      ADD_FAILURE() << "the destination's configuration was not kept; the utility said:\n" << utilityOutput();
      return started;
    }
    kill(server_.pid, SIGSTOP);
    EXPECT_TRUE(WaitUntil([&] { return !CopyConfigOf(client2_.get(), started.pid, DRX_SYNC_STAGING_SUFFIX).empty(); },
                          kHeavyStepMs))
        << "no staging on the destination; the utility said:\n" << utilityOutput();
    cut(&started);
    if (server_.pid > 0) kill(server_.pid, SIGCONT);
    return started;
  }
  // Kills a started program and collects it.
  static corvantile_test::ProgramResult KillProgram(corvantile_test::StartedProgram* program) {
    if (program->pid <= 0) return {};
    kill(program->pid, SIGKILL);
    corvantile_test::ProgramResult result = corvantile_test::FinishProgram(*program, kWaitMs);
    program->pid = -1;  // reaped: the fixture's end leaves it alone
    return result;
  }
};

// Whatever side is cut off, the destination holds either its own command list or the whole
// new one, never a part: a copy cut off before its commit fails, says where the destination's
// configuration was kept, and that configuration loads back; the staging goes, also when the
// utility itself ended.
TEST_P(CutCopy, LeavesTheDestinationWithItsOldOrTheWholeNewCommandList) {
  if (!SavedConfigurationsAnswer()) GTEST_SKIP() << "this server build keeps no saved configurations";
  std::vector<std::string> fresh;
  for (int i = 0; i < 200; ++i) {
    fresh.push_back("C" + std::to_string(i));
    AddCommand(fresh.back(), 1);
  }
  std::string failure;
  ASSERT_NE(corvans_test::AddPairCommand(client2_.get(), "Keep", Dir("k1"), Dir("k2"), &failure), DRX_INVALID_ID);
  const std::vector<std::string> old = {"Keep"};

  const CutOff cut = GetParam();
  Result cutResult;
  corvantile_test::StartedProgram started = StartHeldCopy("utility3", [&](corvantile_test::StartedProgram* utility) {
    cutResult = KillProgram(cut == CutOff::kSourceGone ? &server_ : cut == CutOff::kDestinationGone ? &second_ : utility);
  });
  ASSERT_FALSE(HasFailure());
  const Result r = cut == CutOff::kUtilityEnded ? cutResult : corvantile_test::FinishProgram(started, kHeavyStepMs);

  if (cut == CutOff::kDestinationGone) {
    StartSecond("server2b");
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(CommandNames(client2_.get()), old);
  if (cut == CutOff::kUtilityEnded) {
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);
    // The destination removes the staging of a copy whose connection ended without it.
    EXPECT_TRUE(WaitUntil([&] { return !HoldsStaging(client2_.get()); }, kWaitMs));
    // The next copy takes the destination whole, and no staging stays behind it.
    const Result again = Run({"-server_sync_configuration", "-from", From(), "-to", To()}, 0, "/dev/null", kHeavyStepMs);
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(CommandNames(client2_.get()), fresh);
    EXPECT_FALSE(HoldsStaging(client2_.get()));
    return;
  }
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::string kept = KeptName(r.out);
  ASSERT_FALSE(kept.empty()) << r.out;
  EXPECT_TRUE(DRX_IsCopyConfigName(kept, DRX_BEFORE_SYNC_SUFFIX)) << kept;
  // No staging stays: the copy that lost its source deleted its own, and a destination that
  // was killed removed it at its start.
  EXPECT_FALSE(HoldsStaging(client2_.get()));
  // The configuration kept before the copy loads back.
  const Result loaded = Run({"-server_load_configuration", kept}, port2_);
  EXPECT_EQ(loaded.exitCode, 0) << loaded.out << loaded.err;
  EXPECT_EQ(CommandNames(client2_.get()), old);
}

INSTANTIATE_TEST_SUITE_P(EachSide, CutCopy,
                         ::testing::Values(CutOff::kSourceGone, CutOff::kDestinationGone, CutOff::kUtilityEnded),
                         [](const ::testing::TestParamInfo<CutOff>& info) {
                           return std::string(info.param == CutOff::kSourceGone        ? "SourceGone"
                                              : info.param == CutOff::kDestinationGone ? "DestinationGone"
                                                                                       : "UtilityEnded");
                         });

// Two copies to one destination at once, from two sources: the first held once it staged,
// the second run to its end, then the first let go. Each copy commits its own staging only
// and claims only the list it staged; the destination ends with one source's whole list; no
// copy deletes the other's staging or kept configuration.
TEST_F(TwoServers, TwoCopiesToOneDestinationEachCommitOnlyTheirOwnStaging) {
  if (!SavedConfigurationsAnswer()) GTEST_SKIP() << "this server build keeps no saved configurations";
  // The second source: the fixture's partner server on a data root of its own.
  ASSERT_NO_FATAL_FAILURE(PreparePartner());
  ASSERT_NO_FATAL_FAILURE(StartPartner());
  const u16 otherPort = DRX_ServerProgramTest::port2_;
  auto other = corvans_test::LoginClient(otherPort);
  ASSERT_NE(other, nullptr);
  std::vector<std::string> firstList, secondList;
  std::string failure;
  for (int i = 0; i < 100; ++i) {
    firstList.push_back("A" + std::to_string(i));
    AddCommand(firstList.back(), 1);
  }
  for (int i = 0; i < 3; ++i) {
    secondList.push_back("B" + std::to_string(i));
    ASSERT_NE(corvans_test::AddPairCommand(other.get(), secondList.back(), Dir("b_src" + std::to_string(i)),
                                           Dir("b_dst" + std::to_string(i)), &failure),
              DRX_INVALID_ID)
        << failure;
  }
  // The first copy: held by a stop once it staged, before its commit (the source is stopped
  // from the moment it kept the destination's configuration until the utility is).
  const auto start = [&](u16 from, const std::string& dir) {
    return corvantile_test::StartProgram(
        {"-server_sync_configuration", "-from", "127.0.0.1:" + std::to_string(from), "-to", To(), "-state"}, Dir(dir));
  };
  corvantile_test::StartedProgram first = start(port_, "first");
  ASSERT_TRUE(WaitUntil([&] { return !CopyConfigOf(client2_.get(), first.pid, DRX_BEFORE_SYNC_SUFFIX).empty(); },
                        kHeavyStepMs));
  kill(server_.pid, SIGSTOP);
  const bool staged =
      WaitUntil([&] { return !CopyConfigOf(client2_.get(), first.pid, DRX_SYNC_STAGING_SUFFIX).empty(); }, kHeavyStepMs);
  kill(first.pid, SIGSTOP);
  kill(server_.pid, SIGCONT);
  ASSERT_TRUE(staged) << drx_test::ReadAll(first.outPath);
  const std::string firstStaging = CopyConfigOf(client2_.get(), first.pid, DRX_SYNC_STAGING_SUFFIX);
  const std::string firstKept = CopyConfigOf(client2_.get(), first.pid, DRX_BEFORE_SYNC_SUFFIX);

  // The second copy, from the other source, to its end.
  corvantile_test::StartedProgram second = start(otherPort, "second");
  const Result secondResult = corvantile_test::FinishProgram(second, kHeavyStepMs);
  kill(first.pid, SIGCONT);
  EXPECT_EQ(secondResult.exitCode, 0) << secondResult.out << secondResult.err;
  EXPECT_EQ(CommandNames(client2_.get()), secondList);
  const std::vector<std::string> afterSecond = SavedNames(client2_.get());
  for (const std::string& name : {firstStaging, firstKept}) {
    EXPECT_NE(std::find(afterSecond.begin(), afterSecond.end(), name), afterSecond.end())
        << "the second copy deleted " << name;
  }
  const std::string secondKept = CopyConfigOf(client2_.get(), second.pid, DRX_BEFORE_SYNC_SUFFIX);
  EXPECT_FALSE(secondKept.empty());

  const Result firstResult = corvantile_test::FinishProgram(first, kHeavyStepMs);
  const std::vector<std::string> now = CommandNames(client2_.get());
  // Each utility's lines name the commands of its own source only.
  const auto claims = [](const Result& r, const std::vector<std::string>& list) {
    for (const std::string& name : list) {
      if (r.out.find(name + " - File Synchronization Command Updated\n") == std::string::npos) return false;
    }
    return true;
  };
  EXPECT_TRUE(claims(secondResult, secondList)) << secondResult.out;
  EXPECT_EQ(secondResult.out.find("A0 - File Synchronization Command Updated"), std::string::npos);
  if (firstResult.exitCode == 0) {
    EXPECT_EQ(now, firstList);
    EXPECT_TRUE(claims(firstResult, firstList)) << firstResult.out;
  } else {
    EXPECT_EQ(now, secondList) << firstResult.out;
  }
  EXPECT_EQ(firstResult.out.find("B0 - File Synchronization Command Updated"), std::string::npos) << firstResult.out;
  // The second copy's kept configuration is still there, and no staging is left.
  const std::vector<std::string> atEnd = SavedNames(client2_.get());
  EXPECT_NE(std::find(atEnd.begin(), atEnd.end(), secondKept), atEnd.end());
  EXPECT_FALSE(HoldsStaging(client2_.get()));
}

// The commit numbers the copied commands after the destination's own (the replaced commands'
// ids stay unused), and the state copied with -state, and later with -server_sync_state, is
// valid there for the command as numbered there: its run decides deletions by it, so a file
// deleted on the destination before that run stays deleted on both sides. A command whose
// source has no state starts without one, and the replaced commands' state files are gone.
TEST_F(TwoServers, StateFilesFollowTheCommandsThatBringThem) {
  if (!SavedConfigurationsAnswer()) GTEST_SKIP() << "this server build keeps no saved configurations";
  ASSERT_EQ(AddStateful(client_.get(), "Docs", Dir("a"), true), 0u);
  ASSERT_EQ(AddStateful(client_.get(), "Mail", Dir("a"), false), 1u);
  std::vector<std::string> replacedFiles;
  for (const char* name : {"Old0", "Old1"}) {
    const u32 id = AddStateful(client2_.get(), name, Dir("b"), true);
    ASSERT_EQ(id, replacedFiles.size()) << name;
    u32 exists = 0;
    std::string file;
    ASSERT_TRUE(client2_->GetStateFileName(id, 0, &exists, &file));
    replacedFiles.push_back(file);
  }
  ASSERT_EQ(replacedFiles.size(), 2u);

  const Result r = Run({"-server_sync_configuration", "-from", From(), "-to", To(), "-state"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Corvantile Product Configuration Updated\n"
                       "Docs - File Synchronization Command Updated\n"
                       "Docs - File Synchronization State Updated\n"
                       "Mail - File Synchronization Command Updated\n\n"),
            std::string::npos)
      << r.out;
  u32 docs = 0, status = 0, exists = 0;
  std::string file;
  ASSERT_TRUE(client2_->GetCommandInfoByName("Docs", &docs, &status));
  EXPECT_NE(docs, 0u) << "numbered after the destination's own commands";
  const auto expectState = [&](const char* name, const char* verdict) {
    const Result check = Run({"-server_check_state", name}, port2_);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(std::string(name) + verdict), std::string::npos) << check.out;
  };
  expectState("Docs", " - sync state is valid.");
  expectState("Mail", " - sync state is not valid.");
  u32 mail = 0;
  ASSERT_TRUE(client2_->GetCommandInfoByName("Mail", &mail, &status));
  ASSERT_TRUE(client2_->GetStateFileName(mail, 0, &exists, &file));
  EXPECT_EQ(exists, 10u) << file;
  for (const std::string& replaced : replacedFiles) EXPECT_FALSE(fs::exists(replaced)) << replaced;
  EXPECT_FALSE(HoldsStaging(client2_.get()));

  // Both servers sync the same two trees. The destination's run takes a deletion from its
  // state: the file deleted in the destination tree goes from the source tree too.
  const std::string src = Dir("a") + "/Docs_src", dst = Dir("a") + "/Docs_dst";
  const auto runOnSecond = [&] {
    tagDRX_SYNC_COMMAND_STATUS run;
    ASSERT_TRUE(client2_->StartCommand(docs, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
    ASSERT_EQ(corvans_test::WaitRunEnd(client2_.get(), docs, &run), static_cast<u32>(DRX_PROCESS_COMPLETED));
  };
  ASSERT_TRUE(fs::remove(dst + "/f0.dat"));
  runOnSecond();
  EXPECT_FALSE(fs::exists(src + "/f0.dat")) << "the copied state was not used";
  EXPECT_FALSE(fs::exists(dst + "/f0.dat"));

  // -server_sync_state brings the source's state again (it still names f1.dat as synced).
  const Result synced = Run({"-server_sync_state", "Docs", "-from", From(), "-to", To()});
  ASSERT_EQ(synced.exitCode, 0) << synced.out << synced.err;
  EXPECT_NE(synced.out.find("\nDocs - state synchronized from " + From() + " to " + To() + "\n"), std::string::npos)
      << synced.out;
  expectState("Docs", " - sync state is valid.");
  ASSERT_TRUE(fs::remove(dst + "/f1.dat"));
  runOnSecond();
  EXPECT_FALSE(fs::exists(src + "/f1.dat")) << "the state -server_sync_state copied was not used";
  EXPECT_FALSE(fs::exists(dst + "/f1.dat"));
}

// A state the destination cannot use is not claimed as copied: its own record of its last
// run of the command (as two-way, without state) does not vouch for a state, so after the
// copy its check says the state is not valid; the word prints the destination's line in
// place of its result and ends with 1.
TEST_F(TwoServers, SyncStateSaysWhenTheDestinationCannotUseTheState) {
  if (!SavedConfigurationsAnswer()) GTEST_SKIP() << "this server build keeps no saved configurations";
  ASSERT_NE(AddStateful(client_.get(), "Docs", Dir("a"), true), DRX_INVALID_ID);
  const u32 id = AddStateful(client2_.get(), "Docs", Dir("a"), false);
  ASSERT_NE(id, DRX_INVALID_ID);
  const auto setMode = [&](u32 mode) {
    DRX_SyncCommand command(nullptr);
    ASSERT_TRUE(client2_->GetCommand(id, &command));
    ASSERT_TRUE(command.GetPair(0)->SetSyncMode(mode));
    ASSERT_TRUE(client2_->SetCommand(id, &command));
  };
  setMode(DRX_SYNC_MODE_TWO_WAY);
  tagDRX_SYNC_COMMAND_STATUS run;
  ASSERT_TRUE(client2_->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  ASSERT_EQ(corvans_test::WaitRunEnd(client2_.get(), id, &run), static_cast<u32>(DRX_PROCESS_COMPLETED));
  setMode(DRX_SYNC_MODE_TWO_WAY_STATE);

  const Result r = Run({"-server_sync_state", "Docs", "-from", From(), "-to", To()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(To() + ": Docs - sync state is not valid.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("state synchronized"), std::string::npos) << r.out;
}

// The utility on a data root of its own, without a server.
using ServerSetDefaults = DRX_ServerProgramTest;

TEST_F(ServerSetDefaults, SavesWhatTheNextConnectionUses) {
  unsetenv(DRX_PASSWORD_VARIABLE);
  const krl_test::DataRoot& root = root_;
  // -port 0 is no port: the configuration is saved as it was.
  const Result r = corvantile_test::RunProgram({"-server_set_defaults", "-port", "0"}, root.Dir());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out), "\nDefault Server Connect Parameters Saved.\n");

  // The next word connects there.
  drx_test::LoopbackPort closed(false);
  const std::string port = std::to_string(closed.port());
  ASSERT_EQ(corvantile_test::RunProgram({"-server_set_defaults", "-host", "127.0.0.1", "-port", port}, root.Dir()).exitCode, 0);
  const Result next = corvantile_test::RunProgram({"-server_show_commands"}, root.Dir());
  EXPECT_EQ(AfterBanner(next.out), "\nCannot connect to Corvantile Server - 127.0.0.1:" + port + " (connection refused)\n");
}

// A data root whose user configuration an earlier version saved the defaults in: the
// utility's own profile is seeded from it once, and later changes of that file (the server's
// saves) no longer move the utility's connection.
TEST_F(ServerSetDefaults, AnEarlierDefaultSeedsTheUtilitysProfileOnce) {
  unsetenv(DRX_PASSWORD_VARIABLE);
  drx_test::LoopbackPort closed(false);
  const auto saveSharedPort = [](u16 port) {
    auto configs = corvantile_test::LoadConfigurations();
    configs->user->SetConnectHostName("127.0.0.1");
    configs->user->SetConnectControlPort(port);
    u32 error = 0;
    ASSERT_TRUE(configs->user->SaveConfig(&error)) << error;
  };
  saveSharedPort(closed.port());
  const std::string refused =
      "\nCannot connect to Corvantile Server - 127.0.0.1:" + std::to_string(closed.port()) + " (connection refused)\n";
  EXPECT_EQ(AfterBanner(corvantile_test::RunProgram({"-server_show_commands"}, root_.Dir()).out), refused);
  EXPECT_TRUE(fs::exists(root_.Root() + "/corvan_utility_user.tdx"));
  saveSharedPort(static_cast<u16>(closed.port() == 1 ? 2 : 1));
  EXPECT_EQ(AfterBanner(corvantile_test::RunProgram({"-server_show_commands"}, root_.Dir()).out), refused);
}

// As root the utility's user configuration is the server's file, which the server saves over
// after a change: the saved defaults live in the utility's own profile and still hold.
TEST_F(ServerWords, SavedDefaultsHoldAfterTheServerSavesItsConfiguration) {
  const std::string port = std::to_string(port_);
  const Result saved =
      corvantile_test::RunProgram({"-server_set_defaults", "-host", "127.0.0.1", "-port", port}, Dir("u1"));
  EXPECT_EQ(AfterBanner(saved.out), "\nDefault Server Connect Parameters Saved.\n");
  const Result added = corvantile_test::RunProgram(
      {"-server_add_command", "Docs", "-source", Dir("src"), "-dest", Dir("dst")}, Dir("u2"));
  EXPECT_EQ(AfterBanner(added.out), connected_ + "Docs - sync command added.\n") << added.err;
  const Result status = corvantile_test::RunProgram({"-server_status"}, Dir("u3"));
  EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
  EXPECT_EQ(AfterBanner(status.out).rfind(connected_, 0), 0u) << status.out;
}

TEST(ServerHosts, AHostMayCarryItsPort) {
  const struct {
    const char* text;
    int split;
    const char* host;
    u32 port;
  } cases[] = {
      {"backup:7001", 1, "backup", 7001},    {"10.0.0.2:65535", 1, "10.0.0.2", 65535}, {"[::1]:9000", 1, "::1", 9000},
      {"backup", 0, "backup", 0},            {"::1", 0, "::1", 0},                     {"backup:0", 0, "backup:0", 0},
      {"backup:65536", 0, "backup:65536", 0}, {"backup:", 0, "backup:", 0},            {"backup:7x", 0, "backup:7x", 0},
  };
  for (const auto& c : cases) {
    std::string host = c.text;
    u32 port = 99;
    EXPECT_EQ(DRX_SplitHostPort(&host, &port), c.split) << c.text;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

}  // namespace
