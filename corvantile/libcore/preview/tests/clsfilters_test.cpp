// Category filters: every category the classifier makes of a preview of real files, turned
// into a filter, lets through exactly that category's files in the display feeder; the rules
// the names become; names that are not the classifier's are refused; the mode table.
#include "libcore/preview/clsfilters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/local_zone.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/preview/actioninfo.h"
#include "libcore/preview/clsmodes.h"
#include "libcore/preview/clsnames.h"
#include "libcore/preview/clsplugins.h"
#include "libcore/preview/syncactionlist.h"
#include "libcore/preview/syncclassifier.h"
#include "libcore/preview/syncdisplay.h"
#include "libcore/preview/tests/preview_test_util.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_defaultplugin.h"
#include "libkrl/krl_rulekinds.h"
#include "libkrl/testing/data_root.h"

namespace clsfilters_test {

constexpr u64 kGiB = 1073741824ull;

u64 Utc(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return DRX_AbsTimeFromTimeT(timegm(&tm));
}

// One action of the preview. A relative dir is made in the tree with a real file of that
// size (sparse) and time; an absolute one names a file that does not exist.
using Act = drx_test::PreviewAct;

// The rules and the classifier both count local calendar days; the fixture's times are made
// for UTC.
class ClsFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drx_test::PreparePluginRoot(&config_, &user_, Utc(2026, 12, 14, 12, 0));
    if (HasFatalFailure()) return;
    DRX_InstallClassMatcher(&config_, &user_);
    const Act acts[] = {
        {1, "src", "photo.JpG", 1024, Utc(2026, 12, 14, 10, 0), 1},
        {1, "src", "tiny.txt", 1, Utc(2026, 12, 1, 0, 0)},
        {1, "src/deep", "edge.txt", 1023, Utc(2026, 12, 31, 23, 59)},
        {2, "dst", "x.jpg", 0, Utc(2026, 12, 13, 23, 59)},
        {2, "dst", "huge.iso", kGiB, Utc(2026, 11, 30, 23, 59)},
        {2, "dst", "huger.iso", 3 * kGiB, Utc(2023, 12, 14, 8, 0)},
        {5, "src", "noext", 102400, Utc(2026, 12, 7, 12, 0)},
        {6, "dst", ".secret", 1022, Utc(2026, 12, 14 - 1095, 12, 0)},
        {1, "src", "link", 5, Utc(2026, 12, 6, 12, 0)},
        {1, "src", "old.log", 10485760, Utc(2026, 12, 14 - 1826, 12, 0)},
        {1, "src", "month.log", 1048576, Utc(2026, 12, 14 - 31, 12, 0)},
        {1, "src", "future.log", 7, Utc(2026, 12, 15, 0, 0)},
        {1, "/srv/data/deep", "gone.txt", 104857600, Utc(2026, 12, 14, 9, 0)},
        {1, "/srv/data2", "gone2.txt", 3, Utc(2026, 12, 14, 9, 0)},
        {6, "/srv", "gone3.txt", 4, Utc(2026, 12, 14, 9, 0), 1},
        {4, "dst/sub", nullptr, 0, 0},
        {7, "/srv/gone", nullptr, 0, 0},
        {8, "dst/old", nullptr, 0, 0, 1},
    };
    for (const Act& act : acts) Append(act);
    chmod(tree_.Path("dst/.secret").c_str(), 0444);
  }

  void TearDown() override {
    DRX_RemoveClassMatcher();
    DRX_SetRuleClock(0);
  }

  void Append(const Act& spec) {
    std::string dir = spec.dir;
    if (dir[0] != '/') {
      dir = tree_.Dir(spec.dir);
      if (spec.name != nullptr && std::strcmp(spec.name, "link") == 0) {
        tree_.Link(spec.dir + "/link", "photo.JpG");
      } else if (spec.name != nullptr) {
        const std::string path = tree_.File(spec.dir + "/" + spec.name);
        std::filesystem::resize_file(path, spec.size);  // sparse: the huge files take no space
        const std::time_t seconds = DRX_AbsTimeToTimeT(spec.time);
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
      }
    }
    Act absolute = spec;
    absolute.dir = dir;
    drx_test::AppendPreviewAction(&list_, absolute);
  }

  // Builds the filter of `names` and runs the feeder over the whole list: the actions it lets
  // through. The queue is read with waits on its semaphore until the feeder has looked at
  // every action.
  std::vector<const tagDRX_SYNC_ACTION*> Pass(u32 mode, const std::vector<std::string>& names) {
    std::vector<const tagDRX_SYNC_ACTION*> passed;
    feeder_.StopProcess(1);
    EXPECT_EQ(DRX_BuildClsFilter(mode, names, &feeder_, &user_), 1);
    if (!feeder_.StartProcess(&list_, list_.GetActionCount(), 1, mode)) {
      ADD_FAILURE() << "the feeder refused the filter";
      return passed;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    tagDRX_SYNC_ACTION* action = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
      // An action is queued before it is counted as looked at: once all are counted, the
      // queue holds the rest.
      if (feeder_.GetReadyActions() == list_.GetActionCount()) {
        while (feeder_.GetDisplayQueue()->Pop(0, &action)) passed.push_back(action);
        break;
      }
      if (feeder_.GetDisplayQueue()->Pop(50, &action)) passed.push_back(action);
    }
    EXPECT_EQ(feeder_.GetReadyActions(), list_.GetActionCount()) << "the feeder did not look at every action in 60 s";
    feeder_.StopProcess(1);
    return passed;
  }

  static std::set<std::string> Names(const std::vector<const tagDRX_SYNC_ACTION*>& actions) {
    std::set<std::string> names;
    for (const tagDRX_SYNC_ACTION* action : actions) names.insert(action->name != nullptr ? action->name : "<dir>");
    return names;
  }

  drx_test::LocalZone zone_{"UTC0"};
  krl_test::DataRoot root_{"clsfilter"};
  drx_test::TempTree tree_;
  KRL_Config config_;
  DRX_SyncConfigUser user_{&config_, nullptr};
  DRX_SyncActionList list_;
  DRX_SyncDisplay feeder_{&config_, &user_, nullptr};
};

