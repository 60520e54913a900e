// Cluster settings and configuration-copy options: defaults without a file, the settings
// file round trip, records and files of another type refused without a change, the checks
// before the cluster monitor or a copy runs, values kept when a stored one is bad; and the
// default sounds of a sync run.

#include "libcore/config/clusterconfig.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "libbase/testing/report_capture.h"
#include "libcore/config/syncsoundlist.h"
#include "libcore/config/tests/userconf_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Only gives the shared fixture a suite name of its own. config_, user_ and root_ are inherited
// from UserConfTest, and the paths checked below are built from root_.
class ClusterConfigTest : public userconf_testing::UserConfTest {};

// A missing file counts as success for Load, so a first start runs on the defaults. The port is
// compared with KRL_GetControlPort(112) instead of a literal, the same value the options test
// expects after ResetAll.
TEST_F(ClusterConfigTest, LoadWithoutAFileKeepsTheDefaults) {
  DRX_SyncClusterConfig cluster(&config_, user_.get());
  EXPECT_EQ(cluster.GetClusterFileName(), root_ + "/config/cluster.tdx");
  ASSERT_TRUE(cluster.Load());
  EXPECT_FALSE(cluster.IsClusterEnabled());
  EXPECT_EQ(cluster.GetMonitorPortNumber(), KRL_GetControlPort(112));
  EXPECT_EQ(cluster.GetMonitorFrequency(), 10u);
  EXPECT_EQ(cluster.GetSwitchOverTime(), 30u);
  EXPECT_EQ(cluster.GetSwitchBackTime(), 60u);
  EXPECT_EQ(cluster.GetEnableSwitchBack(), 1);
  EXPECT_EQ(cluster.GetSwitchOverMode(), 0u);
}

// The numbers set here differ from the defaults (frequency 5 against 10, switch-over 45 against
// 30, switch-back 90 against 60), so a value lost on the way to the file or back shows up as a
// difference.
TEST_F(ClusterConfigTest, SettingsRoundTripThroughTheClusterFile) {
  DRX_SyncClusterConfig cluster(&config_, user_.get());
  cluster.SetClusterEnabled(1);
  ASSERT_TRUE(cluster.SetMonitorHostName("primary.example"));
  cluster.SetMonitorPortNumber(9200);
  cluster.SetExecuteCustomCommand(1);
  ASSERT_TRUE(cluster.SetCustomCommand("/usr/local/bin/check-primary"));
  cluster.SetMonitorFrequency(5);
  cluster.SetSwitchOverTime(45);
  cluster.SetSwitchBackTime(90);
  ASSERT_TRUE(cluster.SetSwitchOverMode(DRX_CLUSTER_ADD_COMMANDS));
  ASSERT_TRUE(cluster.SetSwitchBackMode(DRX_CLUSTER_ADD_COMMANDS));
  ASSERT_TRUE(cluster.SetBackupConfigName("Backup"));
  ASSERT_TRUE(cluster.SetNormalConfigName("Normal"));
  cluster.SetEnableSwitchBack(0);
  cluster.SetSendNotifications(1);
  ASSERT_TRUE(cluster.SetEmailAddress("ops@example.com"));
  cluster.SetSaveErrorLog(1);
  ASSERT_TRUE(cluster.SetLogDirectory("/var/log/cluster"));
  cluster.SetDisableIfBackupActive(1);
  ASSERT_TRUE(cluster.SetBackupServerName("backup.example"));
  ASSERT_TRUE(cluster.Save());
  // Save has to create the directory with exactly the owner's three bits: the equality fails for a
  // missing owner bit as well as for any group or other bit.
  EXPECT_EQ(fs::status(root_ + "/config").permissions() & fs::perms::all, fs::perms::owner_all);

  // Reads the file as a plain record, past DRX_SyncClusterConfig, so the type and the field order
  // on disk are checked independently of the class's own reader.
  DRX_ConfigObj raw("SyncClusterConfig");
  u32 error = 0, fileType = 0;
  ASSERT_TRUE(raw.Load(cluster.GetClusterFileName().c_str(), &error, &fileType));
  EXPECT_EQ(fileType, DRX_CLUSTER_CONFIG_FILE_TYPE);
  EXPECT_STREQ(raw.GetHead()->GetName(), "FileType");

  // A second object that never saw the setters: what it holds beyond its defaults can only come
  // from the file.
  DRX_SyncClusterConfig loaded(&config_, user_.get());
  ASSERT_TRUE(loaded.Load());
  // Comparing two serialized records covers the stored settings at once. A setting that Serialize
  // left out would be absent from both, so the getters after it look at two values directly.
  DRX_ConfigObj a("SyncClusterConfig"), b("SyncClusterConfig");
  ASSERT_TRUE(cluster.Serialize(&a));
  ASSERT_TRUE(loaded.Serialize(&b));
  EXPECT_TRUE(a.Compare(&b));
  EXPECT_STREQ(loaded.GetCustomCommand(), "/usr/local/bin/check-primary");
  EXPECT_EQ(loaded.GetSwitchBackMode(), DRX_CLUSTER_ADD_COMMANDS);

  DRX_SyncClusterConfig copy(loaded);
  EXPECT_STREQ(copy.GetBackupServerName(), "backup.example");
}

