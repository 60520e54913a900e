// Two built servers started side by side on loopback, each with its own data root: the backup
// taking over when the primary stops (its daily cluster log line, the notification mail, the
// backup configuration's commands running) and handing back when the primary returns; the
// configuration copy after a stateful run (state file and a sealed mail password arriving at
// the partner); and a hanging partner that must not hold up the next run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvans/cluster/clustermgr.h"
#include "corvans/tests/primary_probe.h"
#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/drx_time.h"
#include "libcore/command/keywords.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/notify/tests/notify_fixture.h"
#include "libcore/protocol/testing/test_agent.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kAllParts = 0xFFFFFFFFu;

// Server A (the fixture's server_, root "root", port_) and server B (partner_, root "rootB",
// port2_).
class TwoServerPrograms : public DRX_ServerProgramTest {
 protected:
  void SetUp() override {
    DRX_ServerProgramTest::SetUp();
    if (HasFatalFailure()) return;
    PreparePartner();
  }

  // Starts A (again); `run` names its output directory.
  void StartA(const std::string& run) {
    server_ = Start(ConsoleArgs(), run);
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n"));
  }
  void StartB() { StartPartner(); }
  std::string RootA() const { return root_.Dir() + "/root"; }
  std::string RootB() const { return root_.Dir() + "/rootB"; }
  std::string Dir(const std::string& name) const { return root_.Scratch(name); }

  // A command named `name` with one pair of `syncMode` over a fresh tree of two files; its
  // id, or DRX_INVALID_ID (a test failure).
  u32 AddCommand(DRX_CorvantileInterface* client, const std::string& name, u32 syncMode) {
    const std::string src = Dir(name + "_src"), dst = Dir(name + "_dst");
    corvans_test::MakeTree(src, 2);
    u32 id = DRX_INVALID_ID;
    DRX_SyncCommand command(nullptr);
    if (!client->AddCommand(name.c_str(), &id) || !client->GetCommand(id, &command) || !command.ClearPairList() ||
        !command.AddSyncPair(src.c_str(), dst.c_str(), syncMode, nullptr) || !client->SetCommand(id, &command)) {
      ADD_FAILURE() << "command " << name;
      return DRX_INVALID_ID;
    }
    return id;
  }

  // The configuration a client reads from a server; `user` is built on `config`.
  struct ServerConfig {
    KRL_Config config{KRL_PRODUCT_SERVER};
    DRX_SyncConfigUser user{&config, nullptr};
  };
  // Reads the server's running configuration into *out; false with a test failure.
  static bool ReadConfig(DRX_CorvantileInterface* client, ServerConfig* out) {
    const bool read = client->GetProductConfig(&out->config) && client->GetUserConfig(&out->config, &out->user);
    EXPECT_TRUE(read);
    return read;
  }
  // Turns on the copy of the whole configuration, as "FromA", to 127.0.0.1:port.
  static bool CopyTo(DRX_CorvantileInterface* client, u16 port) {
    DRX_SyncClusterOptions options;
    if (!client->GetClusterOptions(&options)) return false;
    options.SetSyncConfigEnabled(1);
    options.SetSyncConfigPort(port);
    return options.SetSyncConfigName("FromA") && options.SetSyncConfigHost("127.0.0.1") &&
           options.SetSyncConfigMode(0) && client->SetClusterOptions(&options);
  }

  // The files below `root` that hold `text`.
  static std::vector<std::string> FilesHolding(const std::string& root, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && drx_test::ReadAll(entry.path().string()).find(text) != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }
};