TEST_F(ClsFilterTest, EveryCategoryLetsThroughExactlyItsFiles) {
  DRX_SyncClassifier classifier(&config_, &user_, nullptr);
  for (const DRX_ClsModeRow& mode : DRX_ClsModeTable()) {
    SCOPED_TRACE(mode.text);
    ASSERT_EQ(classifier.DoClassify(&list_, mode.mode, nullptr), 1);
    DRX_ClsSnapshot snapshot;
    classifier.GetSnapshot(&snapshot);
    EXPECT_FALSE(snapshot.categories.empty());
    for (const DRX_ClsCategoryInfo& category : snapshot.categories) {
      SCOPED_TRACE(category.name);
      const std::vector<const tagDRX_SYNC_ACTION*> passed = Pass(mode.mode, {category.name});
      u64 bytes = 0;
      for (const tagDRX_SYNC_ACTION* action : passed) bytes += DRX_GetActionSize(action);
      EXPECT_EQ(passed.size(), category.files);
      EXPECT_EQ(bytes, category.bytes);
    }
  }
}

TEST_F(ClsFilterTest, SelectedCategoriesCombine) {
  const struct {
    u32 mode;
    std::vector<std::string> names;
    std::set<std::string> files;
  } cases[] = {
      // 1 to 1023 bytes or 1 GiB and more; the 1024-byte photo and the empty x.jpg are neither.
      {DRX_CLS_BY_SIZE,
       {"Tiny Files (1 Byte ... 1 KB)", "Huge Files (More Than 1 GB)"},
       {"tiny.txt", "edge.txt", ".secret", "link", "future.log", "gone2.txt", "gone3.txt", "huge.iso", "huger.iso"}},
      // Day 00: the whole month, its first and last minute included.
      {DRX_CLS_BY_MONTH, {"Last Modified Dec-2026"},
       {"photo.JpG", "tiny.txt", "edge.txt", "x.jpg", "noext", "link", "future.log", "gone.txt", "gone2.txt",
        "gone3.txt"}},
      {DRX_CLS_BY_EXTENSION, {"JPG Files", "NOEXT Files"}, {"photo.JpG", "x.jpg", "noext", ".secret", "link"}},
      // "/srv/data" is not a prefix of "/srv/data2"; "NA" holds "/srv".
      {DRX_CLS_BY_DIRECTORY, {"/srv/data", "NA"}, {"gone.txt", "gone3.txt"}},
      // Deleting a directory that exists and one that does not are the same category.
      {DRX_CLS_BY_ACTION_TYPE, {"Delete Destination Directory", "Update Destination File"}, {"<dir>", "photo.JpG"}},
      // No category selected: an empty key list passes nothing.
      {DRX_CLS_BY_ACTION_TYPE, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.empty() ? std::string("none") : c.names[0]);
    EXPECT_EQ(Names(Pass(c.mode, c.names)), c.files);
  }
  EXPECT_EQ(Pass(DRX_CLS_BY_ACTION_TYPE, {"Delete Destination Directory"}).size(), 1u);
}

