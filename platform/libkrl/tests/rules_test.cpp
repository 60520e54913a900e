// Tests of the file-matching rules: the operator and logic tables, every rule kind with
// its operators (one table), list logic, nested lists and id texts, record and XML round
// trips, independent copies, refused patterns and the catastrophic-backtracking limit.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/local_zone.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/krl_fileattr.h"
#include "libkrl/krl_filetask.h"
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rulekinds.h"
#include "libkrl/krl_rules.h"

namespace {

// Builds rules, alone or in lists, from condition texts such as "GE 2k", runs them against a
// filled file task and compares the verdict with the expected 0 or 1. Local turns a calendar time
// of the current zone into the absolute time used for both the rule clock and the file dates,
// which gives age, date and time rules fixed answers. The later cases send the same rules through
// id texts, records, XML and SetContent and compare the copies. The rule clock and the class
// matcher are shared by the whole process, so the fixture resets both after a test.
u64 Local(u16 year, u16 month, u16 day, u16 hour, u16 minute, u16 second) {
  tagDRX_DATE date{year, month, day, 0};
  tagDRX_TIME time{hour, minute, second, 0};
  return DRX_CalcAbsTime(&date, &time);
}

// Fixes the time zone and the rules' clock (Wednesday 2024-06-12 12:00 local) per test.
class RulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone member is constructed before SetUp runs, so this local time is already a UTC one.
    now_ = Local(2024, 6, 12, 12, 0, 0);
    DRX_SetRuleClock(now_);
  }
  void TearDown() override {
    // A clock or matcher left in place would leak into the next test, as neither belongs to a rule
    // or a list.
    DRX_SetRuleClock(0);
    KRL_SetClassMatcher(nullptr);
  }

  // The file every table row is tested against.
  void Fill(DRX_FileTask* task) const {
    task->SetFullName("/data/projects/Report.TXT");
    // The path, directory and name are set separately and have to agree, since different rule
    // kinds read different ones.
    task->SetDirName("/data/projects");
    task->SetFileName("Report.TXT");
    // Has to follow SetFileName, because the extension is taken from the name stored there.
    task->ExtractFileExtension();
    // Relative to this root the path is projects/Report.TXT and the top directory is projects,
    // which the relative path and top directory rows rely on.
    task->SetScanRoot("/data");
    // Size, size on disk and link count all differ, so a rule that reads the wrong one gives a
    // wrong verdict.
    task->SetSize(2048);
    task->SetSizeOnDisk(4096);
    task->SetHardLinks(3);
    task->SetAttributes(KRL_ATTR_READONLY | KRL_ATTR_HIDDEN);
    task->SetUserName("alice");
    task->SetDirUserName("root");
    // The arguments are the creation, modification and access times, in this order.
    task->SetFileDate(now_, Local(2024, 6, 9, 10, 30, 15), now_ + 2 * DRX_ABS_TIME_DAY);
  }

  u64 now_ = 0;
  drx_test::LocalZone zone_{"UTC"};
};

// ---- tables ----

TEST(RuleTables, OperatorsAndLogicNames) {
  // Operators have two texts: a readable one for descriptions, and a keyword, from the Ex
  // function, which conditions and XML use. A number past the last operator gives an empty text in
  // both.
  EXPECT_STREQ(GetOpDescriptor(0), "Equals");
  EXPECT_STREQ(GetOpDescriptor(13), "Not End With");
  EXPECT_STREQ(GetOpDescriptor(24), "");
  EXPECT_STREQ(GetOpDescriptorEx(24), "");
  EXPECT_STREQ(GetOpDescriptorEx(19), "REGEX");
  EXPECT_STREQ(GetOpDescriptorEx(23), "REGEX_FILE");
  for (u32 op = 0; op <= 24; ++op) {
    // The negated operators are listed by number, apart from the product's table, so a reordered
    // table is noticed here.
    bool negated = op == 6 || op == 7 || op == 9 || op == 11 || op == 13;
    EXPECT_EQ(IsNotOperator(op), negated ? 1 : 0) << op;
    if (op < DRX_OP_COUNT) {
      EXPECT_EQ(GetOpByKeyword(GetOpDescriptorEx(op)), op);
    }
  }
  // The lookup ignores case. An unknown keyword gives DRX_INVALID_ID and not 0, because 0 is a
  // real operator, Equals.
  EXPECT_EQ(GetOpByKeyword("wildcard"), DRX_OP_WILDCARD);
  EXPECT_EQ(GetOpByKeyword("XX"), DRX_INVALID_ID);

  // The last three entries are for logic values 5 to 7, which have no name of their own and read
  // as OR.
  const char* names[] = {"OR", "AND", "XOR", "NOR", "NOT", "OR", "OR", "OR"};
  DRX_SearchRuleList list;
  for (u32 logic = 0; logic < 8; ++logic) {
    list.SetRuleLogic(logic);
    EXPECT_STREQ(list.GetRuleLogicDescr(), names[logic]) << logic;
  }
  EXPECT_EQ(GetRuleLogicByName("nor"), DRX_LOGIC_NOR);
}

TEST(RuleTables, GetRuleOnEmptyListLeavesOutput) {
  DRX_SearchRuleList list;
  // A marker address that is compared but not dereferenced. It shows that a failed GetRule doesn't
  // write to the output.
  DRX_SearchRule* rule = reinterpret_cast<DRX_SearchRule*>(0x1234);
  EXPECT_EQ(list.GetRule(0, &rule), 0);
  EXPECT_EQ(rule, reinterpret_cast<DRX_SearchRule*>(0x1234));
}

TEST(RuleTables, FactoryMakesEveryKindAndRefusesOthers) {
  // The two factories differ by one kind, the nested list, which has to be allowed by the flag.
  DRX_SearchRuleFactory nested(nullptr, DRX_RULE_FACTORY_NESTED);
  DRX_SearchRuleFactory flat(nullptr, 0);
  EXPECT_EQ(nested.GetRuleList()->Count(), DRX_GetSearchRuleKindCount());
  EXPECT_EQ(flat.GetRuleList()->Count(), DRX_GetSearchRuleKindCount() - 1);
  for (u32 pos = 0; pos < DRX_GetSearchRuleKindCount(); ++pos) {
    const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKindByPos(pos);
    DRX_SearchRule* rule = nullptr;
    ASSERT_EQ(nested.CreateRule(kind->ruleType, &rule), 1) << kind->name;
    EXPECT_EQ(rule->GetRuleType(), kind->ruleType);
    EXPECT_STREQ(rule->GetRuleTypeName(), kind->name);
    // A rule made directly by a factory belongs to the caller. Rules added through a list's
    // AddRule are not destroyed by these tests.
    DRX_Destroy(rule);
  }
  DRX_ReportCapture capture;
  DRX_SearchRule* rule = nullptr;
  // The flat factory refuses a list, and the nested one refuses type numbers without a kind. The
  // output stays null after the three failures.
  EXPECT_EQ(flat.CreateRule(DRX_RULE_LIST, &rule), 0);
  EXPECT_EQ(nested.CreateRule(18, &rule), 0);
  EXPECT_EQ(nested.CreateRule(31, &rule), 0);
  EXPECT_EQ(rule, nullptr);
  EXPECT_TRUE(capture.Contains(DRX_LEVEL_ERROR, "invalid rule type - 18"));
}

// ---- every kind and operator ----

struct KindCase {
  u32 type;
  const char* condition;  // the value text "KEYWORD value"
  int expected;
};

