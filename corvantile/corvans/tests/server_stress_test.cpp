// Many clients at once against the whole server, as a started program and with the
// controller in this process (so the thread checker sees the server's threads): every
// client adds, edits, starts, polls and deletes commands; no call that should work fails,
// no command is lost, and the configuration saved at the end is the server's view.

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "corvans/corvansctrl.h"
#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_debuglog.h"

namespace {

constexpr int kStressClients = 16;
// How long the clients work.
constexpr u64 kStressMs = 20000;

// What the clients did, for the checks at the end.
struct StressTally {
  std::mutex mutex;
  std::vector<std::string> failures;   // guarded by mutex
  std::map<u32, std::string> kept;     // guarded by mutex: id -> name
  std::set<u32> deleted;               // guarded by mutex
  std::atomic<u32> runs{0};

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back(what);
  }
};

// The server's latest warnings and errors from its debug log, so that a failed call says
// why the server refused it (the log also holds this process's own reports when the
// controller runs here).
std::string ServerReasons(DRX_CorvantileInterface* client) {
  constexpr size_t kShown = 8;
  DRX_DebugLog log;
  u32 session = 0;
  if (!client->GetDebugLog(0, 0, &session, &log)) return " [the server's debug log cannot be read]";
  std::vector<std::string> lines;
  for (auto* item = log.GetMessageList().GetHead(); item != nullptr; item = item->GetNext()) {
    const tagDRX_ERROR_DESCR* message = item->GetData();
    if (message->level >= DRX_LEVEL_WARNING) lines.push_back(message->text);
  }
  std::string reasons = " [server:";
  for (size_t i = lines.size() > kShown ? lines.size() - kShown : 0; i < lines.size(); ++i) {
    reasons += " | " + lines[i];
  }
  return reasons + "]";
}

// One client: a tree of its own; every round adds a command, renames it, starts it, polls
// the server and the command until the run ends, then keeps every third command and deletes
// the others.
void StressClient(u16 port, int index, const std::string& dir, u64 until, StressTally* tally) {
  auto client = corvans_test::LoginClient(port);
  if (client == nullptr) return tally->Fail("login");
  const auto fail = [&](const std::string& what) { tally->Fail(what + ServerReasons(client.get())); };
  const std::string src = dir + "/src", dst = dir + "/dst";
  corvans_test::MakeTree(src, 3);
  for (int round = 0; DRX_GetTickCount64() < until; ++round) {
    const std::string name = "S" + std::to_string(index) + "-" + std::to_string(round);
    std::string failure;
    const u32 id = corvans_test::AddPairCommand(client.get(), name, src, dst, &failure);
    if (id == DRX_INVALID_ID) return fail(failure);
    if (!corvans_test::RenameCommand(client.get(), id, name + "e")) return fail("rename " + name);
    if (!client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW)) return fail("start " + name);
    DRX_ConfigObj *server = nullptr, *commands = nullptr, *monitors = nullptr;
    const int polled = client->GetStatusEx2(&server, &commands, &monitors);
    for (DRX_ConfigObj* record : {server, commands, monitors}) {
      if (record != nullptr) record->Destroy();
    }
    if (!polled) return fail("GetStatusEx2");
    tagDRX_SYNC_COMMAND_STATUS status;
    const u32 end = corvans_test::WaitRunEnd(client.get(), id, &status);
    if (end != DRX_PROCESS_COMPLETED) return fail("run of " + name + " ended " + std::to_string(end));
    tally->runs.fetch_add(1);
    if (round % 3 == 0) {
      std::lock_guard<std::mutex> lock(tally->mutex);
      tally->kept[id] = name + "e";
      continue;
    }
    if (!client->DeleteCommand(id)) return fail("delete " + name);
    std::lock_guard<std::mutex> lock(tally->mutex);
    tally->deleted.insert(id);
  }
}

class ServerStressTest : public DRX_ServerProgramTest {
 protected:
  // Runs the clients against the server on port_ and checks what the server then holds;
  // the server's view of the commands.
  std::map<u32, std::string> Stress() {
    // One login first: it pins the server's certificate before the clients read the pins.
    if (corvans_test::LoginClient(port_) == nullptr) return {};
    StressTally tally;
    const u64 until = DRX_GetTickCount64() + kStressMs;
    std::vector<std::thread> clients;
    for (int i = 0; i < kStressClients; ++i) {
      const std::string dir = root_.Dir() + "/client" + std::to_string(i);
      clients.emplace_back(StressClient, port_, i, dir, until, &tally);
    }
    for (std::thread& client : clients) client.join();
    std::string failures;
    for (const std::string& failure : tally.failures) failures += "\n" + failure;
    EXPECT_EQ(failures, "");
    EXPECT_GE(tally.runs.load(), static_cast<u32>(kStressClients));

    auto client = corvans_test::LoginClient(port_);
    if (client == nullptr) return {};

    const std::map<u32, std::string> view = corvans_test::ServerCommands(client.get());
    EXPECT_EQ(view.size(), tally.kept.size());
    for (const auto& [id, name] : tally.kept) {
      DRX_SyncCommand command(nullptr);
      EXPECT_TRUE(client->GetCommand(id, &command)) << id;
      EXPECT_EQ(std::string(command.GetName()), name);
    }
    for (u32 id : tally.deleted) EXPECT_EQ(view.count(id), 0u) << id;
    return view;
  }
};

TEST_F(ServerStressTest, ClientsAtOnceAgainstTheProgram) {
  StartServer(ConsoleArgs());
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n"))
      << drx_test::ReadAll(server_.outPath) << drx_test::ReadAll(server_.errPath);
  const std::map<u32, std::string> view = Stress();
  const corvantile_test::ProgramResult stopped = Stop(SIGTERM);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_EQ(corvans_test::Differences(corvans_test::SavedCommands(), view), "");
}

TEST_F(ServerStressTest, ClientsAtOnceAgainstTheControllerInThisProcess) {
  DRX_CorvantileCtrl controller;
  // The controller's debug log gets this process's reports, as the program's entry does.
  DRX_DebugLogSink sink(controller.GetDebugLog());
  std::vector<std::string> words = {"corvans", "-control_port", std::to_string(port_)};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  ASSERT_EQ(controller.Init(static_cast<int>(argv.size()), argv.data()), 1);
  ASSERT_EQ(controller.StartProcess(), 1);
  ASSERT_EQ(controller.WaitStarted(kWaitMs), 1);
  const std::map<u32, std::string> view = Stress();
  EXPECT_EQ(controller.StopProcess(), 1);
  EXPECT_EQ(corvans_test::Differences(corvans_test::SavedCommands(), view), "");
}

}  // namespace
