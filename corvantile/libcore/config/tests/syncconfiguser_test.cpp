// User configuration: a full configuration round-tripping through its file (secrets sealed),
// damaged files kept aside while the defaults are written, part flags, the record's
// optional parts, re-saves after a version change or new sounds, port repairs, the
// advanced-option and shortcut tables, copies, and the state-file queries.

#include "libcore/config/syncconfiguser.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_time.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/krl_clsmodule.h"
#include "libkrl/krl_defaultplugin.h"
#include "libcore/config/tests/userconf_fixtures.h"

namespace {

using userconf_testing::MakeRun;
using userconf_testing::ReadAll;
using userconf_testing::WriteAll;
namespace fs = std::filesystem;

class SyncConfigUserTest : public userconf_testing::UserConfTest {
 protected:
  // Asks user_ each time, so the path belongs to whichever object the test has put there last.
  std::string File() const { return user_->GetConfigFileName(); }

  // Files "<user file>.corrupt-*" in the data root.
  std::vector<std::string> KeptAside() const {
    std::vector<std::string> kept;
    const std::string prefix = fs::path(File()).filename().string();
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      // The name has to begin with the user file's name and also contain ".corrupt-"; the file
      // itself and its .bak fail the second condition. The full path is returned, so that callers
      // can read or remove the file directly.
      if (name.rfind(prefix, 0) == 0 && name.find(".corrupt-") != std::string::npos) kept.push_back(entry.path().string());
    }
    return kept;
  }

  // Fills every part of the user configuration.
  void FillEverything(DRX_SyncConfigUser* user) {
    // The defaults come first and the parts below are put on top of them. The ASSERTs return only
    // from this helper, so a test that calls it goes on after a failure.
    ASSERT_TRUE(user->InitDefConfig(&config_));
    // The id is kept for the history entry further down. On reading, a history whose command is
    // unknown is dropped, so it has to belong to a command that exists.
    const u32 alpha = Add(user, "Alpha");
    Add(user, "Two Way", 8);
    auto* monitor = new DRX_SpaceMon();
    ASSERT_TRUE(monitor->SetPath("/data"));
    monitor->SetFrequency(300);
    // The object made with new is handed to the list and not deleted here; the same holds for the
    // share below.
    ASSERT_TRUE(user->GetSpaceMonitors()->AddMonitor(monitor));
    auto* share = new DRX_NetShareInfo();
    ASSERT_TRUE(share->SetShareName("//server/share"));
    ASSERT_TRUE(share->SetUserName("bob"));
    // The two passwords are texts that occur nowhere else in the configuration, so that the saved
    // file can be searched for them.
    ASSERT_TRUE(share->SetPassword("share-secret-9"));
    ASSERT_TRUE(user->GetNetShares()->AddShare(share));
    ASSERT_TRUE(user->GetSoundList()->Init(&config_));
    ASSERT_TRUE(user->GetSyncHistory()->Update(MakeRun(alpha, "Alpha")));
    DRX_SyncClusterOptions* cluster = user->GetClusterOptions();
    cluster->SetSyncConfigEnabled(1);
    ASSERT_TRUE(cluster->SetSyncConfigName("Backup"));
    ASSERT_TRUE(cluster->SetSyncConfigHost("peer.example"));
    cluster->SetSyncConfigPort(9999);
    ASSERT_TRUE(cluster->SetSyncConfigMode(DRX_SYNC_CONFIG_UPDATE));
    ASSERT_TRUE(user->GetCustomConfigs()->AddField("Opaque", "kept as it is"));
    user->SetSyncViewColumns(7);
    ASSERT_TRUE(user->SetServerPassword("server-secret-7"));
  }

  // The whole configuration as a record, secrets in plain text.
  static DRX_ConfigObj Snapshot(DRX_SyncConfigUser* user) {
    DRX_ConfigObj record("SyncConf");
    // Secrets are written in plain text so that comparing two snapshots compares the passwords
    // themselves and not their sealed forms. EXPECT is used because ASSERT cannot return from a
    // function that has a value to return.
    EXPECT_TRUE(user->Serialize(&record, KRL_SECRETS_PLAIN));
    return record;
  }
};

