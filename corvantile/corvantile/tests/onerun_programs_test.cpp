// One run of a root at a time between the built programs: a local -execute of a command and
// the built server's run of the same command, on one data root, never write the destination
// together. Whichever came second is refused (the utility, exit 1, touching nothing; a
// client's start at once) or waits pending (a queued start of the server, with one warning),
// and the destination equals the source afterwards.

#include <filesystem>
#include <fstream>
#include <string>

#include "libbase/drx_dirsignature.h"
#include "server_words_fixture.h"

namespace {

namespace fs = std::filesystem;
using corvantile_test::AfterBanner;
using corvantile_test::FinishProgram;
using corvantile_test::StartProgram;

class OneRunOfARoot : public corvantile_test::ServerWords {
 protected:
  // "" when the trees hold the same entries with the same content, else the difference.
  static std::string TreeDifference(const std::string& a, const std::string& b) {
    DRX_DirSignature signature(0, 0);
    std::string difference;
    if (signature.CompareDirectories(a.c_str(), b.c_str(), &difference)) return "";
    return difference.empty() ? "cannot compare" : difference;
  }
  // Waits until `path` exists; false after kWaitMs.
  static bool WaitForFile(const std::string& path) {
    const u64 until = DRX_GetTickCount64() + kWaitMs;
    while (!fs::exists(path)) {
      if (DRX_GetTickCount64() > until) return false;
      DRX_Event().Wait(20);
    }
    return true;
  }
  // How often the server's output holds `text`.
  int ServerLines(const std::string& text) {
    const std::string out = drx_test::ReadAll(server_.outPath);
    int count = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++count;
    return count;
  }
};

TEST_F(OneRunOfARoot, ALocalExecuteAndAServerRunNeverWriteOneDestinationTogether) {
  const std::string src = Dir("src"), dst = Dir("dst"), marks = Dir("marks");
  corvans_test::MakeTree(src, 5);
  const std::string started = marks + "/started", gate = marks + "/gate";
  auto client = corvans_test::LoginClient(port_);
  ASSERT_NE(client, nullptr);
  std::string failure;
  const u32 id = corvans_test::AddPairCommand(client.get(), "Docs", src, dst, &failure);
  ASSERT_NE(id, DRX_INVALID_ID) << failure;
  // Every run of the command waits in its pre-sync action until the gate opens, holding the
  // destination meanwhile.
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(client->GetCommand(id, &command));
  command.SetExecutePreSyncAction(1);
  ASSERT_TRUE(command.SetPreSyncAction(
      ("touch '" + started + "'; while [ ! -e '" + gate + "' ]; do sleep 0.02; done").c_str()));
  ASSERT_TRUE(client->SetCommand(id, &command));

  // The server's run first: the local run is refused at its start and touches nothing.
  ASSERT_TRUE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  const corvantile_test::Result refused = FinishProgram(
      StartProgram({"-execute", "Docs"}, root_.Scratch("local1"), CORVANTILE_PROGRAM), kWaitMs);
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_EQ(AfterBanner(refused.out), "Sync command is already running - Docs\n");
  EXPECT_TRUE(fs::is_empty(dst));
  std::ofstream(gate).close();
  tagDRX_SYNC_COMMAND_STATUS status;
  ASSERT_EQ(corvans_test::WaitRunEnd(client.get(), id, &status), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(TreeDifference(src, dst), "");

  // The local run first: a client's start at once is refused, a queued one waits for it.
  fs::remove(gate);
  fs::remove(started);
  // New files only: a file rewritten within the comparison's time tolerance of its copy would
  // not count as changed.
  for (int i = 0; i < 3; ++i) std::ofstream(src + "/new" + std::to_string(i) + ".dat") << std::string(50 * (i + 1), 'n');
  const corvantile_test::StartedProgram local =
      StartProgram({"-execute", "Docs"}, root_.Scratch("local2"), CORVANTILE_PROGRAM);
  ASSERT_TRUE(WaitForFile(started));
  EXPECT_FALSE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  ASSERT_TRUE(client->GetCommandStatus(id, 1, &status));
  EXPECT_EQ(status.A, DRX_PROCESS_COMPLETED) << "the refused start changed the command's state";
  ASSERT_TRUE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_QUEUED));
  ASSERT_TRUE(client->GetCommandStatus(id, 1, &status));
  EXPECT_EQ(status.A, DRX_TASK_PENDING);
  std::ofstream(gate).close();
  const corvantile_test::Result ran = FinishProgram(local, kWaitMs);
  EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("Operation Successfully Completed"), std::string::npos) << ran.out;
  ASSERT_EQ(corvans_test::WaitRunEnd(client.get(), id, &status), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(TreeDifference(src, dst), "");
  EXPECT_EQ(ServerLines("Pending Command: Docs (another run is writing " + dst + ")"), 1);
  EXPECT_EQ(ServerLines("Cannot Start Command: Docs (another run is writing " + dst + ")"), 1);
}

}  // namespace
