// The server words run by the built utility against the built server on loopback: a table
// of invocations with their lines and exit codes (successes and refusals), the connection
// options (port, password sources, secrets on standard input, the explicit-credentials
// rule), export and import of commands between two servers, and the server self test.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "libcore/command/synccommand.h"
#include "libkrl/krl_users.h"
#include "server_words_fixture.h"

namespace {

namespace fs = std::filesystem;
using corvantile_test::AfterBanner;
using Result = corvantile_test::ProgramResult;
using corvantile_test::ScopedVariable;
using corvantile_test::ServerWords;
using corvantile_test::WordCase;

// Walks one server through adding, listing and deleting commands. The words without "@" in their
// expected output are refused on their options alone, so no connected line appears for them.
TEST_F(ServerWords, CommandListWords) {
  const std::string src = Dir("src"), dst = Dir("dst");
  // The rows share one server and build on each other, so their order matters. "Docs" is added,
  // refused as a duplicate, listed and deleted; "Mail" is added in between, which leaves exactly
  // one command for the last row. That row prints the singular "1 - sync command deleted.", while
  // the empty server of the second row gives the plural "0 - sync commands deleted.".
  const std::vector<WordCase> cases = {
      {{"-server_show_commands"}, "@No file synchronization commands defined.\n\n", 0},
      {{"-server_delete_all_commands"}, "@0 - sync commands deleted.\n", 0},
      // Options are checked before connecting.
      {{"-server_add_command", "-source", src, "-dest", dst}, "\nSync command name is missing.\n", 1},
      {{"-server_add_command", "Docs", "-dest", dst}, "\nSource directory is missing.\n", 1},
      {{"-server_add_command", "Docs", "-source", src, "-dest", ""}, "\nDestination directory is missing.\n", 1},
      {{"-server_delete_command"}, "\nSync command name is missing.\n", 1},
      {{"-server_command_info"}, "\nCommand name is missing.\n", 1},
      {{"-server_add_command", "Docs", "-source", src, "-dest", dst}, "@Docs - sync command added.\n", 0},
      {{"-server_add_command", "Docs", "-source", src, "-dest", dst}, "@Docs - command already exists.\n", 1},
      {{"-server_show_commands"}, "@1 File Synchronization Command:\n\n0   Docs                             Idle      \n", 0},
      {{"-server_delete_command", "Nope"}, "@Invalid command name - Nope\n", 1},
      {{"-server_command_info", "Nope"}, "@Invalid command name - Nope\n", 1},
      {{"-server_add_command", "Mail", "-source", src, "-dest", dst}, "@Mail - sync command added.\n", 0},
      {{"-server_delete_command", "Docs"}, "@Docs - sync command deleted.\n", 0},
      {{"-server_delete_all_commands"}, "@1 - sync command deleted.\n", 0},
  };
  // Starts one utility process per row, in table order. Nothing is carried from row to row except
  // what the server keeps.
  RunCases(cases);
}

TEST_F(ServerWords, CommandInfoShowsTheServersCommand) {
  const std::string src = Dir("src"), dst = Dir("dst");
  ASSERT_EQ(Run({"-server_add_command", "Docs", "-source", src, "-dest", dst}).exitCode, 0);
  const Result r = Run({"-server_command_info", "Docs"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string out = AfterBanner(r.out);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // layout after the heading is left open; the two checks below ask only that both directories
  // occur in it.
  EXPECT_EQ(out.rfind(connected_ + "Docs - Sync Command Info\n\n", 0), 0u) << out;
  EXPECT_NE(out.find(src), std::string::npos) << out;
  EXPECT_NE(out.find(dst), std::string::npos) << out;
}

// Checks where a connection takes its port and password from. A failure to connect is reported on
// standard output, a refused login on standard error, so the checks read different streams.
TEST_F(ServerWords, ConnectionOptions) {
  // Nothing listens on a port just found free.
  drx_test::LoopbackPort closed(false);
  const std::string closedPort = std::to_string(closed.port());
  // Run replaces a port of 0 by the fixture's own, so the closed port has to be passed as its
  // real, nonzero number to be used.
  const Result unreachable = Run({"-server_show_commands"}, closed.port());
  EXPECT_EQ(unreachable.exitCode, 1);
  EXPECT_EQ(AfterBanner(unreachable.out), "\nCannot connect to Corvantile Server - 127.0.0.1:" + closedPort + " (connection refused)\n");

  // A wrong password is refused by the server; the option comes before the variable, and
  // the variable before the stored password.
  const Result wrong = Run({"-server_show_commands", "-password", "wrong"});
  EXPECT_EQ(wrong.exitCode, 1);
  // The utility did reach the server here, unlike the run above, and the refusal is read from
  // standard error.
  EXPECT_NE(wrong.err.find("Corvantile Server authentication failed."), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("Please, login with a valid user name and password."), std::string::npos);
  {
    // The utility inherits this variable from the test process. Without it a run with no -password
    // succeeds on the stored password, as the other tests rely on, so exit code 1 below shows that
    // the variable is taken before the stored one.
    ScopedVariable variable(DRX_PASSWORD_VARIABLE, "wrong");
    EXPECT_EQ(Run({"-server_show_commands"}).exitCode, 1);
    // Same wrong variable, but a right option: exit code 0 shows that the option wins.
    EXPECT_EQ(Run({"-server_show_commands", "-password", corvans_test::kServerPassword}).exitCode, 0);
  }
  {
    ScopedVariable variable(DRX_PASSWORD_VARIABLE, corvans_test::kServerPassword);
    // The reverse case: a right variable does not rescue a wrong option, so there is no second try
    // with the next source.
    EXPECT_EQ(Run({"-server_show_commands", "-password", "wrong"}).exitCode, 1);
  }

  // "-" reads the password from standard input; no line there ends the word before it
  // connects.
  const std::string input = Dir("input") + "/password";
  // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
  // the file before the utility opens it as its standard input.
  std::ofstream(input) << corvans_test::kServerPassword << "\n";
  // Port 0 stands for the fixture's server; it is spelled out only to reach the input parameter
  // after it.
  const Result typed = Run({"-server_show_commands", "-password", "-"}, 0, input);
  EXPECT_EQ(typed.exitCode, 0) << typed.out << typed.err;
  EXPECT_EQ(AfterBanner(typed.out), connected_ + "No file synchronization commands defined.\n\n");
  // Opening the file for output truncates it, so the first line read is now the wrong password and
  // nothing of the right one is left.
  std::ofstream(input) << "wrong\n";
  EXPECT_EQ(Run({"-server_show_commands", "-password", "-"}, 0, input).exitCode, 1);
  // Standard input is /dev/null by default here, which ends at once without a line. The expected
  // text below has no connected line, because the word stops before it connects.
  const Result none = Run({"-server_show_commands", "-password", "-"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(AfterBanner(none.out), "Cannot read the value of -password from standard input.\n");
}

// Covers the words that change one setting of a command. First come values refused without a
// server, then requests in an order where later rows see what earlier ones set, and at the end one
// setting is read back from the server directly.
TEST_F(ServerWords, CommandSettingWords) {
  ASSERT_EQ(Run({"-server_add_command", "Docs", "-source", Dir("src"), "-dest", Dir("dst")}).exitCode, 0);
  // The end of the message for a bad week day, shared by the two rows that give one.
  const std::string days = " (accepted: All, Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday)\n";
  // The refusals show how values are read. Monitor modes and time units must match in case
  // ("source" and "hour" are refused), but the speed is made upper case first: "fast" is reported
  // as FAST and "medium" passes the check. The "Mirror" row names a command this server does not
  // have and still gets the message about the hour, so the time is checked before the name. A time
  // with two fields, 12:30, counts as no time given.
  const std::vector<WordCase> cases = {
      // Refusals before connecting.
      {{"-server_enable_command_monitor"}, "Sync command name is missing.\n", 1},
      {{"-server_enable_command_monitor", "Docs", "-monitor", "source"}, "Invalid monitor mode - source (accepted: SOURCE, DEST, ALL)\n", 1},
      {{"-server_enable_command_monitor", "Docs", "-monitor", ""}, "Monitor mode is missing.\n", 1},
      {{"-server_enable_command_monitor", "Docs", "-changes", "0"}, "Invalid monitor change count - 0\n", 1},
      {{"-server_enable_command_monitor", "Docs", "-changes", "abc"}, "Invalid monitor change count - abc\n", 1},
      {{"-server_enable_command_timer", "Docs", "-time", "0"}, "Invalid time value - 0\n", 1},
      {{"-server_enable_command_timer", "Docs", "-units", "min"}, "Invalid time units - min (accepted: MIN, HOUR)\n", 1},
      {{"-server_enable_command_timer", "Docs", "-units", "hour"}, "Invalid time units - hour (accepted: MIN, HOUR)\n",
       1},
      {{"-server_enable_command_timer", "Docs", "-units", ""}, "Time units is missing.\n", 1},
      {{"-server_enable_command_schedule", "Docs", "-day", "Funday", "-time", "1:2:3"},
       "Invalid scheduled sync week day - Funday" + days, 1},
      {{"-server_enable_command_schedule", "Docs", "-day", "Everyday", "-time", "1:2:3"},
       "Invalid scheduled sync week day - Everyday" + days, 1},
      // A time of day that no clock shows: the word's own failure line says which field.
      {{"-server_enable_command_schedule", "Mirror", "-time", "25:00:00"},
       "Cannot enable scheduled sync for command - Mirror (the hour must be 0 to 23, not 25)\n", 1},
      {{"-server_enable_command_schedule", "Docs", "-time", "7:60:0"},
       "Cannot enable scheduled sync for command - Docs (the minute must be 0 to 59, not 60)\n", 1},
      {{"-server_enable_command_schedule", "Docs", "-time", "0:0:4294967295"},
       "Cannot enable scheduled sync for command - Docs (the second must be 0 to 59, not 4294967295)\n", 1},
      {{"-server_enable_command_schedule", "Docs", "-time", "12:30"},
       "Please, specify a scheduled sync time: -time <HH:MM:SS>.\n", 1},
      {{"-server_enable_command_schedule", "Docs"}, "Please, specify a scheduled sync time: -time <HH:MM:SS>.\n", 1},
      {{"-server_set_command_speed", "Docs"}, "Sync command performance mode is missing.\n", 1},
      {{"-server_set_command_speed", "Docs", "-speed", "fast"}, "Invalid sync command performance mode - FAST (accepted: FULL, MEDIUM, LOW)\n", 1},
      {{"-server_set_command_priority", "Docs"}, "Sync command priority is missing.\n", 1},
      {{"-server_set_command_priority", "Docs", "-priority", "URGENT"}, "Invalid sync command priority - URGENT (accepted: LOW, NORMAL, HIGH, CRITICAL)\n", 1},
      {{"-server_set_command_status", "Docs", "-status", "ON"}, "Invalid sync command status - ON (accepted: PASSIVE, ACTIVE)\n", 1},
      // Requests.
      {{"-server_disable_command_timer", "Nope"}, "@Invalid command name - Nope\n", 1},
      {{"-server_enable_command_monitor", "Docs", "-monitor", "ALL", "-changes", "5"},
       "@Docs - change monitor enabled.\n", 0},
      {{"-server_disable_command_monitor", "Docs"}, "@Docs - change monitor disabled.\n", 0},
      {{"-server_enable_command_timer", "Docs", "-time", "2", "-units", "HOUR"}, "@Docs - periodic sync enabled.\n", 0},
      {{"-server_enable_command_timer", "Docs"}, "@Docs - periodic sync enabled.\n", 0},
      {{"-server_disable_command_timer", "Docs"}, "@Docs - periodic sync disabled.\n", 0},
      {{"-server_enable_command_schedule", "Docs", "-day", "Sunday", "-time", "7:5:0"},
       "@Docs - scheduled sync enabled.\n", 0},
      {{"-server_disable_command_schedule", "Docs"}, "@Docs - scheduled sync disabled.\n", 0},
      // The speed is that of a running command: an idle one has none to change.
      {{"-server_set_command_speed", "Docs", "-speed", "medium"},
       "@Cannot change performance mode for command - Docs\n", 1},
      {{"-server_set_command_priority", "Docs", "-priority", "HIGH", "-save"}, "@Docs - sync priority set to - HIGH\n",
       0},
      {{"-server_set_command_status", "Docs", "-status", "PASSIVE"}, "@Docs - command status set to - PASSIVE\n", 0},
      {{"-server_get_command_status", "Docs"}, "@Docs - command status is - PASSIVE\n", 0},
      {{"-server_set_command_status", "Docs", "-status", "ACTIVE"}, "@Docs - command status set to - ACTIVE\n", 0},
      {{"-server_get_command_status", "Docs"}, "@Docs - command status is - ACTIVE\n", 0},
  };
  // Has to run before the check below, which reads the priority that the -priority HIGH row leaves
  // behind.
  RunCases(cases);
  // A direct client login reads what the server holds, so the check does not depend on the text a
  // word prints.
  auto client = corvans_test::LoginClient(port_);
  ASSERT_NE(client, nullptr);
  u32 id = 0, status = 0;
  // The name is needed only to get the id; the command itself is fetched by id.
  ASSERT_TRUE(client->GetCommandInfoByName("Docs", &id, &status));
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(client->GetCommand(id, &command));
  // HIGH is kept as 2, its place counted from 0 in the accepted list LOW, NORMAL, HIGH, CRITICAL.
  // The status and timer rows that ran after or before it must not have changed it.
  EXPECT_EQ(command.GetSyncPriority(), 2u);
}

// Edits one command through the utility and looks at the result through a second, direct
// connection. A word either applies its options or, when one of them is refused, leaves the
// server's command as it was.
TEST_F(ServerWords, SetCommandOptionEditsTheCommandOrNothing) {
  ASSERT_EQ(Run({"-server_add_command", "Docs", "-source", Dir("src"), "-dest", Dir("dst")}).exitCode, 0);
  // This login stays open for the whole test, while the utility makes a connection of its own for
  // each run.
  auto client = corvans_test::LoginClient(port_);
  ASSERT_NE(client, nullptr);
  u32 id = 0, status = 0;
  ASSERT_TRUE(client->GetCommandInfoByName("Docs", &id, &status));
  // Gets a new copy from the server on every call, because a copy fetched earlier would not show
  // what the utility changed since. EXPECT is used as ASSERT needs a function that returns void,
  // and this one returns the command; after a failed fetch the caller gets the command as it was
  // constructed.
  const auto fetch = [&] {
    auto command = std::make_unique<DRX_SyncCommand>(nullptr);
    EXPECT_TRUE(client->GetCommand(id, command.get()));
    return command;
  };
  {
    auto command = fetch();
    // The added command has one directory pair, index 0. This second one, index 1, gives -dir
    // something to choose between.
    ASSERT_TRUE(command->AddSyncPair(Dir("src2").c_str(), Dir("dst2").c_str(), 0, nullptr));
    // The new pair exists only in the local copy until it is sent back here.
    ASSERT_TRUE(client->SetCommand(id, command.get()));
  }
  // Collects the sync mode of the pairs in list order, so position in the vector is the index that
  // -dir takes.
  const auto pairModes = [&] {
    auto command = fetch();
    std::vector<u32> modes;
    for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
      modes.push_back(item->GetData()->GetSyncMode());
    }
    return modes;
  };

  // -dir counts from 0, so 1 means the pair added above. Pair 0 keeps its mode 0 and pair 1 gets
  // 3, the value kept for SYNC-TWO-WAY, which gives {0, 3} below.
  Result r = Run({"-server_set_command_option", "Docs", "-sync_mode", "SYNC-TWO-WAY", "-dir", "1"});
  EXPECT_EQ(AfterBanner(r.out), connected_ + "Docs - sync command updated.\n");
  EXPECT_EQ(pairModes(), (std::vector<u32>{0, 3}));

  // A refused option sends nothing, also not the valid options before it.
  r = Run({"-server_set_command_option", "Docs", "-sync_mode", "SYNC-DEST", "-copy_mode", "BAD"});
  EXPECT_EQ(r.exitCode, 1);
  // The connected line comes first: this word checks its option values after it has connected,
  // unlike the setting words that refuse theirs before. Only the start is compared, so the list of
  // modes that follows may grow without breaking the test.
  EXPECT_EQ(AfterBanner(r.out).rfind(connected_ + "Invalid file copy mode - BAD\n\n"
                                     "Select one of the following file copy modes:\n\n", 0), 0u) << r.out;
  // With two pairs the valid indexes are 0 and 1, so 5 names none of them.
  r = Run({"-server_set_command_option", "Docs", "-sync_mode", "SYNC-DEST", "-dir", "5"});
  EXPECT_EQ(AfterBanner(r.out), connected_ + "Invalid sync directories pair index - 5\n");
  // Still the result of the first edit: neither refused run let its valid SYNC-DEST through to the
  // server.
  EXPECT_EQ(pairModes(), (std::vector<u32>{0, 3}));

  // The copy flags given replace all earlier ones; streams are kept within 1...32.
  const struct {
    const char* streams;
    // The count the server should hold afterwards: 0 is raised to 1, 100 is lowered to 32, and 7
    // lies inside the range and stays. A value out of range is adjusted and not refused, hence
    // exit code 0 for all three.
    u32 expected;
  } streams[] = {{"0", 1}, {"100", 32}, {"7", 7}};
  for (const auto& c : streams) {
    r = Run({"-server_set_command_option", "Docs", "-sync_options", "ATTR VERIFY", "-streams", c.streams});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Fetched anew in each pass, as the utility has just changed the command.
    auto command = fetch();
    // ATTR and VERIFY each stand for one bit, and 0x81 is the two bits 0x80 and 0x01 together with
    // no other flag set.
    EXPECT_EQ(command->GetCopyMetaData(), 0x81u);
    EXPECT_EQ(command->GetStreamCount(), c.expected) << c.streams;
  }
  // The valid ATTR comes first on purpose: the message has to name the option that is wrong, NOPE,
  // and not the whole list.
  r = Run({"-server_set_command_option", "Docs", "-sync_options", "ATTR NOPE"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Invalid sync option - NOPE\n\n"), std::string::npos) << r.out;
}

// Every file of a directory by name, with its content.
std::map<std::string, std::string> ReadFiles(const std::string& dir) {
  // A map sorts by file name, so two directories compare equal whatever order the file system
  // lists them in.
  std::map<std::string, std::string> files;
  // Looks at this directory only and does not go down into others. A directory that does not exist
  // throws here.
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = drx_test::ReadAll(entry.path().string());
  }
  return files;
}

// Exports the commands of the fixture's server, imports them into a second server and exports them
// from there. The two export directories must then hold the same files, so anything lost or
// altered on the way shows as a difference.
TEST_F(ServerWords, ExportedCommandsImportIntoAnotherServerUnchanged) {
  const std::string src = Dir("src"), dst = Dir("dst");
  // Each command gets a source path of its own, so that a mix-up between two of them would change
  // a file's content.
  for (const char* name : {"Docs", "Mail", "Photos"}) {
    ASSERT_EQ(Run({"-server_add_command", name, "-source", src + "/" + name, "-dest", dst}).exitCode, 0);
  }
  // Gives one command settings beyond its name and directories, so that the round trip has to
  // carry those too.
  ASSERT_EQ(Run({"-server_set_command_option", "Mail", "-sync_options", "ATTR", "-streams", "4"}).exitCode, 0);

  // Both paths are taken while the first root is in use and stay as they are when the root is
  // switched below.
  const std::string first = Dir("export1"), second = Dir("export2");
  Result r = Run({"-server_export_all_commands", "-dir", first});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The commands come in the order they were added, and each file is the command's name with
  // ".xml" added.
  EXPECT_EQ(AfterBanner(r.out), connected_ + "Exporting 3 File Synchronization Commands:\n\n" +
                                    "Docs - sync command exported to - " + first + "/Docs.xml\n" +
                                    "Mail - sync command exported to - " + first + "/Mail.xml\n" +
                                    "Photos - sync command exported to - " + first + "/Photos.xml\n");
  // The mask keeps the nine read, write and execute bits. The exported file must be readable and
  // writable by its owner and closed to group and others, mode 0600.
  EXPECT_EQ(fs::status(first + "/Docs.xml").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A second server with a data root of its own.
  root_.Use("root2");
  // Comes after the switch of the root above, so that the configuration belongs to the second
  // server and the first server's stays untouched.
  WriteProductConfig(KRL_PRODUCT_SERVER);
  drx_test::LoopbackPort free(false);
  // The port is passed to the server below and to each run meant for it; without it Run would go
  // to the first server.
  const u16 port2 = free.port();
  // Kept apart from server_, which goes on meaning the first server. This test therefore has to
  // end the second one itself.
  corvantile_test::StartedProgram other =
      Start({"-console", "-control_port", std::to_string(port2)}, "server2");
  // The server must have finished starting before anything connects, or the login below could find
  // nothing listening.
  ASSERT_TRUE(WaitForOutput(other, "Initialization Completed\n"));
  // Asked of the second server itself, as the line is built from what the server reports about its
  // own product, version and host.
  const std::string connected2 = ConnectedLine(port2);
  r = Run({"-server_import_commands", "-dir", first}, port2);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out), connected2 + "Importing 3 File Synchronization Commands:\n\n" +
                                    "Docs - sync command imported.\nMail - sync command imported.\n" +
                                    "Photos - sync command imported.\n");
  // Importing again replaces the commands of the same names.
  EXPECT_EQ(Run({"-server_import_command", "-file", first + "/Mail.xml"}, port2).exitCode, 0);
  // If importing Mail again had added a second command instead of replacing the first, this export
  // would hold one file more than the first and the comparison at the end would fail.
  r = Run({"-server_export_all_commands", "-dir", second}, port2);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The second server has done its work once the export is written, so it is ended at once and its
  // exit code is not looked at.
  kill(other.pid, SIGKILL);
  // Waits for the killed process, so that it is gone before the root is switched back.
  corvantile_test::FinishProgram(other, kWaitMs);
  // Makes the first server's root current again for whatever the fixture does with it after the
  // test body.
  root_.Use("root");
  // Compares names and contents in one step: a missing, additional or altered file fails it.
  EXPECT_EQ(ReadFiles(second), ReadFiles(first));
}

// Covers what export and import refuse, then command names that cannot serve as file names, and
// last a full cycle of export, delete, import and export on one server.
TEST_F(ServerWords, ExportAndImportRefusalsAndNamesThatAreNoFileNamesRoundTrip) {
  const std::string out = Dir("out");
  ASSERT_EQ(Run({"-server_add_command", "Docs", "-source", Dir("src"), "-dest", Dir("dst")}).exitCode, 0);
  const std::string xml = out + "/docs.xml";
  // A real export gives a file that is valid in everything but the name edited into it below.
  ASSERT_EQ(Run({"-server_export_command", "Docs", "-file", xml}).exitCode, 0);
  // The same command under a name that cannot be a file name.
  std::string text = drx_test::ReadAll(xml);
  // The position serves both edited copies, as both start from the same text.
  const size_t at = text.find("name=\"Docs\"");
  // Without this check a missing name would pass npos to replace, which throws instead of failing
  // with the file's text shown.
  ASSERT_NE(at, std::string::npos) << text;
  // A slash breaks the rule of command names: the command reader refuses it. A period breaks
  // only the rule of file names, which import does not hold a command's name to.
  std::string period = text;
  // 11 is the length of name="Docs", quotes included. The copy for the period case is taken before
  // this edit, because the position and length fit only the unedited text.
  text.replace(at, 11, "name=\"a/b\"");
  std::ofstream(out + "/slash.xml") << text;
  period.replace(at, 11, "name=\"a.b\"");
  std::ofstream(out + "/period.xml") << period;
  // A directory whose only file is no XML file: importing from it counts 0 commands and succeeds.
  std::ofstream(Dir("empty") + "/notes.txt") << "not a command";

  // Missing options and missing input files or directories are found before connecting, so those
  // rows have no "@". A single export to a path that cannot be written fails only after the
  // command was looked up on the server, so that one has it. Two imports succeed: period.xml adds
  // "a.b", and docs.xml replaces the "Docs" already there, which is why the last row lists two
  // commands and not three.
  const std::vector<WordCase> cases = {
      {{"-server_export_command", "-file", xml}, "Sync command name is missing.\n", 1},
      {{"-server_export_command", "Docs"}, "XML File name is missing.\n", 1},
      {{"-server_export_command", "Nope", "-file", xml}, "@Invalid command name - Nope\n", 1},
      {{"-server_export_command", "Docs", "-file", out + "/none/docs.xml"},
       "@Cannot save XML file  - " + out + "/none/docs.xml\n", 1},
      {{"-server_export_all_commands"}, "Output directory name is missing.\n", 1},
      {{"-server_export_all_commands", "-dir", out + "/none"}, "Output directory does not exist - " + out + "/none\n",
       1},
      {{"-server_import_command"}, "XML file name is missing.\n", 1},
      {{"-server_import_command", "-file", out + "/none.xml"}, "XML file does not exist - " + out + "/none.xml\n", 1},
      {{"-server_import_command", "-file", out + "/slash.xml"}, "Cannot load XML file - " + out + "/slash.xml\n", 1},
      {{"-server_import_command", "-file", out + "/period.xml"}, "@a.b - sync command imported.\n", 0},
      {{"-server_import_commands"}, "XML commands directory name is missing.\n", 1},
      {{"-server_import_commands", "-dir", out + "/none"}, "XML commands directory does not exist - " + out + "/none\n",
       1},
      {{"-server_import_commands", "-dir", Dir("empty")}, "@Importing 0 File Synchronization Commands:\n\n", 0},
      {{"-server_import_command", "-file", xml}, "@Docs - sync command imported.\n", 0},
      {{"-server_show_commands"},
       "@2 File Synchronization Commands:\n\n0   Docs                             Idle      \n"
       "1   a.b                              Idle      \n",
       0},
  };
  // The commands this leaves, Docs and a.b, are the first two of the four exported below.
  RunCases(cases);

  // Server names are made file names inside -dir; two that give the same one keep both.
  for (const char* name : {"a:b", "a_b"}) {
    // The two names differ on the server but become the same file name, since a colon is turned
    // into an underscore.
    ASSERT_EQ(Run({"-server_add_command", name, "-source", Dir("src"), "-dest", Dir("dst")}).exitCode, 0) << name;
  }
  const std::string all = Dir("all");
  Result r = Run({"-server_export_all_commands", "-dir", all});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // "a:b" comes first and takes a_b.xml. "a_b" would then overwrite that file, so its id is added:
  // Docs is 0, a.b is 1, a:b is 2 and a_b is 3, which gives a_b_3.xml.
  EXPECT_EQ(AfterBanner(r.out), connected_ + "Exporting 4 File Synchronization Commands:\n\n" +
                                    "Docs - sync command exported to - " + all + "/Docs.xml\n" +
                                    "a.b - sync command exported to - " + all + "/a.b.xml\n" +
                                    "a:b - sync command exported to - " + all + "/a_b.xml\n" +
                                    "a_b - sync command exported to - " + all + "/a_b_3.xml\n");
  // Counts what is really on disk: four lines printed with one file written twice would leave only
  // three.
  EXPECT_EQ(ReadFiles(all).size(), 4u);

  // The files import back under the commands' own names, not their file names.
  ASSERT_EQ(Run({"-server_delete_all_commands"}).exitCode, 0);
  r = Run({"-server_import_commands", "-dir", all});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // "a:b" comes back from a_b.xml and "a_b" from a_b_3.xml, so the names are read from inside the
  // files.
  EXPECT_EQ(AfterBanner(r.out), connected_ + "Importing 4 File Synchronization Commands:\n\n" +
                                    "Docs - sync command imported.\na.b - sync command imported.\n" +
                                    "a:b - sync command imported.\na_b - sync command imported.\n");
  // Exported again they are the same files (the imported commands have new ids, which only
  // the name of the file that had to tell two commands apart carries).
  const auto contents = [](const std::string& dir) {
    std::vector<std::string> texts;
    // Drops the file name, which may differ between two exports because of the id in it.
    for (const auto& [name, text] : ReadFiles(dir)) texts.push_back(text);
    // The map delivers the texts in file name order, and a changed id can move a file within that
    // order. Sorting by content makes the comparison independent of it.
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  const std::string again = Dir("again");
  EXPECT_EQ(Run({"-server_export_all_commands", "-dir", again}).exitCode, 0);
  // Four commands in, deleted and imported, must give the same four texts; only their file names
  // are free to change.
  EXPECT_EQ(contents(again), contents(all));
}

// The words that add or send a command refuse a pair whose directories are one path with the
// pair check's message, before the server is asked; the server's command stays as it was.
TEST_F(ServerWords, APairWhoseDirectoriesAreOnePathIsRefused) {
  const std::string src = Dir("src"), dst = Dir("dst"), out = Dir("out");
  ASSERT_EQ(Run({"-server_add_command", "Docs", "-source", src, "-dest", dst}).exitCode, 0);
  const std::string xml = out + "/docs.xml";
  // Gives a valid file that still carries the name "Docs", so importing the edited copy would
  // replace the server's command if it were not refused.
  ASSERT_EQ(Run({"-server_export_command", "Docs", "-file", xml}).exitCode, 0);
  std::string text = drx_test::ReadAll(xml);
  // The destination is found by its own path, so the edit below changes that directory and leaves
  // the source alone.
  const size_t at = text.find(dst);
  ASSERT_NE(at, std::string::npos) << text;
  // Nothing here creates "sub", so the two paths can only be found equal by working out the ".."
  // in the text: src/sub/.. is src.
  text.replace(at, dst.size(), src + "/sub/..");
  std::ofstream(out + "/same.xml") << text;
  const std::string identical = "The source and destination directories are identical";
  // Three spellings of one path are tried: a slash at the end, "/." and "/sub/..". The add word
  // refuses before connecting, while import has already connected and adds the command's name to
  // the message. The last row shows that no "Same" was added.
  const std::vector<WordCase> cases = {
      {{"-server_add_command", "Same", "-source", src, "-dest", src + "/"}, identical + "\n", 1},
      {{"-server_add_command", "Same", "-source", src + "/.", "-dest", src}, identical + "\n", 1},
      {{"-server_import_command", "-file", out + "/same.xml"}, "@" + identical + " - Docs\n", 1},
      {{"-server_show_commands"}, "@1 File Synchronization Command:\n\n0   Docs                             Idle      \n", 0},
  };
  RunCases(cases);
  // The list above shows only names, so the destination is looked up here to prove that the
  // refused import did not replace it.
  const Result r = Run({"-server_command_info", "Docs"});
  EXPECT_NE(r.out.find(dst), std::string::npos) << "the import changed the server's command\n" << r.out;
}

// One directory under two names - a link to the source, a bind mount of it - passes the pair
// check of the paths where a command comes in; the server's run of it is refused at its start
// with the check's message (exit code 1) and nothing changes in the source. The bind mount is
// the server's own: a server started in a mount namespace of its own in which "bound" shows
// the source, so the mount ends with it whatever happens.
TEST_F(ServerWords, ARunOfOneDirectoryUnderTwoNamesIsRefusedAtItsStart) {
  const std::string src = Dir("src"), bound = Dir("bound");
  // One known file, so that the listing after a run reveals a file removed as well as one added.
  std::ofstream(src + "/f1.txt") << "one";
  const std::string link = Dir("links") + "/src";
  fs::create_directory_symlink(src, link);
  // Arguments for unshare, to be followed by the program to run. In the shell "sh" is $0, the
  // source $1 and the bound directory $2; "shift 2" drops these two and exec runs what is left, so
  // an appended /bin/true becomes the command. The exec replaces the shell, so signals reach the
  // program itself. Private propagation keeps the mount from showing outside the namespace.
  const std::vector<std::string> inBindMount = {
      "--mount", "--propagation", "private", "/bin/sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
      "sh", src, bound};
  // Tries the whole chain of namespace, mount and exec with a program that does nothing, before a
  // server is trusted to it.
  std::vector<std::string> probe = inBindMount;
  probe.push_back("/bin/true");
  // The conditions are tested from left to right and the probe is started only when the first two
  // hold. Being root is not enough by itself, since a restricted environment can still forbid the
  // mount; only the probe's exit code tells.
  const bool canBind = geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0 &&
                       corvantile_test::FinishProgram(corvantile_test::StartProgram(probe, Dir("probe"), "/usr/bin/unshare"), kWaitMs)
                               .exitCode == 0;
  // Adds a command whose destination is the source under another name and runs it. Adding must
  // succeed, as the two paths differ in their text; the run must fail and leave the source as it
  // was.
  const auto refused = [&](const std::string& name, const std::string& dest) {
    // Puts the command's name into the failure messages, as the same checks run for both cases.
    SCOPED_TRACE(name);
    const Result added = Run({"-server_add_command", name, "-source", src, "-dest", dest});
    EXPECT_EQ(added.exitCode, 0) << added.out << added.err;
    const Result r = Run({"-server_execute_command", name});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("The source and destination directories are identical"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("Operation Successfully Completed"), std::string::npos) << r.out;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(src)) names.push_back(entry.path().filename().string());
    // The exact list is compared: f1.txt must still be there and nothing may have been written
    // next to it.
    EXPECT_EQ(names, std::vector<std::string>{"f1.txt"});
  };
  refused("Linked", link);
  // GTEST_SKIP returns from the test here, after the link case, whose checks count either way.
  if (!canBind) GTEST_SKIP() << "the bind-mount case needs root, unshare and mount --bind; the link case ran";
  // The plain server has to end first, because the next one is started with the same console
  // arguments and the utility goes on using the same port.
  ASSERT_EQ(Stop(SIGTERM).exitCode, 0);
  std::vector<std::string> line = inBindMount;
  // The server and its arguments follow the two directories, so they are what remains for exec
  // after the shift.
  line.push_back(ServerProgram());
  for (const std::string& arg : ConsoleArgs()) line.push_back(arg);
  // Stored in server_, so that Stop and the later waits act on this server and not on the one that
  // has ended.
  server_ = corvantile_test::StartProgram(line, root_.Scratch("bound-server"), "/usr/bin/unshare");
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.outPath);
  // Only the server sees the source in "bound". The utility runs outside the namespace, where the
  // directory is empty, so the refusal has to come from the server's side.
  refused("Bound", bound);
  ASSERT_EQ(Stop(SIGTERM).exitCode, 0);
  // The mount ends with the last process of its namespace, and out here the directory must look as
  // it did before.
  EXPECT_TRUE(fs::is_empty(bound)) << "the bind mount outlived the server's namespace";
}

// Runs the words for network shares, the debug log, reports and user accounts, then compares the
// accounts, the report file and the log with what the rows should have left.
TEST_F(ServerWords, SharesLogsReportsAndUsers) {
  const std::string reports = Dir("reports");
  // Later checks rest on these rows. Clearing the debug log leaves an entry that is looked for
  // below, the refused report leaves the directory empty, and of the three users added "mask" is
  // deleted again. Permissions may be names joined by "," or "+" in either case, or a number such
  // as 0x41; one wrong part, as FLY in "RUN,FLY", refuses the whole value.
  const std::vector<WordCase> cases = {
      {{"-server_map_network_share"}, "\nPlease specify a network share to map.\n", 1},
      {{"-server_map_network_share", "-share_name", "C:\\x"}, "\nThe specified network share is invalid.\n", 1},
      {{"-server_disconnect_network_share"}, "\nPlease specify a network share to disconnect.\n", 1},
      {{"-server_disconnect_network_share", "-share_name", "/mnt/x"}, "\nThe specified network share is invalid.\n", 1},
      {{"-server_clear_debug_log"}, "@", 0},
      {{"-server_show_space_monitors"}, "@No disk space monitors are configured.\n", 0},
      {{"-server_save_status_report", "-dir", reports + "/none"},
       "@The specified directory does not exist - " + reports + "/none\n", 1},
      {{"-server_add_user"}, "Please, specify a user name.\n", 1},
      {{"-server_add_user", "-user_name", "ops"}, "Please, specify a user password.\n", 1},
      {{"-server_add_user", "-user_name", "ops", "-user_password", "pw", "-permissions", "RUN,FLY"},
       "Invalid user permission - FLY\n\nSelect a number or one or more of the following permissions:\n\n"
       "HISTORY\nCLEAR_HISTORY\nCONFIG\nUSERS\nADD\nEDIT\nDELETE\nRUN\nALL\n", 1},
      // A mask is read whole.
      {{"-server_add_user", "-user_name", "ops", "-user_password", "pw", "-permissions", "65x"},
       "Invalid user permission - 65x\n", 1},
      {{"-server_add_user", "-user_name", "ops", "-user_password", "pw"}, "@User 'ops' added.\n", 0},
      {{"-server_add_user", "-user_name", "ops", "-user_password", "pw"},
       "@The specified user name is already in use.\n", 1},
      {{"-server_add_user", "-user_name", "viewer", "-user_password", "pw", "-permissions", "history+run"},
       "@User 'viewer' added.\n", 0},
      {{"-server_add_user", "-user_name", "mask", "-user_password", "pw", "-permissions", "0x41"},
       "@User 'mask' added.\n", 0},
      {{"-server_delete_user"}, "Please, specify a user name.\n", 1},
      {{"-server_delete_user", "-user_name", "nobody"}, "@The specified user name is invalid.\n", 1},
      {{"-server_delete_user", "-user_name", "mask"}, "@User 'mask' deleted.\n", 0},
  };
  RunCases(cases);

  // The accounts and their permissions as the server keeps them.
  auto client = corvans_test::LoginClient(port_);
  ASSERT_NE(client, nullptr);
  DRX_KrlUserList users;
  ASSERT_TRUE(client->GetUserList(&users));
  // Keyed by user name, so the order in which the server returns the accounts does not matter.
  std::map<std::string, u32> permissions;
  for (auto* item = users.GetHead(); item != nullptr; item = item->GetNext()) {
    permissions[item->GetData()->GetUserName()] = item->GetData()->GetPermissions();
  }
  // "ops" was added without -permissions and has every bit set. "viewer" has the two it asked for,
  // and the deleted "mask" must be absent. The account the utility logs in with is not part of
  // this list.
  EXPECT_EQ(permissions, (std::map<std::string, u32>{{"ops", 0xFFFFFFFFu},
                                                     {"viewer", KRL_PERM_READ_HISTORY | KRL_PERM_RUN_COMMANDS}}));

  // The status report saved here, named after the product and the time.
  Result r = Run({"-server_save_status_report", "-dir", reports, "-format", "csv"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::map<std::string, std::string> saved = ReadFiles(reports);
  // The refused save above wrote nothing here, so one file is expected. It must be an ASSERT,
  // since the next line reads the first entry of the map.
  ASSERT_EQ(saved.size(), 1u);
  const std::string name = saved.begin()->first;
  EXPECT_EQ(name.rfind("Corvantile_status_report_", 0), 0u) << name;
  // The last four characters are the ending, which follows from -format csv.
  EXPECT_EQ(name.substr(name.size() - 4), ".csv");
  // As with exported commands, only the owner may read and write the report.
  EXPECT_EQ(fs::status(reports + "/" + name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The time in the name is not known beforehand, so the name found on disk is used to build the
  // expected path.
  EXPECT_EQ(AfterBanner(r.out), connected_ + "Status Report Saved To:\n\n" + reports + "/" + name + "\n");

  // The whole debug log is shown: what the server reported since the clear above.
  r = Run({"-server_show_debug_log"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.out).rfind(connected_ + "Server Debug Log:\n\n", 0), 0u) << r.out;
  // Clearing is itself logged, so the cleared log is not empty and this entry proves that the
  // server wrote to it afterwards.
  EXPECT_NE(r.out.find(" I  Clear Debug Log\n"), std::string::npos) << r.out;
  EXPECT_EQ(Run({"-server_delete_all_users"}).exitCode, 0);
  // The same list object is filled again. It held two accounts before, so a count of 0 also needs
  // GetUserList to replace the old content and not add to it.
  ASSERT_TRUE(client->GetUserList(&users));
  EXPECT_EQ(users.Count(), 0u);
}

// Runs the server's self test once in full, then checks what it refuses and that a refusal touches
// neither the commands nor the files, and last runs it twice in one call over a leftover command.
TEST_F(ServerWords, ServerSelfTest) {
  const std::string source = root_.Dir() + "/test/source", dest = root_.Dir() + "/test/dest";
  // create_directories returns true only when it made something, so this also makes sure that both
  // directories are new and therefore empty.
  ASSERT_TRUE(fs::create_directories(source) && fs::create_directories(dest));
  Result r = Run({"-server_test", "-source", source, "-dest", dest});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out), connected_ +
                                    "Test Command Added                       ... Ok.\n"
                                    "Test Command Configured                  ... Ok.\n"
                                    "Test Files Generated                     ... Ok.\n"
                                    "Stream Sync Completed                    ... Ok.\n"
                                    "Stream Sync Confirmed                    ... Ok.\n"
                                    "Preview Sync Completed                   ... Ok.\n"
                                    "Preview Sync Confirmed                   ... Ok.\n"
                                    "All Test Commands Deleted                ... Ok.\n"
                                    "\nServer Test Successfully Completed.\n\n");
  // The self test generates files in these directories, and both must be empty again when it is
  // done.
  EXPECT_TRUE(fs::is_empty(source));
  EXPECT_TRUE(fs::is_empty(dest));

  // Refusals leave the server's commands alone, also a leftover of an earlier test.
  ASSERT_EQ(Run({"-server_add_command", "Server Test Command Copy", "-source", source, "-dest", dest}).exitCode, 0);
  // One file is enough to make the destination count as not empty, which the table below needs for
  // its refusal.
  std::ofstream(dest + "/keep.txt") << "the user's";
  // Missing options and a missing source are found before connecting; the full destination and the
  // unknown test name are reported after it, with the failure line. The last row shows the
  // leftover still there, with id 1 although it is the only command, as the self test before it
  // had already used an id.
  const std::vector<WordCase> cases = {
      {{"-server_test", "-dest", dest}, "\nSource directory is missing.\n", 1},
      {{"-server_test", "-source", source + "/none", "-dest", dest}, source + "/none - source directory does not exist.\n",
       1},
      {{"-server_test", "-source", source}, "\nDest directory is missing.\n", 1},
      {{"-server_test", "-source", source, "-dest", dest}, "@Dest directory is not empty.\n\nServer Test Failed.\n\n", 1},
      {{"-server_test", "-source", source, "-dest", Dir("dest2"), "-test", "Other"},
       "@Invalid test name - Other\n\nServer Test Failed.\n\n", 1},
      {{"-server_show_commands"},
       "@1 File Synchronization Command:\n\n1   Server Test Command Copy         Idle      \n", 0},
  };
  RunCases(cases);
  // The refused test must not have cleaned up the destination: the file is still there with its
  // content.
  EXPECT_EQ(drx_test::ReadAll(dest + "/keep.txt"), "the user's");
  // Two runs with their headers; the leftover command goes in the first step.
  r = Run({"-server_test", "-source", source, "-dest", Dir("dest2"), "-i", "2", "-d", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string out = AfterBanner(r.out);
  // With -i 2 the runs are numbered from 0, so the headers are 0000 and 0001. The first must
  // directly follow the connected line.
  EXPECT_EQ(out.rfind(connected_ + "0000 Sync Server Test --------------------------\n\n", 0), 0u) << out;
  EXPECT_NE(out.find("\n\n0001 Sync Server Test --------------------------\n\n"), std::string::npos) << out;
  // Neither the leftover command nor those of the two runs may remain.
  EXPECT_EQ(AfterBanner(Run({"-server_show_commands"}).out), connected_ + "No file synchronization commands defined.\n\n");
}

// The parts of the connection that need no server: which options count as explicit
// credentials, and the port's range.
struct LoginCase {
  // Added after the program name and the word, as on a real command line.
  std::vector<std::string> args;
  const char* variable;  // CORVANTILE_PASSWORD, or null
  // The expected return value: 1 when the options give a usable login, 0 when they are refused.
  // After a 0 the fields below are not compared, so such rows hold only empty values.
  int resolved;
  const char* host;
  u16 port;
  const char* password;
  // 1 only for the row that gives both a user and a password as options, neither of them empty.
  int explicitCredentials;
};

// Feeds option sets through the command line parser and compares the login that comes out. No
// connection is made, so the hosts and ports need not exist.
TEST(ServerLogin, ResolvesTheConnectionOptions) {
  krl_test::DataRoot root;
  // The first row gives the defaults, localhost and port 9121, which later rows keep wherever an
  // option is absent. An empty option counts as not given: with -password "" the variable's value
  // is used, and with -user "" a password alone does not make the credentials explicit.
  const LoginCase cases[] = {
      {{}, nullptr, 1, "localhost", 9121, "tulmo", 0},
      {{"-host", "h", "-port", "7000", "-user", "u", "-password", "p"}, nullptr, 1, "h", 7000, "p", 1},
      // Port 0 is not given; a value that is no whole number of 0...65535 is refused.
      {{"-port", "0"}, nullptr, 1, "localhost", 9121, "tulmo", 0},
      {{"-port", "65536"}, nullptr, 0, "", 0, "", 0},
      {{"-port", "-1"}, nullptr, 0, "", 0, "", 0},
      {{"-port", "80x"}, nullptr, 0, "", 0, "", 0},
      {{"-port", "65535"}, nullptr, 1, "localhost", 65535, "tulmo", 0},
      // The variable gives the password but is no explicit credential.
      {{"-user", "u"}, "env", 1, "localhost", 9121, "env", 0},
      {{"-user", "u", "-password", ""}, "env", 1, "localhost", 9121, "env", 0},
      {{"-user", "", "-password", "p"}, nullptr, 1, "localhost", 9121, "p", 0},
      {{"-password", "p"}, "env", 1, "localhost", 9121, "p", 0},
  };
  for (const LoginCase& c : cases) {
    // Set or removed for every row, so that no row sees the variable of the one before it. The
    // last argument of setenv makes it overwrite an existing value.
    if (c.variable != nullptr) {
      setenv(DRX_PASSWORD_VARIABLE, c.variable, 1);
    } else {
      unsetenv(DRX_PASSWORD_VARIABLE);
    }
    DRX_Corvantile app;
    // The parser expects the program name first; the word makes it a complete command line, as the
    // options alone name no operation.
    std::vector<std::string> args = {"corvantile", "-server_show_commands"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // must stay unchanged while argv is in use.
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(app.ParseCommandLine(static_cast<int>(argv.size()), argv.data()), 1);
    tagDRX_SERVER_LOGIN login;
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    ASSERT_EQ(DRX_ResolveServerLogin(&app, app.GetUserConfig(), nullptr, &login), c.resolved) << line;
    // 65536, -1 and 80x end here: there is no login to compare.
    if (c.resolved == 0) continue;
    EXPECT_EQ(login.host, c.host) << line;
    EXPECT_EQ(login.port, c.port) << line;
    EXPECT_EQ(login.password, c.password) << line;
    EXPECT_EQ(login.explicitCredentials, c.explicitCredentials) << line;
  }
  // The variable belongs to the whole process, so it is removed for the tests that run after this
  // one.
  unsetenv(DRX_PASSWORD_VARIABLE);
}

// Tells two failures apart by their message. A host that needs credentials is refused before any
// attempt to connect, while one that does not gets as far as the closed port.
TEST(ServerLogin, ExplicitCredentialsAreNeededForAnyHostButLocalhost) {
  krl_test::DataRoot root;
  unsetenv(DRX_PASSWORD_VARIABLE);
  // With nothing listening, a host that passes the rule fails in a known way and the test needs no
  // server.
  drx_test::LoopbackPort closed(false);
  const std::string port = std::to_string(closed.port());
  const std::string refused =
      "The requested operation requires you to explicitly specify\n"
      "server user name and password or connect to the 'localhost'.\n";
  const std::string cannotConnect = "\nCannot connect to Corvantile Server - localhost:" + port + " (connection refused)\n";
  // A user or a password alone is not enough for 127.0.0.1. The name is compared with its case, so
  // LOCALHOST counts as another host. Without -host the default is localhost, which passes.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-host", "LOCALHOST"}, refused},
      {{"-host", "127.0.0.1", "-user", "u"}, refused},
      {{"-host", "127.0.0.1", "-password", "p"}, refused},
      {{"-host", "localhost"}, cannotConnect},
      {{}, cannotConnect},
  };
  for (const auto& [options, expected] : cases) {
    DRX_Corvantile app;
    // The port is the same for all rows, so the message about the failed connection can be built
    // once above.
    std::vector<std::string> args = {"corvantile", "-server_show_commands", "-port", port};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(app.ParseCommandLine(static_cast<int>(argv.size()), argv.data()), 1);
    DRX_ServerClient client;
    // Started only now, so that the captured text is what ConnectServer prints and nothing from
    // parsing.
    testing::internal::CaptureStdout();
    // An EXPECT, not an ASSERT: the test must go on to the next line, which ends the capture.
    EXPECT_EQ(app.ConnectServer(&client, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << options.size();
    // After a failure the caller must be left without a client.
    EXPECT_EQ(client, nullptr);
  }
}

}  // namespace