// The file: /data/projects/Report.TXT, 2048 bytes (4096 on disk, 3 links), read-only and
// hidden, owner alice, directory owner root; created today 12:00, modified Sunday
// 2024-06-09 10:30:15, accessed in two days.
const KindCase kKindCases[] = {
    // file name: byte-exact
    {DRX_RULE_FILE_NAME, "EQ Report.TXT", 1},
    {DRX_RULE_FILE_NAME, "EQ report.txt", 0},
    {DRX_RULE_FILE_NAME, "NE report.txt", 1},
    {DRX_RULE_FILE_NAME, "BW Rep", 1},
    {DRX_RULE_FILE_NAME, "NB Rep", 0},
    {DRX_RULE_FILE_NAME, "CS port", 1},
    {DRX_RULE_FILE_NAME, "NC port", 0},
    {DRX_RULE_FILE_NAME, "EW .TXT", 1},
    {DRX_RULE_FILE_NAME, "NS .TXT", 0},
    {DRX_RULE_FILE_NAME, "REGEX ^R.*T$", 1},
    {DRX_RULE_FILE_NAME, "REGEX ^r", 0},
    {DRX_RULE_FILE_NAME, "REGEX port", 1},  // unanchored
    {DRX_RULE_FILE_NAME, "WILDCARD *.TXT", 1},
    {DRX_RULE_FILE_NAME, "WILDCARD *.txt", 0},
    {DRX_RULE_FILE_NAME, "WILDCARD Report", 0},  // anchored at both ends
    {DRX_RULE_FILE_NAME, "WILDCARD *.doc;Rep?rt.*", 1},
    {DRX_RULE_FILE_NAME, "WILDCARD [R]*", 0},  // brackets are literal
    {DRX_RULE_FILE_NAME, "EMPTY", 0},
    {DRX_RULE_FILE_NAME, "NOTEMPTY", 1},
    // paths
    {DRX_RULE_FILE_PATH, "BW /data/projects/", 1},
    {DRX_RULE_FILE_PATH, "WILDCARD /data/*", 1},
    {DRX_RULE_DIR_PATH, "EQ /data/projects", 1},
    {DRX_RULE_DIR_PATH, "EQ /data/projects/", 0},
    {DRX_RULE_RELATIVE_PATH, "EQ projects/Report.TXT", 1},
    {DRX_RULE_DIR_NAME, "EQ projects", 1},
    // upper-cased kinds: the text and the value both, except for regular expressions
    {DRX_RULE_OWNER, "EQ ALICE", 1},
    {DRX_RULE_OWNER, "EQ alice", 1},
    {DRX_RULE_OWNER, "WILDCARD al*", 1},
    {DRX_RULE_OWNER, "REGEX ^alice$", 1},
    {DRX_RULE_OWNER, "REGEX ^ALICE$", 0},
    {DRX_RULE_OWNER, "NE bob", 1},
    {DRX_RULE_DIR_OWNER, "EQ Root", 1},
    {DRX_RULE_TOP_DIR, "EQ PROJECTS", 1},
    {DRX_RULE_TOP_DIR, "CS JECT", 1},
    {DRX_RULE_TOP_DIR, "EQ data", 0},
    // extension
    {DRX_RULE_EXTENSION, "EQ JPG TXT", 1},
    {DRX_RULE_EXTENSION, "EQ txt", 1},
    {DRX_RULE_EXTENSION, "EQ *.txt,.doc", 1},
    {DRX_RULE_EXTENSION, "NE TXT", 0},
    {DRX_RULE_EXTENSION, "EQ", 0},  // no word: files without an extension
    {DRX_RULE_EXTENSION, "WILDCARD t?t", 1},
    {DRX_RULE_EXTENSION, "WILDCARD D*", 0},
    {DRX_RULE_EXTENSION, "EMPTY", 0},
    {DRX_RULE_EXTENSION, "NOTEMPTY", 1},
    // numbers
    {DRX_RULE_SIZE, "EQ 2048", 1},
    {DRX_RULE_SIZE, "NE 2048", 0},
    {DRX_RULE_SIZE, "LT 2048", 0},
    {DRX_RULE_SIZE, "LE 2048", 1},
    {DRX_RULE_SIZE, "GT 2K", 0},
    {DRX_RULE_SIZE, "GE 2k", 1},
    {DRX_RULE_SIZE, "IN 1024 2048", 1},
    {DRX_RULE_SIZE, "IN 2049 4096", 0},
    {DRX_RULE_SIZE, "NI 2049 4096", 1},
    {DRX_RULE_SIZE, "EMPTY", 0},
    {DRX_RULE_SIZE, "NOTEMPTY", 1},
    {DRX_RULE_SIZE_ON_DISK, "EQ 4096", 1},
    {DRX_RULE_HARD_LINKS, "GT 2", 1},
    {DRX_RULE_HARD_LINKS, "LT 3", 0},
    // attributes
    {DRX_RULE_ATTRIBUTES, "EQ READONLY", 1},
    {DRX_RULE_ATTRIBUTES, "EQ readonly hidden", 1},
    {DRX_RULE_ATTRIBUTES, "EQ READONLY SYSTEM", 0},
    {DRX_RULE_ATTRIBUTES, "CS READONLY SYSTEM", 1},
    {DRX_RULE_ATTRIBUTES, "NC SYSTEM DIRECTORY", 1},
    {DRX_RULE_ATTRIBUTES, "NE 0x2", 0},
    // ages: modified 3 days ago, created today, accessed in the future
    {DRX_RULE_MODIFICATION_AGE, "EQ 3", 1},
    {DRX_RULE_MODIFICATION_AGE, "LT 3", 0},
    {DRX_RULE_MODIFICATION_AGE, "LE 3", 1},
    {DRX_RULE_MODIFICATION_AGE, "GT 2", 1},
    {DRX_RULE_MODIFICATION_AGE, "IN 2 7", 1},
    {DRX_RULE_MODIFICATION_AGE, "NI 2 7", 0},
    {DRX_RULE_MODIFICATION_AGE, "GT 1825", 0},
    {DRX_RULE_MODIFICATION_AGE, "NE 3", 0},
    {DRX_RULE_MODIFICATION_AGE, "GE 4", 0},
    {DRX_RULE_MODIFICATION_AGE, "TODAY", 0},
    {DRX_RULE_MODIFICATION_AGE, "WEEK", 0},  // Sunday belongs to the week before
    {DRX_RULE_MODIFICATION_AGE, "MONTH", 1},
    {DRX_RULE_MODIFICATION_AGE, "YEAR", 1},
    {DRX_RULE_MODIFICATION_AGE, "FUTURE", 0},
    {DRX_RULE_CREATION_AGE, "EQ 0", 1},
    {DRX_RULE_CREATION_AGE, "TODAY", 1},
    {DRX_RULE_CREATION_AGE, "WEEK", 1},
    {DRX_RULE_ACCESS_AGE, "FUTURE", 1},
    {DRX_RULE_ACCESS_AGE, "LT 0", 1},
    // dates: a day, a month (day 00), a year (month 00)
    {DRX_RULE_MODIFICATION_DATE, "EQ 2024/06/09", 1},
    {DRX_RULE_MODIFICATION_DATE, "EQ 2024-06-09", 1},
    {DRX_RULE_MODIFICATION_DATE, "EQ 2024/06/00", 1},
    {DRX_RULE_MODIFICATION_DATE, "EQ 2024/00/00", 1},
    {DRX_RULE_MODIFICATION_DATE, "EQ 2024/05/00", 0},
    {DRX_RULE_MODIFICATION_DATE, "NE 2024/06/08", 1},
    {DRX_RULE_MODIFICATION_DATE, "LT 2024/06/10", 1},
    {DRX_RULE_MODIFICATION_DATE, "LT 2024/06/00", 0},
    {DRX_RULE_MODIFICATION_DATE, "GT 2024/06/00", 0},
    {DRX_RULE_MODIFICATION_DATE, "GT 2024/05/00", 1},
    {DRX_RULE_MODIFICATION_DATE, "GE 2024/06/00", 1},
    {DRX_RULE_MODIFICATION_DATE, "LE 2024/05/31", 0},
    {DRX_RULE_MODIFICATION_DATE, "LE 2024/06/00", 1},  // to the end of the month
    {DRX_RULE_MODIFICATION_DATE, "IN 2024/06/09 2024/06/00", 1},
    {DRX_RULE_MODIFICATION_DATE, "IN 2023/00/00 2024/05/00", 0},
    {DRX_RULE_MODIFICATION_DATE, "IN 2024/06/01 2024/06/09", 1},
    {DRX_RULE_MODIFICATION_DATE, "NI 2024/06/01 2024/06/09", 0},
    {DRX_RULE_MODIFICATION_DATE, "MONTH", 1},
    {DRX_RULE_MODIFICATION_DATE, "YEAR", 1},
    {DRX_RULE_MODIFICATION_DATE, "WEEK", 0},
    {DRX_RULE_CREATION_DATE, "TODAY", 1},
    {DRX_RULE_ACCESS_DATE, "FUTURE", 1},
    {DRX_RULE_ACCESS_DATE, "TODAY", 0},
    // times of day (modified 10:30:15)
    {DRX_RULE_MODIFICATION_TIME, "EQ 10:30:15", 1},
    {DRX_RULE_MODIFICATION_TIME, "IN 10:00:00 10:59:59", 1},
    {DRX_RULE_MODIFICATION_TIME, "NI 10:00 10:59:59", 0},
    {DRX_RULE_MODIFICATION_TIME, "LT 10:30", 0},
    {DRX_RULE_MODIFICATION_TIME, "GT 10:30", 1},
    {DRX_RULE_MODIFICATION_TIME, "IN 22:00 11:00", 1},  // over midnight
    {DRX_RULE_MODIFICATION_TIME, "IN 22:00 09:00", 0},
    {DRX_RULE_MODIFICATION_TIME, "NE 10:30:15", 0},
    {DRX_RULE_MODIFICATION_TIME, "LE 10:30:15", 1},
    {DRX_RULE_CREATION_TIME, "GE 12:00", 1},
    {DRX_RULE_ACCESS_TIME, "GT 11:00", 1},
};

