// The cluster manager against a fake server host and a primary that is a real discovery
// server on loopback, with the clock shortened: switch-over when the primary falls silent
// (reports, the daily log line, the mail), switch-back when it answers again, a failed load
// retried quietly, a failing check command, and the start checks.
#include "corvans/cluster/clustermgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvans/tests/primary_probe.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/tests/userconf_fixtures.h"
#include "libcore/protocol/syncconnector.h"

namespace {

class FakeClusterHost : public DRX_ClusterHost {
 public:
  // The prefix keeps both kinds of load in one ordered list: a full switch to "backup" is recorded
  // as "config:backup", adding its commands as "commands:backup".
  int LoadConfiguration(const char* name) override { return Load(std::string("config:") + name); }
  int LoadCommands(const char* name) override { return Load(std::string("commands:") + name); }
  // The lookup is exact and case-sensitive, so "Backup" is not found although "backup" is saved;
  // the start checks rely on that.
  int IsSavedConfig(const char* name) override { return saved.count(name) != 0 ? 1 : 0; }
  // Joins the body items with a newline after each, so a test can search for a fragment only
  // within one item. It reports success for each mail.
  int SendClusterMail(const char* address, const char* subject, DRX_StringList* body) override {
    std::string text;
    for (auto* item = body->GetHead(); item != nullptr; item = item->GetNext()) text += std::string(item->GetData()) + "\n";
    std::lock_guard<std::mutex> lock(mutex);
    mails.push_back({address, subject, text});
    return 1;
  }
  std::string GetServerHostName() override { return "backup-host"; }

  // Records the attempt before giving the result, so failed loads count too; the retry test counts
  // its tries this way.
  int Load(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    loads.push_back(what);
    return load_result.load();
  }
  // Returns a copy, so a caller can loop over it while the manager goes on adding entries.
  std::vector<std::string> Loads() {
    std::lock_guard<std::mutex> lock(mutex);
    return loads;
  }
  struct Mail {
    std::string address, subject, body;
  };
  std::vector<Mail> Mails() {
    std::lock_guard<std::mutex> lock(mutex);
    return mails;
  }

  std::set<std::string> saved{"backup", "normal"};  // set before the manager starts
  // What both load calls return: 1 for loaded, 0 for failed. Atomic because a test flips it while
  // the manager is running.
  std::atomic<int> load_result{1};
  std::mutex mutex;
  std::vector<std::string> loads;  // guarded by mutex
  std::vector<Mail> mails;         // guarded by mutex
};

class ClusterManagerTest : public userconf_testing::UserConfTest {
 protected:
  void SetUp() override {
    UserConfTest::SetUp();
    primary_ = std::make_unique<DRX_TestDiscoveryServer>();
    ASSERT_TRUE(primary_->Start());
    settings_ = std::make_unique<DRX_SyncClusterConfig>(&config_, user_.get());
    settings_->SetClusterEnabled(1);
    settings_->SetMonitorHostName("127.0.0.1");
    // Read after Start() above, so the settings point at the port of the running server.
    settings_->SetMonitorPortNumber(primary_->GetPort());
    settings_->SetMonitorFrequency(1);
    // Counted in the shortened units: 3 units of 40 ms make 120 ms of silence before the switch.
    settings_->SetSwitchOverTime(3);
    settings_->SetSwitchBackTime(3);
    settings_->SetBackupConfigName("backup");
    settings_->SetNormalConfigName("normal");
    settings_->SetSaveErrorLog(1);
    settings_->SetLogDirectory(tree_.Path("logs").c_str());
    settings_->SetSendNotifications(1);
    settings_->SetEmailAddress("ops@example.org");
  }
  void TearDown() override {
    // The manager goes first, while the primary, host_ and the base fixture's configuration it was
    // given still exist.
    manager_.reset();
    primary_.reset();
    UserConfTest::TearDown();
  }

