// The configuration copy against a scripted partner on loopback (protocol server and
// discovery answer on one port number): the saved configuration and the state files each
// mode sends, a partner that does not answer, only the latest of queued requests carried
// out, a partner that hangs while the task manager goes on starting tasks, and a copy that
// stays due while the partner is down or this server is stopped.
#include "corvans/cluster/configcopy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include "corvans/tests/primary_probe.h"
#include "corvans/tests/task_fixture.h"
#include "libbase/drx_path.h"
#include "libbase/testing/net_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/testing/test_agent.h"

namespace {

constexpr u32 kLocalColumns = 11;
constexpr u32 kPartnerColumns = 22;

// The task manager's host: a stateful task's end queues a copy.
class CopyTaskHost : public DRX_TaskManagerHost {
 public:
  DRX_SyncReportIndex* GetReportIndex() override { return nullptr; }
  int SyncConfiguration() override { return copy != nullptr ? copy->Enqueue() : 1; }
  DRX_SyncConfigCopy* copy = nullptr;  // set before the manager starts
};

class ConfigCopyTest : public DRX_TaskFixture {
 protected:
  void SetUp() override {
    DRX_TaskFixture::SetUp();
    if (HasFatalFailure()) return;
    {
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      ASSERT_TRUE(user_->SetServerUserName("copier"));
      ASSERT_TRUE(user_->SetServerPassword("copier-pw"));
      user_->SetSyncViewColumns(kLocalColumns);
    }
    partner_dir_ = tree_.Dir("partner-state");
    DRX_NetServerSettings settings;
    settings.transferRoots.push_back(partner_dir_);
    partner_ = std::make_unique<drx_test::ProtocolServer>(settings);
    Script();
    ASSERT_TRUE(partner_->Start());
    probe_ = std::make_unique<DRX_TestDiscoveryServer>(partner_->port());
    ASSERT_TRUE(probe_->Start());
    copy_ = std::make_unique<DRX_SyncConfigCopy>(&config_, user_.get(), nullptr);
    copy_host_.copy = copy_.get();
    manager_ = std::make_unique<DRX_SyncTaskManager>(&config_, user_.get(), nullptr, &copy_host_);
  }
  void TearDown() override {
    release_.Set();
    manager_.reset();
    copy_.reset();
    probe_.reset();
    partner_.reset();
    DRX_TaskFixture::TearDown();
  }

  // The partner: logs the copier in with the same account, answers its product and user
  // configuration, keeps every saved configuration it is sent, and names state files below
  // its transfer root.
  void Script() {
    drx_test::AgentScript& script = partner_->script;
    partner_->factory.autoLogin = false;
    drx_test::ScriptAccountLogin(&script, "copier", "copier-pw", &pacer_);
    script.SetAnswer("GetProductConfig", [this](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      return Replace(outputs, "Config", [this](DRX_ConfigObj* record) { return config_.Serialize(record); });
    });
    script.SetAnswer("GetUserConfig", [this](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      return Replace(outputs, "Config", [this](DRX_ConfigObj* record) { return PartnerConfig("own", record); });
    });
    script.SetAnswer("GetConfig", [this](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      if (!partner_has_saved_) return 0;
      return Replace(outputs, "ConfigObj", [this](DRX_ConfigObj* record) { return PartnerConfig("beta", record); });
    });
    script.SetAnswer("SetConfig", [this](DRX_ConfigObj* inputs, DRX_ConfigObj*, DRX_NetServerAgent*) {
      entered_.Set();
      release_.Wait(DRX_INFINITE);
      std::string name;
      DRX_ConfigObj* record = nullptr;
      inputs->GetField("ConfigName", &name);
      if (!inputs->GetField("ConfigObj", &record)) return 0;
      std::lock_guard<std::mutex> lock(mutex_);
      saved_.push_back({name, std::make_unique<DRX_ConfigObj>(*record)});
      return 1;
    });
    script.SetAnswer("GetConfigStateFileName", [this](DRX_ConfigObj* inputs, DRX_ConfigObj* outputs,
                                                      DRX_NetServerAgent*) {
      std::string command;
      u32 pair = 0;
      inputs->GetField("CommandName", &command);
      inputs->GetField("PairId", &pair);
      outputs->DeleteField("FileName");
      outputs->AddField("FileName", (partner_dir_ + "/" + command + "_" + std::to_string(pair) + ".bin").c_str());
      return 1;
    });
  }
  static int Replace(DRX_ConfigObj* outputs, const char* name, const std::function<int(DRX_ConfigObj*)>& fill) {
    outputs->DeleteField(name);
    return fill(outputs->AddConfigObj(name));
  }
  // A partner configuration with its own view columns and the commands `extra` and "gamma".
  int PartnerConfig(const char* extra, DRX_ConfigObj* record) {
    DRX_SyncConfigUser partner(&config_, nullptr);
    partner.SetSyncViewColumns(kPartnerColumns);
    for (const char* name : {extra, "gamma"}) {
      DRX_SyncCommand command(&partner);
      command.SetName(name);
      command.AddSyncPair("/partner/src", "/partner/dst", 0, nullptr);
      if (!partner.GetCommandList()->AddCommand(&command, nullptr)) return 0;
    }
    return partner.Serialize(record, KRL_SECRETS_PLAIN);
  }