TEST_F(RulesTest, EveryKindAndOperator) {
  // Indexed by rule type, with one bit per operator number. Type numbers must stay below 64, and
  // the 24 operators fit in 32 bits.
  u32 covered[64] = {};
  for (const KindCase& c : kKindCases) {
    DRX_FileTask task;
    Fill(&task);
    DRX_SearchRuleList list;
    DRX_SearchRule* rule = nullptr;
    // A null factory is enough for kinds other than lists. The position -1 appends the rule, and
    // DRX_INVALID_ID lets the list choose the id.
    ASSERT_EQ(list.AddRule(nullptr, c.type, &rule, -1, DRX_INVALID_ID), 1) << c.condition;
    ASSERT_EQ(rule->Init(c.condition), 1) << c.type << " " << c.condition;
    char message[DRX_MAX_NAME];
    ASSERT_EQ(rule->IsValid(message, sizeof(message)), 1) << c.condition << ": " << message;
    // Starts at a value other than success, to show that Evaluate writes the code also when
    // nothing goes wrong.
    u32 error = 99;
    // The list holds a single rule and keeps its default logic, OR, so its verdict is that rule's
    // own.
    EXPECT_EQ(list.Evaluate(&task, nullptr, 0, &error), c.expected) << c.type << " " << c.condition;
    EXPECT_EQ(error, DRX_ERR_NONE);
    // The descriptor reads back as the same condition.
    char descriptor[DRX_MAX_NAME];
    ASSERT_EQ(rule->BuildRuleDescriptor(descriptor, sizeof(descriptor)), 1);
    // Init replaces the rule's operator and values, so the second evaluation rests on the
    // descriptor alone.
    ASSERT_EQ(rule->Init(descriptor), 1) << descriptor;
    EXPECT_EQ(list.Evaluate(&task, nullptr, 0, &error), c.expected) << descriptor;
    covered[c.type] |= 1u << rule->GetOperator();
  }
  // Every operator each kind accepts has a row.
  for (u32 pos = 1; pos < DRX_GetSearchRuleKindCount(); ++pos) {
    const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKindByPos(pos);
    if (kind->family == DRX_RULE_FAMILY_PLUGIN) continue;  // below, with a matcher
    // A mask of the operators this kind accepts, in the same bit order as covered.
    u32 accepted = DRX_GetSearchRuleOperators(kind->ruleType);
    u32 family = 0;  // the rows of the whole family count for each of its kinds
    for (u32 other = 1; other < DRX_GetSearchRuleKindCount(); ++other) {
      const tagDRX_SEARCH_RULE_FACTORY* sibling = DRX_GetSearchRuleKindByPos(other);
      if (sibling->family == kind->family) family |= covered[sibling->ruleType];
    }
    // Sharing rows within a family isn't enough: a kind must also have a row of its own, or
    // reading the wrong file field would go unseen.
    EXPECT_NE(covered[kind->ruleType], 0u) << kind->name;
    // Hard links, for example, have rows for GT and LT, and the other operators must come from
    // kinds of the same family. REGEX_FILE is left out because it needs a pattern file; it has its
    // own test below.
    EXPECT_EQ(family & accepted, accepted & ~(1u << DRX_OP_REGEX_FILE)) << kind->name;
  }
}

TEST_F(RulesTest, AgesCountLocalCalendarDaysInEveryZone) {
  // Two hours east of UTC, at 01:00 local: a file changed at 23:30 local the evening before
  // lies on the same UTC day as the clock, but it is one day old, like everything TODAY
  // does not cover.
  drx_test::LocalZone east("UTC-2");
  // In this notation UTC-2 means two hours ahead of UTC. So 01:00 on the 12th is 23:00 UTC on the
  // 11th, and 23:30 on the 11th is 21:30 UTC of that same UTC day.
  DRX_SetRuleClock(Local(2024, 6, 12, 1, 0, 0));
  DRX_FileTask task;
  Fill(&task);
  // The access time is almost 23 hours after the clock but on the same local day, so its age is 0
  // and FUTURE doesn't match.
  task.SetFileDate(now_, Local(2024, 6, 11, 23, 30, 0), Local(2024, 6, 12, 23, 59, 0));
  struct Case {
    u32 type;
    const char* condition;
    int expected;
  };
  for (const Case& c : {Case{DRX_RULE_MODIFICATION_AGE, "EQ 1", 1}, Case{DRX_RULE_MODIFICATION_AGE, "EQ 0", 0},
                        Case{DRX_RULE_MODIFICATION_AGE, "TODAY", 0}, Case{DRX_RULE_ACCESS_AGE, "EQ 0", 1},
                        Case{DRX_RULE_ACCESS_AGE, "FUTURE", 0}}) {
    DRX_SearchRuleList list;
    DRX_SearchRule* rule = nullptr;
    ASSERT_EQ(list.AddRule(nullptr, c.type, &rule, -1, DRX_INVALID_ID), 1);
    ASSERT_EQ(rule->Init(c.condition), 1) << c.condition;
    u32 error = 0;
    EXPECT_EQ(list.Evaluate(&task, nullptr, 0, &error), c.expected) << c.type << " " << c.condition;
  }
}