// Today's cluster log name, as the backup writes it.
std::string ClusterLogName() {
  tagDRX_DATE date{};
  DRX_GetCurrentDate(&date);
  char name[64];
  std::snprintf(name, sizeof name, "corvantile_cluster_log_%.4u%.2u%.2u.txt", unsigned{date.Year}, unsigned{date.Month},
                unsigned{date.Day});
  return name;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A client with the server-configuration permission puts state files into the server's state
// directories, as a partner's copy and the utility do. The server makes each the state of the
// pair it is uploaded for there (the ids and key it gives that command, valid at once; as its
// commit time the run time it records), or refuses it with the reason, the file at that name
// as it was: a state of another pair, a damaged file, a name no stateful pair has.
using SavedStateUpload = TwoServerPrograms;

TEST_F(SavedStateUpload, AStateFileIsMadeThePairsStateOrRefused) {
  StartA("A");
  auto a = corvans_test::LoginClient(port_);
  ASSERT_NE(a, nullptr);
  const u32 job = AddCommand(a.get(), "Job", DRX_SYNC_MODE_TWO_WAY_STATE);
  const u32 other = AddCommand(a.get(), "Other", DRX_SYNC_MODE_TWO_WAY_STATE);
  ASSERT_NE(other, DRX_INVALID_ID);
  tagDRX_SYNC_COMMAND_STATUS run;
  ASSERT_TRUE(a->StartCommand(job, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  ASSERT_EQ(corvans_test::WaitRunEnd(a.get(), job, &run), static_cast<u32>(DRX_PROCESS_COMPLETED));
  u32 status = 0;
  std::string jobState;
  ASSERT_TRUE(a->GetStateFileName(job, 0, &status, &jobState));
  ASSERT_EQ(status, 1u);
  const std::string copied = Dir("upload") + "/state.bin", damaged = Dir("upload") + "/damaged.bin";
  fs::copy_file(jobState, copied);
  std::ofstream(damaged) << "pair state";
  // A saved configuration whose "Job" has another id than the running one.
  ServerConfig own;
  ASSERT_TRUE(ReadConfig(a.get(), &own));
  DRX_SyncCommandList* list = own.user.GetCommandList();
  std::unique_ptr<DRX_SyncCommand> jobCommand(list->Detach(job, nullptr));
  std::unique_ptr<DRX_SyncCommand> otherCommand(list->Detach(other, nullptr));
  ASSERT_NE(jobCommand, nullptr);
  u32 savedId = 0;
  ASSERT_TRUE(list->AddCommand(jobCommand.get(), &savedId));
  ASSERT_NE(savedId, job);
  ASSERT_TRUE(a->SetSavedConfig("Saved", &own.user));

  std::string savedJob, otherState;
  ASSERT_TRUE(a->GetConfigStateFileName("Saved", "Job", 0, &status, &savedJob));
  ASSERT_TRUE(a->GetStateFileName(other, 0, &status, &otherState));
  const std::string noPair = fs::path(jobState).parent_path().string() + "/0009_0000_last_state.bin";
  const std::string jobBefore = drx_test::ReadAll(jobState);
  struct Case {
    const char* what;
    const std::string& local;
    const std::string& target;
    const char* reason;  // null: taken
  };
  const Case cases[] = {
      {"the state of Job, for the saved Job under its own id", copied, savedJob, nullptr},
      {"the state of Job, for Other", copied, otherState, "the state belongs to another sync pair (source differs)"},
      {"a damaged file, for Job", damaged, jobState, "the state file is damaged"},
      {"the state of Job, for no command", copied, noPair, "no stateful sync pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool existed = fs::exists(c.target);
    const std::string before = existed ? drx_test::ReadAll(c.target) : "";
    u32 error = 0;
    DRX_NetTransport* transport = a->GetNetTransport();
    EXPECT_EQ(transport->UploadFile(c.local.c_str(), c.target.c_str(), 1, &error, nullptr), c.reason == nullptr)
        << error;
    if (c.reason != nullptr) {
      EXPECT_NE(transport->GetLastErrorText().find(c.reason), std::string::npos) << transport->GetLastErrorText();
      EXPECT_EQ(fs::exists(c.target), existed);
      if (existed) {
        EXPECT_EQ(drx_test::ReadAll(c.target), before);
      }
    }
  }
  std::string text;
  ASSERT_TRUE(a->CheckConfigSyncState("Saved", "Job", &status, &text));
  EXPECT_EQ(status, 1u) << text;
  EXPECT_LT(fs::last_write_time(savedJob), fs::last_write_time(jobState)) << "the commit time a copy claims";
  ASSERT_TRUE(a->CheckSyncState(job, &status, &text));
  EXPECT_EQ(status, 1u) << text;
  EXPECT_EQ(drx_test::ReadAll(jobState), jobBefore);
}

TEST_F(TwoServerPrograms, TheBackupTakesOverWhileThePrimaryIsGoneAndHandsBack) {
  StartA("A1");
  StartB();
  drx_test::SmtpTestServer mail;
  ASSERT_TRUE(mail.Ready());
  auto b = corvans_test::LoginClient(port2_);
  ASSERT_NE(b, nullptr);

  // B's own configuration sends mail and is saved as "normal"; "backup" adds a command that
  // runs every second.
  ServerConfig own;
  ASSERT_TRUE(ReadConfig(b.get(), &own));
  DRX_SyncConfigUser& user = own.user;
  DRX_UseTestMailServer(&user, mail);
  ASSERT_TRUE(b->SetUserConfig(&user, kAllParts));
  ASSERT_TRUE(b->SaveConfig("normal"));
  const std::string src = Dir("takeover_src"), dst = Dir("takeover_dst");
  corvans_test::MakeTree(src, 1);
  DRX_SyncCommand takeover(&user);
  ASSERT_TRUE(takeover.SetName("Takeover"));
  ASSERT_TRUE(takeover.AddSyncPair(src.c_str(), dst.c_str(), 1, nullptr));
  takeover.SetTimeSync(1);
  takeover.SetTimeValue(1);
  ASSERT_TRUE(takeover.SetTimeUnits(DRX_TIME_UNITS_SECOND));
  ASSERT_TRUE(user.GetCommandList()->AddCommand(&takeover, nullptr));
  ASSERT_TRUE(b->SetSavedConfig("backup", &user));

  // B watches A with times of a few seconds.
  const std::string logs = Dir("cluster-logs");
  DRX_SyncClusterConfig cluster(&own.config, nullptr);
  ASSERT_TRUE(b->GetClusterConfig(&cluster));
  ASSERT_TRUE(cluster.SetMonitorHostName("127.0.0.1"));
  cluster.SetMonitorPortNumber(port_);
  cluster.SetMonitorFrequency(1);
  cluster.SetSwitchOverTime(2);
  cluster.SetSwitchBackTime(2);
  cluster.SetEnableSwitchBack(1);
  ASSERT_TRUE(cluster.SetBackupConfigName("backup"));
  ASSERT_TRUE(cluster.SetNormalConfigName("normal"));
  cluster.SetSaveErrorLog(1);
  ASSERT_TRUE(cluster.SetLogDirectory(logs.c_str()));
  cluster.SetSendNotifications(1);
  ASSERT_TRUE(cluster.SetEmailAddress("ops@example.org"));
  ASSERT_TRUE(b->SetClusterConfig(&cluster));
  ASSERT_TRUE(b->EnableCluster());
  auto status = [&](u32* clusterStatus, u32* serverStatus) {
    u32 enabled = 0, errors = 0;
    u64 online = 0, offline = 0;
    return b->GetClusterStatus(&enabled, clusterStatus, serverStatus, &online, &offline, &errors) && enabled == 1;
  };
  u32 clusterStatus = 0, serverStatus = 0;
  ASSERT_TRUE(WaitUntil(
      [&] { return status(&clusterStatus, &serverStatus) && serverStatus == DRX_CLUSTER_SERVER_ANSWERING; }));

  const std::string logFile = logs + "/" + ClusterLogName();
  const std::string primary = "Corvantile server on 127.0.0.1:" + std::to_string(port_) + " is ";
  const std::string overLine = primary + "not responding, backup configuration (backup) loaded.";
  const std::string backLine = primary + "back online, normal configuration (normal) loaded.";
  // Waits for the log's line `count`, ending in `end`; and for the mail of that switch.
  auto expectSwitch = [&](size_t count, const std::string& end, const std::string& subject) {
    ASSERT_TRUE(WaitUntil([&] { return Lines(logFile).size() >= count; })) << fs::exists(logs);
    const std::vector<std::string> lines = Lines(logFile);
    ASSERT_EQ(lines.size(), count);
    EXPECT_TRUE(EndsWith(lines.back(), end)) << lines.back();
    ASSERT_TRUE(WaitUntil([&] { return mail.Messages().size() >= count; })) << mail.Log();
    const drx_test::ParsedMail sent = drx_test::ParseMail(mail.Messages()[count - 1]);
    EXPECT_EQ(sent.headers.at("to"), "ops@example.org");
    EXPECT_NE(drx_test::DecodeHeaderWords(sent.headers.at("subject")).find("Cluster Notification: " + subject),
              std::string::npos)
        << sent.headers.at("subject");
  };

  // A ends normally: B loads its backup configuration, whose command then runs.
  Stop(SIGTERM);
  expectSwitch(1, overLine, "Corvantile on 127.0.0.1 is not responding");
  ASSERT_TRUE(status(&clusterStatus, &serverStatus));
  EXPECT_EQ(clusterStatus, DRX_CLUSTER_BACKUP_ACTIVE);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(dst + "/f0.dat"); }));
  EXPECT_EQ(drx_test::ReadAll(dst + "/f0.dat"), drx_test::ReadAll(src + "/f0.dat"));

  // A is back: B returns to its normal configuration, without the command.
  StartA("A2");
  expectSwitch(2, backLine, "Corvantile on 127.0.0.1 is back online");
  ASSERT_TRUE(status(&clusterStatus, &serverStatus));
  EXPECT_EQ(clusterStatus, DRX_CLUSTER_NORMAL_ACTIVE);
  u32 exists = 1;
  ASSERT_TRUE(b->IsCommandExists("Takeover", &exists));
  EXPECT_EQ(exists, 0u);

  // A killed outright: the same switch-over.
  Stop(SIGKILL);
  expectSwitch(3, overLine, "Corvantile on 127.0.0.1 is not responding");
}

TEST_F(TwoServerPrograms, TheCopyBringsTheStateAndASealedMailPasswordToThePartner) {
  const std::string kMailPassword = "mail-pw-7c1e";
  drx_test::SmtpServerOptions mailOptions;
  mailOptions.user = "mailer";
  mailOptions.password = kMailPassword;
  drx_test::SmtpTestServer mail(mailOptions);
  ASSERT_TRUE(mail.Ready());
  StartB();
  StartA("A");
  auto a = corvans_test::LoginClient(port_);
  auto b = corvans_test::LoginClient(port2_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  // A: a mail account with a password, a stateful command, and copies to B.
  ServerConfig own;
  ASSERT_TRUE(ReadConfig(a.get(), &own));
  DRX_SyncConfigUser& user = own.user;
  DRX_UseTestMailServer(&user, mail);
  user.SetEmailLogin(1);
  ASSERT_TRUE(user.SetEmailAccount("mailer"));
  ASSERT_TRUE(user.SetEmailPassword(kMailPassword.c_str()));
  ASSERT_TRUE(a->SetUserConfig(&user, kAllParts));
  const u32 id = AddCommand(a.get(), "Stateful", DRX_SYNC_MODE_TWO_WAY_STATE);
  ASSERT_NE(id, DRX_INVALID_ID);
  ASSERT_TRUE(CopyTo(a.get(), port2_));

  // The run's end sends the configuration and the pair's state file.
  ASSERT_TRUE(a->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  tagDRX_SYNC_COMMAND_STATUS run;
  ASSERT_EQ(corvans_test::WaitRunEnd(a.get(), id, &run), DRX_PROCESS_COMPLETED);
  u32 state = 0;
  std::string localState;
  ASSERT_TRUE(a->GetStateFileName(id, 0, &state, &localState));
  ASSERT_EQ(state, 1u) << localState;
  const std::string expected = drx_test::ReadAll(localState);
  ASSERT_FALSE(expected.empty());
  std::string remoteState;
  EXPECT_TRUE(WaitUntil([&] {
    u32 remote = 0;
    return b->GetConfigStateFileName("FromA", "Stateful", 0, &remote, &remoteState) && remote == 1 &&
           drx_test::ReadAll(remoteState) == expected;
  })) << remoteState << "\n" << drx_test::ReadAll(server_.outPath);
  EXPECT_EQ(remoteState.rfind(RootB(), 0), 0u) << remoteState;
  std::string stateText;
  ASSERT_TRUE(b->CheckConfigSyncState("FromA", "Stateful", &state, &stateText));
  EXPECT_EQ(state, 1u) << stateText;

  // B hands the password back in clear only to a client that may change its configuration.
  u32 userId = 0;
  ASSERT_TRUE(b->AddUser("admin32", "admin32-pw", 32, &userId));
  ASSERT_TRUE(b->AddUser("reader", "reader-pw", 1, &userId));
  const struct {
    const char* account;
    const char* password;
    std::string mailPassword;
  } readers[] = {{"admin32", "admin32-pw", kMailPassword}, {"reader", "reader-pw", ""}};
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.account);
    DRX_CorvantileInterface client;
    u32 error = 0, status = 0, permissions = 0;
    ASSERT_EQ(client.Connect("127.0.0.1", port2_, kWaitMs, &error), 1);
    ASSERT_TRUE(client.Login(reader.account, reader.password, &status, &userId, &permissions));
    ASSERT_EQ(status, 1u);
    KRL_Config savedConfig(KRL_PRODUCT_SERVER);
    DRX_SyncConfigUser saved(&savedConfig, nullptr);
    ASSERT_TRUE(client.GetSavedConfig("FromA", &savedConfig, &saved));
    DRX_SyncCommand* copied = nullptr;
    EXPECT_TRUE(saved.GetCommand("Stateful", &copied));
    EXPECT_EQ(std::string(saved.GetEmailPassword()), reader.mailPassword);
  }

  // On disk both servers keep it sealed only.
  for (const std::string& root : {RootA(), RootB()}) {
    const std::vector<std::string> clear = FilesHolding(root, kMailPassword);
    EXPECT_TRUE(clear.empty()) << clear.front();
    EXPECT_FALSE(FilesHolding(root, "$cv1$").empty()) << root;
  }

  // Loaded on B, the copied account logs in to the mail server.
  ASSERT_TRUE(b->LoadConfig("FromA"));
  ASSERT_TRUE(b->SendStatusReport("ops@example.org", "Status", 0));
  ASSERT_TRUE(WaitUntil([&] { return !mail.Messages().empty(); })) << mail.Log();
  EXPECT_NE(mail.AuthLog().find("mailer ok"), std::string::npos) << mail.AuthLog();
}

TEST_F(TwoServerPrograms, AHangingPartnerDoesNotHoldUpTheNextRun) {
  // The partner takes the login, then holds the saved configuration it is sent.
  DRX_Event entered, release;
  DRX_LoginPacer pacer{{.baseDelay = 1, .maxDelay = 2}};
  drx_test::ProtocolServer partner;
  partner.factory.autoLogin = false;
  drx_test::ScriptAccountLogin(&partner.script, corvans_test::kServerUser, corvans_test::kServerPassword, &pacer);
  partner.script.SetAnswer("SetConfig", [&](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) {
    entered.Set();
    release.Wait(DRX_INFINITE);
    return 0;
  });
  ASSERT_TRUE(partner.Start());
  DRX_TestDiscoveryServer probe(partner.port());
  ASSERT_TRUE(probe.Start());
  struct Release {
    DRX_Event* event;
    ~Release() { event->Set(); }
  } released{&release};

  StartA("A");
  auto a = corvans_test::LoginClient(port_);
  ASSERT_NE(a, nullptr);
  const u32 id = AddCommand(a.get(), "Stateful", DRX_SYNC_MODE_TWO_WAY_STATE);
  ASSERT_NE(id, DRX_INVALID_ID);
  ASSERT_TRUE(CopyTo(a.get(), partner.port()));

  tagDRX_SYNC_COMMAND_STATUS run;
  ASSERT_TRUE(a->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  ASSERT_EQ(corvans_test::WaitRunEnd(a.get(), id, &run), DRX_PROCESS_COMPLETED);
  ASSERT_EQ(entered.Wait(kWaitMs), DRX_WAIT_SIGNALED);

  // The copy is held; the next run starts and ends all the same.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(a->StartCommand(id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  EXPECT_EQ(corvans_test::WaitRunEnd(a.get(), id, &run), DRX_PROCESS_COMPLETED);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
}

}  // namespace