TEST_F(SyncConfigUserTest, EverythingRoundTripsThroughTheFileWithSecretsSealed) {
  FillEverything(user_.get());
  u32 error = 0;
  // The save stamps the file with a time the test cannot know, so it is enclosed between two
  // readings of the clock.
  const u64 beforeSave = DRX_GetAbsTime();
  ASSERT_TRUE(user_->SaveConfig(&error)) << error;
  const u64 afterSave = DRX_GetAbsTime();

  const std::string bytes = ReadAll(File());
  // A search of the raw bytes shows what a reader of the file would see, without going through the
  // code that unseals the passwords.
  EXPECT_EQ(bytes.find("server-secret-7"), std::string::npos);
  EXPECT_EQ(bytes.find("share-secret-9"), std::string::npos);
  DRX_ConfigObj raw("SyncConf");
  u32 fileType = 0;
  // The file is opened as a bare record here. The type 1011 stands in two places, in the container
  // and as a field of the record, and both are checked.
  ASSERT_TRUE(raw.Load(File().c_str(), &error, &fileType));
  EXPECT_EQ(fileType, 1011u);
  u32 value = 0;
  EXPECT_TRUE(raw.GetField("FileType", &value) && value == 1011u);
  EXPECT_TRUE(raw.GetField("ProductType", &value) && value == KRL_PRODUCT_SERVER);

  auto loaded = NewUser();
  ASSERT_TRUE(loaded->LoadConfig(&config_));
  // The file carries the time of its save; the saved object is not changed by it.
  EXPECT_GE(loaded->GetSaveTime(), beforeSave);
  EXPECT_LE(loaded->GetSaveTime(), afterSave);
  EXPECT_EQ(user_->GetSaveTime(), 0u);
  // The loaded object carries the time of the save and the saved one still has 0. This known
  // difference is removed so that the comparison is about everything else.
  loaded->SetSaveTime(0);
  DRX_ConfigObj before = Snapshot(user_.get());
  DRX_ConfigObj after = Snapshot(loaded.get());
  EXPECT_TRUE(before.Compare(&after));

  EXPECT_EQ(loaded->GetCommandList()->Count(), 2u);
  EXPECT_EQ(loaded->GetSyncHistory()->Count(), 1u);
  EXPECT_EQ(loaded->GetSoundList()->Count(), 4u);
  // After the load the password is back in plain text, so sealing concerns the file and not the
  // object in memory.
  EXPECT_STREQ(loaded->GetServerPassword(), "server-secret-7");
  DRX_NetShareInfo* share = nullptr;
  ASSERT_TRUE(loaded->GetNetShares()->GetShare("//server/share", &share));
  EXPECT_STREQ(share->GetPassword(), "share-secret-9");
  EXPECT_EQ(loaded->GetClusterOptions()->GetSyncConfigPort(), 9999);
  EXPECT_EQ(loaded->GetSyncViewColumns(), 7u);
  EXPECT_EQ(std::string(loaded->GetStateDirectory()), root_ + "/state");
  EXPECT_EQ(std::string(loaded->GetReportsDirectory()), root_ + "/reports");
  // Loading also creates the reports directory; nothing in the test made it.
  EXPECT_TRUE(fs::is_directory(loaded->GetReportsDirectory()));
}