TEST_F(RulesTest, OperatorsAKindDoesNotTakeAreRefused) {
  DRX_ReportCapture capture;
  DRX_SearchRuleNumber size(DRX_RULE_SIZE);
  // The state that the refused calls below must leave untouched.
  ASSERT_EQ(size.Init("GE 100"), 1);
  EXPECT_EQ(size.SetOperator(DRX_OP_BW), 0);
  EXPECT_EQ(size.Init("REGEX x"), 0);
  EXPECT_EQ(size.Init("ZZ 1"), 0);
  EXPECT_EQ(size.Init("IN 5"), 0);    // a range needs two values
  EXPECT_EQ(size.Init("EQ 1X"), 0);   // not a number
  // One refused SetOperator and four refused Init calls later, the operator and the value are
  // still those of "GE 100".
  EXPECT_EQ(size.GetOperator(), DRX_OP_GE);
  EXPECT_EQ(size.GetValue1(), 100u);
  DRX_SearchRuleAttr attributes;
  // One unknown attribute name refuses the whole condition, although READONLY is known.
  EXPECT_EQ(attributes.Init("EQ READONLY BOGUS"), 0);
  DRX_SearchRuleDate date(DRX_RULE_MODIFICATION_DATE);
  // 2023 has no February 29, while 2024 does. Month 00 stands for a whole year, so a day given
  // with it is refused.
  EXPECT_EQ(date.Init("EQ 2023/02/29"), 0);
  EXPECT_EQ(date.Init("EQ 2024/00/05"), 0);
  EXPECT_EQ(date.Init("EQ 2024/02/29"), 1);
  DRX_SearchRuleTime time(DRX_RULE_MODIFICATION_TIME);
  EXPECT_EQ(time.Init("EQ 24:00"), 0);
  DRX_SearchRuleExt ext;
  EXPECT_EQ(ext.SetOperator(DRX_OP_LT), 0);
  DRX_SearchRuleText name(DRX_RULE_FILE_NAME);
  // A rule object can change its type within its own family: a file name rule can become an owner
  // rule, as both compare text, but not a size rule.
  EXPECT_EQ(name.SetRuleType(DRX_RULE_SIZE), 0);  // another family
  EXPECT_EQ(name.SetRuleType(DRX_RULE_OWNER), 1);
  EXPECT_TRUE(capture.Contains(DRX_LEVEL_ERROR, "is not valid for rule type"));
}

TEST_F(RulesTest, ExtensionTextSplitsIntoAtMostEight) {
  DRX_SearchRuleExt ext;
  // Space, comma and semicolon all separate words, and the words are put in upper case. Ten words
  // go in: seven get their own slot and the eighth slot takes the last three.
  ASSERT_EQ(ext.SetExtData("a b,c;d e f g h i j"), 1);
  ASSERT_EQ(ext.GetExtCount(), 8u);
  EXPECT_STREQ(ext.GetExt(0), "A");
  EXPECT_STREQ(ext.GetExt(6), "G");
  EXPECT_STREQ(ext.GetExt(7), "H I J");  // the 8th runs to the end of the text
  EXPECT_EQ(ext.GetExt(8), nullptr);
  ASSERT_EQ(ext.SetExtData(""), 1);
  EXPECT_EQ(ext.GetExtCount(), 0u);

  // EQ with no word accepts exactly the files without an extension (the preview's NOEXT).
  DRX_FileTask task;
  task.SetFileName("Makefile");
  // The name has no dot, so the task's extension is empty.
  task.ExtractFileExtension();
  tagDRX_SEARCH_RESULT result;
  // The return value says that the rule was processed; whether the file matches is in
  // result.matched.
  ASSERT_EQ(ext.DoProcess(&task, nullptr, 0, &result, nullptr), 1);
  EXPECT_EQ(result.matched, 1u);
}

