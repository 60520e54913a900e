// Tests of KRL_Command: name tables, bounded names, the record form (copies go through it)
// and ClearAll.

#include "libkrl/krl_command.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rules.h"

namespace {

// The smallest concrete command.
class TestCommand : public KRL_Command {
 public:
  // The tests run without an object behind the constructor's pointer, so the base class has to
  // work with null here.
  TestCommand() : KRL_Command(nullptr) {}
  void SetPerfMode(u32 mode) override { mode_ = mode; }
  u32 GetPerfMode() override { return mode_; }
  u32 GetFileDelay() override { return 0; }
  u32 GetBlockDelay() override { return 0; }

 private:
  // Backs the two perf mode overrides; the delay overrides return a fixed 0.
  u32 mode_ = 0;
};

// Copying has to stay forbidden at compile time. A command is duplicated by Serialize and
// Deserialize, which give the copy lists of its own.
static_assert(!std::is_copy_constructible_v<TestCommand> && !std::is_copy_assignable_v<TestCommand>);

TEST(CommandTest, NameTablesGiveInvForUnknownCodes) {
  const std::vector<std::string> perf = {"FULL", "MEDIUM", "LOW", "INV"};
  // The loops go one code past the last named one: perf has three names and code 3 must give
  // "INV", just as code 7 must for the formats.
  for (u32 code = 0; code < perf.size(); ++code) EXPECT_EQ(KRL_Command::GetPerfModeName(code), perf[code]);
  const std::vector<std::string> formats = {"HTML", "TEXT", "CSV", "FLR", "SQL", "XML", "PDF", "INV"};
  for (u32 code = 0; code < formats.size(); ++code) {
    EXPECT_EQ(KRL_Command::GetReportFormatName(code), formats[code]);
  }
  EXPECT_STREQ(DRX_GetPerfModeDescr(1), "Medium Speed");
  EXPECT_EQ(DRX_GetPerfMode("medium"), 1u);
  EXPECT_EQ(DRX_GetPerfMode("LOW"), 2u);
  // An unknown word and a null both give DRX_INVALID_ID, so a caller cannot mistake them for mode
  // 0.
  EXPECT_EQ(DRX_GetPerfMode("fast"), DRX_INVALID_ID);
  EXPECT_EQ(DRX_GetPerfMode(nullptr), DRX_INVALID_ID);
}

TEST(CommandTest, NamesAndShortcutsAboveTheLimitAreRefused) {
  TestCommand command;
  ASSERT_TRUE(command.IsValid());
  ASSERT_NE(command.GetSearchRules(), nullptr);
  // The limit counts the closing zero byte: DRX_MAX_NAME - 1 characters fit and one more is
  // refused.
  std::string fits(DRX_MAX_NAME - 1, 'n');
  EXPECT_EQ(command.SetName(fits.c_str()), 1);
  EXPECT_EQ(command.SetName(std::string(DRX_MAX_NAME, 'x').c_str()), 0);
  EXPECT_EQ(command.SetName(nullptr), 0);
  // The too long name and the null were refused after this one was stored, so neither may have cut
  // or cleared it.
  EXPECT_EQ(command.GetName(), fits);
  EXPECT_EQ(command.SetShortcut("Ctrl+E"), 1);
  EXPECT_EQ(command.SetShortcut(std::string(DRX_MAX_NAME, 'x').c_str()), 0);
  EXPECT_STREQ(command.GetShortcut(), "Ctrl+E");
}

// Starts each test from a command with every part filled that the record form is expected to
// carry.
class CommandRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.SetId(42);
    source_.SetName("Nightly Backup");
    source_.SetShortcut("Ctrl+N");
    source_.SetDeleteCommandAfterFinish(1);
    DRX_SearchRuleList* rules = source_.GetSearchRules();
    rules->SetRuleLogic(DRX_LOGIC_AND);
    DRX_SearchRule* rule = DRX_CreateSearchRule(DRX_RULE_EXTENSION, nullptr);
    // A failed ASSERT in SetUp keeps the test body from running, so the tests may rely on exactly
    // one rule and two patterns.
    ASSERT_NE(rule, nullptr);
    ASSERT_EQ(rule->Init("EQ txt"), 1);
    ASSERT_EQ(rules->AddRule(rule), 1);
    // Excluded directories are stored as field names with an empty value, the form that the XML
    // reader and writer also use.
    source_.GetExcludeDirs()->AddField("/tmp", "");
    source_.GetExcludeDirs()->AddField("*.cache", "");
  }

  TestCommand source_;
};

