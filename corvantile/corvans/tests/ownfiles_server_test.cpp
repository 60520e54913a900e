// The built server writing the logs of a run into directories a client set, and reporting
// texts a client chose: a link planted at the tasks log's name leaves its target as it was and
// the run says so; a fresh log is 0640; a file or user name with line breaks and terminal
// escapes comes out with "?" in the log line and in the console line of the report.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "libkrl/krl_logoptions.h"

namespace {

namespace fs = std::filesystem;

using corvans_test::AddPairCommand;
using corvans_test::LoginClient;
using corvans_test::WaitRunEnd;

// A log mode outside 0 to 3: one file without a time stamp, so its name is known beforehand.
constexpr u32 kSingleFile = 9;
// A name a client chose, trying to forge a console line and to move the terminal's cursor.
const std::string kHostile = "evil\n ERR 2026-12-15 00:00:00 forged\r\x1b[2J";
const std::string kShown = "evil? ERR 2026-12-15 00:00:00 forged??[2J";

class ServerFilesTest : public DRX_ServerProgramTest {
 protected:
  std::vector<std::string> ConsoleLines() {
    std::vector<std::string> lines;
    std::istringstream out(drx_test::ReadAll(server_.outPath));
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(ServerFilesTest, ALinkAtALogNameIsRefusedAndOutsideTextNeverForgesALine) {
  StartServer(ConsoleArgs());
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n"));
  auto client = LoginClient(port_);
  ASSERT_NE(client, nullptr);

  const std::string src = root_.Scratch("run/src"), dst = root_.Dir() + "/run/dst";
  const std::string logs = root_.Scratch("logs"), elsewhere = root_.Scratch("elsewhere");
  ASSERT_TRUE(std::ofstream(src + "/" + kHostile) << "data");
  const std::string victim = elsewhere + "/root-only";
  std::ofstream(victim) << "keep\n";
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);

  std::string failure;
  const u32 id = AddPairCommand(client.get(), "Logged", src, dst, &failure);
  ASSERT_NE(id, DRX_INVALID_ID) << failure;
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(client->GetCommand(id, &command));
  command.SetSaveTaskLog(1);
  ASSERT_TRUE(command.SetTaskLogDirectory(logs.c_str()));
  command.GetTaskLogOptions()->SetMode(kSingleFile);
  command.GetTaskLogOptions()->SetFormat(DRX_REPORT_FORMAT_TEXT);
  command.SetSaveSyncLog(1);
  ASSERT_TRUE(command.SetSyncLogDirectory(logs.c_str()));
  command.GetSyncLogOptions()->SetMode(kSingleFile);
  command.GetSyncLogOptions()->SetFormat(DRX_SYNC_LOG_FORMAT_TEXT);
  ASSERT_TRUE(client->SetCommand(id, &command));

  // A link planted at the tasks log's name: the run writes nothing through it and says why.
  const std::string tasksLog = logs + "/corvantile_tasks_.txt";
  fs::create_symlink(victim, tasksLog);
  tagDRX_SYNC_COMMAND_STATUS status;
  ASSERT_TRUE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  ASSERT_NE(WaitRunEnd(client.get(), id, &status), 0xFFFFFFFFu);
  EXPECT_EQ(drx_test::ReadAll(victim), "keep\n");
  EXPECT_TRUE(fs::is_symlink(tasksLog));
  EXPECT_TRUE(WaitForOutput(server_, "Cannot open sync tasks log file (A symbolic link stands at the file's name"))
      << drx_test::ReadAll(server_.outPath);

  // Without it the next run makes the log, 0640; the hostile file name stays on its line.
  fs::remove(tasksLog);
  std::ofstream(src + "/" + kHostile) << "changed data";
  ASSERT_TRUE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  ASSERT_NE(WaitRunEnd(client.get(), id, &status), 0xFFFFFFFFu);
  ASSERT_TRUE(fs::is_regular_file(tasksLog));
  EXPECT_EQ(fs::status(tasksLog).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
  EXPECT_NE(drx_test::ReadAll(tasksLog).find("Sync Command:   Logged\n"), std::string::npos);
  const std::string actions = drx_test::ReadAll(logs + "/corvantile_log_logged_.txt");
  EXPECT_NE(actions.find("/" + kShown + "\n"), std::string::npos) << actions;
  EXPECT_EQ(actions.find('\r'), std::string::npos);
  EXPECT_EQ(actions.find('\x1b'), std::string::npos);

  // A login under a hostile user name: the report of the refusal is one console line.
  DRX_CorvantileInterface stranger;
  u32 error = 0, loginStatus = 0, userId = 0, permissions = 0;
  ASSERT_EQ(stranger.Connect("127.0.0.1", port_, 30000, &error), 1) << error;
  EXPECT_NE(stranger.Login(kHostile.c_str(), "wrong", &loginStatus, &userId, &permissions) == 1 && loginStatus == 1,
            true);
  EXPECT_TRUE(WaitForOutput(server_, "failed login of '" + kShown + "'")) << drx_test::ReadAll(server_.outPath);
  for (const std::string& line : ConsoleLines()) {
    EXPECT_NE(line.rfind(" ERR 2026-12-15 00:00:00 forged", 0), 0u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  EXPECT_EQ(Stop(SIGTERM).exitCode, 0);
}

}  // namespace