// A configuration other than "corvan" keeps its pair states and reports apart from those of
// "corvan" in the same data root, also when its setting names the reports directory of
// "corvan" (what every configuration was given before); other directories stay as set.
TEST_F(SyncConfigUserTest, AnotherConfigurationHasStateAndReportsOfItsOwn) {
  KRL_Config other;
  u32 error = 0;
  ASSERT_TRUE(other.Init("other", &error)) << error;
  DRX_SyncConfigUser user(&other, nullptr);
  ASSERT_TRUE(user.Init(&other, nullptr));
  ASSERT_TRUE(user.InitDefConfig(&other));
  EXPECT_EQ(std::string(user.GetReportsDirectory()), root_ + "/other_reports");
  const u32 stateful = Add(&user, "Stateful", 8);
  // Each of these spellings leads to the reports directory of "corvan" once double slashes, "."
  // and ".." are resolved. A plain comparison of texts would let them through.
  for (const char* spelling : {"/reports/", "//reports", "/./reports", "/state/../reports/."}) {
    ASSERT_TRUE(user.SetReportsDirectory((root_ + spelling).c_str()));
    EXPECT_EQ(std::string(user.GetReportsDirectory()), root_ + "/other_reports") << spelling;
  }
  ASSERT_TRUE(user.SaveConfig(&error)) << error;

  // A file that still names the shared directory, as a configuration saved before had it.
  DRX_ConfigObj record("SyncConf");
  ASSERT_TRUE(record.Load(user.GetConfigFileName(), &error));
  DRX_Field* field = nullptr;
  ASSERT_TRUE(record.GetFieldByName("ReportsDirectory", &field));
  // The value is set in the record, not through SetReportsDirectory, which would have replaced it
  // at once. Only in this way can the file name the shared directory.
  ASSERT_TRUE(field->SetValue((root_ + "/reports").c_str()));
  ASSERT_TRUE(record.Save(user.GetConfigFileName(), 1011, DRX_RECORD_VERSION, &error));
  DRX_SyncConfigUser loaded(&other, nullptr);
  ASSERT_TRUE(loaded.Init(&other, nullptr));
  ASSERT_TRUE(loaded.LoadConfig(&other));
  // The same replacement takes place on reading, so a file with the shared directory needs no
  // editing by hand.
  EXPECT_EQ(std::string(loaded.GetReportsDirectory()), root_ + "/other_reports");
  EXPECT_TRUE(fs::is_directory(root_ + "/other_reports"));
  std::string name;
  u32 status = 0;
  ASSERT_TRUE(loaded.GetStateFileName(stateful, 0, &status, &name));
  // The configuration's name is put before "state" as it is before "reports". The command has id 0
  // and the pair is 0, which gives 0000_0000.
  EXPECT_EQ(name, root_ + "/other_state/0000_0000_last_state.bin");

  ASSERT_TRUE(loaded.SetReportsDirectory((root_ + "/elsewhere").c_str()));
  EXPECT_EQ(std::string(loaded.GetReportsDirectory()), root_ + "/elsewhere");
}

TEST_F(SyncConfigUserTest, UnusableFileIsKeptAsideAndTheDefaultsWritten) {
  struct Case {
    const char* what;
    // A std::function is needed because the second row captures the fixture. It uses user_ when it
    // is called, which is after the loop has replaced the object.
    std::function<void(const std::string& file)> damage;
    u32 commandsAfter;  // what the reset keeps of a file whose container was readable
  };
  const std::vector<Case> cases = {
      {"container",
       [](const std::string& file) {
         std::string bytes = ReadAll(file);
         // One changed byte in the middle is enough to make the container unreadable, and then no
         // command can be recovered from it.
         bytes[bytes.size() / 2] ^= 0x55;
         WriteAll(file, bytes);
       },
       0},
      {"content",
       [this](const std::string& file) {
         DRX_ConfigObj record("SyncConf");
         ASSERT_TRUE(user_->Serialize(&record));
         ASSERT_TRUE(record.AddField("SoundList", "not a record"));  // the sound list cannot be read
         fs::remove(file);
         u32 error = 0;
         // The damaged content is saved as a proper container, so the file opens and only the
         // sound list inside it is wrong. That is why the one command survives the reset.
         ASSERT_TRUE(record.Save(file.c_str(), 1011, 9, &error));
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files kept aside by the row before would be counted again and break the expectation of
    // exactly one.
    for (const std::string& kept : KeptAside()) fs::remove(kept);
    user_ = NewUser();
    Add(user_.get(), "Alpha");
    u32 error = 0;
    ASSERT_TRUE(user_->SaveConfig(&error));
    // The backup goes before the damage is done, so that no good copy is left beside the file.
    fs::remove(File() + ".bak");
    c.damage(File());
    // The damaged bytes are read before the reset, because they must turn up unchanged in the file
    // that is kept aside.
    const std::string damaged = ReadAll(File());

    auto next = NewUser();
    DRX_ReportCapture reports;
    int reset = 0;
    ASSERT_TRUE(next->LoadOrResetConfig(&config_, &reset));
    EXPECT_EQ(reset, 1);
    EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING, DRX_USER_CONFIG_CORRUPTED));
    EXPECT_EQ(next->GetCommandList()->Count(), c.commandsAfter);
    // The twelve shortcuts come from the defaults, also in the row where the command was taken
    // over from the old file.
    EXPECT_EQ(next->GetKeyboardShortcuts()->Count(), 12u);
    const std::vector<std::string> kept = KeptAside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadAll(kept[0]), damaged);

    // A third object reads what the reset wrote, which shows that the new file is usable and not
    // just present.
    auto reread = NewUser();
    EXPECT_TRUE(reread->LoadConfig(&config_));
  }
}

