// Tests of the preview view's feeder: what each filter mode lets through, the limit of queued
// pointers and the status text, stopping and restarting, file facts read for the rules, and
// a feeder that follows a list another thread is still appending to.

#include "libcore/preview/syncdisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libbase/testing/fs_test_util.h"
#include "libcore/preview/syncactionlist.h"
#include "libcore/preview/syncclassifier.h"
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rules.h"

namespace syncdisplay_test {

struct ActionSpec {
  i32 type;
  const char* name;  // null for a directory action
  const char* src;   // null: no source directory
  const char* dst;
  i32 exists;
};

// A preview list of every shape the filters tell apart.
const ActionSpec kActions[] = {
    {1, "a.txt", "/s", "/d", 0},         // 0 new file copied to the destination
    {1, "b.log", "/s", "/d", 1},         // 1 update of a destination file
    {4, nullptr, "/s/sub", "/d/sub", 0}, // 2 destination directory created
    {6, "c.txt", nullptr, "/d", 1},      // 3 destination file deleted
    {2, "d.txt", "/s", "/d/", 1},        // 4 copied to the source side (its directory ends in "/")
    {8, nullptr, nullptr, "/d/old", 1},  // 5 destination directory deleted
};
constexpr u32 kCount = sizeof kActions / sizeof kActions[0];

u32 DirId(DRX_SyncActionList& list, const char* path) {
  return path == nullptr ? DRX_INVALID_ID : list.AddDirPath(path);
}

void Append(DRX_SyncActionList& list, const ActionSpec& spec) {
  tagDRX_SYNC_ACTION* action = list.GetMemPool()->AllocAction();
  ASSERT_NE(action, nullptr);
  action->type = spec.type;
  action->selected = 1;
  action->srcDirId = DirId(list, spec.src);
  action->dstDirId = DirId(list, spec.dst);
  action->dstExists = spec.exists;
  if (spec.name != nullptr) {
    action->name = list.GetMemPool()->AllocName(spec.name, static_cast<u32>(std::strlen(spec.name)));
  }
  ASSERT_EQ(list.AppendAction(action), 1);
}

std::vector<tagDRX_SYNC_ACTION*> ListActions(const DRX_SyncActionList& list) {
  std::vector<tagDRX_SYNC_ACTION*> out;
  tagDRX_SYNC_ACTION* action = nullptr;
  while ((action = list.GetNextAction(action, static_cast<u32>(out.size()))) != nullptr) out.push_back(action);
  return out;
}

// Waits until the feeder has looked at `total` actions or ended by itself (a broken feeder
// fails the test's checks after a generous deadline rather than hanging it).
void WaitExamined(const DRX_SyncDisplay& feeder, u32 total) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (feeder.GetReadyActions() < total && !feeder.IsProcessCompleted() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Takes what the feeder queued once it has looked at `total` actions (pointers are queued
// before they are counted as examined).
std::vector<tagDRX_SYNC_ACTION*> Drain(DRX_SyncDisplay& feeder, u32 total) {
  WaitExamined(feeder, total);
  std::vector<tagDRX_SYNC_ACTION*> out;
  tagDRX_SYNC_ACTION* action = nullptr;
  while (feeder.GetDisplayQueue()->Pop(0, &action)) out.push_back(action);
  return out;
}

void AddRule(DRX_SearchRuleList* filter, u32 type, const char* condition) {
  DRX_SearchRuleFactory factory(nullptr, 0);
  DRX_SearchRule* rule = nullptr;
  ASSERT_EQ(filter->AddRule(&factory, type, &rule, -1, DRX_INVALID_ID), 1);
  ASSERT_EQ(rule->Init(condition), 1);
}

class SyncDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const ActionSpec& spec : kActions) Append(list_, spec);
    actions_ = ListActions(list_);
    ASSERT_EQ(actions_.size(), kCount);
  }

  std::vector<tagDRX_SYNC_ACTION*> Pick(const std::vector<u32>& positions) const {
    std::vector<tagDRX_SYNC_ACTION*> out;
    for (u32 pos : positions) out.push_back(actions_[pos]);
    return out;
  }