TEST_F(CommandRecordTest, CopyThroughARecordKeepsEverySetting) {
  DRX_ConfigObj record("Command");
  ASSERT_EQ(source_.Serialize(&record), 1);

  TestCommand copy;
  ASSERT_EQ(copy.Deserialize(&record), 1);
  EXPECT_EQ(copy.GetId(), 42u);
  EXPECT_STREQ(copy.GetName(), "Nightly Backup");
  EXPECT_STREQ(copy.GetShortcut(), "Ctrl+N");
  EXPECT_EQ(copy.GetDeleteCommandAfterFinish(), 1);
  EXPECT_EQ(copy.GetSearchRules()->GetRuleLogic(), DRX_LOGIC_AND);
  ASSERT_EQ(copy.GetSearchRules()->GetRuleCount(), 1u);
  // The pointers must differ. A shared rule would tie the copy to the life of its source.
  EXPECT_NE(copy.GetSearchRules()->GetRuleList()->GetHead()->GetData(),
            source_.GetSearchRules()->GetRuleList()->GetHead()->GetData());  // a rule of its own
  // Compare gives 1 for equal records, unlike strcmp.
  EXPECT_EQ(copy.GetExcludeDirs()->Compare(source_.GetExcludeDirs()), 1);
  // Reading again replaces the lists instead of adding to them.
  ASSERT_EQ(copy.Deserialize(&record), 1);
  EXPECT_EQ(copy.GetSearchRules()->GetRuleCount(), 1u);
  EXPECT_EQ(copy.GetExcludeDirs()->GetFieldCount(), 2u);

  // The copy is independent of its source.
  source_.ClearAll();
  // Had the copy borrowed its lists, clearing the source would have emptied them too.
  EXPECT_EQ(copy.GetSearchRules()->GetRuleCount(), 1u);
  EXPECT_EQ(copy.GetExcludeDirs()->GetFieldCount(), 2u);
}

TEST_F(CommandRecordTest, AbsentKeysKeepTheirValuesAndBadNamesFail) {
  DRX_ConfigObj empty("Command");
  // An empty record is a valid one: each missing key means "keep", and that includes the rules and
  // the excluded directories.
  ASSERT_EQ(source_.Deserialize(&empty), 1);
  EXPECT_EQ(source_.GetId(), 42u);
  EXPECT_STREQ(source_.GetName(), "Nightly Backup");
  EXPECT_EQ(source_.GetSearchRules()->GetRuleCount(), 1u);
  EXPECT_EQ(source_.GetExcludeDirs()->GetFieldCount(), 2u);

  DRX_ConfigObj tooLong("Command");
  // One character above the limit makes the whole read fail, and the old name must survive it.
  tooLong.AddField("Name", std::string(DRX_MAX_NAME, 'x'));
  EXPECT_EQ(source_.Deserialize(&tooLong), 0);
  EXPECT_STREQ(source_.GetName(), "Nightly Backup");
}

// ClearAll resets the two lists, while the id and the shortcut, which identify the command, stay.
TEST_F(CommandRecordTest, ClearAllEmptiesRulesAndExcludedDirectoriesOnly) {
  EXPECT_EQ(source_.ClearAll(), 1);
  EXPECT_EQ(source_.GetSearchRules()->GetRuleCount(), 0u);
  EXPECT_EQ(source_.GetExcludeDirs()->GetFieldCount(), 0u);
  EXPECT_EQ(source_.GetId(), 42u);
  EXPECT_STREQ(source_.GetShortcut(), "Ctrl+N");
}

}  // namespace