// A refused record must change nothing. The host is set to "kept" first, and each record offers
// "changed", so a reader that assigned fields before checking the type would be caught.
TEST_F(ClusterConfigTest, OnlyFileType1013IsAccepted) {
  DRX_SyncClusterConfig cluster(&config_, user_.get());
  ASSERT_TRUE(cluster.SetMonitorHostName("kept"));
  struct Case {
    const char* fileType;  // null: no "FileType" field
    const char* report;
  };
  // A missing type and the text "cluster" both read as 0 and give the same report; 1011 is a
  // proper number but belongs to the user configuration.
  const Case cases[] = {
      {nullptr, "DRX_SyncClusterConfig::Deserialize: file type is invalid (0)"},
      {"1011", "DRX_SyncClusterConfig::Deserialize: file type is invalid (1011)"},
      {"cluster", "DRX_SyncClusterConfig::Deserialize: file type is invalid (0)"},
  };
  for (const Case& c : cases) {
    DRX_ConfigObj record("SyncClusterConfig");
    if (c.fileType != nullptr) record.AddField("FileType", c.fileType);
    record.AddField("MonitorHostName", "changed");
    DRX_ReportCapture reports;
    EXPECT_FALSE(cluster.Deserialize(&record));
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, c.report)) << c.report;
    EXPECT_STREQ(cluster.GetMonitorHostName(), "kept");
  }

  // A record file of another type in the cluster file's place is refused as well.
  DRX_ConfigObj record("SyncClusterConfig");
  ASSERT_TRUE(cluster.Serialize(&record));
  u32 error = 0;
  // create_directories returns true only when it makes a directory, so this also asserts that
  // nothing before it, the refused records included, created "config".
  ASSERT_TRUE(fs::create_directories(root_ + "/config"));
  // The contents come from a cluster object and only the type passed to Save is foreign. The
  // record holds the host "kept", so the empty host after Load shows that nothing was taken from
  // it.
  ASSERT_TRUE(record.Save(cluster.GetClusterFileName().c_str(), 1011, 9, &error));
  DRX_SyncClusterConfig other(&config_, user_.get());
  DRX_ReportCapture reports;
  EXPECT_FALSE(other.Load());
  EXPECT_STREQ(other.GetMonitorHostName(), "");
}

