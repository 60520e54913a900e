// Saved configurations: the catalogue's record round trip, refused catalogues that leave the
// list as it was, ids handed out to new entries, the listing text; snapshots on disk with the
// state files of a stateful run (save, load, merge, rename, delete), refused names and damaged
// files that change nothing.
#include "libcore/config/configlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "libbase/testing/report_capture.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

// Opens the catalogue's protected AddConfig to the tests.
class TestList : public DRX_SyncConfigList {
 public:
  // No configuration or user is given to the base, so these lists are fit only for work in memory
  // and on records; the file operations are tried on a list built with both.
  TestList() : DRX_SyncConfigList(nullptr, nullptr, nullptr) {}
  using DRX_SyncConfigList::AddConfig;
};

// A catalogue record of file type 1012 with an empty "ConfigList"; entries are added by Entry.
struct CatalogueRecord {
  // The record holds the whole tree and list points into it. A copied CatalogueRecord would
  // therefore still add its entries to the original, and list must not be used once "ConfigList"
  // is deleted.
  DRX_ConfigObj record{"SyncConfigList"};
  DRX_ConfigObj* list;
  CatalogueRecord() {
    record.AddField("FileType", DRX_CONFIG_LIST_FILE_TYPE);
    list = record.AddConfigObj("ConfigList");
  }
  void Entry(u32 id, const char* name) {
    // The entry is named by its id in decimal, as Serialize names it. With DRX_INVALID_ID the
    // entry still gets a name, but the ConfigId field is left out, which makes the "no id" case
    // below.
    DRX_ConfigObj* entry = list->AddConfigObj(std::to_string(id).c_str());
    if (id != DRX_INVALID_ID) entry->AddField("ConfigId", id);
    entry->AddField("ConfigName", name);
    entry->AddField("ConfigDate", "2026/12/15");
  }
};

// Puts ids, names, order and count into one string, so that a single comparison catches a change
// in any of them. Each entry ends in a space, the last one too: "0:Normal 1:Backup ".
std::string Names(const DRX_SyncConfigList& list) {
  std::string names;
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) {
    names += std::to_string(item->GetId()) + ":" + item->GetName() + " ";
  }
  return names;
}

TEST(SyncConfigList, RecordRoundTripKeepsOrderIdsAndNextId) {
  TestList list;
  DRX_SyncConfigInfo* info = nullptr;
  // The pointer handed back is the entry in the list itself: the date and time set through it
  // below turn up in the serialized record.
  ASSERT_TRUE(list.AddConfig("Normal", &info));
  EXPECT_EQ(info->GetConfigId(), 0u);
  ASSERT_TRUE(info->SetConfigDate("2026/12/15"));
  ASSERT_TRUE(info->SetConfigTime("00:10:00"));
  ASSERT_TRUE(list.AddConfig("Backup", &info));
  ASSERT_TRUE(list.AddConfig("Night", nullptr));
  // An existing name gives its entry back and hands out no new id.
  ASSERT_TRUE(list.AddConfig("Backup", &info));
  EXPECT_EQ(info->GetConfigId(), 1u);
  // Three new names took the ids 0, 1 and 2; the repeated "Backup" left the counter at 3.
  EXPECT_EQ(list.GetNextConfigId(), 3u);
  // The highest id is the one deleted, because only then does a counter kept in memory (3) differ
  // from one worked out from the entries left (2).
  ASSERT_TRUE(list.DeleteItem(2u));
  EXPECT_EQ(list.GetNextConfigId(), 3u);  // a deleted id is not handed out again

  DRX_ConfigObj record("SyncConfigList");
  ASSERT_TRUE(list.Serialize(&record));
  u32 fileType = 0;
  ASSERT_TRUE(record.GetField("FileType", &fileType));
  // The number is written out here instead of the constant, so that a changed constant, which
  // would make existing catalogues unreadable, fails the test.
  EXPECT_EQ(fileType, 1012u);
  DRX_ConfigObj* entries = nullptr;
  ASSERT_TRUE(record.GetField("ConfigList", &entries));
  DRX_ConfigObj* first = nullptr;
  ASSERT_TRUE(entries->GetField("0", &first));  // entries are named by their id
  std::string text;
  ASSERT_TRUE(first->GetField("ConfigTime", &text));
  EXPECT_EQ(text, "00:10:00");

  TestList loaded;
  // A second, empty list reads the record, so whatever it holds afterwards came through the record
  // and not from memory.
  ASSERT_TRUE(loaded.Deserialize(&record));
  EXPECT_EQ(Names(loaded), "0:Normal 1:Backup ");
  ASSERT_TRUE(loaded.GetConfig("Normal", &info));
  EXPECT_STREQ(info->GetConfigDate(), "2026/12/15");
  EXPECT_STREQ(info->GetConfigTime(), "00:10:00");
  // The next id follows the highest id read, not the count.
  EXPECT_EQ(loaded.GetNextConfigId(), 2u);
  EXPECT_TRUE(loaded.IsConfigExists("Backup"));
  // Names are compared with case, and a null name is answered with false instead of being an
  // error.
  EXPECT_FALSE(loaded.IsConfigExists("backup"));
  EXPECT_FALSE(loaded.IsConfigExists(nullptr));

  // Clearing is the one operation here that sets the counter back; deleting an entry does not.
  ASSERT_TRUE(loaded.ClearAll());
  EXPECT_EQ(loaded.Count(), 0u);
  EXPECT_EQ(loaded.GetNextConfigId(), 0u);
}

