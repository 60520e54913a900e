// The built server in use: a damaged user configuration at start, a logged-in client that
// runs a command with the real engine and reads back its counters, history and report, and
// a server killed or stopped right after edits and account changes (the configuration on
// disk stays whole).

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libbase/testing/smtp_test_util.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/configlist.h"
#include "libcore/notify/tests/notify_fixture.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/historytask.h"
#include "libcore/reports/syncreport.h"

namespace {

using corvans_test::AddPairCommand;
using corvans_test::LoginClient;
using corvans_test::MakeTree;
using corvans_test::RenameCommand;
using corvans_test::WaitRunEnd;

class ServerRunTest : public DRX_ServerProgramTest {
 protected:
  std::string UserConfigFile() const { return root_.Root() + "/corvan_user.tdx"; }
  void StartAndWait() {
    StartServer(ConsoleArgs());
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n"));
  }
  // The second server of the data root, of the configuration "other", on port2_.
  void StartOther() {
    partner_ = Start({"-console", "-conf_name", "other", "-control_port", std::to_string(port2_)}, "other");
    ASSERT_TRUE(WaitForOutput(partner_, "Initialization Completed\n")) << drx_test::ReadAll(partner_.outPath);
  }
  // Both servers of one data root: "corvan" on port_ and "other" (its product configuration
  // written first) on port2_.
  void StartBothConfigurations() {
    KRL_Config other(KRL_PRODUCT_SERVER);
    u32 error = 0;
    ASSERT_TRUE(other.Init("other", &error)) << error;
    ASSERT_TRUE(other.SaveConfig(&error)) << error;
    {
      drx_test::LoopbackPort free(false);
      port2_ = free.port();
    }
    ASSERT_NE(port2_, 0);
    StartAndWait();
    StartOther();
  }
  // The names in the data root that begin with `prefix`.
  std::vector<std::string> RootFiles(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_.Root())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
  }
};

// A command name of 259 bytes (its subject would not fit a subject's 259 bytes) still gets its
// error and its status mail from the real server: the subject is cut on a character boundary
// and keeps the status at its end.
TEST_F(ServerRunTest, ALongCommandNameStillGetsItsErrorAndStatusMails) {
  drx_test::SmtpTestServer mail;
  ASSERT_TRUE(mail.Ready()) << mail.Log();
  ASSERT_TRUE(corvans_test::ChangeSavedConfig([&](DRX_SyncConfigUser* user) {
    DRX_UseTestMailServer(user, mail);
    user->SetAdvancedOption("Send Verbose Error Notifications", 1);  // a run with errors mails them
  }));
  StartAndWait();
  auto client = LoginClient(port_);
  ASSERT_NE(client, nullptr);
  std::string name = "x";
  for (int i = 0; i < 86; ++i) name += "\xE6\xBC\xA2";  // U+6F22: 259 bytes in all
  u32 id = 0;
  ASSERT_TRUE(client->AddCommand(name.c_str(), &id));
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(client->GetCommand(id, &command));
  ASSERT_TRUE(command.ClearPairList());
  // Nothing can be written there: the run ends with errors.
  const std::string src = root_.Scratch("src");
  MakeTree(src, 1);
  ASSERT_TRUE(command.AddSyncPair(src.c_str(), "/proc/corvantile-nowhere", 0, nullptr));
  command.SetSendErrorNotifications(1);
  ASSERT_TRUE(command.SetErrorNotificationsAddress("ops@example.com"));
  command.SetSendStatusNotifications(1);
  ASSERT_TRUE(command.SetStatusNotificationsAddress("status@example.com"));
  ASSERT_TRUE(client->SetCommand(id, &command));
  ASSERT_TRUE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  tagDRX_SYNC_COMMAND_STATUS status{};
  ASSERT_NE(WaitRunEnd(client.get(), id, &status), 0xFFFFFFFFu);

  ASSERT_TRUE(WaitUntil([&] { return mail.Messages().size() >= 2; }))
      << mail.Log() << drx_test::ReadAll(server_.outPath);
  std::set<std::string> to;
  for (const std::string& message : mail.Messages()) {
    drx_test::ParsedMail parsed = drx_test::ParseMail(message);
    to.insert(parsed.headers["to"]);
    const std::string subject = drx_test::DecodeHeaderWords(parsed.headers["subject"]);
    EXPECT_LE(subject.size(), 259u) << subject;
    EXPECT_TRUE(DRX_IsValidUtf8(subject)) << subject;
    EXPECT_EQ(subject.rfind("Corvantile Notification: x\xE6\xBC\xA2", 0), 0u) << subject;
    EXPECT_FALSE(subject.ends_with("\xE6\xBC\xA2")) << "the status is kept: " << subject;
  }
  EXPECT_EQ(to, (std::set<std::string>{"ops@example.com", "status@example.com"}));
  EXPECT_EQ(drx_test::ReadAll(server_.outPath).find("Text too long"), std::string::npos);
  EXPECT_EQ(Stop(SIGTERM).exitCode, 0);
}