// What each kind of name becomes: the rule's type, operator and value text, or the keys.
TEST(ClsFilterRules, NamesBecomeTheirRules) {
  const struct {
    u32 mode;
    std::string name;
    u32 type;
    const char* op;
    std::string value;
  } cases[] = {
      {DRX_CLS_BY_EXTENSION, "JPG Files", DRX_RULE_EXTENSION, "EQ", "JPG"},
      {DRX_CLS_BY_EXTENSION, "NOEXT Files", DRX_RULE_EXTENSION, "EQ", ""},
      {DRX_CLS_BY_PLUGIN, "Images", DRX_RULE_PLUGIN, "EQ", "Default File Classification Plugin|Images|Images"},
      {DRX_CLS_BY_SIZE, "Zero-Length Files", DRX_RULE_SIZE, "EQ", "0"},
      {DRX_CLS_BY_SIZE, "Tiny Files (1 Byte ... 1 KB)", DRX_RULE_SIZE, "IN", "1 1023"},
      {DRX_CLS_BY_SIZE, "Huge Files (More Than 1 GB)", DRX_RULE_SIZE, "GE", "1073741824"},
      {DRX_CLS_BY_OWNER, "alice", DRX_RULE_OWNER, "EQ", "alice"},
      {DRX_CLS_BY_AGE, "Last Modified Today", DRX_RULE_MODIFICATION_AGE, "EQ", "0"},
      {DRX_CLS_BY_AGE, "Last Modified Yesterday", DRX_RULE_MODIFICATION_AGE, "EQ", "1"},
      {DRX_CLS_BY_AGE, "Last Modified 2 - 7 Days Ago", DRX_RULE_MODIFICATION_AGE, "IN", "2 7"},
      {DRX_CLS_BY_AGE, "Last Modified 1 - 3 Months Ago", DRX_RULE_MODIFICATION_AGE, "IN", "31 90"},
      {DRX_CLS_BY_AGE, "Last Modified More Than 5 Years Ago", DRX_RULE_MODIFICATION_AGE, "GT", "1825"},
      {DRX_CLS_BY_AGE, "Last Modified in the Future", DRX_RULE_MODIFICATION_AGE, "FUTURE", ""},
      {DRX_CLS_BY_DATE, "Last Modified 2026-02-03", DRX_RULE_MODIFICATION_DATE, "EQ", "2026/02/03"},
      {DRX_CLS_BY_MONTH, "Last Modified Feb-2026", DRX_RULE_MODIFICATION_DATE, "EQ", "2026/02/00"},
      {DRX_CLS_BY_HOUR, "Last Modified From 07:00 To 07:59", DRX_RULE_MODIFICATION_TIME, "IN", "07:00:00 07:59:59"},
      {DRX_CLS_BY_ATTRIBUTES, "READONLY", DRX_RULE_ATTRIBUTES, "EQ", "READONLY"},
      {DRX_CLS_BY_DIRECTORY, "/srv/my data.d", DRX_RULE_DIR_PATH, "REGEX", "^\\/srv\\/my\\ data\\.d(/|\\z)"},
  };
  DRX_SyncDisplay feeder(nullptr, nullptr, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DRX_BuildClsFilter(c.mode, {c.name}, &feeder, nullptr), 1);
    DRX_SearchRuleList* rules = feeder.GetClsFilter();
    EXPECT_EQ(rules->GetRuleLogic(), DRX_LOGIC_OR);
    ASSERT_EQ(rules->GetRuleCount(), 1u);
    DRX_SearchRule* rule = rules->GetRuleList()->GetHead()->GetData();
    EXPECT_EQ(rule->GetRuleType(), c.type);
    EXPECT_STREQ(GetOpDescriptorEx(rule->GetOperator()), c.op);
    EXPECT_EQ(rule->GetValueText(), c.value);
  }

  // Action types: flag x 65536 + kind; a name whose flag does not matter stands for both.
  ASSERT_EQ(DRX_BuildClsFilter(DRX_CLS_BY_ACTION_TYPE,
                               {"Update Destination File", "Create Source File", "Delete Destination File",
                                "Unknown Sync Action 12"},
                               &feeder, nullptr),
            1);
  std::vector<unsigned long> keys;
  for (auto* item = feeder.GetClsSelectedCategories()->GetHead(); item != nullptr; item = item->GetNext()) {
    keys.push_back(item->GetData());
  }
  EXPECT_EQ(keys, (std::vector<unsigned long>{65537, 2, 6, 65542, 65535}));
  EXPECT_EQ(feeder.GetClsFilter()->GetRuleCount(), 0u);
}

