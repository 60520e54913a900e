// The preview classifier: every mode over one small preview (with real files where owners
// and attributes are read), local-day ages across midnight and daylight-saving changes, a
// classifier running while another thread appends, and plug-in classification both in the
// classifier and through plug-in file-matching rules.
#include "libcore/preview/syncclassifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/local_zone.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/preview/clsplugins.h"
#include "libcore/preview/syncactionlist.h"
#include "libcore/preview/tests/preview_test_util.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_defaultplugin.h"
#include "libkrl/krl_fileattr.h"
#include "libkrl/krl_rulekinds.h"
#include "libkrl/testing/data_root.h"

namespace {

// Central European time with its daylight-saving rule; the rules' clock returns to the real
// one afterwards.
class BerlinClock : public drx_test::LocalZone {
 public:
  BerlinClock() : LocalZone("CET-1CEST,M3.5.0,M10.5.0/3") {}
  ~BerlinClock() { DRX_SetRuleClock(0); }
};

// The absolute time of a local time; days may run past the month (mktime carries them).
u64 Local(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return DRX_AbsTimeFromTimeT(std::mktime(&tm));
}

using Act = drx_test::PreviewAct;

void Append(DRX_SyncActionList* list, const Act& spec) { drx_test::AppendPreviewAction(list, spec); }

struct Cat {
  std::string name;
  u32 files;
  u64 bytes;
  std::string sample;
};

bool operator==(const Cat& a, const DRX_ClsCategoryInfo& b) {
  return a.name == b.name && a.files == b.files && a.bytes == b.bytes && a.sample == b.sample;
}

std::string Show(const std::vector<DRX_ClsCategoryInfo>& categories) {
  std::string text;
  for (const auto& c : categories) {
    text += "{" + c.name + ", " + std::to_string(c.files) + ", " + std::to_string(c.bytes) + ", '" + c.sample + "'}\n";
  }
  return text;
}

// A data root with the shipped plug-in installed and listed, a fixed clock (2026-12-14 12:00
// in Berlin) and a preview of real and absent files.
class SyncClassifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drx_test::PreparePluginRoot(&config_, &user_, Local(2026, 12, 14, 12, 0));
  }

  // 1024 B today, 0 B yesterday 23:59, 102400 B 7 days ago, a hidden read-only 1023 B file
  // 1095 days ago, 1 GiB 1096 days ago, 10 MiB tomorrow, a 5 B symlink 8 days ago, and two
  // directory actions. Real files: photo.JpG, x.jpg, .secret and link.
  void FillPreview(DRX_SyncActionList* list) {
    const std::string src = tree_.Dir("src"), dst = tree_.Dir("dst");
    tree_.File("src/photo.JpG", "p");
    tree_.File("dst/x.jpg");
    chmod(tree_.File("dst/.secret", "s").c_str(), 0444);
    tree_.Link("src/link", "photo.JpG");
    const Act acts[] = {
        {1, src, "photo.JpG", 1024, Local(2026, 12, 14, 10, 0), 1},
        {2, dst, "x.jpg", 0, Local(2026, 12, 13, 23, 59)},
        {5, "/srv/data/deep/er", "noext", 102400, Local(2026, 12, 7, 12, 0)},
        {6, dst, ".secret", 1023, Local(2026, 12, 14 - 1095, 12, 0)},
        {1, "/srv", "a.tar.gz", 1073741824, Local(2026, 12, 14 - 1096, 12, 0)},
        {1, "/srv/data", "future.log", 10485760, Local(2026, 12, 15, 0, 0)},
        {1, src, "link", 5, Local(2026, 12, 6, 12, 0)},
        {4, dst + "/sub", nullptr, 0, 0},
        {7, "/srv/gone", nullptr, 0, 0},
    };
    for (const Act& act : acts) Append(list, act);
  }

  // "/a/b" of the tree's root "/a/b/...".
  std::string RootTop() const {
    std::string top;
    int parts = 0;
    for (const auto& part : std::filesystem::path(tree_.Root()).relative_path()) {
      if (parts++ < 2) top += "/" + part.string();
    }
    return top;
  }

  BerlinClock clock_;
  krl_test::DataRoot root_{"cls"};
  drx_test::TempTree tree_;
  KRL_Config config_;
  DRX_SyncConfigUser user_{&config_, nullptr};
};

