// Saved-configuration catalogue: the record round trip, refused catalogues that leave the
// list as it was, ids handed out to new entries, and the listing text.
#include "libcore/config/configlist.h"

#include <gtest/gtest.h>

#include <string>

#include "libbase/testing/report_capture.h"

namespace {

// Opens the catalogue's protected AddConfig to the tests.
class TestList : public DRX_SyncConfigList {
 public:
  TestList() : DRX_SyncConfigList(nullptr, nullptr, nullptr) {}
  using DRX_SyncConfigList::AddConfig;
};

// A catalogue record of file type 1012 with an empty "ConfigList"; entries are added by Entry.
struct CatalogueRecord {
  DRX_ConfigObj record{"SyncConfigList"};
  DRX_ConfigObj* list;
  CatalogueRecord() {
    record.AddField("FileType", DRX_CONFIG_LIST_FILE_TYPE);
    list = record.AddConfigObj("ConfigList");
  }
  void Entry(u32 id, const char* name) {
    DRX_ConfigObj* entry = list->AddConfigObj(std::to_string(id).c_str());
    if (id != DRX_INVALID_ID) entry->AddField("ConfigId", id);
    entry->AddField("ConfigName", name);
    entry->AddField("ConfigDate", "2026/12/15");
  }
};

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
  ASSERT_TRUE(list.AddConfig("Normal", &info));
  EXPECT_EQ(info->GetConfigId(), 0u);
  ASSERT_TRUE(info->SetConfigDate("2026/12/15"));
  ASSERT_TRUE(info->SetConfigTime("00:10:00"));
  ASSERT_TRUE(list.AddConfig("Backup", &info));
  ASSERT_TRUE(list.AddConfig("Night", nullptr));
  // An existing name gives its entry back and hands out no new id.
  ASSERT_TRUE(list.AddConfig("Backup", &info));
  EXPECT_EQ(info->GetConfigId(), 1u);
  EXPECT_EQ(list.GetNextConfigId(), 3u);
  ASSERT_TRUE(list.DeleteItem(2u));
  EXPECT_EQ(list.GetNextConfigId(), 3u);  // a deleted id is not handed out again

  DRX_ConfigObj record("SyncConfigList");
  ASSERT_TRUE(list.Serialize(&record));
  u32 fileType = 0;
  ASSERT_TRUE(record.GetField("FileType", &fileType));
  EXPECT_EQ(fileType, 1012u);
  DRX_ConfigObj* entries = nullptr;
  ASSERT_TRUE(record.GetField("ConfigList", &entries));
  DRX_ConfigObj* first = nullptr;
  ASSERT_TRUE(entries->GetField("0", &first));  // entries are named by their id
  std::string text;
  ASSERT_TRUE(first->GetField("ConfigTime", &text));
  EXPECT_EQ(text, "00:10:00");

  TestList loaded;
  ASSERT_TRUE(loaded.Deserialize(&record));
  EXPECT_EQ(Names(loaded), "0:Normal 1:Backup ");
  ASSERT_TRUE(loaded.GetConfig("Normal", &info));
  EXPECT_STREQ(info->GetConfigDate(), "2026/12/15");
  EXPECT_STREQ(info->GetConfigTime(), "00:10:00");
  // The next id follows the highest id read, not the count.
  EXPECT_EQ(loaded.GetNextConfigId(), 2u);
  EXPECT_TRUE(loaded.IsConfigExists("Backup"));
  EXPECT_FALSE(loaded.IsConfigExists("backup"));
  EXPECT_FALSE(loaded.IsConfigExists(nullptr));

  ASSERT_TRUE(loaded.ClearAll());
  EXPECT_EQ(loaded.Count(), 0u);
  EXPECT_EQ(loaded.GetNextConfigId(), 0u);
}

TEST(SyncConfigList, DeserializeAppendsAndRaisesTheNextId) {
  TestList list;
  ASSERT_TRUE(list.AddConfig("Local", nullptr));
  CatalogueRecord catalogue;
  catalogue.Entry(7, "Seven");
  catalogue.Entry(3, "Three");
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
    void (*build)(CatalogueRecord*);
    const char* report;
  };
  const Case cases[] = {
      {"no file type", [](CatalogueRecord* c) { c->record.DeleteField("FileType"); },
       "DRX_SyncConfigList::Deserialize: file type is invalid (0)"},
      {"user configuration file type",
       [](CatalogueRecord* c) {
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
    ASSERT_TRUE(list.AddConfig("Kept", nullptr));
    CatalogueRecord catalogue;
    catalogue.Entry(9, "Good");  // a good entry before the bad one is not taken either
    c.build(&catalogue);
    DRX_ReportCapture reports;
    EXPECT_FALSE(list.Deserialize(&catalogue.record));
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, c.report));
    EXPECT_EQ(Names(list), "0:Kept ");
    EXPECT_EQ(list.GetNextConfigId(), 1u);
  }
}

TEST(SyncConfigList, EntryTextsAreBoundedToTheirMembers) {
  const std::string longName(300, 'n');
  DRX_SyncConfigInfo info;
  EXPECT_EQ(info.GetConfigId(), DRX_INVALID_ID);
  {
    DRX_ReportCapture reports;
    EXPECT_FALSE(info.SetConfigName(std::string(260, 'x').c_str()));
    EXPECT_FALSE(info.SetConfigDate(std::string(64, '1').c_str()));
    EXPECT_TRUE(info.SetConfigName(std::string(259, 'x').c_str()));
  }
  // Reading cuts to the member's width; an absent field keeps the value.
  DRX_ConfigObj record("0");
  record.AddField("ConfigName", longName);
  ASSERT_TRUE(info.Deserialize(&record));
  EXPECT_EQ(std::string(info.GetConfigName()), longName.substr(0, 259));
  EXPECT_EQ(info.GetConfigId(), DRX_INVALID_ID);

  TestList list;
  DRX_ReportCapture reports;
  EXPECT_FALSE(list.AddConfig(longName.c_str(), nullptr));
  EXPECT_FALSE(list.AddConfig("", nullptr));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetNextConfigId(), 0u);
}

TEST(SyncConfigList, ShowListsIdDateTimeAndName) {
  TestList list;
  EXPECT_EQ(list.GetShowText(), "No saved product configurations to display.\n");
  DRX_SyncConfigInfo* info = nullptr;
  ASSERT_TRUE(list.AddConfig("Normal", &info));
  info->SetConfigDate("2026/12/15");
  info->SetConfigTime("00:10:00");
  ASSERT_TRUE(list.AddConfig("Fail over", &info));
  ASSERT_TRUE(info->UpdateConfigDate());
  EXPECT_FALSE(std::string(info->GetConfigDate()).empty());
  const std::string expected = "0000 2026/12/15 00:10:00 Normal\n0001 " + std::string(info->GetConfigDate()) + " " +
                               info->GetConfigTime() + " Fail over\n";
  EXPECT_EQ(list.GetShowText(), expected);
}

}  // namespace