  // The local commands: "alpha" two-way with state (run once, so its state file exists) and
  // "beta" a mirror. The id of alpha.
  u32 AddCommands() {
    const u32 alpha = Add("alpha", nullptr, DRX_SYNC_MODE_TWO_WAY_STATE);
    Add("beta", nullptr, 0);
    MakeFile("a.txt");
    DRX_SyncCommand* command = nullptr;
    user_->GetCommandList()->GetCommand(alpha, &command);
    EXPECT_TRUE(RunToEnd(command));
    return alpha;
  }
  DRX_SyncClusterOptions Options(u32 mode, const char* name = "copy", u16 port = 0) {
    DRX_SyncClusterOptions options;
    options.SetSyncConfigEnabled(1);
    options.SetSyncConfigName(name);
    options.SetSyncConfigHost("127.0.0.1");
    options.SetSyncConfigPort(port != 0 ? port : partner_->port());
    options.SetSyncConfigMode(mode);
    return options;
  }
  void SetOptions(const DRX_SyncClusterOptions& options) {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    *user_->GetClusterOptions() = options;
  }

  struct Saved {
    std::string name;
    std::unique_ptr<DRX_ConfigObj> record;
  };
  size_t SavedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saved_.size();
  }
  // The command names and view columns of the last configuration the partner was sent.
  std::string LastSaved() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (saved_.empty()) return "(none)";
    DRX_ConfigObj* record = saved_.back().record.get();
    std::ostringstream out;
    out << saved_.back().name << ":";
    DRX_ConfigObj* commands = nullptr;
    if (record->GetField("CommandList", &commands)) {
      for (u32 i = 0; i < commands->GetFieldCount(); ++i) {
        DRX_Field* field = nullptr;
        if (commands->GetFieldByIndex(i, &field)) out << " " << field->GetName();
      }
    }
    u32 columns = 0;
    record->GetField("SyncViewColumns", &columns);
    DRX_ConfigObj* cluster = nullptr;
    u32 enabled = 7;
    if (record->GetField("ClusterOptions", &cluster)) cluster->GetField("SyncConfigEnabled", &enabled);
    out << " / columns " << columns << " / copy " << enabled;
    return out.str();
  }
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string partner_dir_;
  DRX_LoginPacer pacer_{{.baseDelay = 1, .maxDelay = 2}};
  std::unique_ptr<drx_test::ProtocolServer> partner_;
  std::unique_ptr<DRX_TestDiscoveryServer> probe_;
  CopyTaskHost copy_host_;
  std::unique_ptr<DRX_SyncConfigCopy> copy_;
  std::atomic<bool> partner_has_saved_{false};
  DRX_Event entered_{1, 0};
  DRX_Event release_{1, 1};  // reset by a test that holds the partner in SetConfig
  std::mutex mutex_;
  std::vector<Saved> saved_;  // guarded by mutex_
};