TEST_F(SyncClassifierTest, EveryModeCountsFilesAndBytesPerCategory) {
  DRX_SyncActionList list;
  FillPreview(&list);
  const std::string me = KRL_GetUserNameOf(getuid());
  const u64 all = 1024 + 102400 + 1023 + 1073741824ull + 10485760 + 5;
  const struct {
    u32 mode;
    u32 totalFiles;
    u64 totalSpace;
    std::vector<Cat> categories;
  } cases[] = {
      {DRX_CLS_BY_EXTENSION, 7, all,
       {{"JPG Files", 2, 1024, "photo.JpG"},
        {"NOEXT Files", 3, 103428, ""},
        {"GZ Files", 1, 1073741824, "a.tar.gz"},
        {"LOG Files", 1, 10485760, "future.log"}}},
      {DRX_CLS_BY_PLUGIN, 7, all,
       {{"Images", 2, 1024, ""},
        {"Other Files", 3, 103428, ""},
        {"Archives", 1, 1073741824, ""},
        {"Documents", 1, 10485760, ""}}},
      {DRX_CLS_BY_SIZE, 7, all,
       {{"Small Files (1 KB ... 100 KB)", 1, 1024, ""},
        {"Zero-Length Files", 1, 0, ""},
        {"Medium-Sized Files (100 KB ... 10 MB)", 1, 102400, ""},
        {"Tiny Files (1 Byte ... 1 KB)", 2, 1028, ""},
        {"Huge Files (More Than 1 GB)", 1, 1073741824, ""},
        {"Large Files (10 MB ... 100 MB)", 1, 10485760, ""}}},
      // Absent files count without a category.
      {DRX_CLS_BY_OWNER, 7, all, {{me, 4, 2052, ""}}},
      {DRX_CLS_BY_AGE, 7, all,
       {{"Last Modified Today", 1, 1024, ""},
        {"Last Modified Yesterday", 1, 0, ""},
        {"Last Modified 2 - 7 Days Ago", 1, 102400, ""},
        {"Last Modified 2 - 3 Years Ago", 1, 1023, ""},
        {"Last Modified 3 - 5 Years Ago", 1, 1073741824, ""},
        {"Last Modified in the Future", 1, 10485760, ""},
        {"Last Modified 8 - 14 Days Ago", 1, 5, ""}}},
      {DRX_CLS_BY_DATE, 7, all,
       {{"Last Modified 2026-12-14", 1, 1024, ""},
        {"Last Modified 2026-12-13", 1, 0, ""},
        {"Last Modified 2026-12-07", 1, 102400, ""},
        {"Last Modified 2023-12-15", 1, 1023, ""},
        {"Last Modified 2023-12-14", 1, 1073741824, ""},
        {"Last Modified 2026-12-15", 1, 10485760, ""},
        {"Last Modified 2026-12-06", 1, 5, ""}}},
      // Absent files are not counted; the hidden read-only file counts in both categories
      // and once in the totals; plain files count with no category (no bit is set).
      {DRX_CLS_BY_ATTRIBUTES, 4, 2052,
       {{"HIDDEN", 1, 1023, ""}, {"READONLY", 1, 1023, ""}, {"REPARSE-POINT", 1, 5, ""}}},
      {DRX_CLS_BY_DIRECTORY, 7, all,
       {{RootTop(), 4, 2052, ""}, {"/srv/data", 2, 10588160, ""}, {"NA", 1, 1073741824, ""}}},
      // Directory actions too, with size 0.
      {DRX_CLS_BY_ACTION_TYPE, 9, all,
       {{"Update Destination File", 1, 1024, ""},
        {"Create Source File", 1, 0, ""},
        {"Delete Source File", 1, 102400, ""},
        {"Delete Destination File", 1, 1023, ""},
        {"Create Destination File", 3, 1084227589, ""},
        {"Create Destination Directory", 1, 0, ""},
        {"Delete Source Directory", 1, 0, ""}}},
      {DRX_CLS_BY_HOUR, 7, all,
       {{"Last Modified From 10:00 To 10:59", 1, 1024, ""},
        {"Last Modified From 23:00 To 23:59", 1, 0, ""},
        {"Last Modified From 12:00 To 12:59", 4, 1073845252, ""},
        {"Last Modified From 00:00 To 00:59", 1, 10485760, ""}}},
      {DRX_CLS_BY_MONTH, 7, all, {{"Last Modified Dec-2026", 5, 10589189, ""}, {"Last Modified Dec-2023", 2, 1073742847, ""}}},
      // Not a mode: every action is looked at, nothing is classified.
      {104, 0, 0, {}},
  };
  DRX_SyncClassifier classifier(&config_, &user_, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(classifier.DoClassify(&list, c.mode, nullptr), 1);
    DRX_ClsSnapshot snapshot;
    ASSERT_EQ(classifier.GetSnapshot(&snapshot), 1);
    EXPECT_EQ(snapshot.ready_actions, 9u);
    EXPECT_EQ(snapshot.total_files, c.totalFiles);
    EXPECT_EQ(snapshot.total_space, c.totalSpace);
    EXPECT_TRUE(std::equal(c.categories.begin(), c.categories.end(), snapshot.categories.begin(),
                           snapshot.categories.end()))
        << Show(snapshot.categories);
    EXPECT_EQ(classifier.GetTotalCategories(), c.categories.size());
    EXPECT_EQ(classifier.GetCatHash()->GetCount(), c.categories.size());
    EXPECT_EQ(classifier.GetProcessStatus(), DRX_CLS_STATUS_COMPLETED);
    EXPECT_EQ(classifier.IsClsCompleted(), 1);
  }
  // The plug-in's own results count the same files.
  ASSERT_EQ(classifier.DoClassify(&list, DRX_CLS_BY_PLUGIN, nullptr), 1);
  EXPECT_EQ(classifier.GetResultsModule()->GetTotalFiles(), 7u);
  EXPECT_STREQ(classifier.GetResultsModule()->GetModuleName(), KRL_DEFAULT_PLUGIN_NAME);
}