  DRX_SyncActionList list_;
  std::vector<tagDRX_SYNC_ACTION*> actions_;
  DRX_SyncDisplay feeder_{nullptr, nullptr, nullptr};
};

TEST_F(SyncDisplayTest, FiltersByMode) {
  struct Rule {
    u32 type;
    const char* condition;
  };
  struct Row {
    const char* what;
    int active;
    u32 mode;
    std::vector<Rule> rules;
    std::vector<unsigned long> categories;
    std::vector<u32> expected;  // positions in kActions, in queue order
  };
  const unsigned long kExists = 1ul << 16;
  const Row rows[] = {
      {"inactive filter passes everything", 0, 100, {}, {}, {0, 1, 2, 3, 4, 5}},
      {"file name rule: files only", 1, 100, {{DRX_RULE_FILE_NAME, "WILDCARD *.txt"}}, {}, {0, 3, 4}},
      {"directory rule never passes a directory action", 1, 122, {{DRX_RULE_DIR_PATH, "WILDCARD *"}}, {}, {0, 1, 3, 4}},
      {"full path joins with one slash", 1, 101, {{DRX_RULE_FILE_PATH, "EQ /d/d.txt"}}, {}, {4}},
      {"side decides the directory", 1, 128, {{DRX_RULE_DIR_PATH, "EQ /s"}}, {}, {0, 1}},
      {"unknown mode passes nothing", 1, 999, {{DRX_RULE_FILE_NAME, "WILDCARD *"}}, {}, {}},
      {"new file category", 1, 120, {}, {1}, {0}},
      {"updated file category", 1, 120, {}, {kExists | 1}, {1}},
      {"directory category passes", 1, 120, {}, {4, kExists | 8}, {2, 5}},
      {"no categories pass nothing", 1, 120, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    feeder_.ClearAll(1);
    for (const Rule& rule : row.rules) AddRule(feeder_.GetClsFilter(), rule.type, rule.condition);
    for (unsigned long category : row.categories) feeder_.GetClsSelectedCategories()->AddItemToTail(category);
    ASSERT_EQ(feeder_.StartProcess(&list_, DRX_DISPLAY_MAX_ACTIONS, row.active, row.mode), 1);
    EXPECT_EQ(Drain(feeder_, kCount), Pick(row.expected));
    EXPECT_EQ(feeder_.GetReadyActions(), kCount);
    EXPECT_EQ(feeder_.GetSubmittedActions(), row.expected.size());
    EXPECT_EQ(feeder_.IsProcessCompleted(), 0);  // still waiting for more actions
    EXPECT_EQ(feeder_.GetProcessStatus(), DRX_THREAD_STATUS_RUNNING);
  }
}

TEST_F(SyncDisplayTest, RuleModeWithEmptyFilterDoesNotStart) {
  EXPECT_EQ(feeder_.StartProcess(&list_, 10, 1, 100), 0);
  EXPECT_EQ(feeder_.GetProcessStatus(), DRX_THREAD_STATUS_IDLE);
  EXPECT_EQ(feeder_.StartProcess(nullptr, 10, 0, 100), 0);
}

TEST_F(SyncDisplayTest, LimitEndsTheThreadAndNamesTheCount) {
  struct Row {
    u32 max;
    const char* status;
  };
  const Row rows[] = {{0, "Shown: NA"}, {1, "Shown: 1 Sync Action"}, {5, "Shown: 5 Sync Actions"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.max);
    ASSERT_EQ(feeder_.StartProcess(&list_, row.max, 0, DRX_INVALID_ID), 1);
    ASSERT_EQ(feeder_.Wait(20000), static_cast<u32>(DRX_WAIT_SIGNALED));
    EXPECT_EQ(feeder_.IsProcessCompleted(), 1);
    EXPECT_EQ(feeder_.GetProcessStatus(), DRX_THREAD_STATUS_RUNNING);  // ended by itself
    EXPECT_EQ(Drain(feeder_, kCount), std::vector<tagDRX_SYNC_ACTION*>(actions_.begin(), actions_.begin() + row.max));
    char text[64];
    EXPECT_EQ(feeder_.BuildStatusString("Shown: ", text, sizeof text), 1);
    EXPECT_STREQ(text, row.status);
  }
  char small[8];
  EXPECT_EQ(feeder_.BuildStatusString("Shown: ", small, sizeof small), 0);  // truncated, terminated
  EXPECT_STREQ(small, "Shown: ");
}

TEST_F(SyncDisplayTest, StopAndRestartFeedFromTheFirstAction) {
  AddRule(feeder_.GetClsFilter(), DRX_RULE_FILE_NAME, "WILDCARD *.txt");
  ASSERT_EQ(feeder_.StartProcess(&list_, 100, 1, 100), 1);
  Drain(feeder_, kCount);
  // Started again while running: the queue and counters start over, the filter stays.
  ASSERT_EQ(feeder_.StartProcess(&list_, 100, 1, 100), 1);
  EXPECT_EQ(Drain(feeder_, kCount), Pick({0, 3, 4}));

  // Stopped with actions still queued: they are dropped; the filter survives StopProcess(0).
  ASSERT_EQ(feeder_.StartProcess(&list_, 100, 1, 100), 1);
  WaitExamined(feeder_, kCount);
  EXPECT_EQ(feeder_.GetDisplayQueue()->GetCount(), 3u);
  EXPECT_EQ(feeder_.StopProcess(0), 1);
  EXPECT_EQ(feeder_.GetProcessStatus(), DRX_DISPLAY_STATUS_STOPPED);
  EXPECT_EQ(feeder_.GetDisplayQueue()->GetCount(), 0u);
  EXPECT_EQ(feeder_.GetReadyActions(), 0u);
  EXPECT_EQ(feeder_.GetSubmittedActions(), 0u);
  ASSERT_EQ(feeder_.StartProcess(&list_, 100, 1, 100), 1);
  EXPECT_EQ(Drain(feeder_, kCount), Pick({0, 3, 4}));

  // A full clear drops the rules: a rule-based start is refused.
  EXPECT_EQ(feeder_.StopProcess(1), 1);
  EXPECT_EQ(feeder_.GetClsFilterActive(), 0);
  EXPECT_EQ(feeder_.StartProcess(&list_, 100, 1, 100), 0);
}

TEST(SyncDisplayFiles, AttributeModeReadsTheFile) {
  drx_test::TempTree tree;
  tree.File("s/.hidden.txt", "x");
  tree.File("s/plain.txt", "x");
  DRX_SyncActionList list;
  const std::string src = tree.Path("s");
  Append(list, {1, ".hidden.txt", src.c_str(), "/d", 0});
  Append(list, {1, "plain.txt", src.c_str(), "/d", 0});
  Append(list, {1, "gone.txt", src.c_str(), "/d", 0});  // cannot be read: no attributes
  const std::vector<tagDRX_SYNC_ACTION*> actions = ListActions(list);

  DRX_SyncDisplay feeder(nullptr, nullptr, nullptr);
  for (u32 mode : {115u, 100u}) {
    SCOPED_TRACE(mode);
    feeder.ClearAll(1);
    AddRule(feeder.GetClsFilter(), DRX_RULE_ATTRIBUTES, "CS HIDDEN");
    ASSERT_EQ(feeder.StartProcess(&list, 100, 1, mode), 1);
    const std::vector<tagDRX_SYNC_ACTION*> expected =
        mode == 115 ? std::vector<tagDRX_SYNC_ACTION*>{actions[0]} : std::vector<tagDRX_SYNC_ACTION*>{};
    EXPECT_EQ(Drain(feeder, 3), expected);
  }
}

// The view appends fetched pages while the feeder runs: every passing action is queued once,
// in list order, and the feeder never reads past what the list has published.
TEST(SyncDisplayGrowing, FollowsAListStillBeingAppended) {
  constexpr u32 kTotal = 5000;
  constexpr u32 kBurst = 250;
  DRX_SyncActionList list;
  DRX_SyncDisplay feeder(nullptr, nullptr, nullptr);
  feeder.GetClsSelectedCategories()->AddItemToTail(1);  // new files copied to the destination
  ASSERT_EQ(feeder.StartProcess(&list, DRX_DISPLAY_MAX_ACTIONS, 1, DRX_DISPLAY_MODE_CATEGORIES), 1);

  std::thread appender([&list] {
    for (u32 n = 0; n < kTotal; ++n) {
      Append(list, {n % 3 == 0 ? 6 : 1, "f", "/s", "/d", 0});
      if (n % kBurst == kBurst - 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The view takes pointers as they come; the rest once the feeder has seen every action.
  std::vector<tagDRX_SYNC_ACTION*> queued;
  tagDRX_SYNC_ACTION* action = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (feeder.GetReadyActions() < kTotal && std::chrono::steady_clock::now() < deadline) {
    if (feeder.GetDisplayQueue()->Pop(50, &action)) queued.push_back(action);
  }
  appender.join();
  while (feeder.GetDisplayQueue()->Pop(0, &action)) queued.push_back(action);

  std::vector<tagDRX_SYNC_ACTION*> expected;
  for (tagDRX_SYNC_ACTION* item : ListActions(list)) {
    if (item->type == 1) expected.push_back(item);
  }
  EXPECT_EQ(queued, expected);
  EXPECT_EQ(feeder.GetSubmittedActions(), expected.size());
  EXPECT_EQ(feeder.StopProcess(1), 1);
}

}  // namespace syncdisplay_test
namespace syncdisplay_test {

// The preview dialog runs both workers on the list its pages are appended to: the classifier
// counts every action once and the feeder queues those of the selected category, while the
// list grows.
TEST(SyncDisplayWithClassifier, BothFollowTheSameGrowingList) {
  constexpr u32 kTotal = 3000;
  DRX_SyncActionList list;
  DRX_SyncClassifier classifier(nullptr, nullptr, nullptr);
  DRX_SyncDisplay feeder(nullptr, nullptr, nullptr);
  feeder.GetClsSelectedCategories()->AddItemToTail(6);  // destination files deleted
  ASSERT_EQ(classifier.StartProcess(&list, DRX_CLS_BY_ACTION_TYPE), 1);
  ASSERT_EQ(feeder.StartProcess(&list, DRX_DISPLAY_MAX_ACTIONS, 1, DRX_DISPLAY_MODE_CATEGORIES), 1);

  std::thread appender([&list] {
    for (u32 n = 0; n < kTotal; ++n) {
      Append(list, {n % 4 == 0 ? 6 : 1, "f", "/s", "/d", 0});
      if (n % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<tagDRX_SYNC_ACTION*> queued;
  tagDRX_SYNC_ACTION* action = nullptr;
  DRX_ClsSnapshot snapshot;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((feeder.GetReadyActions() < kTotal || snapshot.ready_actions < kTotal) &&
         std::chrono::steady_clock::now() < deadline) {
    if (feeder.GetDisplayQueue()->Pop(10, &action)) queued.push_back(action);
    classifier.GetSnapshot(&snapshot);
  }
  appender.join();
  while (feeder.GetDisplayQueue()->Pop(0, &action)) queued.push_back(action);
  EXPECT_EQ(classifier.StopProcess(), 1);
  EXPECT_EQ(feeder.StopProcess(1), 1);

  EXPECT_EQ(queued.size(), kTotal / 4);
  for (const tagDRX_SYNC_ACTION* item : queued) EXPECT_EQ(item->type, 6);
  ASSERT_EQ(classifier.GetSnapshot(&snapshot), 1);
  EXPECT_EQ(snapshot.ready_actions, kTotal);
  std::vector<std::pair<std::string, u32>> categories;
  for (const auto& c : snapshot.categories) categories.emplace_back(c.name, c.files);
  const std::vector<std::pair<std::string, u32>> expected = {{"Delete Destination File", kTotal / 4},
                                                             {"Create Destination File", kTotal - kTotal / 4}};
  EXPECT_EQ(categories, expected);
}

}  // namespace syncdisplay_test