TEST_F(SyncConfigUserTest, FirstStartWritesTheDefaultsWithoutAWarning) {
  DRX_ReportCapture reports;
  int reset = 0;
  ASSERT_TRUE(user_->LoadOrResetConfig(&config_, &reset));
  // A reset is reported here too, without a warning. The flag says that the defaults were written,
  // not that something was damaged.
  EXPECT_EQ(reset, 1);
  // The file it is about to write is no error of a first start.
  EXPECT_FALSE(reports.Contains("corrupted"));
  EXPECT_FALSE(reports.Contains("loading user config file"));
  EXPECT_TRUE(fs::exists(File()));
  EXPECT_TRUE(KeptAside().empty());
  auto again = NewUser();
  ASSERT_TRUE(again->LoadOrResetConfig(&config_, &reset));
  // The variable still held 1 from the first call, so the 0 was written by this one: the file was
  // found and read.
  EXPECT_EQ(reset, 0);
  EXPECT_EQ(again->GetServerControlPort(), config_.GetControlPort());
}

TEST_F(SyncConfigUserTest, PartFlagsChooseWhatIsRead) {
  FillEverything(user_.get());
  DRX_ConfigObj record = Snapshot(user_.get());
  struct Counts {
    u32 commands, monitors, shares, histories, custom;
    int cluster;
    // The defaulted comparison covers the members one by one, so a count added to the struct is
    // compared without further work; it needs C++20.
    bool operator==(const Counts&) const = default;
  };
  auto countsOf = [](DRX_SyncConfigUser* user) {
    // The values are matched to the members by position, so their order here must follow the
    // declaration. The last one is the enabled flag and not a count.
    return Counts{user->GetCommandList()->Count(),       user->GetSpaceMonitors()->Count(),
                  user->GetNetShares()->Count(),         user->GetSyncHistory()->Count(),
                  user->GetCustomConfigs()->GetFieldCount(), user->GetClusterOptions()->IsSyncConfigEnabled()};
  };
  const std::vector<std::pair<u32, Counts>> rows = {
      {DRX_PART_COMMAND_LIST, {2, 0, 0, 0, 0, 0}},
      {DRX_PART_SPACE_MONITORS, {0, 1, 0, 0, 0, 0}},
      {DRX_PART_NET_SHARES, {0, 0, 1, 0, 0, 0}},
      {DRX_PART_HISTORY, {0, 0, 0, 0, 0, 0}},  // histories of unknown commands are dropped
      {DRX_PART_COMMAND_LIST | DRX_PART_HISTORY, {2, 0, 0, 1, 0, 0}},
      {DRX_PART_CUSTOM_CONFIGS, {0, 0, 0, 0, 1, 0}},
      {DRX_PART_CLUSTER_OPTIONS, {0, 0, 0, 0, 0, 1}},
      {KRL_PART_ALL, {2, 1, 1, 1, 1, 1}},
  };
  for (const auto& [flags, expected] : rows) {
    // A new target for each mask, so that nothing read under the previous one can be counted.
    DRX_SyncConfigUser target(&config_, nullptr);
    // The way of treating secrets must be the one used in Snapshot, which wrote them in plain
    // text.
    ASSERT_TRUE(target.Deserialize(&config_, &record, flags, KRL_SECRETS_PLAIN)) << flags;
    EXPECT_EQ(countsOf(&target), expected) << std::hex << flags;
    EXPECT_EQ(target.GetSoundList()->Count(), 4u) << "read whatever the mask";
    EXPECT_EQ(target.GetSyncViewColumns(), 7u);
  }
}