TEST(SyncConfigList, DeserializeAppendsAndRaisesTheNextId) {
  TestList list;
  ASSERT_TRUE(list.AddConfig("Local", nullptr));
  CatalogueRecord catalogue;
  catalogue.Entry(7, "Seven");
  // The lower id comes last on purpose. A counter that followed the last id read would give 4, and
  // one that followed the count would give 3; the highest id gives 8.
  catalogue.Entry(3, "Three");
  // A plain text field among the entries is passed over and does not make the catalogue fail.
  catalogue.list->AddField("Note", "not an entry");
  ASSERT_TRUE(list.Deserialize(&catalogue.record));
  EXPECT_EQ(Names(list), "0:Local 7:Seven 3:Three ");
  DRX_SyncConfigInfo* info = nullptr;
  ASSERT_TRUE(list.AddConfig("New", &info));
  EXPECT_EQ(info->GetConfigId(), 8u);
}

TEST(SyncConfigList, BadCataloguesAreRefusedWholeAndChangeNothing) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each gets a
    // catalogue that is valid up to then and spoils one thing in it.
    void (*build)(CatalogueRecord*);
    const char* report;
  };
  const Case cases[] = {
      {"no file type", [](CatalogueRecord* c) { c->record.DeleteField("FileType"); },
       "DRX_SyncConfigList::Deserialize: file type is invalid (0)"},
      {"user configuration file type",
       [](CatalogueRecord* c) {
         // The valid type is taken out first, so that 1011 is the only file type the reader can
         // find.
         c->record.DeleteField("FileType");
         c->record.AddField("FileType", 1011u);
       },
       "DRX_SyncConfigList::Deserialize: file type is invalid (1011)"},
      {"no list", [](CatalogueRecord* c) { c->record.DeleteField("ConfigList"); },
       "DRX_SyncConfigList::Deserialize: cannot deserialize config list"},
      {"empty name", [](CatalogueRecord* c) { c->Entry(5, ""); },
       "DRX_SyncConfigList::Deserialize: cannot set config info name"},
      {"name already listed", [](CatalogueRecord* c) { c->Entry(5, "Kept"); },
       "DRX_SyncConfigList::Deserialize: cannot set config info name"},
      {"name twice in the record",
       [](CatalogueRecord* c) {
         // The two ids differ, so the clash is in the name alone and is between two entries of the
         // record, not with the list.
         c->Entry(5, "Twice");
         c->Entry(6, "Twice");
       },
       "DRX_SyncConfigList::Deserialize: cannot set config info name"},
      {"id already listed", [](CatalogueRecord* c) { c->Entry(0, "Other"); },
       "DRX_SyncConfigList::Deserialize: cannot deserialize config list"},
      {"no id", [](CatalogueRecord* c) { c->Entry(DRX_INVALID_ID, "NoId"); },
       "DRX_SyncConfigList::Deserialize: cannot deserialize config list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestList list;
    // "Kept" takes id 0. The row with id 5 and the name "Kept" clashes with it by name only, the
    // row with id 0 and the name "Other" by id only.
    ASSERT_TRUE(list.AddConfig("Kept", nullptr));
    CatalogueRecord catalogue;
    catalogue.Entry(9, "Good");  // a good entry before the bad one is not taken either
    c.build(&catalogue);
    DRX_ReportCapture reports;
    EXPECT_FALSE(list.Deserialize(&catalogue.record));
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, c.report));
    EXPECT_EQ(Names(list), "0:Kept ");
    // Had the good entry with id 9 been counted before the refusal, the next id would be 10. The
    // counter has to stay as untouched as the entries.
    EXPECT_EQ(list.GetNextConfigId(), 1u);
  }
}