TEST_F(ConfigCopyTest, EachModeSavesItsConfigurationAndUploadsTheState) {
  const u32 alpha = AddCommands();
  std::string local;
  u32 state = 0;
  ASSERT_TRUE(user_->GetStateFileName(alpha, 0, &state, &local));
  ASSERT_EQ(state, 1u);
  ASSERT_FALSE(Content(local).empty());
  struct Case {
    const char* what;
    u32 mode;
    bool partnerHasSaved;
    std::string expect;
  };
  const Case cases[] = {
      {"whole configuration", DRX_SYNC_CONFIG_COPY_ALL, false, "copy: alpha beta / columns 11 / copy 0"},
      {"commands only", DRX_SYNC_CONFIG_COPY_COMMANDS, false, "copy: alpha beta / columns 22 / copy 0"},
      {"update a saved one", DRX_SYNC_CONFIG_UPDATE, true, "copy: beta gamma alpha / columns 22 / copy 0"},
      {"update without one", DRX_SYNC_CONFIG_UPDATE, false, "copy: alpha beta / columns 22 / copy 0"},
  };
  SetOptions(Options(DRX_SYNC_CONFIG_COPY_ALL));  // must not travel to the partner
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    partner_has_saved_ = c.partnerHasSaved;
    std::remove((partner_dir_ + "/alpha_0.bin").c_str());
    DRX_ReportCapture reports;
    EXPECT_TRUE(copy_->DoSyncConfiguration(Options(c.mode)));
    EXPECT_TRUE(reports.Has(3, "Sync Configuration To: 127.0.0.1")) << ::testing::PrintToString(reports.Texts());
    EXPECT_EQ(LastSaved(), c.expect);
    // Only the stateful pair's file travels.
    EXPECT_EQ(Content(partner_dir_ + "/alpha_0.bin"), Content(local));
    EXPECT_FALSE(std::ifstream(partner_dir_ + "/beta_0.bin").good());
  }
  // The copy changed nothing here.
  std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
  EXPECT_TRUE(user_->GetClusterOptions()->IsSyncConfigEnabled());
  EXPECT_EQ(user_->GetCommandList()->GetCommandCount(), 2u);
}

TEST_F(ConfigCopyTest, APartnerThatDoesNotAnswerIsNeverConnected) {
  u16 silent = 0;
  {
    drx_test::ProtocolServer gone;
    ASSERT_TRUE(gone.Start());
    silent = gone.port();
  }
  const size_t calls = partner_->script.CallCount();
  DRX_ReportCapture reports;
  EXPECT_FALSE(copy_->DoSyncConfiguration(Options(DRX_SYNC_CONFIG_COPY_ALL, "copy", silent)));
  EXPECT_TRUE(reports.Has(5, "Cannot connect to Corvantile server - 127.0.0.1:" + std::to_string(silent)));
  EXPECT_EQ(partner_->script.CallCount(), calls);
}

// The partner is logged in to with this server's account: while its sealed password cannot be
// opened (a lost machine key) no copy is tried, and that is said once.
TEST_F(ConfigCopyTest, AServerPasswordThatCannotBeOpenedSkipsTheCopyWithOneReport) {
  AddCommands();
  {
    DRX_ConfigObj file("SyncConf");
    file.AddField("ServerPassword", "$cv1$c2VhbGVkIHVuZGVyIGEga2V5IHRoYXQgaXMgZ29uZQ==");
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    ASSERT_TRUE(user_->Deserialize(&config_, &file, KRL_PART_OPTIONS, KRL_SECRETS_SEALED));
    ASSERT_TRUE(user_->IsSecretOptionUnopened("ServerPassword"));
  }
  const size_t calls = partner_->script.CallCount();
  DRX_ReportCapture reports;
  EXPECT_FALSE(copy_->DoSyncConfiguration(Options(DRX_SYNC_CONFIG_COPY_ALL)));
  EXPECT_FALSE(copy_->DoSyncConfiguration(Options(DRX_SYNC_CONFIG_UPDATE)));
  EXPECT_EQ(partner_->script.CallCount(), calls);
  size_t skips = 0;
  for (const auto& [level, text] : reports.Records()) skips += text.find("is skipped") != std::string::npos;
  EXPECT_EQ(skips, 1u) << ::testing::PrintToString(reports.Texts());
  // A password set again (the reset) lets the copies go on.
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    ASSERT_TRUE(user_->SetServerPassword("copier-pw"));
  }
  EXPECT_TRUE(copy_->DoSyncConfiguration(Options(DRX_SYNC_CONFIG_COPY_ALL)));
}