TEST_F(SyncConfigUserTest, EmptyPartsAreLeftOutOfTheRecord) {
  DRX_ConfigObj record("SyncConf");
  ASSERT_TRUE(user_->Serialize(&record));
  // The command list is written even without commands, unlike the four optional parts in the loop
  // below.
  for (const char* key : {"FileType", "ProductType", "ReportsDirectory", "SyncViewColumns", "CommandList", "History",
                          "ClusterOptions"}) {
    EXPECT_TRUE(record.IsFieldExists(key)) << key;
  }
  for (const char* key : {"SpaceMonitors", "NetShares", "SoundList", "CustomConfigs"}) {
    EXPECT_FALSE(record.IsFieldExists(key)) << key;
  }
  u32 columns = 0;
  EXPECT_TRUE(record.GetField("SyncViewColumns", &columns) && columns == DRX_DEFAULT_SYNC_VIEW_COLUMNS);
}

TEST_F(SyncConfigUserTest, ReadingSavesAgainAfterAVersionChangeOrNewSounds) {
  auto recordWith = [this](const char* version) {
    DRX_ConfigObj record("SyncConf");
    EXPECT_TRUE(user_->Serialize(&record));
    DRX_Field* field = nullptr;
    EXPECT_TRUE(record.GetFieldByName("ProductVersion", &field));
    // The field is changed in place, so the record differs from what this product writes in its
    // version alone.
    field->SetValue(version);
    return record;
  };
  // Another version: saved once read, when there is a file name.
  DRX_ConfigObj old = recordWith("17.0.1");
  // There must be no file at this point; otherwise its presence after the read would not prove
  // that Deserialize saved it.
  ASSERT_FALSE(fs::exists(File()));
  ASSERT_TRUE(user_->Deserialize(&config_, &old, KRL_PART_ALL));
  EXPECT_TRUE(fs::exists(File()));
  DRX_SyncConfigUser unnamed(&config_, nullptr);
  // Without Init the object has no file name. Saving then counts as done, which lets the read
  // below succeed although the version calls for a save.
  EXPECT_TRUE(unnamed.SaveConfig(nullptr));  // no file name: nothing to write
  ASSERT_TRUE(unnamed.Deserialize(&config_, &old, KRL_PART_ALL));

  // The same version without sounds: a desktop product fills and saves them, a server not.
  fs::remove(File());
  DRX_ConfigObj current = recordWith(KRL_PRODUCT_VERSION);
  ASSERT_TRUE(user_->Deserialize(&config_, &current, KRL_PART_ALL));
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_EQ(user_->GetSoundList()->Count(), 0u);

  // The desktop product gets a configuration name of its own and with it a file of its own. It
  // reads the same record as the server, so the different outcome is due to the product.
  KRL_Config desktop(KRL_PRODUCT_DESKTOP);
  u32 error = 0;
  ASSERT_TRUE(desktop.Init("desk", &error));
  DRX_SyncConfigUser user(&desktop, nullptr);
  ASSERT_TRUE(user.Init(&desktop, nullptr));
  ASSERT_TRUE(user.Deserialize(&desktop, &current, KRL_PART_ALL));
  EXPECT_EQ(user.GetSoundList()->Count(), 4u);
  EXPECT_TRUE(fs::exists(user.GetConfigFileName()));
}

TEST_F(SyncConfigUserTest, PortsStoredAsZeroGetTheirDefaults) {
  DRX_ConfigObj record("SyncConf");
  ASSERT_TRUE(user_->Serialize(&record));
  for (const char* key : {"ServerControlPort", "ConnectControlPort", "WebAccessPort"}) {
    DRX_Field* field = nullptr;
    ASSERT_TRUE(record.GetFieldByName(key, &field)) << key;
    field->SetValue(0);
  }
  ASSERT_TRUE(user_->Deserialize(&config_, &record, KRL_PART_ALL));
  // The server and the connect port share one default. The stored zeros are replaced while reading
  // and do not make the read fail.
  EXPECT_EQ(user_->GetServerControlPort(), KRL_GetControlPort(112));
  EXPECT_EQ(user_->GetConnectControlPort(), KRL_GetControlPort(112));
  EXPECT_EQ(user_->GetWebAccessPort(), 80);
}