TEST_F(SyncClassifierTest, CallerPoolHoldsTheCategoriesUntilClearAll) {
  DRX_SyncActionList list;
  FillPreview(&list);
  DRX_MemPool1 pool;
  DRX_SyncClassifier classifier(&config_, &user_, nullptr);
  ASSERT_EQ(classifier.DoClassify(&list, DRX_CLS_BY_EXTENSION, &pool), 1);
  EXPECT_GT(pool.GetAllocatedLength(), 4 * sizeof(tagDRX_CLS_CATEGORY));
  const u64 used = pool.GetAllocatedLength();
  ASSERT_EQ(classifier.ClearAll(), 1);
  EXPECT_EQ(classifier.GetUpdateId(), 0u);
  EXPECT_EQ(classifier.GetTotalCategories(), 0u);
  ASSERT_EQ(classifier.DoClassify(&list, DRX_CLS_BY_SIZE, nullptr), 1);
  EXPECT_EQ(pool.GetAllocatedLength(), used);  // back on its own pool
  EXPECT_EQ(classifier.GetTotalCategories(), 6u);
}

TEST_F(SyncClassifierTest, AgesAreLocalCalendarDays) {
  const struct {
    u64 today;
    u64 file;
    const char* bucket;
  } cases[] = {
      // 23:59 local yesterday is 22:59 UTC of the same UTC day as today's 00:30 (23:30 UTC).
      {Local(2026, 12, 14, 0, 30), Local(2026, 12, 13, 23, 59), "Last Modified Yesterday"},
      // 00:10 local today is still yesterday in UTC.
      {Local(2026, 12, 14, 23, 30), Local(2026, 12, 14, 0, 10), "Last Modified Today"},
      // Spring forward: 23 hours and 5 minutes are one local day.
      {Local(2026, 3, 30, 0, 5), Local(2026, 3, 29, 0, 0), "Last Modified Yesterday"},
      // Fall back: eight times 24 hours are seven local days.
      {Local(2026, 11, 1, 23, 30), Local(2026, 10, 25, 0, 30), "Last Modified 2 - 7 Days Ago"},
      {Local(2026, 11, 1, 23, 30), Local(2026, 10, 24, 23, 59), "Last Modified 8 - 14 Days Ago"},
      {Local(2026, 12, 14, 23, 59), Local(2026, 12, 15, 0, 0), "Last Modified in the Future"},
  };
  DRX_SyncClassifier classifier(&config_, &user_, nullptr);
  for (const auto& c : cases) {
    DRX_SyncActionList list;
    Append(&list, {1, "/srv", "f", 1, c.file});
    DRX_SetRuleClock(c.today);
    ASSERT_EQ(classifier.DoClassify(&list, DRX_CLS_BY_AGE, nullptr), 1);
    DRX_ClsSnapshot snapshot;
    classifier.GetSnapshot(&snapshot);
    ASSERT_EQ(snapshot.categories.size(), 1u);
    EXPECT_EQ(snapshot.categories[0].name, c.bucket) << DRX_FormatAbsTime(c.today) << " / " << DRX_FormatAbsTime(c.file);
  }
}