TEST_F(ConfigCopyTest, OnlyTheLatestQueuedRequestIsCarriedOut) {
  AddCommands();
  DRX_SyncClusterOptions off = Options(DRX_SYNC_CONFIG_COPY_ALL);
  off.SetSyncConfigEnabled(0);
  SetOptions(off);
  EXPECT_TRUE(copy_->Enqueue());
  EXPECT_EQ(copy_->GetQueuedCount(), 0u);
  for (const char* name : {"first", "second", "third"}) {
    SetOptions(Options(DRX_SYNC_CONFIG_COPY_ALL, name));
    EXPECT_TRUE(copy_->Enqueue());
  }
  EXPECT_EQ(copy_->GetQueuedCount(), 1u);
  ASSERT_TRUE(copy_->StartProcess());
  ASSERT_TRUE(WaitFor([&] { return copy_->GetCopyCount() == 1; }));
  EXPECT_EQ(SavedCount(), 1u);
  EXPECT_EQ(LastSaved(), "third: alpha beta / columns 11 / copy 0");
}

TEST_F(ConfigCopyTest, AHangingPartnerDoesNotDelayTheNextTaskStart) {
  release_.Reset();
  SetOptions(Options(DRX_SYNC_CONFIG_COPY_ALL));
  const u32 alpha = Add("alpha", nullptr, DRX_SYNC_MODE_TWO_WAY_STATE);
  const u32 beta = Add("beta", nullptr, 0);
  MakeFile("a.txt");
  ASSERT_TRUE(copy_->StartProcess());
  ASSERT_TRUE(manager_->Start());
  // The end of the stateful run queues a copy; the partner then holds it.
  ASSERT_TRUE(Start(alpha));
  ASSERT_TRUE(WaitFor([&] { return manager_->GetTaskState(alpha) == DRX_PROCESS_COMPLETED; }));
  ASSERT_EQ(entered_.Wait(30000), DRX_WAIT_SIGNALED);

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(Start(beta));
  ASSERT_TRUE(WaitFor([&] { return manager_->GetTaskState(beta) == DRX_PROCESS_COMPLETED; }));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_EQ(SavedCount(), 0u);  // still held

  release_.Set();
  ASSERT_TRUE(WaitFor([&] { return copy_->GetCopyCount() == 1; }));
  EXPECT_EQ(LastSaved(), "copy: alpha beta / columns 11 / copy 0");
}

// A partner that is down when a change is made gets the copy once it answers again, with no
// further change: the failed copy stays due, and a probe (not the retry wait, which the test
// makes longer than any test) finds the partner back. The cluster log is told it was late.
TEST_F(ConfigCopyTest, ACopyThatFailedStaysDueUntilThePartnerIsBack) {
  AddCommands();
  SetOptions(Options(DRX_SYNC_CONFIG_COPY_ALL));
  std::mutex logMutex;
  std::vector<std::string> clusterLog;  // guarded by logMutex
  copy_->SetLateCopyLog([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    clusterLog.push_back(text);
  });
  copy_->SetRetryWaits(600000, 600000, 20);
  probe_->silent = true;
  DRX_ReportCapture reports;
  ASSERT_TRUE(copy_->StartProcess());
  ASSERT_TRUE(copy_->Enqueue());
  ASSERT_TRUE(WaitFor([&] { return copy_->GetFailedCount() >= 1; }));
  EXPECT_EQ(SavedCount(), 0u);
  EXPECT_EQ(copy_->GetQueuedCount(), 1u) << "a failed copy must stay due";
  EXPECT_TRUE(DRX_IsFileExists(copy_->GetDueFileName().c_str())) << "the due copy must be kept on disk";

  probe_->silent = false;
  ASSERT_TRUE(WaitFor([&] { return copy_->GetCopyCount() == 1; })) << "the partner back never got the copy";
  EXPECT_EQ(LastSaved(), "copy: alpha beta / columns 11 / copy 0");
  ASSERT_TRUE(WaitFor([&] { return copy_->GetQueuedCount() == 0; }));
  EXPECT_FALSE(DRX_IsFileExists(copy_->GetDueFileName().c_str()));
  const std::string partner = "127.0.0.1:" + std::to_string(partner_->port());
  EXPECT_TRUE(WaitFor([&] { return reports.Contains(4, "Configuration copy to " + partner + " sent late: due since"); }))
      << ::testing::PrintToString(reports.Texts());
  std::lock_guard<std::mutex> lock(logMutex);
  ASSERT_EQ(clusterLog.size(), 1u);
  EXPECT_NE(clusterLog[0].find("sent late"), std::string::npos) << clusterLog[0];
}