TEST_F(SyncConfigUserTest, AdvancedOptionAndShortcutTables) {
  struct Row {
    // The fields are the product, the room offered in the table, the number of options expected
    // and the name at index 4, where the server and desktop tables differ.
    u32 product;
    u32 max;
    u32 count;
    const char* fifth;
  };
  const Row rows[] = {
      {KRL_PRODUCT_SERVER, 5, 5, "Send Verbose Error Notifications"},
      {KRL_PRODUCT_SERVER, 100, 17, "Send Verbose Error Notifications"},
      {KRL_PRODUCT_SERVER_2, 100, 17, "Send Verbose Error Notifications"},
      {KRL_PRODUCT_DESKTOP, 100, 14, "Show Error Messages in System Tray"},
      {KRL_PRODUCT_DESKTOP_PRO, 5, 5, "Show Error Messages in System Tray"},
  };
  for (const Row& row : rows) {
    tagKRL_ADVANCED_OPTION table[KRL_MAX_ADVANCED_OPTIONS];
    u32 count = 0;
    ASSERT_TRUE(user_->GetDefaultAdvancedOptions(row.product, table, row.max, &count));
    // The count is the smaller of the room offered and the options the product has: with room for
    // 5 it is 5, with room for 100 it is 17 for a server and 14 for a desktop.
    EXPECT_EQ(count, row.count) << row.product;
    EXPECT_STREQ(table[4].name, row.fifth);
    // With enough room the last entry is the final option of the product; with room for 5 the last
    // entry is the fifth, so the table is cut at the end and not thinned out.
    EXPECT_STREQ(table[count - 1].name, row.max == 100 ? "Enable Crash Log File" : row.fifth);
  }
  EXPECT_STREQ(user_->GetKeyDescription(21), "Open Online Help");
  EXPECT_STREQ(user_->GetKeyDescription(22), "Exit Corvantile");
  // A key without a description gives an empty text and not a null pointer, so the result can be
  // used as a string without a check.
  EXPECT_STREQ(user_->GetKeyDescription(5), "");

  ASSERT_TRUE(user_->InitDefConfig(&config_));
  EXPECT_EQ(user_->GetKeyboardShortcuts()->Count(), 12u);
  EXPECT_EQ(user_->GetAdvancedOption("Disable Failed Periodic Commands"), 1);
  EXPECT_EQ(user_->GetStatusReportsInterval(), 24u);
  EXPECT_EQ(user_->GetPluginList()->IsModuleExists(KRL_DEFAULT_PLUGIN_NAME), 1);
}

TEST_F(SyncConfigUserTest, CopiesKeepEverythingInMemory) {
  FillEverything(user_.get());
  // Clone hands over a new object that the caller has to delete; the unique_ptr takes care of
  // that.
  std::unique_ptr<DRX_SyncConfigUser> clone(user_->Clone(&config_));
  ASSERT_NE(clone, nullptr);
  // The clone has no file name, so saving it writes nothing and it cannot overwrite the file of
  // the original.
  EXPECT_STREQ(clone->GetConfigFileName(), "");
  DRX_ConfigObj a = Snapshot(user_.get());
  DRX_ConfigObj b = Snapshot(clone.get());
  EXPECT_TRUE(a.Compare(&b));

  auto other = NewUser();
  // Only the commands are selected, so the monitors and the server password that FillEverything
  // set in the source must not arrive.
  ASSERT_TRUE(other->SetConfig(&config_, user_.get(), DRX_PART_COMMAND_LIST));
  EXPECT_EQ(other->GetCommandList()->Count(), 2u);
  EXPECT_EQ(other->GetSpaceMonitors()->Count(), 0u);
  EXPECT_STREQ(other->GetServerPassword(), "tulmo");  // the options were not selected
  EXPECT_FALSE(fs::exists(other->GetConfigFileName()));  // a copied part is no version change
}