TEST_F(ServerRunTest, DamagedUserConfigurationIsKeptAsideAndTheServerStarts) {
  const std::string damaged = "this is not a configuration record\n";
  std::ofstream(UserConfigFile()) << damaged;
  StartAndWait();
  EXPECT_NE(drx_test::ReadAll(server_.outPath).find(" W "), std::string::npos);
  EXPECT_NE(drx_test::ReadAll(server_.outPath).find(DRX_USER_CONFIG_CORRUPTED), std::string::npos);
  const std::vector<std::string> kept = RootFiles("corvan_user.tdx.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(drx_test::ReadAll(root_.Root() + "/" + kept[0]), damaged);
  // The defaults are in place and serve a login.
  EXPECT_NE(LoginClient(port_), nullptr);
  EXPECT_EQ(Stop(SIGTERM).exitCode, 0);
  EXPECT_TRUE(corvans_test::SavedCommands().empty());
}

TEST_F(ServerRunTest, RunThroughTheServerReportsTheRunsCounters) {
  StartAndWait();
  auto client = LoginClient(port_);
  ASSERT_NE(client, nullptr);
  const std::string src = root_.Dir() + "/run/src", dst = root_.Dir() + "/run/dst";
  constexpr u32 kFiles = 4;
  const u64 bytes = MakeTree(src, kFiles);
  std::string failure;
  const u32 id = AddPairCommand(client.get(), "Run", src, dst, &failure);
  ASSERT_NE(id, DRX_INVALID_ID) << failure;

  // A command that never ran: idle, nothing counted.
  tagDRX_SYNC_COMMAND_STATUS status;
  ASSERT_TRUE(client->GetCommandStatus(id, 1, &status));
  EXPECT_EQ(status.D, 0u);

  ASSERT_TRUE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  ASSERT_EQ(WaitRunEnd(client.get(), id, &status), DRX_PROCESS_COMPLETED);
  for (u32 i = 0; i < kFiles; ++i) {
    const std::string name = "/f" + std::to_string(i) + ".dat";
    EXPECT_EQ(drx_test::ReadAll(dst + name), drx_test::ReadAll(src + name));
  }
  EXPECT_EQ(status.C, kFiles);
  EXPECT_EQ(status.D, kFiles);
  EXPECT_EQ(status.H, bytes);
  EXPECT_EQ(status.I, bytes);
  EXPECT_EQ(status.G, 0u);

  // The run left its history entry and its report with the same figures.
  DRX_SyncHistoryCmd history;
  ASSERT_TRUE(client->GetCommandHistory(id, &history));
  EXPECT_EQ(history.GetSyncCount(), 1u);
  EXPECT_EQ(history.GetSyncFiles(), kFiles);
  EXPECT_EQ(history.GetSyncSpace(), bytes);
  // The report index on disk.
  ASSERT_TRUE(corvans_test::ReadSavedConfig([&](KRL_Config* config, DRX_SyncConfigUser* user) {
    DRX_SyncReportIndex index(config, user);
    ASSERT_TRUE(index.Load());
    EXPECT_EQ(index.GetCount(), 1u);
    EXPECT_EQ(index.GetSyncFiles(), kFiles);
    EXPECT_EQ(index.GetSyncSpace(), bytes);
  }));
}

TEST_F(ServerRunTest, KilledDuringRunsAndEditsRestartsWithEveryCommand) {
  StartAndWait();
  auto client = LoginClient(port_);
  ASSERT_NE(client, nullptr);
  // Commands with their last acknowledged name and the name of the edit in flight.
  struct Known {
    std::string acknowledged, attempted;
  };
  std::map<u32, Known> known;
  std::string failure;
  for (int i = 0; i < 6; ++i) {
    const std::string tree = root_.Dir() + "/kill" + std::to_string(i);
    MakeTree(tree + "/src", 20);
    const std::string name = "Kill" + std::to_string(i);
    const u32 id = AddPairCommand(client.get(), name, tree + "/src", tree + "/dst", &failure);
    ASSERT_NE(id, DRX_INVALID_ID) << failure;
    known[id] = {name, name};
  }
  // Half of them run while an editor renames the rest until the kill.
  for (auto it = known.begin(); it != known.end(); std::advance(it, 2)) {
    ASSERT_TRUE(client->StartCommand(it->first, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  }
  std::mutex known_mutex;  // guards `known` while the editor runs
  std::atomic<int> edits{0};
  std::thread editor([&] {
    auto own = LoginClient(port_);
    if (own == nullptr) return;
    for (int round = 0;; ++round) {
      for (auto& [id, names] : known) {
        const std::string next = "Edit" + std::to_string(id) + "-" + std::to_string(round);
        {
          std::lock_guard<std::mutex> lock(known_mutex);
          names.attempted = next;
        }
        if (!RenameCommand(own.get(), id, next)) return;  // the server is gone
        std::lock_guard<std::mutex> lock(known_mutex);
        names.acknowledged = next;
        edits.fetch_add(1);
      }
    }
  });
  while (edits.load() < 20) DRX_Event().Wait(5);
  Stop(SIGKILL);
  editor.join();

  StartAndWait();
  EXPECT_EQ(drx_test::ReadAll(server_.outPath).find(DRX_USER_CONFIG_CORRUPTED), std::string::npos);
  EXPECT_TRUE(RootFiles("corvan_user.tdx.corrupt-").empty());
  client = LoginClient(port_);
  ASSERT_NE(client, nullptr);
  const std::map<u32, std::string> after = corvans_test::ServerCommands(client.get());
  EXPECT_EQ(after.size(), known.size());
  for (const auto& [id, names] : known) {
    DRX_SyncCommand command(nullptr);
    ASSERT_TRUE(client->GetCommand(id, &command)) << id;
    const std::string name = command.GetName();
    EXPECT_TRUE(name == names.acknowledged || name == names.attempted) << name << " " << names.acknowledged;
  }
  // Commands that were running when the server died can run again.
  const u32 first = known.begin()->first;
  tagDRX_SYNC_COMMAND_STATUS status;
  ASSERT_TRUE(client->StartCommand(first, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  EXPECT_EQ(WaitRunEnd(client.get(), first, &status), DRX_PROCESS_COMPLETED);
}

// An account change is on disk when the client is told "OK".
TEST_F(ServerRunTest, AccountsSurviveAKillRightAfterTheirChange) {
  StartAndWait();
  auto client = LoginClient(port_);
  ASSERT_NE(client, nullptr);
  u32 id = 0;
  ASSERT_TRUE(client->AddUser("ann", "pw-ann", 1, &id));
  ASSERT_TRUE(client->AddUser("bob", "pw-bob", 3, &id));
  ASSERT_TRUE(client->DeleteUser("ann"));
  Stop(SIGKILL);

  StartAndWait();
  client = LoginClient(port_);
  ASSERT_NE(client, nullptr);
  u32 status = 2;
  ASSERT_TRUE(client->IsUserExists("bob", &status));
  EXPECT_EQ(status, 1u);
  ASSERT_TRUE(client->IsUserExists("ann", &status));
  EXPECT_EQ(status, 0u);
}

// A run the server's stop interrupts is recorded as a run a client stops: its "Stop Command"
// line, a canceled history entry in the saved configuration and a report with its index entry.
TEST_F(ServerRunTest, StopDuringARunRecordsTheRunAsCanceled) {
  struct Way {
    const char* name;
    std::function<void(DRX_CorvantileInterface*)> stop;
  };
  const Way ways[] = {
      {"SIGTERM", [&](DRX_CorvantileInterface*) { kill(server_.pid, SIGTERM); }},
      {"StopServer", [&](DRX_CorvantileInterface* client) { EXPECT_TRUE(client->StopServer()); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::filesystem::remove_all(root_.Root() + "/reports");
    std::filesystem::remove(UserConfigFile());
    StartAndWait();
    auto client = LoginClient(port_);
    ASSERT_NE(client, nullptr);
    const std::string src = root_.Dir() + "/long/src";
    MakeTree(src, 1);
    std::string failure;
    const u32 id = AddPairCommand(client.get(), "Long", src, root_.Dir() + "/long/dst", &failure);
    ASSERT_NE(id, DRX_INVALID_ID) << failure;
    DRX_SyncCommand command(nullptr);
    ASSERT_TRUE(client->GetCommand(id, &command));
    command.SetExecutePreSyncAction(1);
    command.SetPreSyncAction("sleep 60");
    ASSERT_TRUE(client->SetCommand(id, &command));
    ASSERT_TRUE(client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
    tagDRX_SYNC_COMMAND_STATUS status;
    ASSERT_TRUE(client->GetCommandStatus(id, 1, &status));
    ASSERT_EQ(status.A, static_cast<u32>(DRX_PROCESS_RUNNING));

    way.stop(client.get());
    const corvantile_test::ProgramResult stopped = corvantile_test::FinishProgram(server_, kWaitMs);
    server_.pid = -1;
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_NE(stopped.out.find(" W "), std::string::npos);
    EXPECT_NE(stopped.out.find("Stop Command: Long (Canceled)"), std::string::npos) << stopped.out;
    ASSERT_TRUE(corvans_test::ReadSavedConfig([&](KRL_Config* config, DRX_SyncConfigUser* user) {
      DRX_SyncHistoryCmd* history = user->GetSyncHistory()->GetCommandHistory(id);
      ASSERT_NE(history, nullptr);
      EXPECT_EQ(history->GetSyncCount(), 1u);
      ASSERT_NE(history->GetNewestTask(), nullptr);
      EXPECT_EQ(history->GetNewestTask()->GetTaskStatus(), static_cast<u32>(DRX_PROCESS_CANCELED));
      DRX_SyncReportIndex index(config, user);
      ASSERT_TRUE(index.Load());
      const std::vector<DRX_SyncReportInfo> entries = index.GetEntries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].GetTaskStatus(), static_cast<u32>(DRX_PROCESS_CANCELED));
      DRX_SyncReport report(config, user);
      EXPECT_TRUE(index.LoadReport(entries[0].GetReportId(), &report));
    }));
  }
}

TEST_F(ServerRunTest, TerminatedRightAfterAnEditKeepsTheEdit) {
  StartAndWait();
  auto client = LoginClient(port_);
  ASSERT_NE(client, nullptr);
  std::string failure;
  const u32 id = AddPairCommand(client.get(), "Before", root_.Dir() + "/a", root_.Dir() + "/b", &failure);
  ASSERT_NE(id, DRX_INVALID_ID) << failure;
  ASSERT_TRUE(RenameCommand(client.get(), id, "After"));
  const std::map<u32, std::string> seen = corvans_test::ServerCommands(client.get());
  const corvantile_test::ProgramResult stopped = Stop(SIGTERM);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.out;
  EXPECT_EQ(corvans_test::Differences(corvans_test::SavedCommands(), seen), "");
  ASSERT_EQ(seen.count(id), 1u);
  EXPECT_NE(seen.at(id).find("After"), std::string::npos);
}

}  // namespace

namespace {

// Two servers on one data root, of the configurations "corvan" and "other", each with a
// two-way-with-state command of the same id: each keeps its pair state and its reports to
// itself. The default configuration keeps <root>/state and <root>/reports; the other has its
// own. After runs of both, both states are valid, a deletion still passes over, and each
// configuration lists every report of its own and none of the other's.
TEST_F(ServerRunTest, TwoConfigurationsInOneRootKeepTheirOwnStatesAndReports) {
  StartBothConfigurations();
  if (HasFatalFailure()) return;

  struct Side {
    const char* name;
    u16 port;
    std::unique_ptr<DRX_CorvantileInterface> client;
    std::string src, dst;
    u32 id = DRX_INVALID_ID;
    u32 runs = 0;
  };
  Side sides[] = {{"First", port_, nullptr, "", ""}, {"Second", port2_, nullptr, "", ""}};
  for (Side& side : sides) {
    side.client = LoginClient(side.port);
    ASSERT_NE(side.client, nullptr);
    side.src = root_.Dir() + "/" + side.name + "/src";
    side.dst = root_.Dir() + "/" + side.name + "/dst";
    MakeTree(side.src, 3);
    std::filesystem::create_directories(side.dst);
    ASSERT_TRUE(side.client->AddCommand(side.name, &side.id));
    DRX_SyncCommand command(nullptr);
    ASSERT_TRUE(side.client->GetCommand(side.id, &command));
    ASSERT_TRUE(command.ClearPairList());
    ASSERT_TRUE(command.AddSyncPair(side.src.c_str(), side.dst.c_str(), DRX_SYNC_MODE_TWO_WAY_STATE, nullptr));
    ASSERT_TRUE(side.client->SetCommand(side.id, &command));
  }
  ASSERT_EQ(sides[0].id, sides[1].id);
  const auto run = [](Side& side) {
    tagDRX_SYNC_COMMAND_STATUS status;
    ASSERT_TRUE(side.client->StartCommand(side.id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
    ASSERT_EQ(WaitRunEnd(side.client.get(), side.id, &status), DRX_PROCESS_COMPLETED) << side.name;
    ++side.runs;
  };
  for (int round = 0; round < 2; ++round) {
    for (Side& side : sides) run(side);
  }
  // The first configuration's state is still its own: a file deleted on one side is deleted
  // on the other, not brought back.
  std::filesystem::remove(sides[0].dst + "/f1.dat");
  run(sides[0]);
  EXPECT_FALSE(std::filesystem::exists(sides[0].src + "/f1.dat"));

  for (Side& side : sides) {
    SCOPED_TRACE(side.name);
    u32 state = 0;
    std::string text;
    ASSERT_TRUE(side.client->CheckSyncState(side.id, &state, &text));
    EXPECT_EQ(state, 1u) << text;
    DRX_SyncReportIndex index(nullptr, nullptr);
    ASSERT_TRUE(side.client->GetReportIndex(&index));
    EXPECT_EQ(index.GetCount(), side.runs);
    for (const DRX_SyncReportInfo& entry : index.GetEntries()) EXPECT_STREQ(entry.GetCommandName(), side.name);
  }
  // The default configuration's files stay where they were; the other has folders of its own.
  const std::string state = "/0000_0000_last_state.bin";
  EXPECT_TRUE(std::filesystem::exists(root_.Root() + "/state" + state));
  EXPECT_TRUE(std::filesystem::exists(root_.Root() + "/other_state" + state));
  EXPECT_TRUE(std::filesystem::exists(root_.Root() + "/reports/corvantile_log_2.tdx"));
  EXPECT_FALSE(std::filesystem::exists(root_.Root() + "/reports/corvantile_log_3.tdx"));
  EXPECT_TRUE(std::filesystem::exists(root_.Root() + "/other_reports/corvantile_log_1.tdx"));
  EXPECT_FALSE(std::filesystem::exists(root_.Root() + "/other_reports/corvantile_log_2.tdx"));
}

// The names of a catalogue as it stands on disk, read as the configuration `conf` reads it.
std::vector<std::string> SavedNamesOnDisk(const char* conf) {
  KRL_Config config(KRL_PRODUCT_SERVER);
  u32 error = 0;
  EXPECT_TRUE(config.Init(conf, &error)) << error;
  DRX_SyncConfigList list(&config, nullptr, nullptr);
  EXPECT_TRUE(list.Load()) << conf;
  return list.ListNames();
}

// The same two servers on one root: saved configurations, their catalogue, the cluster
// settings, the due configuration copies and the stagings of configuration copies are each
// configuration's own. "corvan" keeps "config"; "other" has "other_config". Each catalogue
// names its own saves only, a load gives back the commands of its own server, and a start
// removes the stagings of its own configuration, never the other's.
TEST_F(ServerRunTest, TwoConfigurationsInOneRootKeepTheirOwnSavedConfigurations) {
  StartBothConfigurations();
  if (HasFatalFailure()) return;
  drx_test::LoopbackPort silent(false);  // no partner answers there: a copy stays due

  struct Side {
    const char* conf;
    const char* dir;  // below the data root
    u16 port;
    corvantile_test::StartedProgram* program;
    const char* command;
    std::vector<std::string> saves;
    std::string staging;
    std::unique_ptr<DRX_CorvantileInterface> client;
  };
  Side sides[] = {
      {"corvan", "config", port_, &server_, "First", {"One"}, "", nullptr},
      {"other", "other_config", port2_, &partner_, "Second", {"Two", "Three"}, "", nullptr},
  };
  const auto commandNames = [](DRX_CorvantileInterface* client) {
    std::vector<std::string> names;
    u32 count = 0;
    EXPECT_TRUE(client->GetCommandCount(&count));
    for (u32 i = 0; i < count; ++i) {
      u32 id = 0, status = 0;
      std::string name;
      EXPECT_TRUE(client->GetCommandInfo(i, &id, &name, &status));
      names.push_back(name);
    }
    return names;
  };
  const auto listed = [](DRX_CorvantileInterface* client) {
    DRX_SyncConfigList list(nullptr, nullptr, nullptr);
    EXPECT_TRUE(client->GetConfigList(&list));
    return list.ListNames();
  };
  for (Side& side : sides) {
    SCOPED_TRACE(side.conf);
    side.client = LoginClient(side.port);
    ASSERT_NE(side.client, nullptr);
    std::string failure;
    const std::string tree = root_.Dir() + "/" + side.command;
    ASSERT_NE(AddPairCommand(side.client.get(), side.command, tree + "/src", tree + "/dst", &failure), DRX_INVALID_ID)
        << failure;
    for (const std::string& name : side.saves) ASSERT_TRUE(side.client->SaveConfig(name.c_str())) << name;
    // After the saves the running configuration moves on: a load must bring the save back.
    ASSERT_NE(AddPairCommand(side.client.get(), std::string("Later") + side.command, tree + "/a", tree + "/b", &failure),
              DRX_INVALID_ID)
        << failure;
    DRX_SyncClusterConfig cluster(nullptr, nullptr);
    ASSERT_TRUE(side.client->GetClusterConfig(&cluster));
    ASSERT_TRUE(cluster.SetMonitorHostName(side.command));
    ASSERT_TRUE(side.client->SetClusterConfig(&cluster));
    // A staging of a copy whose utility never came back (its connection stays open until the
    // server is killed below).
    KRL_Config product(KRL_PRODUCT_SERVER);
    DRX_SyncConfigUser user(&product, nullptr);
    ASSERT_TRUE(side.client->GetProductConfig(&product));
    ASSERT_TRUE(side.client->GetUserConfig(&product, &user));
    side.staging = DRX_MakeCopyConfigName(DRX_GetAbsTime(), side.conf, DRX_SYNC_STAGING_SUFFIX);
    ASSERT_TRUE(side.client->SetSavedConfig(side.staging.c_str(), &user));
    DRX_SyncClusterOptions options;
    options.SetSyncConfigEnabled(1);
    ASSERT_TRUE(options.SetSyncConfigName("Backup"));
    ASSERT_TRUE(options.SetSyncConfigHost("127.0.0.1"));
    options.SetSyncConfigPort(silent.port());
    ASSERT_TRUE(side.client->SetClusterOptions(&options));
  }
  for (Side& side : sides) {
    SCOPED_TRACE(side.conf);
    std::vector<std::string> expected = side.saves;
    expected.push_back(side.staging);
    EXPECT_EQ(listed(side.client.get()), expected);
    EXPECT_EQ(SavedNamesOnDisk(side.conf), expected);
    DRX_SyncClusterConfig cluster(nullptr, nullptr);
    ASSERT_TRUE(side.client->GetClusterConfig(&cluster));
    EXPECT_STREQ(cluster.GetMonitorHostName(), side.command);
    const std::string dir = root_.Root() + "/" + side.dir;
    EXPECT_TRUE(std::filesystem::exists(dir + "/cluster.tdx"));
    char staged[32];
    std::snprintf(staged, sizeof staged, "/config_%.4zu.tdx", side.saves.size());
    EXPECT_TRUE(std::filesystem::exists(dir + staged)) << "the staging's snapshot";
    const u64 until = DRX_GetTickCount64() + kWaitMs;
    while (!std::filesystem::exists(dir + "/cluster_copy_due.tdx") && DRX_GetTickCount64() < until) DRX_Event().Wait(20);
    EXPECT_TRUE(std::filesystem::exists(dir + "/cluster_copy_due.tdx")) << "the copy to the silent partner is due";
  }

  // Each load gives back its own server's commands.
  for (Side& side : sides) {
    SCOPED_TRACE(side.conf);
    for (const std::string& name : side.saves) {
      ASSERT_TRUE(side.client->LoadConfig(name.c_str())) << name;
      EXPECT_EQ(commandNames(side.client.get()), std::vector<std::string>{side.command}) << name;
    }
  }

  // A start removes its own stagings only: "other" starts again first, then "corvan".
  for (Side& side : {std::ref(sides[1]), std::ref(sides[0])}) {
    SCOPED_TRACE(side.conf);
    kill(side.program->pid, SIGKILL);
    corvantile_test::FinishProgram(*side.program, kWaitMs);
    side.client.reset();
    if (&side == &sides[1]) {
      StartOther();
      EXPECT_EQ(SavedNamesOnDisk("corvan"), (std::vector<std::string>{"One", sides[0].staging}))
          << "the other configuration's start kept this one's staging";
    } else {
      StartAndWait();
    }
    side.client = LoginClient(side.port);
    ASSERT_NE(side.client, nullptr);
    EXPECT_EQ(listed(side.client.get()), side.saves);
  }
}

}  // namespace