TEST_F(SyncClassifierTest, ThreadFollowsAListThatIsStillGrowing) {
  DRX_SyncActionList list;
  DRX_SyncClassifier classifier(&config_, &user_, nullptr);
  ASSERT_EQ(classifier.StartProcess(&list, DRX_CLS_BY_EXTENSION), 1);
  EXPECT_EQ(classifier.GetProcessStatus(), DRX_CLS_STATUS_RUNNING);
  constexpr u32 kActions = 2500;
  std::thread appender([&list] {
    static const char* const kNames[] = {"a.txt", "b.jpg", "c", "d.TXT", "e.tar.gz"};
    for (u32 i = 0; i < kActions; ++i) {
      Append(&list, {1, "/srv/data", kNames[i % 5], i, 0});
      if (i % 700 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Every picture a reader takes meanwhile is consistent: its categories add up to its totals.
  DRX_ClsSnapshot snapshot;
  u32 seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    if (classifier.GetUpdateId() == seen) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ASSERT_EQ(classifier.GetSnapshot(&snapshot), 1);
    EXPECT_GE(snapshot.update_id, seen);
    seen = snapshot.update_id;
    u32 files = 0;
    u64 bytes = 0;
    for (const auto& c : snapshot.categories) files += c.files, bytes += c.bytes;
    EXPECT_EQ(files, snapshot.total_files);
    EXPECT_EQ(bytes, snapshot.total_space);
    EXPECT_EQ(snapshot.total_files, snapshot.ready_actions);
  } while (snapshot.ready_actions < kActions && std::chrono::steady_clock::now() < deadline);
  appender.join();
  EXPECT_EQ(snapshot.ready_actions, kActions);
  EXPECT_EQ(snapshot.total_space, u64{kActions} * (kActions - 1) / 2);
  EXPECT_GE(snapshot.update_id, 3u);  // at least 1000 + 1000 + 500
  EXPECT_EQ(snapshot.categories.size(), 4u);  // TXT, JPG, NOEXT, GZ
  EXPECT_EQ(classifier.IsClsCompleted(), 0);  // an idle pass waits for more

  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(classifier.StopProcess(), 1);
  // The thread looks at its stop event at least every 100 ms; the bound leaves room for a
  // loaded machine under the sanitizers.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(classifier.IsClsCompleted(), 1);
  EXPECT_EQ(classifier.GetProcessStatus(), DRX_CLS_STATUS_IDLE);
  EXPECT_EQ(classifier.GetTotalFiles(), kActions);  // the results stay until ClearAll
}

TEST_F(SyncClassifierTest, PluginModeWithoutThePluginFails) {
  ASSERT_EQ(user_.GetPluginList()->DeleteModule(KRL_DEFAULT_PLUGIN_NAME), 1);
  DRX_SyncActionList list;
  FillPreview(&list);
  DRX_SyncClassifier classifier(&config_, &user_, nullptr);
  DRX_ReportCapture capture;
  EXPECT_EQ(classifier.DoClassify(&list, DRX_CLS_BY_PLUGIN, nullptr), 0);
  EXPECT_EQ(classifier.GetProcessStatus(), DRX_CLS_STATUS_FAILED);
  EXPECT_TRUE(capture.Has(DRX_LEVEL_ERROR,
                          "DRX_SyncClassifier::InitModule: Invalid plugin name - Default File Classification Plugin"));
  // The thread ends at once with the same result.
  ASSERT_EQ(classifier.StartProcess(&list, DRX_CLS_BY_PLUGIN), 1);
  for (int i = 0; i < 500 && !classifier.IsClsCompleted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(classifier.GetProcessStatus(), DRX_CLS_STATUS_FAILED);
  EXPECT_EQ(classifier.GetTotalCategories(), 0u);
  EXPECT_EQ(classifier.DoClassify(nullptr, DRX_CLS_BY_SIZE, nullptr), 0);
}

TEST_F(SyncClassifierTest, PluginRulesAskTheListedPlugins) {
  DRX_InstallClassMatcher(&config_, &user_);
  DRX_SearchRulePlugin images, other;
  ASSERT_EQ(images.Init("EQ Default File Classification Plugin|Images|Images"), 1);
  ASSERT_EQ(other.Init("EQ Default File Classification Plugin|Other Files|Other Files"), 1);
  EXPECT_EQ(images.Init(&config_, &user_, nullptr), 1);
  const struct {
    const char* file;
    u32 image;
    u32 other;
  } cases[] = {{"photo.JpG", 1, 0}, {"noext", 0, 1}, {"report.pdf", 0, 0}};
  for (const auto& c : cases) {
    DRX_FileTask task;
    task.SetFileName(c.file);
    task.ExtractFileExtension();
    tagDRX_SEARCH_RESULT result{};
    images.DoProcess(&task, nullptr, 0, &result, nullptr);
    EXPECT_EQ(result.matched, c.image) << c.file;
    other.DoProcess(&task, nullptr, 0, &result, nullptr);
    EXPECT_EQ(result.matched, c.other) << c.file;
  }
  // An unlisted plug-in matches nothing and is reported once.
  DRX_SearchRulePlugin unknown;
  ASSERT_EQ(unknown.Init("EQ No Such Plugin|Images|Images"), 1);
  DRX_ReportCapture capture;
  DRX_FileTask task;
  task.SetFileName("a.jpg");
  task.ExtractFileExtension();
  tagDRX_SEARCH_RESULT result{};
  for (int i = 0; i < 3; ++i) {
    unknown.DoProcess(&task, nullptr, 0, &result, nullptr);
    EXPECT_EQ(result.matched, 0u);
  }
  EXPECT_EQ(capture.Records().size(), 1u);
  EXPECT_TRUE(capture.Contains(DRX_LEVEL_ERROR, "Invalid plugin name - No Such Plugin"));

  DRX_RemoveClassMatcher();
  DRX_ReportCapture removed;
  EXPECT_EQ(images.Init(&config_, &user_, nullptr), 0);
}

}  // namespace