TEST_F(ClusterConfigTest, ChecksBeforeTheMonitorOrACopyRuns) {
  struct Case {
    const char* host;
    const char* backup;
    const char* normal;
    int switchBack;
    const char* problem;  // null: valid
  };
  // The first three rows each leave out one name. Rows three and four differ only in switchBack:
  // the normal configuration name is required only when switching back is enabled.
  const Case cases[] = {
      {"", "B", "N", 1, "Corvantile Cluster monitor host name is empty."},
      {"h", "", "N", 1, "Corvantile Cluster backup configuration name is empty."},
      {"h", "B", "", 1, "Corvantile Cluster normal configuration name is empty."},
      {"h", "B", "", 0, nullptr},
      {"h", "B", "N", 1, nullptr},
  };
  for (const Case& c : cases) {
    DRX_SyncClusterConfig cluster(&config_, user_.get());
    cluster.SetMonitorHostName(c.host);
    cluster.SetBackupConfigName(c.backup);
    cluster.SetNormalConfigName(c.normal);
    cluster.SetEnableSwitchBack(c.switchBack);
    DRX_ReportCapture reports;
    EXPECT_EQ(cluster.IsValid(), c.problem == nullptr ? 1 : 0);
    if (c.problem != nullptr) {
      EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, c.problem));
    }
  }

  DRX_SyncClusterOptions options;
  EXPECT_TRUE(options.Validate());  // disabled: nothing needed
  // Name and host are both missing now, and the name is the one expected in the report. Once it is
  // set, the host is reported next; port and mode can stay at their defaults.
  options.SetSyncConfigEnabled(1);
  DRX_ReportCapture reports;
  EXPECT_FALSE(options.Validate());
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncClusterOptions::Validate: destination configuration name is missing."));
  options.SetSyncConfigName("Saved");
  EXPECT_FALSE(options.Validate());
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncClusterOptions::Validate: destination host name is missing."));
  options.SetSyncConfigHost("peer");
  EXPECT_TRUE(options.Validate());
}

// Covers both ways a bad value can arrive: the setters refuse it with 0, while Deserialize reports
// it, keeps the old value and still succeeds.
TEST_F(ClusterConfigTest, OptionsKeepTheirValueForAbsentOrBadKeys) {
  DRX_SyncClusterOptions options;
  options.SetSyncConfigPort(4000);
  ASSERT_TRUE(options.SetSyncConfigName("Saved"));
  EXPECT_FALSE(options.SetSyncConfigMode(3));
  EXPECT_FALSE(options.SetSyncConfigHost(std::string(260, 'h').c_str()));

  // One good key, two bad ones (mode 7, a name of 300 characters) and no port key. The good key
  // must still be applied, and the port must stay at 4000 instead of falling back to the default.
  DRX_ConfigObj record("ClusterOptions");
  record.AddField("SyncConfigEnabled", 1u);
  record.AddField("SyncConfigMode", 7u);
  record.AddField("SyncConfigName", std::string(300, 'n'));
  DRX_ReportCapture reports;
  ASSERT_TRUE(options.Deserialize(&record));
  EXPECT_TRUE(options.IsSyncConfigEnabled());
  EXPECT_EQ(options.GetSyncConfigPort(), 4000);
  EXPECT_EQ(options.GetSyncConfigMode(), DRX_SYNC_CONFIG_COPY_ALL);
  EXPECT_STREQ(options.GetSyncConfigName(), "Saved");
  EXPECT_FALSE(reports.Records().empty());

  ASSERT_TRUE(options.ResetAll());
  EXPECT_FALSE(options.IsSyncConfigEnabled());
  EXPECT_EQ(options.GetSyncConfigPort(), KRL_GetControlPort(112));
}

TEST_F(ClusterConfigTest, SyncSoundListDefaults) {
  DRX_SyncSoundList sounds;
  ASSERT_TRUE(sounds.Init(&config_));
  ASSERT_EQ(sounds.Count(), 4u);
  // Rows hold the description before the file, the reverse of AddSound's argument order. Checking
  // each through its own getter would expose the two being swapped in Init.
  const std::vector<std::tuple<u32, int, std::string, std::string>> expected = {
      {0, 0, "Sync Operation Started", "operation_started.wav"},
      {1, 0, "Sync Operation Completed", "operation_completed.wav"},
      {2, 0, "Sync Operation Completed With Errors", "operation_completed_with_errors.wav"},
      {3, 1, "Sync Operation Failed", "operation_failed.wav"},
  };
  for (const auto& [type, enabled, description, file] : expected) {
    DRX_Sound* sound = nullptr;
    ASSERT_TRUE(sounds.GetSound(type, &sound));
    EXPECT_EQ(sound->IsEnabled(), enabled);
    EXPECT_EQ(sound->GetDescription(), description);
    // Init passes bare file names; the list returns them as full paths below the product's sounds
    // directory.
    EXPECT_EQ(std::string(sound->GetFileName()), root_ + "/sounds/" + file);
  }
  ASSERT_TRUE(sounds.Init(&config_));  // again: the list is refilled, not extended
  EXPECT_EQ(sounds.Count(), 4u);
}

}  // namespace