TEST(ClsFilterRules, NamesTheClassifierDoesNotMakeAreRefused) {
  const struct {
    u32 mode;
    std::string name;
  } cases[] = {
      {DRX_CLS_BY_EXTENSION, "JPG"},
      {DRX_CLS_BY_EXTENSION, "jpg Files"},  // the classifier upper-cases
      {DRX_CLS_BY_SIZE, "Big Files"},
      {DRX_CLS_BY_AGE, "Last Modified 4 - 9 Weeks Ago"},
      {DRX_CLS_BY_DATE, "Last Modified 2026-13-01"},
      {DRX_CLS_BY_DATE, "Last Modified 2026-1-01"},
      {DRX_CLS_BY_MONTH, "Last Modified Foo-2026"},
      {DRX_CLS_BY_MONTH, "Last Modified dec-2026"},
      {DRX_CLS_BY_HOUR, "Last Modified From 24:00 To 24:59"},
      {DRX_CLS_BY_HOUR, "Last Modified From 07:00 To 08:59"},
      {DRX_CLS_BY_ATTRIBUTES, "BOGUS"},
      {DRX_CLS_BY_DIRECTORY, "srv/data"},
      {DRX_CLS_BY_OWNER, ""},
      {104, "JPG Files"},  // not a mode
  };
  DRX_ReportCapture reports;
  DRX_SyncDisplay feeder(nullptr, nullptr, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good name first: a refused build leaves no rule of it behind either.
    EXPECT_EQ(DRX_BuildClsFilter(c.mode, {"JPG Files", c.name}, &feeder, nullptr), 0);
    EXPECT_EQ(feeder.GetClsFilter()->GetRuleCount(), 0u);
  }
  // No names: nothing to add, and that is no failure.
  EXPECT_EQ(DRX_BuildClsFilter(DRX_CLS_BY_SIZE, {}, &feeder, nullptr), 1);
  EXPECT_EQ(feeder.GetClsFilter()->GetRuleCount(), 0u);
}

TEST(ClsFilterRules, ModeTableInComboOrder) {
  std::vector<u32> modes;
  for (const DRX_ClsModeRow& row : DRX_ClsModeTable()) {
    modes.push_back(row.mode);
    EXPECT_NE(row.build, nullptr) << row.text;
    EXPECT_EQ(std::string(row.icon).rfind(":/images/", 0), 0u) << row.text;
  }
  EXPECT_EQ(modes, (std::vector<u32>{100, 120, 108, 128, 105, 122, 116, 101, 102, 115, 103}));
  EXPECT_STREQ(DRX_ClsModeTable()[0].text, "Categorize By File Extension");
  EXPECT_STREQ(DRX_GetClsModeIcon(104), ":/images/ask_16px.png");
}

}  // namespace clsfilters_test