TEST(SyncConfigList, EntryTextsAreBoundedToTheirMembers) {
  const std::string longName(300, 'n');
  DRX_SyncConfigInfo info;
  EXPECT_EQ(info.GetConfigId(), DRX_INVALID_ID);
  {
    DRX_ReportCapture reports;
    // A setter refuses a text that is too long and does not cut it. For the name the limit lies
    // between 259 characters, which are taken, and 260, which are not.
    EXPECT_FALSE(info.SetConfigName(std::string(260, 'x').c_str()));
    EXPECT_FALSE(info.SetConfigDate(std::string(64, '1').c_str()));
    EXPECT_TRUE(info.SetConfigName(std::string(259, 'x').c_str()));
  }
  // Reading cuts to the member's width; an absent field keeps the value.
  DRX_ConfigObj record("0");
  record.AddField("ConfigName", longName);
  // Reading is more lenient than setting: the 300 characters that SetConfigName would refuse are
  // cut to 259 and the call succeeds.
  ASSERT_TRUE(info.Deserialize(&record));
  EXPECT_EQ(std::string(info.GetConfigName()), longName.substr(0, 259));
  // The record has no ConfigId, so the entry still has the invalid id it was created with.
  EXPECT_EQ(info.GetConfigId(), DRX_INVALID_ID);

  TestList list;
  DRX_ReportCapture reports;
  // Adding follows the strict rule of the setter. A refused name leaves no half-made entry behind
  // and uses up no id, as the count and the counter below show.
  EXPECT_FALSE(list.AddConfig(longName.c_str(), nullptr));
  EXPECT_FALSE(list.AddConfig("", nullptr));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetNextConfigId(), 0u);
}