// A copy due when this server ends (killed before the copy thread ran, or stopped while the
// partner was down) is sent after the next start, by the options in force then; with copies
// turned off meanwhile it is dropped.
TEST_F(ConfigCopyTest, ACopyDueAtAStopOrAKillIsSentAfterTheStart) {
  AddCommands();
  SetOptions(Options(DRX_SYNC_CONFIG_COPY_ALL));
  struct Case {
    const char* what;
    bool startBeforeTheEnd;  // the thread ran and failed (a stop); else never ran (a kill)
    bool sameOptions;
    size_t copies;
  };
  const Case cases[] = {
      {"killed before the copy ran", false, true, 1},
      {"stopped while the partner was down", true, true, 1},
      {"copies turned off meanwhile", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = SavedCount();
    {
      DRX_SyncConfigCopy gone(&config_, user_.get(), nullptr);
      gone.SetRetryWaits(600000, 600000, 600000);
      probe_->silent = true;
      ASSERT_TRUE(gone.Enqueue());
      if (c.startBeforeTheEnd) {
        ASSERT_TRUE(gone.StartProcess());
        ASSERT_TRUE(WaitFor([&] { return gone.GetFailedCount() >= 1; }));
      }
    }
    probe_->silent = false;
    if (!c.sameOptions) {
      DRX_SyncClusterOptions off = Options(DRX_SYNC_CONFIG_COPY_ALL);
      off.SetSyncConfigEnabled(0);
      SetOptions(off);
    }
    DRX_ReportCapture reports;
    DRX_SyncConfigCopy next(&config_, user_.get(), nullptr);
    ASSERT_TRUE(next.StartProcess());
    // Done when nothing is due any more; the late copy is told after that.
    ASSERT_TRUE(WaitFor([&] { return next.GetQueuedCount() == 0; })) << "the due copy was not sent after the start";
    EXPECT_EQ(next.GetCopyCount(), c.copies);
    if (c.copies != 0) {
      EXPECT_TRUE(WaitFor([&] { return reports.Contains(4, "sent late"); }))
          << ::testing::PrintToString(reports.Texts());
    }
    EXPECT_EQ(SavedCount() - before, c.copies);
    EXPECT_FALSE(DRX_IsFileExists(next.GetDueFileName().c_str()));
    SetOptions(Options(DRX_SYNC_CONFIG_COPY_ALL));
  }
}

// A copy due on the running server goes by the cluster options in force at each probe and
// try: copies turned off while it waits drop it, so the partner back gets nothing; a partner
// configured in place of the one that was down takes it, by the new name.
TEST_F(ConfigCopyTest, ADueCopyFollowsTheOptionsChangedWhileItWaits) {
  AddCommands();
  drx_test::LoopbackPort nobody(false);  // a port where nothing answers
  ASSERT_NE(nobody.port(), 0);
  DRX_SyncClusterOptions off = Options(DRX_SYNC_CONFIG_COPY_ALL);
  off.SetSyncConfigEnabled(0);
  struct Case {
    const char* what;
    DRX_SyncClusterOptions due;      // the options the copy became due by
    DRX_SyncClusterOptions changed;  // set while it waits for its partner
    size_t copies;
    const char* saved;  // the start of the last configuration the partner kept
  };
  const Case cases[] = {
      {"copies turned off", Options(DRX_SYNC_CONFIG_COPY_ALL), off, 0, "(none)"},
      {"another partner", Options(DRX_SYNC_CONFIG_COPY_ALL, "old", nobody.port()),
       Options(DRX_SYNC_CONFIG_COPY_ALL, "moved"), 1, "moved:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = SavedCount();
    SetOptions(c.due);
    probe_->silent = true;
    DRX_SyncConfigCopy copy(&config_, user_.get(), nullptr);
    copy.SetRetryWaits(600000, 600000, 20);
    ASSERT_TRUE(copy.StartProcess());
    ASSERT_TRUE(copy.Enqueue());
    ASSERT_TRUE(WaitFor([&] { return copy.GetFailedCount() >= 1; }));
    ASSERT_EQ(copy.GetQueuedCount(), 1u);

    SetOptions(c.changed);
    probe_->silent = false;  // our partner answers again
    ASSERT_TRUE(WaitFor([&] { return copy.GetQueuedCount() == 0; })) << "the copy stayed due";
    EXPECT_EQ(copy.GetCopyCount(), c.copies);
    EXPECT_EQ(SavedCount() - before, c.copies);
    if (c.copies != 0) {
      EXPECT_EQ(LastSaved().rfind(c.saved, 0), 0u) << LastSaved();
    }
    EXPECT_FALSE(DRX_IsFileExists(copy.GetDueFileName().c_str()));
  }
}

}  // namespace