TEST_F(SyncConfigUserTest, StrictReadRefusesABadCommandListAndChangesNothing) {
  Add(user_.get(), "A");
  Add(user_.get(), "B");
  DRX_ConfigObj record("SyncConf");
  ASSERT_TRUE(user_->Serialize(&record));
  DRX_ConfigObj* list = nullptr;
  ASSERT_TRUE(record.GetField("CommandList", &list));
  DRX_Field* id = nullptr;
  // The second entry is "B", which has id 1. Giving it id 0, the id of "A", produces the
  // duplicate.
  ASSERT_TRUE(static_cast<DRX_ConfigObj*>(list->GetHead()->GetNext())->GetFieldByName("Id", &id));
  id->SetValue(0);

  auto target = NewUser();
  // The target has a command of its own, because on an empty list a refused read and a read that
  // cleared the list would look the same.
  Add(target.get(), "Mine");
  char message[DRX_SYNC_MESSAGE_SIZE] = "";
  DRX_ReportCapture reports;
  EXPECT_FALSE(target->Deserialize(&config_, &record, KRL_PART_ALL, KRL_SECRETS_SEALED, DRX_READ_STRICT, message,
                                   sizeof(message)));
  // In strict mode the reason is also written to the caller's buffer, here with the id that occurs
  // twice.
  EXPECT_STREQ(message, "Duplicate command ID - 0");
  ASSERT_EQ(target->GetCommandList()->Count(), 1u);
  EXPECT_TRUE(target->GetCommandList()->IsCommandExists("Mine"));
}

TEST_F(SyncConfigUserTest, StateFileQueries) {
  const u32 plain = Add(user_.get(), "Plain");
  const u32 stateful = Add(user_.get(), "Stateful", 8);
  DRX_SyncCommand empty(user_.get());
  // Only the name is set, so this command has no pairs; the state check further down has to cope
  // with that.
  ASSERT_TRUE(empty.SetName("Empty"));
  u32 emptyId = 0;
  ASSERT_TRUE(user_->GetCommandList()->AddCommand(&empty, &emptyId));

  u32 status = 99;
  char name[DRX_MAX_PATH];
  ASSERT_TRUE(user_->GetStateFileName(plain, 0, &status, name, sizeof(name)));
  EXPECT_STREQ(name, "NA");
  EXPECT_EQ(status, 10u);
  ASSERT_TRUE(user_->GetStateFileName(stateful, 0, &status, name, sizeof(name)));
  // The command id and the pair number stand in the name with four digits each. "Stateful" was
  // added second and has id 1, which gives 0001_0000.
  EXPECT_EQ(std::string(name), root_ + "/state/0001_0000_last_state.bin");
  // The name is given although no file exists yet; status 10 says so. The query has also created
  // the state directory, which the WriteAll below depends on.
  EXPECT_EQ(status, 10u);
  EXPECT_TRUE(fs::is_directory(root_ + "/state"));
  WriteAll(name, "x");
  ASSERT_TRUE(user_->GetStateFileName(stateful, 0, &status, name, sizeof(name)));
  // A file of one byte is enough for status 1 here, because this query goes by the presence of the
  // file. CheckSyncState below looks at the content and answers 0 for the same file.
  EXPECT_EQ(status, 1u);
  char small[8];
  // A buffer that is too small makes the call fail; a shortened path might name another file.
  EXPECT_FALSE(user_->GetStateFileName(stateful, 0, &status, small, sizeof(small)));

  DRX_ReportCapture reports;
  EXPECT_FALSE(user_->GetStateFileName(77, 0, &status, name, sizeof(name)));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::GetStateFileName: Invalid command ID - 77"));
  EXPECT_FALSE(user_->GetStateFileName(stateful, 5, &status, name, sizeof(name)));
  EXPECT_TRUE(
      reports.Has(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::GetStateFileName: Invalid pair ID 5 in command - Stateful"));

  char text[DRX_MAX_NAME];
  const std::vector<std::tuple<u32, u32, std::string>> checks = {
      {emptyId, 10, "Empty - is a stateless sync command."},
      {plain, 10, "Plain - is a stateless sync command."},
      {stateful, 0, "Stateful - sync state is not valid."},  // "x" is no state file
  };
  // All three calls succeed, also where the state is missing or not valid. The return value says
  // whether the command was found, the status and the text say how its state is.
  for (const auto& [id, expected, expectedText] : checks) {
    ASSERT_TRUE(user_->CheckSyncState(id, &status, text, sizeof(text)));
    EXPECT_EQ(status, expected);
    EXPECT_EQ(std::string(text), expectedText);
  }
  EXPECT_FALSE(user_->CheckSyncState(77, &status, text, sizeof(text)));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::CheckSyncState: Invalid command ID - 77"));
}

}  // namespace