TEST(SyncConfigList, ShowListsIdDateTimeAndName) {
  TestList list;
  // An empty list gives a sentence for the user, not an empty text.
  EXPECT_EQ(list.GetShowText(), "No saved product configurations to display.\n");
  DRX_SyncConfigInfo* info = nullptr;
  ASSERT_TRUE(list.AddConfig("Normal", &info));
  info->SetConfigDate("2026/12/15");
  info->SetConfigTime("00:10:00");
  ASSERT_TRUE(list.AddConfig("Fail over", &info));
  // The date and time come from the clock here, so the expected line is put together from the
  // entry's own values. Only the layout is fixed: the id in four digits, then date, time and name.
  ASSERT_TRUE(info->UpdateConfigDate());
  EXPECT_FALSE(std::string(info->GetConfigDate()).empty());
  const std::string expected = "0000 2026/12/15 00:10:00 Normal\n0001 " + std::string(info->GetConfigDate()) + " " +
                               info->GetConfigTime() + " Fail over\n";
  EXPECT_EQ(list.GetShowText(), expected);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A data root with the product and user configuration, a two-way-with-state command run once
// (so that its state is valid), and the catalogue on them.
class SavedConfigTest : public DRX_EnginePairFixture<> {
 protected:
  void SetUp() override {
    DRX_EnginePairFixture<>::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // lines below would go on with a fixture that is half built.
    if (HasFatalFailure()) return;
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the command runs.
    std::ofstream(src_ + "/a.txt") << "alpha";
    DRX_SyncCommand* command = AddCommand("TwoWay", 8, src_, dst_);
    two_way_ = command->GetId();
    // The run has to finish first, because it writes the state file that the snapshots copy.
    // Status 1, checked next, stands for a valid state.
    ASSERT_TRUE(RunToEnd(command));
    ASSERT_EQ(CurrentState(two_way_), 1u);
    config_dir_ = tree_.Dir("root") + "/config";
    list_ = std::make_unique<DRX_SyncConfigList>(&config_, user_.get(), nullptr);
    // No catalogue exists yet at this point; loading then succeeds with an empty list and creates
    // no file.
    ASSERT_TRUE(list_->Load());
  }
  void TearDown() override {
    // The list was given raw pointers to config_ and user_, which belong to the base fixture, so
    // it has to go before the base tears down.
    list_.reset();
    DRX_EnginePairFixture<>::TearDown();
  }

  // Takes the configuration lock shared, as the other readers here do, so it must not be called by
  // a thread that already holds that lock. The start value 99 is none of the statuses expected,
  // which makes an unwritten result visible.
  u32 CurrentState(u32 id) {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    u32 status = 99;
    char text[DRX_MAX_PATH];
    EXPECT_TRUE(user_->CheckSyncState(id, &status, text, sizeof text));
    return status;
  }
  std::string CurrentStateFile(u32 id) {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    u32 status = 0;
    std::string name;
    EXPECT_TRUE(user_->GetStateFileName(id, 0, &status, &name));
    return name;
  }
  // The names are copied while the lock is held, so the result stays usable when the commands
  // change later.
  std::vector<std::string> CommandNames() {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    std::vector<std::string> names;
    for (auto* item = user_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      names.emplace_back(item->GetName());
    }
    return names;
  }
  void DeleteCommand(const char* name) {
    // Removing a command changes the list, so the lock is taken exclusively here, unlike in the
    // readers above.
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    ASSERT_TRUE(user_->GetCommandList()->DeleteCommand(name));
  }
  // The state check and the state file name of pair 0 of a snapshot's command.
  void ExpectSnapshotState(const char* config, const char* command, u32 status, const std::string& text,
                           const std::string& fileName) {
    u32 got = 99;
    std::string gotText;
    std::string gotName;
    ASSERT_TRUE(list_->CheckSyncState(config, command, &got, &gotText));
    EXPECT_EQ(got, status);
    EXPECT_EQ(gotText, text);
    ASSERT_TRUE(list_->GetStateFileName(config, command, 0, &got, &gotName));
    EXPECT_EQ(gotName, fileName);
    EXPECT_EQ(got, status);
  }
  std::vector<std::string> ConfigDirEntries() {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code given, a directory that does not exist yields no entries instead of an
    // exception. That is the normal state before the first save.
    for (const auto& entry : fs::directory_iterator(config_dir_, ec)) names.push_back(entry.path().filename());
    // The order in which a directory is read is unspecified; sorting makes the comparison with a
    // fixed list possible.
    std::sort(names.begin(), names.end());
    return names;
  }

  u32 two_way_ = 0;
  std::string config_dir_;
  std::unique_ptr<DRX_SyncConfigList> list_;
};

TEST_F(SavedConfigTest, SaveLoadRenameDeleteKeepStateWithTheSnapshot) {
  // Path and content are taken now, because the command and its state file are deleted further
  // down and the restored file is compared with them.
  const std::string liveState = CurrentStateFile(two_way_);
  const std::string stateBytes = drx_test::ReadAll(liveState);
  ASSERT_FALSE(stateBytes.empty());

  ASSERT_TRUE(list_->SaveConfig("Normal"));
  // The id 0 names both the snapshot file and its state directory. No backup of the catalogue is
  // there yet, since this was its first write.
  EXPECT_EQ(ConfigDirEntries(), (std::vector<std::string>{"config_0000.tdx", "config_list.tdx", "state_0000"}));
  const std::string savedState = config_dir_ + "/state_0000/" + fs::path(liveState).filename().string();
  EXPECT_EQ(drx_test::ReadAll(savedState), stateBytes);
  ExpectSnapshotState("Normal", "TwoWay", 1, "TwoWay - sync state is valid.", savedState);

  // The running configuration moves on: the command and its state go, another comes.
  DeleteCommand("TwoWay");
  ASSERT_FALSE(fs::exists(liveState));
  // "Other" must be gone after the load, which shows that LoadConfig replaces the command list
  // where LoadCommands adds to it.
  AddCommand("Other", 1, src_, dst_);
  ASSERT_TRUE(list_->LoadConfig("Normal"));
  EXPECT_EQ(CommandNames(), std::vector<std::string>{"TwoWay"});
  // The state is back at the same path with the same bytes. That works because the command returns
  // with its old id, and the id is part of the file name.
  EXPECT_EQ(drx_test::ReadAll(liveState), stateBytes);
  EXPECT_EQ(CurrentState(two_way_), 1u);
  {
    // The load was saved: a configuration read from the file has the snapshot's commands.
    auto reread = std::make_unique<DRX_SyncConfigUser>(&config_, nullptr);
    ASSERT_TRUE(reread->Init(&config_, nullptr));
    ASSERT_TRUE(reread->LoadConfig(&config_));
    EXPECT_EQ(reread->GetCommandList()->Count(), 1u);
    EXPECT_TRUE(reread->GetCommandList()->IsCommandExists("TwoWay"));
  }

  // Renaming is a save under the new name and a delete of the old one; the state goes along.
  ASSERT_TRUE(list_->SaveConfig("Renamed"));
  ASSERT_TRUE(list_->DeleteConfig("Normal"));
  // The new name got id 1, and the files of id 0 went with the old entry. The catalogue has been
  // rewritten by now, which leaves its previous content as the .bak file.
  EXPECT_EQ(ConfigDirEntries(),
            (std::vector<std::string>{"config_0001.tdx", "config_list.tdx", "config_list.tdx.bak", "state_0001"}));
  EXPECT_EQ(drx_test::ReadAll(config_dir_ + "/state_0001/" + fs::path(liveState).filename().string()), stateBytes);
  // Another list object reads the catalogue from disk, so the rename is checked in the file and
  // not only in the memory of list_.
  DRX_SyncConfigList reloaded(&config_, user_.get(), nullptr);
  ASSERT_TRUE(reloaded.Load());
  EXPECT_EQ(reloaded.GetShowText().substr(0, 5), "0001 ");
  EXPECT_EQ(reloaded.Count(), 1u);
  EXPECT_EQ(reloaded.GetNextConfigId(), 2u);

  // Merging: a command the running configuration has already is left alone; a missing one
  // comes in under a new id with its state, made the state of the command as numbered now.
  ASSERT_TRUE(list_->LoadCommands("Renamed"));
  EXPECT_EQ(CommandNames(), std::vector<std::string>{"TwoWay"});
  DeleteCommand("TwoWay");
  AddCommand("Other", 1, src_, dst_);
  ASSERT_TRUE(list_->LoadCommands("Renamed"));
  EXPECT_EQ(CommandNames(), (std::vector<std::string>{"Other", "TwoWay"}));
  DRX_SyncCommand* merged = nullptr;
  ASSERT_TRUE(user_->GetCommand("TwoWay", &merged));
  EXPECT_NE(merged->GetId(), two_way_);
  EXPECT_EQ(CurrentState(merged->GetId()), 1u);
  // The state is valid for the new id although its bytes differ from the snapshot's, so a merge
  // cannot simply copy the file as a full load does.
  EXPECT_NE(drx_test::ReadAll(CurrentStateFile(merged->GetId())), stateBytes) << "its header names the new id";
}

TEST_F(SavedConfigTest, StatelessCommandsAndPairsCopyNoState) {
  AddCommand("Mirror", 1, src_, dst_);
  ASSERT_TRUE(list_->SaveConfig("Mixed"));
  // For a stateless command both queries succeed and answer with status 10 and the name "NA";
  // having no state is not an error.
  ExpectSnapshotState("Mixed", "Mirror", 10, "Mirror - is a stateless sync command.", "NA");
  u32 status = 0;
  std::string text;
  std::string fileName;
  EXPECT_EQ(fs::directory_iterator(config_dir_ + "/state_0000") != fs::directory_iterator(), true);  // TwoWay's

  DRX_ReportCapture reports;
  EXPECT_FALSE(list_->CheckSyncState("Mixed", "Nope", &status, &text));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncConfigList::CheckSyncState: Invalid command name - Nope"));
  // The pair number is checked even for a stateless command, which for pair 0 was answered with
  // "NA".
  EXPECT_FALSE(list_->GetStateFileName("Mixed", "Mirror", 7, &status, &fileName));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncConfigList::GetStateFileName: Invalid pair ID 7 in command - Mirror"));
  EXPECT_FALSE(list_->CheckSyncState("Nope", "Mirror", &status, &text));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncConfigList::CheckSyncState: invalid configuration name - Nope"));
}

TEST_F(SavedConfigTest, HostileNamesAreRefusedAndNothingIsWritten) {
  // The last name holds a control character. The hex escape ends before the n, because n is no hex
  // digit.
  const char* names[] = {"", "../escape", "a/b", "..", ".", "bad\x01name"};
  DRX_ConfigObj record("UserConfig");
  for (const char* name : names) {
    SCOPED_TRACE(name);
    DRX_ReportCapture reports;
    EXPECT_FALSE(list_->SaveConfig(name));
    EXPECT_FALSE(list_->SetConfig(name, &record));
    EXPECT_TRUE(reports.Contains("DRX_SyncConfigList::SaveConfig: invalid configuration name - "));
    // The refusal quotes the name, but the control character must not reach the report text.
    for (const std::string& text : reports.Texts()) EXPECT_EQ(text.find('\x01'), std::string::npos);
    EXPECT_TRUE(reports.Contains("DRX_SyncConfigList::SetConfig: invalid configuration name - "));
  }
  EXPECT_EQ(list_->Count(), 0u);
  // Not even a catalogue is written: the names are refused before anything is created on disk.
  EXPECT_EQ(ConfigDirEntries(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(tree_.Root() + "/escape"));
}

TEST_F(SavedConfigTest, DamagedFilesAreRefusedAndKept) {
  ASSERT_TRUE(list_->SaveConfig("Good"));
  const std::string snapshot = config_dir_ + "/config_0000.tdx";
  std::string bytes = drx_test::ReadAll(snapshot);
  // Exclusive or with a value other than zero always changes the byte, and the length stays the
  // same, so only the content of the container is damaged.
  bytes[bytes.size() / 2] ^= 0x5A;
  std::ofstream(snapshot, std::ios::binary | std::ios::trunc) << bytes;
  // With a second command running, a load that took effect would show: "Other" would be missing
  // from the names compared below.
  AddCommand("Other", 1, src_, dst_);
  {
    DRX_ReportCapture reports;
    EXPECT_FALSE(list_->LoadConfig("Good"));
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncConfigList::LoadConfig: cannot load configuration file - " + snapshot));
    EXPECT_FALSE(list_->LoadCommands("Good"));
    DRX_ConfigObj record("UserConfig");
    EXPECT_FALSE(list_->SetConfig("Good", &record));  // never written over
  }
  EXPECT_EQ(CommandNames(), (std::vector<std::string>{"TwoWay", "Other"}));
  EXPECT_EQ(drx_test::ReadAll(snapshot), bytes);
  // Saving over it on purpose keeps the damaged file aside.
  ASSERT_TRUE(list_->SaveConfig("Good"));
  std::vector<std::string> aside;
  for (const std::string& name : ConfigDirEntries()) {
    if (name.rfind("config_0000.tdx.corrupt-", 0) == 0) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(drx_test::ReadAll(config_dir_ + "/" + aside[0]), bytes);

  // Catalogues that cannot be used: changes are refused until one loads, and the file stays.
  const std::string catalogue = config_dir_ + "/config_list.tdx";
  DRX_ConfigObj userRecord("SyncConfigList");
  userRecord.AddField("FileType", 1011u);
  u32 error = 0;
  // The container is saved under the right type, 1012, while the field inside says 1011. The file
  // therefore opens without error, and it is the check in Deserialize that refuses it.
  ASSERT_TRUE(userRecord.Save(catalogue.c_str(), DRX_CONFIG_LIST_FILE_TYPE, DRX_RECORD_VERSION, &error));
  const std::string kept = drx_test::ReadAll(catalogue);
  DRX_ReportCapture reports;
  EXPECT_FALSE(list_->Load());
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncConfigList::Deserialize: file type is invalid (1011)"));
  EXPECT_TRUE(list_->IsDamaged());
  // While the catalogue is unreadable a save would replace it with a list that lacks its entries,
  // so the save is refused and the file keeps its bytes.
  EXPECT_FALSE(list_->SaveConfig("New"));
  EXPECT_TRUE(reports.Contains("DRX_SyncConfigList::SaveConfig: the saved configuration list could not be read"));
  EXPECT_EQ(drx_test::ReadAll(catalogue), kept);
  // The snapshot on disk keeps its id from a catalogue that no longer lists it.
  EXPECT_EQ(list_->GetNextConfigId(), 1u);
}

}  // namespace