  // A manager on the settings; one unit of the settings' seconds lasts 40 ms.
  DRX_SyncClusterManager* Make() {
    // A second call destroys the earlier manager once the new one is built, so a pointer from an
    // earlier Make() must not be used afterwards.
    manager_ = std::make_unique<DRX_SyncClusterManager>(
        *settings_, std::make_unique<DRX_SyncConnector>(&config_, user_.get(), nullptr), &host_);
    manager_->SetTimeUnits(40, 200);
    return manager_.get();
  }
  // Polls every 10 ms and gives up after 30 seconds with false, so a hang becomes a test failure.
  // The condition runs on the test's thread and must read shared data through locked or atomic
  // access.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The lines of today's cluster log.
  std::vector<std::string> LogLines() {
    DRX_DATE date{};
    DRX_GetCurrentDate(&date);
    char name[64];
    // Zero-padded, so 7 March 2031 gives logs/corvantile_cluster_log_20310307.txt.
    std::snprintf(name, sizeof name, "logs/corvantile_cluster_log_%.4u%.2u%.2u.txt", unsigned{date.Year},
                  unsigned{date.Month}, unsigned{date.Day});
    // A file that does not exist yet yields no lines rather than an error, which lets a test poll
    // for the first one.
    std::ifstream in(tree_.Path(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static bool EndsWith(const std::string& text, const std::string& end) {
    // The size check comes first because the subtraction would otherwise wrap and compare() would
    // throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }

  drx_test::TempTree tree_;
  FakeClusterHost host_;
  std::unique_ptr<DRX_TestDiscoveryServer> primary_;
  std::unique_ptr<DRX_SyncClusterConfig> settings_;
  std::unique_ptr<DRX_SyncClusterManager> manager_;
};

TEST_F(ClusterManagerTest, SwitchesOverWhenThePrimaryFallsSilentAndBackWhenItAnswers) {
  DRX_ReportCapture reports;
  DRX_SyncClusterManager* manager = Make();
  ASSERT_TRUE(manager->StartProcess());
  // Waits for a first answer, so that the silence below is a real change from online to offline.
  ASSERT_TRUE(WaitFor([&] { return manager->GetState().server_status == DRX_CLUSTER_SERVER_ANSWERING; }));
  EXPECT_EQ(manager->GetState().cluster_status, DRX_CLUSTER_NORMAL_ACTIVE);

  primary_->silent = true;
  ASSERT_TRUE(WaitFor([&] { return manager->GetState().cluster_status == DRX_CLUSTER_BACKUP_ACTIVE; }));
  // The status can change before the mail is out. The log is read below without a wait of its own,
  // so this relies on the line being written before the mail is sent.
  ASSERT_TRUE(WaitFor([&] { return host_.Mails().size() == 1; }));
  const std::string where = "127.0.0.1:" + std::to_string(primary_->GetPort());
  EXPECT_TRUE(reports.Has(5, "Corvantile on " + where + " is not responding"));
  EXPECT_TRUE(reports.Has(5, "backup - backup configuration loaded"));
  DRX_ClusterState state = manager->GetState();
  EXPECT_EQ(state.error_count, 1u);
  // At least the switch-over time must have passed: 3 units of 40 ms, so 120.
  EXPECT_GE(state.offline_time, 3u * 40u);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the end is compared; what the manager writes before this text is left open.
  EXPECT_TRUE(EndsWith(lines[0], " Corvantile server on " + where + " is not responding, backup configuration (backup) loaded."))
      << lines[0];
  const FakeClusterHost::Mail mail = host_.Mails()[0];
  EXPECT_EQ(mail.address, "ops@example.org");
  EXPECT_EQ(mail.subject, "Corvantile (backup-host) Cluster Notification: Corvantile on 127.0.0.1 is not responding");
  EXPECT_NE(mail.body.find("<tr><td>Configuration:</td><td>backup (active)</td></tr>"), std::string::npos) << mail.body;
  EXPECT_NE(mail.body.find("<tr><td style='padding-bottom: 10px;'>Error Count:</td>"
                           "<td style='padding-bottom: 10px;'>1</td></tr>"),
            std::string::npos);

  primary_->silent = false;
  ASSERT_TRUE(WaitFor([&] { return manager->GetState().cluster_status == DRX_CLUSTER_NORMAL_ACTIVE; }));
  ASSERT_TRUE(WaitFor([&] { return host_.Mails().size() == 2; }));
  EXPECT_TRUE(reports.Has(3, "Corvantile on " + where + " is back online"));
  EXPECT_TRUE(reports.Has(3, "normal - normal configuration loaded"));
  // Comparing the whole list also proves that each switch loaded its configuration exactly once.
  EXPECT_EQ(host_.Loads(), (std::vector<std::string>{"config:backup", "config:normal"}));
  lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(EndsWith(lines[1], " is back online, normal configuration (normal) loaded.")) << lines[1];

  // Stopping resets the state: the earlier probe result and the error count of 1 are both gone.
  manager->StopProcess();
  state = manager->GetState();
  EXPECT_EQ(state.server_status, DRX_CLUSTER_NOT_PROBED);
  EXPECT_EQ(state.error_count, 0u);
}

TEST_F(ClusterManagerTest, AFailedLoadIsRetriedQuietlyUntilItWorks) {
  // In this mode the manager calls LoadCommands instead of LoadConfiguration, hence the
  // "commands:" entries below.
  settings_->SetSwitchOverMode(DRX_CLUSTER_ADD_COMMANDS);
  host_.load_result = 0;
  DRX_SyncClusterManager* manager = Make();
  ASSERT_TRUE(manager->StartProcess());
  primary_->silent = true;
  // One log line and one mail for the failure, however often the load is tried again.
  ASSERT_TRUE(WaitFor([&] { return host_.Loads().size() >= 4; }));
  for (const std::string& load : host_.Loads()) EXPECT_EQ(load, "commands:backup");
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(EndsWith(lines[0], "is not responding, backup configuration (backup) failed to load.")) << lines[0];
  ASSERT_EQ(host_.Mails().size(), 1u);
  EXPECT_NE(host_.Mails()[0].body.find("backup (failed to load)"), std::string::npos);
  // The status follows the decision to switch over, not the result of the load.
  EXPECT_EQ(manager->GetState().cluster_status, DRX_CLUSTER_BACKUP_ACTIVE);

  // Captured only from here on and before loads may succeed, so the "loaded" report checked below
  // must come from the retry that worked.
  DRX_ReportCapture reports;
  host_.load_result = 1;
  ASSERT_TRUE(WaitFor([&] { return LogLines().size() == 2; }));
  EXPECT_TRUE(EndsWith(LogLines()[1], "is not responding, backup configuration (backup) loaded."));
  ASSERT_TRUE(WaitFor([&] { return host_.Mails().size() == 2; }));
  EXPECT_TRUE(reports.Has(5, "backup - backup configuration loaded"));
  // Loaded once: no more tries.
  const size_t loads = host_.Loads().size();
  // Ten units of 40 ms at a monitor frequency of 1 leave ample time for an unwanted further try to
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(host_.Loads().size(), loads);
}

TEST_F(ClusterManagerTest, AFailingCheckCommandMakesAnAnsweringPrimarySilent) {
  settings_->SetExecuteCustomCommand(1);
  // The primary keeps answering throughout; the command's non-zero exit alone has to make it count
  // as silent.
  settings_->SetCustomCommand("exit 1");
  DRX_SyncClusterManager* manager = Make();
  ASSERT_TRUE(manager->StartProcess());
  ASSERT_TRUE(WaitFor([&] { return manager->GetState().cluster_status == DRX_CLUSTER_BACKUP_ACTIVE; }));
  EXPECT_EQ(manager->GetState().server_status, DRX_CLUSTER_SERVER_SILENT);
}

TEST_F(ClusterManagerTest, StartNeedsAnEnabledClusterAndSavedConfigurations) {
  struct Case {
    const char* what;
    std::function<void(DRX_SyncClusterConfig*)> edit;
    int started;
    // Null when the start is expected to succeed and no error report is looked for.
    const char* report;
  };
  const Case cases[] = {
      {"disabled", [](DRX_SyncClusterConfig* s) { s->SetClusterEnabled(0); }, 0,
       "DRX_SyncClusterManager::StartProcess: Corvantile cluster is disabled"},
      {"backup not saved", [](DRX_SyncClusterConfig* s) { s->SetBackupConfigName("Backup"); }, 0,
       "DRX_SyncClusterManager::StartProcess: Invalid backup configuration name - Backup"},
      {"normal not saved", [](DRX_SyncClusterConfig* s) { s->SetNormalConfigName("gone"); }, 0,
       "DRX_SyncClusterManager::StartProcess: Invalid master configuration name - gone"},
      {"normal not needed",
       [](DRX_SyncClusterConfig* s) {
         // The same missing name was refused in the case before; with switch-back off it is never
         // loaded, so the start must succeed.
         s->SetNormalConfigName("gone");
         s->SetEnableSwitchBack(0);
       },
       1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits the shared settings, so they are put back at the end of the loop and the
    // next case differs from a valid setup in its own edit only.
    DRX_SyncClusterConfig kept(*settings_);
    c.edit(settings_.get());
    DRX_ReportCapture reports;
    DRX_SyncClusterManager* manager = Make();
    EXPECT_EQ(manager->StartProcess(), c.started);
    if (c.report != nullptr) {
      EXPECT_TRUE(reports.Has(5, c.report)) << ::testing::PrintToString(reports.Texts());
    }
    if (c.started) {
      // A second start is refused while the first still runs; that manager is ended by TearDown().
      EXPECT_FALSE(manager->StartProcess());
      EXPECT_TRUE(reports.Has(5, "DRX_SyncClusterManager::StartProcess: already running"));
    }
    *settings_ = kept;
  }
}

}  // namespace