TEST_F(RulesTest, PluginRuleNeedsAClassMatcher) {
  DRX_FileTask task;
  Fill(&task);
  DRX_SearchRulePlugin rule;
  // After the operator, the bars split the text into the plug-in name, which may contain spaces,
  // and two class names.
  ASSERT_EQ(rule.Init("EQ Default File Classification Plugin|Documents|Documents"), 1);
  EXPECT_STREQ(rule.GetPluginName(), "Default File Classification Plugin");
  EXPECT_STREQ(rule.GetClassName2(), "Documents");
  tagDRX_SEARCH_RESULT result;
  {
    DRX_ReportCapture capture;
    // Without a matcher, preparing the rule fails. Processing it still returns 1, but reports an
    // error and matches nothing.
    EXPECT_EQ(rule.Init(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(rule.DoProcess(&task, nullptr, 0, &result, nullptr), 1);
    EXPECT_EQ(result.matched, 0u);
    EXPECT_TRUE(capture.Contains(DRX_LEVEL_ERROR, "classification plug-in is not available"));
  }
  // Stands in for the classifier: it ignores the plug-in name and puts files with the extension
  // TXT into the class Documents.
  KRL_SetClassMatcher([](const char*, const char* className, DRX_FileTask* file) {
    return std::strcmp(className, "Documents") == 0 && std::strcmp(file->GetFileExt(), "TXT") == 0;
  });
  EXPECT_EQ(rule.Init(nullptr, nullptr, nullptr), 1);
  rule.DoProcess(&task, nullptr, 0, &result, nullptr);
  EXPECT_EQ(result.matched, 1u);
  ASSERT_EQ(rule.Init("NE P|Documents|Documents"), 1);
  // The file is in the class, so NE turns the matcher's yes into no match.
  rule.DoProcess(&task, nullptr, 0, &result, nullptr);
  EXPECT_EQ(result.matched, 0u);
}

TEST_F(RulesTest, OwnerIsReadFromTheFileSystemUnlessForbidden) {
  drx_test::TempTree tree;
  const std::string file = tree.File("owned", "x");
  DRX_FileTask task;
  // Just the path is set. The task has no owner name yet, so the rule depends on the file system
  // lookup.
  task.SetFullName(file.c_str());
  DRX_SearchRuleText rule(DRX_RULE_OWNER);
  ASSERT_EQ(rule.Init(("EQ " + KRL_GetUserNameOf(getuid())).c_str()), 1);
  tagDRX_SEARCH_RESULT result;
  // With the lookup forbidden the owner stays unknown, and EQ does not match. This call must come
  // first, because the lookup in the next one stores the name in the task.
  rule.DoProcess(&task, nullptr, DRX_RULE_EVAL_NO_LOOKUP, &result, nullptr);
  EXPECT_EQ(result.matched, 0u);
  rule.DoProcess(&task, nullptr, 0, &result, nullptr);
  EXPECT_EQ(result.matched, 1u);
  EXPECT_EQ(std::string(task.GetUserName()), KRL_GetUserNameOf(getuid()));
}

// ---- lists ----

// A list of three File Name rules whose results are the bits of `pattern`.
void FillFixed(DRX_SearchRuleList* list, u32 pattern) {
  // Lets a test refill a list that a failed load has emptied.
  list->ClearAll();
  for (u32 i = 0; i < 3; ++i) {
    DRX_SearchRule* rule = nullptr;
    ASSERT_EQ(list->AddRule(nullptr, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID), 1);
    // Bit i decides rule i: 0b101 makes the first and the third rule match and the second fail.
    ASSERT_EQ(rule->Init((pattern >> i) & 1 ? "EQ Report.TXT" : "EQ other"), 1);
  }
}

TEST_F(RulesTest, LogicTable) {
  struct Row {
    u32 logic;
    int expected[4];  // no rule, one, two, all three rules matching
  };
  // XOR accepts exactly one match: three matching rules give 0, where a parity test would give 1.
  // NOT negates AND, so two matches out of three still give 1, and NOR negates OR.
  const Row rows[] = {
      {DRX_LOGIC_OR, {0, 1, 1, 1}},  {DRX_LOGIC_AND, {0, 0, 0, 1}}, {DRX_LOGIC_XOR, {0, 1, 0, 0}},
      {DRX_LOGIC_NOR, {1, 0, 0, 0}}, {DRX_LOGIC_NOT, {1, 1, 1, 0}}, {7, {0, 1, 1, 1}},
  };
  // The patterns have zero, one, two and three bits set, so the index i is also the number of
  // matching rules.
  const u32 patterns[4] = {0b000, 0b010, 0b101, 0b111};
  DRX_FileTask task;
  Fill(&task);
  for (const Row& row : rows) {
    for (u32 i = 0; i < 4; ++i) {
      DRX_SearchRuleList list;
      FillFixed(&list, patterns[i]);
      list.SetRuleLogic(row.logic);
      EXPECT_EQ(list.Evaluate(&task, nullptr, 0, nullptr), row.expected[i])
          << GetRuleLogicName(row.logic) << " pattern " << patterns[i];
    }
  }
  // One rule: NOT and NOR are its negation.
  DRX_SearchRuleList single;
  // The file has 2048 bytes, so "GT 1000" is true and both negations give 0.
  DRX_SearchRule* rule = nullptr;
  single.AddRule(nullptr, DRX_RULE_SIZE, &rule, -1, DRX_INVALID_ID);
  rule->Init("GT 1000");
  single.SetRuleLogic(DRX_LOGIC_NOT);
  EXPECT_EQ(single.Evaluate(&task, nullptr, 0, nullptr), 0);
  single.SetRuleLogic(DRX_LOGIC_NOR);
  EXPECT_EQ(single.Evaluate(&task, nullptr, 0, nullptr), 0);

  // An empty list accepts everything, unless a match is required.
  DRX_SearchRuleList empty;
  EXPECT_EQ(empty.Evaluate(&task, nullptr, 0, nullptr), 1);
  empty.SetMatchRequired(1);
  EXPECT_EQ(empty.Evaluate(&task, nullptr, 0, nullptr), 0);
}

TEST_F(RulesTest, StopEventEndsTheEvaluation) {
  DRX_FileTask task;
  Fill(&task);
  DRX_SearchRuleList list;
  FillFixed(&list, 0b111);
  // The event starts unset, so the first evaluation runs through with it attached.
  DRX_Event stop(1, 0);
  u32 error = 0;
  EXPECT_EQ(list.Evaluate(&task, &stop, 0, &error), 1);
  stop.Set();
  // A stopped evaluation returns 0, just like a file that doesn't match. A caller has to read the
  // error code to tell the two apart.
  EXPECT_EQ(list.Evaluate(&task, &stop, 0, &error), 0);
  EXPECT_EQ(error, DRX_ERR_STOPPED_RUN);
}

// top (AND): extension TXT, nested OR [size > 1M, name begins with "Rep"]
std::unique_ptr<DRX_SearchRuleList> MakeTree(DRX_SearchRuleList** nestedOut = nullptr) {
  auto top = std::make_unique<DRX_SearchRuleList>();
  // Both branches count at the top level; the nested list is left at its default logic, OR.
  top->SetRuleLogic(DRX_LOGIC_AND);
  DRX_SearchRuleFactory factory(nullptr, DRX_RULE_FACTORY_NESTED);
  DRX_SearchRule* rule = nullptr;
  top->AddRule(&factory, DRX_RULE_EXTENSION, &rule, -1, DRX_INVALID_ID);
  rule->Init("EQ TXT");
  top->AddRule(&factory, DRX_RULE_LIST, &rule, -1, DRX_INVALID_ID);
  // The cast is valid because the type just requested was DRX_RULE_LIST. The pointer is kept
  // separately, as the next AddRule overwrites rule.
  auto* nested = static_cast<DRX_SearchRuleList*>(rule);
  nested->SetRuleName("size or name");
  nested->AddRule(&factory, DRX_RULE_SIZE, &rule, -1, DRX_INVALID_ID);
  rule->Init("GT 1M");
  nested->AddRule(&factory, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID);
  rule->Init("BW Rep");
  // The pointer is borrowed: the nested list belongs to the returned top list and goes away with
  // it.
  if (nestedOut != nullptr) *nestedOut = nested;
  return top;
}

TEST_F(RulesTest, NestedListsAndIdTexts) {
  DRX_FileTask task;
  Fill(&task);
  DRX_SearchRuleList* nested = nullptr;
  auto top = MakeTree(&nested);
  // TXT matches. In the nested list 2048 bytes is not above 1M, but the name begins with "Rep", so
  // OR gives 1 and AND accepts the file. With NOR the nested list gives 0 and the whole tree
  // fails.
  EXPECT_EQ(top->Evaluate(&task, nullptr, 0, nullptr), 1);
  nested->SetRuleLogic(DRX_LOGIC_NOR);
  EXPECT_EQ(top->Evaluate(&task, nullptr, 0, nullptr), 0);
  nested->SetRuleLogic(DRX_LOGIC_OR);

  // Id texts: "0" the top, "0.2" the nested list, "0.2.2" its name rule.
  char id[64];
  u32 numeric = 0;
  ASSERT_EQ(nested->BuildFullId(id, sizeof(id), &numeric), 1);
  EXPECT_STREQ(id, "0.2");
  // The numeric output is the rule's id within its parent, the last part of the text.
  EXPECT_EQ(numeric, 2u);
  DRX_SearchRule* found = nullptr;
  ASSERT_EQ(top->GetRuleById("0.2.2", 64, &found), 1);
  EXPECT_EQ(found->GetRuleType(), DRX_RULE_FILE_NAME);
  ASSERT_EQ(found->BuildFullId(id, sizeof(id), nullptr), 1);
  EXPECT_STREQ(id, "0.2.2");
  EXPECT_EQ(top->GetRuleById("0", 64, &found), 1);
  EXPECT_EQ(found, top.get());
  EXPECT_EQ(top->GetRuleById("0.2.9", 64, &found), 0);
  EXPECT_EQ(top->GetRuleById("0.1.1", 64, &found), 0);  // rule 1 is not a list
  // An id text must start with 0, the top list. Failed lookups leave the output alone, so found
  // still points to the top.
  EXPECT_EQ(top->GetRuleById("1", 64, &found), 0);
  EXPECT_EQ(found, top.get());

  EXPECT_EQ(top->IsForDirsOnly(), 0);
  DRX_SearchRuleList dirsOnly;
  // An empty list does not count as one for directories only, even though it contains no file
  // rule.
  EXPECT_EQ(dirsOnly.IsForDirsOnly(), 0);
  dirsOnly.AddRule(nullptr, DRX_RULE_DIR_NAME, nullptr, -1, DRX_INVALID_ID);
  dirsOnly.AddRule(nullptr, DRX_RULE_TOP_DIR, nullptr, -1, DRX_INVALID_ID);
  EXPECT_EQ(dirsOnly.IsForDirsOnly(), 1);
  u32 flags = 0;
  top->GetFileInfoFlags(&flags);
  // The flags are gathered through nested lists: the size rule sits one level down, while the
  // extension and name rules ask for nothing.
  EXPECT_EQ(flags, DRX_RULE_INFO_SIZES);
  char text[DRX_MAX_PATH];
  ASSERT_EQ(top->BuildDescription(text, sizeof(text)), 1);
  EXPECT_STREQ(text, "(File Extension Equals TXT AND (File Size Greater Than 1048576 OR File Name Begins With Rep))");
  // A text that doesn't fit in the buffer makes the call fail, so a caller can tell a cut
  // description from a complete one.
  EXPECT_EQ(top->BuildDescription(text, 10), 0);  // cut
}

TEST_F(RulesTest, RetypingKeepsIdAndPlaceAsTheWebPagesDo) {
  DRX_SearchRuleList* nested = nullptr;
  auto top = MakeTree(&nested);
  DRX_SearchRuleFactory factory(nullptr, DRX_RULE_FACTORY_NESTED);
  // Re-type rule 1 of the nested list (the size rule at position 0) to an owner rule.
  u32 position = nested->GetRulePos(1);
  ASSERT_EQ(position, 0u);
  // The old rule has to go first, since its id is to be used again and a duplicate id is refused.
  ASSERT_EQ(nested->DeleteRule(1), 1);
  DRX_SearchRule* rule = nullptr;
  // The remembered position puts the new rule back at the front, before the name rule, and the
  // last argument gives it the old id.
  ASSERT_EQ(nested->AddRule(&factory, DRX_RULE_OWNER, &rule, static_cast<i32>(position), 1), 1);
  EXPECT_EQ(nested->GetRulePos(1), 0u);
  EXPECT_EQ(rule->GetRuleId(), 1u);
  EXPECT_EQ(rule->GetParent(), nested);
  // A duplicate id is refused; a new id continues after the highest.
  DRX_ReportCapture capture;
  EXPECT_EQ(nested->AddRule(&factory, DRX_RULE_SIZE, &rule, -1, 2), 0);
  ASSERT_EQ(nested->AddRule(&factory, DRX_RULE_SIZE, &rule, -1, DRX_INVALID_ID), 1);
  EXPECT_EQ(rule->GetRuleId(), 3u);
  EXPECT_EQ(nested->GetRuleCount(), 3u);
  // GetRule works on list-item ids.
  u32 itemId = nested->GetRuleList()->GetTail()->GetId();
  DRX_SearchRule* byItem = nullptr;
  ASSERT_EQ(nested->GetRule(itemId, &byItem), 1);
  EXPECT_EQ(byItem, rule);
  // A new rule from the web pages (type 1) starts as a valid wildcard "*".
  ASSERT_EQ(top->AddRule(&factory, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID), 1);
  // AddRule leaves the rule usable without an Init call. IsValid also accepts a null message
  // buffer when the reason isn't wanted.
  EXPECT_EQ(rule->GetOperator(), DRX_OP_WILDCARD);
  EXPECT_EQ(rule->IsValid(nullptr, 0), 1);
}

TEST_F(RulesTest, PreviewSizeFilterTinyOrHuge) {
  // What the preview's size filter builds for "Tiny Files" and "Huge Files".
  DRX_SearchRuleList filter;
  DRX_SearchRuleFactory factory(nullptr, 1);
  filter.SetRuleLogic(DRX_LOGIC_OR);
  DRX_SearchRule* rule = nullptr;
  ASSERT_EQ(filter.AddRule(&factory, DRX_RULE_SIZE, &rule, -1, -1), 1);
  auto* tiny = static_cast<DRX_SearchRuleNumber*>(rule);
  ASSERT_EQ(tiny->SetOperator(5), 1);
  // Both bounds belong to the range: 1 and 1023 match, while 0 and 1024 don't. An empty file is
  // therefore not a tiny one.
  tiny->SetValues(1, 1023);
  ASSERT_EQ(filter.AddRule(&factory, DRX_RULE_SIZE, &rule, -1, -1), 1);
  auto* huge = static_cast<DRX_SearchRuleNumber*>(rule);
  ASSERT_EQ(huge->SetOperator(4), 1);
  // The bound itself matches: 1073741824 passes and 1073741823 does not.
  huge->SetValue1(1073741824);
  // The sizes lie on both sides of each bound, which is where an off-by-one error would show.
  const std::pair<u64, int> sizes[] = {{0, 0}, {1, 1}, {1023, 1}, {1024, 0}, {1073741823, 0}, {1073741824, 1}};
  for (const auto& [size, expected] : sizes) {
    DRX_FileTask task;
    task.SetFileName("f");
    task.SetSize(size);
    EXPECT_EQ(filter.Evaluate(&task, nullptr, 0, nullptr), expected) << size;
  }
}

// ---- validation and descriptions ----

TEST_F(RulesTest, ValidationMessages) {
  struct Row {
    u32 type;
    const char* condition;
    const char* message;  // empty: valid
  };
  const Row rows[] = {
      {DRX_RULE_FILE_NAME, "EQ", "The value of the rule is missing: File Name"},
      {DRX_RULE_FILE_NAME, "EMPTY", ""},
      {DRX_RULE_SIZE, "IN 10 5", "The range of the rule is invalid: File Size"},
      {DRX_RULE_MODIFICATION_AGE, "IN 7 2", "The range of the rule is invalid: Modification Age"},
      {DRX_RULE_MODIFICATION_DATE, "TODAY", ""},
      {DRX_RULE_MODIFICATION_DATE, "IN 2024/06/00 2024/05/31", "The range of the rule is invalid: Modification Date"},
      {DRX_RULE_ATTRIBUTES, "EQ", "The attributes of the rule are missing: File Attributes"},
      {DRX_RULE_EXTENSION, "WILDCARD", "The extensions of the rule are missing: File Extension"},
      {DRX_RULE_PLUGIN, "EQ P||", "The plug-in or class of the rule is missing: File Type"},
  };
  for (const Row& row : rows) {
    DRX_SearchRule* rule = DRX_CreateSearchRule(row.type, nullptr);
    // Init checks that a condition can be read, and IsValid that it makes sense. "IN 10 5" has two
    // good numbers, so Init accepts it and IsValid refuses the reversed range.
    ASSERT_EQ(rule->Init(row.condition), 1) << row.condition;
    // Filled beforehand, so a refusal that wrote no message would be noticed.
    char message[DRX_MAX_NAME] = "x";
    EXPECT_EQ(rule->IsValid(message, sizeof(message)), row.message[0] == '\0' ? 1 : 0) << row.condition;
    if (row.message[0] != '\0') {
      EXPECT_STREQ(message, row.message);
    }
    DRX_Destroy(rule);
  }
  // A list reports the first invalid rule through InitEx.
  DRX_SearchRuleList list;
  DRX_SearchRule* rule = nullptr;
  list.AddRule(nullptr, DRX_RULE_SIZE, &rule, -1, DRX_INVALID_ID);
  rule->Init("IN 10 5");
  char message[DRX_MAX_NAME] = "";
  // InitEx passes on the rule's own message; plain Init fails in the same way but has no place for
  // the text.
  EXPECT_EQ(list.InitEx(nullptr, nullptr, nullptr, 0, message, sizeof(message)), 0);
  EXPECT_STREQ(message, "The range of the rule is invalid: File Size");
  EXPECT_EQ(list.Init(nullptr, nullptr, nullptr), 0);
}

TEST_F(RulesTest, DescriptionsAndDescriptors) {
  // Descriptions show parsed values, not the typed ones: 1K becomes 1024 and 8:00 becomes
  // 08:00:00. Ages get the unit Days, and operators such as TODAY have no value part.
  const std::tuple<u32, const char*, const char*> rows[] = {
      {DRX_RULE_SIZE, "IN 1K 102399", "File Size In Range 1024 - 102399"},
      {DRX_RULE_MODIFICATION_AGE, "GT 1825", "Modification Age Greater Than 1825 Days"},
      {DRX_RULE_MODIFICATION_DATE, "TODAY", "Modification Date Today"},
      {DRX_RULE_ATTRIBUTES, "EQ hidden readonly", "File Attributes Equals HIDDEN READONLY"},
      {DRX_RULE_MODIFICATION_TIME, "IN 8:00 17:59:59", "Modification Time In Range 08:00:00 - 17:59:59"},
      {DRX_RULE_FILE_NAME, "WILDCARD *.txt", "File Name Wildcard *.txt"},
  };
  for (const auto& [type, condition, description] : rows) {
    DRX_SearchRule* rule = DRX_CreateSearchRule(type, nullptr);
    ASSERT_EQ(rule->Init(condition), 1);
    char text[DRX_MAX_NAME];
    ASSERT_EQ(rule->BuildDescription(text, sizeof(text)), 1);
    EXPECT_STREQ(text, description);
    DRX_Destroy(rule);
  }
  DRX_SearchRuleAttr odd;
  // One bit without a name turns the whole value into a number, so the readable part isn't written
  // as READONLY either.
  odd.SetAttributes(0x10000 | KRL_ATTR_READONLY);
  EXPECT_EQ(odd.GetValueText(), "0x10001");  // bits without names are written as a number
  DRX_SearchRuleList list;
  FillFixed(&list, 0);
  list.SetRuleLogic(DRX_LOGIC_NOR);
  char text[DRX_MAX_PATH];
  list.BuildDescription(text, sizeof(text));
  // NOR is written as a negated OR, with the rules joined by OR inside the parentheses.
  EXPECT_STREQ(text, "NOT (File Name Equals other OR File Name Equals other OR File Name Equals other)");
}

// ---- patterns ----

TEST_F(RulesTest, RefusedPatternsLeaveTheRuleAsItWas) {
  DRX_ReportCapture capture;
  DRX_SearchRuleText rule(DRX_RULE_FILE_NAME);
  ASSERT_EQ(rule.Init("EQ (abc"), 1);  // a plain text may hold anything
  // Changing the operator turns the stored text into a pattern. "(abc" has an unclosed group, so
  // the change is refused and the rule goes on as a plain comparison.
  EXPECT_EQ(rule.SetOperator(DRX_OP_REGEX), 0);
  EXPECT_EQ(rule.GetOperator(), DRX_OP_EQ);
  EXPECT_EQ(rule.Init("REGEX [a-"), 0);
  EXPECT_STREQ(rule.GetText(), "(abc");
  EXPECT_EQ(rule.GetOperator(), DRX_OP_EQ);
  EXPECT_TRUE(capture.Contains(DRX_LEVEL_ERROR, "invalid regular expression"));
  EXPECT_TRUE(capture.Contains(DRX_LEVEL_ERROR, "at offset"));

  // ... in records
  DRX_ConfigObj record("Rules");
  record.AddField("RuleType", 0u);
  DRX_ConfigObj* child = record.AddConfigObj("Rule");
  child->AddField("RuleType", 1u);
  // Operator 19 is REGEX, and the text added next is an unclosed group.
  child->AddField("Operator", 19u);
  child->AddField("Text", "(");
  DRX_SearchRuleList list;
  // The list is filled first so that the count of 0 means something: a failed load empties a list,
  // whereas a refused Init leaves a single rule as it was.
  FillFixed(&list, 0b111);
  EXPECT_EQ(list.Deserialize(&record), 0);
  EXPECT_EQ(list.GetRuleCount(), 0u);

  // ... and in XML
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string("<rules logic='AND'><rule type='1' op='REGEX'>(</rule></rules>"));
  FillFixed(&list, 0b111);
  EXPECT_EQ(list.ImportXml(document.first_child(), nullptr), 0);
  EXPECT_EQ(list.GetRuleCount(), 0u);
}

TEST_F(RulesTest, CatastrophicPatternEndsByItsLimit) {
  DRX_ReportCapture capture;
  DRX_SearchRuleList list;
  DRX_SearchRule* rule = nullptr;
  list.AddRule(nullptr, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID);
  // The nested repeats can split a run of 40 letters into groups in 2^39 ways, and the '!' at the
  // end makes every one of them fail.
  ASSERT_EQ(rule->Init("REGEX (a+)+$"), 1);
  DRX_FileTask task;
  task.SetFileName((std::string(40, 'a') + "!").c_str());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(list.Evaluate(&task, nullptr, 0, nullptr), 0);
  // Without the limit this would run for days; the assertion only guards against a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // Hitting the limit counts as no match and is reported as a warning; the evaluation doesn't
  // fail, and the rule stays usable.
  EXPECT_TRUE(capture.Contains(DRX_LEVEL_WARNING, "pattern not matched"));
  // The same pattern still works on a harmless name.
  task.SetFileName("aaaa");
  EXPECT_EQ(list.Evaluate(&task, nullptr, 0, nullptr), 1);
  // Linux names need not be UTF-8: such a name is matched, not refused.
  ASSERT_EQ(rule->Init("REGEX ^a.b$"), 1);
  // The literal is written in two parts because b is a hexadecimal digit and would otherwise be
  // read as part of the escape.
  task.SetFileName("a\xFF" "b");
  EXPECT_EQ(list.Evaluate(&task, nullptr, 0, nullptr), 0);  // \xFF is no character
  ASSERT_EQ(rule->Init("REGEX ^a"), 1);
  EXPECT_EQ(list.Evaluate(&task, nullptr, 0, nullptr), 1);
}

TEST_F(RulesTest, RegexFileLoadsItsPatternsAtInit) {
  drx_test::TempTree tree;
  const std::filesystem::path dir = tree.Root();
  // The comment line and the blank line are skipped, and the carriage return after ^Rep must be
  // removed, or that pattern couldn't match Report.TXT. One matching pattern is enough.
  tree.File("good.txt", "# report files\n\n^Rep\r\n\\.log$\n");
  tree.File("bad.txt", "^ok\n(unclosed\n");
  DRX_FileTask task;
  Fill(&task);
  DRX_SearchRuleList list;
  DRX_SearchRule* rule = nullptr;
  list.AddRule(nullptr, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID);
  // Init on the rule takes just the path, and Init on the list loads the file. That is why the bad
  // and the missing file below are accepted here and refused one step later.
  ASSERT_EQ(rule->Init(("REGEX_FILE " + (dir / "good.txt").string()).c_str()), 1);
  ASSERT_EQ(list.Init(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(list.Evaluate(&task, nullptr, 0, nullptr), 1);
  task.SetFileName("notes.log");
  EXPECT_EQ(list.Evaluate(&task, nullptr, 0, nullptr), 1);
  task.SetFileName("notes.txt");
  EXPECT_EQ(list.Evaluate(&task, nullptr, 0, nullptr), 0);

  DRX_ReportCapture capture;
  ASSERT_EQ(rule->Init(("REGEX_FILE " + (dir / "bad.txt").string()).c_str()), 1);
  EXPECT_EQ(list.Init(nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(capture.Contains(DRX_LEVEL_ERROR, "line 2"));
  task.SetFileName("ok");
  EXPECT_EQ(list.Evaluate(&task, nullptr, 0, nullptr), 0);  // a failed file matches nothing
  ASSERT_EQ(rule->Init(("REGEX_FILE " + (dir / "missing.txt").string()).c_str()), 1);
  EXPECT_EQ(list.Init(nullptr, nullptr, nullptr), 0);
}

TEST_F(RulesTest, SeveralThreadsEvaluateOneList) {
  // The parallel scanner's workers share the command's list; the pattern file is loaded
  // by whichever thread comes first.
  drx_test::TempTree tree;
  const std::filesystem::path file = tree.File("patterns.txt", "^Rep\n");
  DRX_SearchRuleList list;
  // With AND both the pattern file and the wildcard have to match, so a thread that saw the
  // patterns half loaded would lower the total.
  list.SetRuleLogic(DRX_LOGIC_AND);
  DRX_SearchRule* rule = nullptr;
  list.AddRule(nullptr, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID);
  ASSERT_EQ(rule->Init(("REGEX_FILE " + file.string()).c_str()), 1);
  list.AddRule(nullptr, DRX_RULE_FILE_NAME, &rule, -1, DRX_INVALID_ID);
  ASSERT_EQ(rule->Init("WILDCARD *.TXT"), 1);
  std::vector<std::thread> threads;
  std::atomic<int> matched{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The list is shared, but each thread needs its own task, because an evaluation can write to
      // the task, as the owner lookup does.
      DRX_FileTask task;
      Fill(&task);
      for (int i = 0; i < 500; ++i) matched += list.Evaluate(&task, nullptr, 0, nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads with 500 evaluations each, all of them matches.
  EXPECT_EQ(matched.load(), 2000);
}

// ---- copies: records, SetContent, XML ----

DRX_SearchRule* RuleOfType(DRX_SearchRuleList* list, u32 type) {
  // Looks at the list's direct rules and does not go into nested lists. The first rule of the type
  // wins, and null means there is none.
  for (auto* item = list->GetRuleList()->GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->GetRuleType() == type) return item->GetData();
  }
  return nullptr;
}

// A list with one rule of every kind and a nested list.
std::unique_ptr<DRX_SearchRuleList> MakeEveryKind() {
  // The tree already supplies the extension rule and a nested list with a size and a name rule;
  // the rows add the remaining kinds at the top level.
  auto top = MakeTree();
  const std::pair<u32, const char*> rows[] = {
      {DRX_RULE_FILE_PATH, "WILDCARD /data/*;/srv/*"},
      {DRX_RULE_DIR_PATH, "REGEX ^/data"},
      {DRX_RULE_RELATIVE_PATH, "CS proj"},
      {DRX_RULE_DIR_NAME, "NE tmp"},
      {DRX_RULE_CREATION_AGE, "IN 0 10"},
      {DRX_RULE_ACCESS_AGE, "WEEK"},
      {DRX_RULE_MODIFICATION_AGE, "LE 30"},
      {DRX_RULE_ATTRIBUTES, "NC SYSTEM"},
      {DRX_RULE_SIZE_ON_DISK, "NI 1 10"},
      {DRX_RULE_HARD_LINKS, "GE 1"},
      {DRX_RULE_PLUGIN, "NE P|Images|Pictures"},
      {DRX_RULE_CREATION_DATE, "GE 2020/00/00"},
      {DRX_RULE_ACCESS_DATE, "NI 2001/01/01 2002/02/00"},
      {DRX_RULE_MODIFICATION_DATE, "YEAR"},
      {DRX_RULE_OWNER, "NB root"},
      {DRX_RULE_DIR_OWNER, "NOTEMPTY"},
      {DRX_RULE_TOP_DIR, "WILDCARD PRO*"},
      {DRX_RULE_CREATION_TIME, "NE 01:02:03"},
      {DRX_RULE_ACCESS_TIME, "LT 23:00"},
      {DRX_RULE_MODIFICATION_TIME, "IN 06:00 22:00"},
  };
  for (const auto& [type, condition] : rows) {
    DRX_SearchRule* rule = nullptr;
    top->AddRule(nullptr, type, &rule, -1, DRX_INVALID_ID);
    rule->Init(condition);
    rule->SetRuleName("n");
  }
  // Logic, match flag and rule names get values other than the defaults, so a field lost in a copy
  // shows up.
  top->SetRuleLogic(DRX_LOGIC_XOR);
  top->SetMatchRequired(1);
  return top;
}

TEST_F(RulesTest, RecordRoundTripOfEveryKind) {
  auto source = MakeEveryKind();
  // This value is set apart from the condition "IN 0 10", so it has to travel through the record
  // in a field of its own.
  static_cast<DRX_SearchRuleAge*>(RuleOfType(source.get(), DRX_RULE_CREATION_AGE))->SetDays3(5);
  DRX_ConfigObj first("Rules");
  ASSERT_EQ(source->Serialize(&first), 1);
  DRX_SearchRuleList copy;
  ASSERT_EQ(copy.Deserialize(&first), 1);
  DRX_ConfigObj second("Rules");
  ASSERT_EQ(copy.Serialize(&second), 1);
  // Comparing the two records covers the stored fields without naming them one by one; Compare
  // returns 1 when they are equal.
  EXPECT_EQ(first.Compare(&second), 1);
  EXPECT_EQ(copy.GetRuleCount(), source->GetRuleCount());
  EXPECT_EQ(copy.GetRuleLogic(), DRX_LOGIC_XOR);
  EXPECT_EQ(copy.GetMatchRequired(), 1);
  EXPECT_EQ(static_cast<DRX_SearchRuleAge*>(RuleOfType(&copy, DRX_RULE_CREATION_AGE))->GetDays3(), 5u);
  char a[DRX_MAX_PATH], b[DRX_MAX_PATH];
  source->BuildDescription(a, sizeof(a));
  copy.BuildDescription(b, sizeof(b));
  EXPECT_STREQ(a, b);

  // Absent keys keep the current values; an unknown type fails and empties the list.
  DRX_ConfigObj partial("Rules");
  partial.AddField("RuleLogic", 1u);
  ASSERT_EQ(copy.Deserialize(&partial), 1);
  EXPECT_EQ(copy.GetMatchRequired(), 1);
  EXPECT_EQ(copy.GetRuleLogic(), DRX_LOGIC_AND);
  DRX_ConfigObj unknown("Rules");
  unknown.AddConfigObj("Rule")->AddField("RuleType", 19u);
  DRX_ReportCapture capture;
  // Refills the list, so that the count of 0 after the failed load comes from that load.
  copy.SetContent(source.get());
  EXPECT_EQ(copy.Deserialize(&unknown), 0);
  EXPECT_EQ(copy.GetRuleCount(), 0u);
}

TEST_F(RulesTest, SetContentMakesAnIndependentCopy) {
  DRX_FileTask task;
  Fill(&task);
  auto source = MakeTree();
  DRX_SearchRuleList copy;
  ASSERT_EQ(copy.SetContent(source.get()), 1);
  ASSERT_EQ(copy.GetRuleCount(), 2u);
  // Changing and then destroying the source leaves the copy as it was (ASan would see
  // any shared rule).
  DRX_SearchRule* rule = nullptr;
  ASSERT_EQ(source->GetRuleByRuleId(1, &rule), 1);
  rule->Init("EQ DOC");
  source->DeleteRule(2);
  // The source now asks for the extension DOC, which Report.TXT doesn't have. The copy must go on
  // asking for TXT.
  EXPECT_EQ(source->Evaluate(&task, nullptr, 0, nullptr), 0);
  source.reset();
  EXPECT_EQ(copy.Evaluate(&task, nullptr, 0, nullptr), 1);
  DRX_SearchRule* nested = nullptr;
  ASSERT_EQ(copy.GetRuleByRuleId(2, &nested), 1);
  // The copied nested list must point to its new parent; a pointer to the old one would dangle, as
  // the source is gone by now.
  EXPECT_EQ(nested->GetParent(), &copy);
  EXPECT_STREQ(nested->GetRuleName(), "size or name");
  EXPECT_EQ(copy.SetContent(nullptr), 0);
  // Copying a list onto itself is accepted as a success, while a null source is refused.
  EXPECT_EQ(copy.SetContent(&copy), 1);
}

TEST_F(RulesTest, XmlRoundTripAndCapitalNames) {
  auto source = MakeEveryKind();
  pugi::xml_document document;
  ASSERT_EQ(source->ExportXml(document), 1);
  pugi::xml_node rules = document.child("rules");
  ASSERT_TRUE(rules);
  EXPECT_STREQ(rules.attribute("logic").value(), "XOR");
  // In XML the operator is an attribute and the value is the element's text, so "EQ TXT" is split
  // between the two.
  EXPECT_STREQ(rules.first_child().attribute("op").value(), "EQ");
  EXPECT_STREQ(rules.first_child().text().get(), "TXT");

  DRX_SearchRuleFactory factory(nullptr, DRX_RULE_FACTORY_NESTED);
  DRX_SearchRuleList copy;
  ASSERT_EQ(copy.ImportXml(rules, &factory), 1);
  DRX_ConfigObj a("Rules"), b("Rules");
  source->Serialize(&a);
  copy.Serialize(&b);
  // Both lists are turned into records, since Compare works on those and checks nested rules as
  // well.
  EXPECT_EQ(a.Compare(&b), 1);

  // The command reader sees element and attribute names in capitals.
  pugi::xml_document upper;
  ASSERT_TRUE(upper.load_string(
      "<RULES LOGIC='AND'><RULE TYPE='7' OP='GE'>1K</RULE><RULES LOGIC='OR'>"
      "<RULE TYPE='6' OP='EQ'>txt</RULE></RULES><UNKNOWN/></RULES>"));
  DRX_SearchRuleList imported;
  ASSERT_EQ(imported.ImportXml(upper.first_child(), &factory), 1);
  // The nested list counts as one rule, and the unknown element is skipped without failing the
  // import.
  EXPECT_EQ(imported.GetRuleCount(), 2u);
  DRX_FileTask task;
  Fill(&task);
  // 2048 bytes is at least 1K and the extension txt matches TXT, so both parts of the AND hold.
  EXPECT_EQ(imported.Evaluate(&task, nullptr, 0, nullptr), 1);

  // A factory without nested lists refuses them; unknown operators fail.
  DRX_ReportCapture capture;
  DRX_SearchRuleFactory flat(nullptr, 0);
  EXPECT_EQ(imported.ImportXml(upper.first_child(), &flat), 0);
  pugi::xml_document bad;
  ASSERT_TRUE(bad.load_string("<rules><rule type='7' op='SOON'>1</rule></rules>"));
  EXPECT_EQ(imported.ImportXml(bad.first_child(), &factory), 0);
}

}  // namespace
