// The table of rule kinds, the operators of each family and the factory that makes rules.
#include "libkrl/krl_rulefactory.h"

#include <iterator>

#include "libbase/drx_report.h"
#include "libkrl/krl_rulekinds.h"

namespace {

// Describes the rule kinds in two constant tables and makes rule objects from them. A type is
// looked up in kKinds; the family found there selects both the operator mask and the class that
// DRX_CreateSearchRule constructs. DRX_SearchRuleFactory puts a filter before this: its flags
// decide whether nested lists are offered in its list and accepted by CreateRule. The factory's
// list holds pointers to the table rows, which are constant and outlive it. The mask gives
// operator n the bit 1 << n, so operator numbers must stay below 32.
constexpr u32 Op(u32 op) { return 1u << op; }

// Operators of each family (index = family).
constexpr u32 kFamilyOperators[] = {
    0,  // list: no operator
    Op(DRX_OP_EQ) | Op(DRX_OP_NE) | Op(DRX_OP_BW) | Op(DRX_OP_NB) | Op(DRX_OP_CS) | Op(DRX_OP_NC) | Op(DRX_OP_EW) |
        Op(DRX_OP_NS) | Op(DRX_OP_REGEX) | Op(DRX_OP_WILDCARD) | Op(DRX_OP_EMPTY) | Op(DRX_OP_NOTEMPTY) |
        Op(DRX_OP_REGEX_FILE),
    Op(DRX_OP_EQ) | Op(DRX_OP_NE) | Op(DRX_OP_WILDCARD) | Op(DRX_OP_EMPTY) | Op(DRX_OP_NOTEMPTY),
    Op(DRX_OP_EQ) | Op(DRX_OP_NE) | Op(DRX_OP_LT) | Op(DRX_OP_GT) | Op(DRX_OP_LE) | Op(DRX_OP_GE) | Op(DRX_OP_IN) |
        Op(DRX_OP_NI) | Op(DRX_OP_EMPTY) | Op(DRX_OP_NOTEMPTY),
    Op(DRX_OP_EQ) | Op(DRX_OP_NE) | Op(DRX_OP_LT) | Op(DRX_OP_GT) | Op(DRX_OP_LE) | Op(DRX_OP_GE) | Op(DRX_OP_IN) |
        Op(DRX_OP_NI) | Op(DRX_OP_TODAY) | Op(DRX_OP_WEEK) | Op(DRX_OP_MONTH) | Op(DRX_OP_YEAR) | Op(DRX_OP_FUTURE),
    Op(DRX_OP_EQ) | Op(DRX_OP_NE) | Op(DRX_OP_LT) | Op(DRX_OP_GT) | Op(DRX_OP_LE) | Op(DRX_OP_GE) | Op(DRX_OP_IN) |
        Op(DRX_OP_NI) | Op(DRX_OP_TODAY) | Op(DRX_OP_WEEK) | Op(DRX_OP_MONTH) | Op(DRX_OP_YEAR) | Op(DRX_OP_FUTURE),
    Op(DRX_OP_EQ) | Op(DRX_OP_NE) | Op(DRX_OP_LT) | Op(DRX_OP_GT) | Op(DRX_OP_LE) | Op(DRX_OP_GE) | Op(DRX_OP_IN) |
        Op(DRX_OP_NI),
    Op(DRX_OP_EQ) | Op(DRX_OP_NE) | Op(DRX_OP_CS) | Op(DRX_OP_NC),
    Op(DRX_OP_EQ) | Op(DRX_OP_NE),
};

// Row order is the order shown by DRX_GetSearchRuleKindByPos and the factory's list. The family
// value indexes kFamilyOperators, so a new family needs an entry at that same index and a case in
// DRX_CreateSearchRule; a new kind of an existing text family also needs its value read in
// DRX_SearchRuleText::GetFileValue.
const tagDRX_SEARCH_RULE_FACTORY kKinds[] = {
    {DRX_RULE_LIST, "Nested Rules", DRX_RULE_FAMILY_LIST, 0, 0},
    {DRX_RULE_FILE_NAME, "File Name", DRX_RULE_FAMILY_TEXT, 0, 0},
    {DRX_RULE_FILE_PATH, "File Path", DRX_RULE_FAMILY_TEXT, 0, 0},
    {DRX_RULE_DIR_PATH, "Directory Path", DRX_RULE_FAMILY_TEXT, 0, 1},
    {DRX_RULE_RELATIVE_PATH, "Relative Path", DRX_RULE_FAMILY_TEXT, 0, 0},
    {DRX_RULE_DIR_NAME, "Directory Name", DRX_RULE_FAMILY_TEXT, 0, 1},
    {DRX_RULE_EXTENSION, "File Extension", DRX_RULE_FAMILY_EXTENSION, 0, 0},
    {DRX_RULE_SIZE, "File Size", DRX_RULE_FAMILY_NUMBER, DRX_RULE_INFO_SIZES, 0},
    {DRX_RULE_CREATION_AGE, "Creation Age", DRX_RULE_FAMILY_AGE, DRX_RULE_INFO_TIMES, 0},
    {DRX_RULE_ACCESS_AGE, "Access Age", DRX_RULE_FAMILY_AGE, DRX_RULE_INFO_TIMES, 0},
    {DRX_RULE_MODIFICATION_AGE, "Modification Age", DRX_RULE_FAMILY_AGE, DRX_RULE_INFO_TIMES, 0},
    {DRX_RULE_ATTRIBUTES, "File Attributes", DRX_RULE_FAMILY_ATTRIBUTES, DRX_RULE_INFO_ATTRIBUTES, 0},
    {DRX_RULE_SIZE_ON_DISK, "Size on Disk", DRX_RULE_FAMILY_NUMBER, DRX_RULE_INFO_SIZES, 0},
    {DRX_RULE_HARD_LINKS, "Hard Links", DRX_RULE_FAMILY_NUMBER, DRX_RULE_INFO_SIZES, 0},
    {DRX_RULE_PLUGIN, "File Type", DRX_RULE_FAMILY_PLUGIN, DRX_RULE_INFO_PLUGIN, 0},
    {DRX_RULE_CREATION_DATE, "Creation Date", DRX_RULE_FAMILY_DATE, DRX_RULE_INFO_TIMES, 0},
    {DRX_RULE_ACCESS_DATE, "Access Date", DRX_RULE_FAMILY_DATE, DRX_RULE_INFO_TIMES, 0},
    {DRX_RULE_MODIFICATION_DATE, "Modification Date", DRX_RULE_FAMILY_DATE, DRX_RULE_INFO_TIMES, 0},
    {DRX_RULE_OWNER, "File Owner", DRX_RULE_FAMILY_TEXT, DRX_RULE_INFO_OWNER, 0},
    {DRX_RULE_DIR_OWNER, "Directory Owner", DRX_RULE_FAMILY_TEXT, DRX_RULE_INFO_DIR_OWNER, 1},
    {DRX_RULE_TOP_DIR, "Top Directory", DRX_RULE_FAMILY_TEXT, 0, 1},
    {DRX_RULE_CREATION_TIME, "Creation Time", DRX_RULE_FAMILY_TIME, DRX_RULE_INFO_TIMES, 0},
    {DRX_RULE_ACCESS_TIME, "Access Time", DRX_RULE_FAMILY_TIME, DRX_RULE_INFO_TIMES, 0},
    {DRX_RULE_MODIFICATION_TIME, "Modification Time", DRX_RULE_FAMILY_TIME, DRX_RULE_INFO_TIMES, 0},
};

}  // namespace

// An unknown type and the list family both give 0, so a caller that must tell them apart has to
// ask DRX_GetSearchRuleKind.
u32 DRX_GetSearchRuleOperators(u32 ruleType) {
  const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKind(ruleType);
  return kind == nullptr ? 0 : kFamilyOperators[kind->family];
}

// The result points into the constant table and is not to be freed.
const tagDRX_SEARCH_RULE_FACTORY* DRX_GetSearchRuleKind(u32 ruleType) {
  for (const tagDRX_SEARCH_RULE_FACTORY& kind : kKinds) {
    if (kind.ruleType == ruleType) return &kind;
  }
  return nullptr;
}

u32 DRX_GetSearchRuleKindCount() { return static_cast<u32>(std::size(kKinds)); }

const tagDRX_SEARCH_RULE_FACTORY* DRX_GetSearchRuleKindByPos(u32 pos) {
  return pos < std::size(kKinds) ? &kKinds[pos] : nullptr;
}

// The caller owns the new rule. The type is passed to the constructor where several kinds share a
// class; the extension, attribute and plug-in classes set their own, and only the nested list
// receives the user options.
DRX_SearchRule* DRX_CreateSearchRule(u32 ruleType, KRL_ConfigUser* user) {
  const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKind(ruleType);
  if (kind == nullptr) return nullptr;
  switch (kind->family) {
    case DRX_RULE_FAMILY_LIST:
      return new DRX_SearchRuleList(user);
    case DRX_RULE_FAMILY_TEXT: {
      auto* rule = new DRX_SearchRuleText(ruleType);
      // Going through SetCondition also compiles the pattern, so a new File Name rule matches
      // every name and is valid before it is edited.
      if (ruleType == DRX_RULE_FILE_NAME) rule->SetCondition(DRX_OP_WILDCARD, "*");
      return rule;
    }
    case DRX_RULE_FAMILY_EXTENSION:
      return new DRX_SearchRuleExt();
    case DRX_RULE_FAMILY_NUMBER:
      return new DRX_SearchRuleNumber(ruleType);
    case DRX_RULE_FAMILY_AGE:
      return new DRX_SearchRuleAge(ruleType);
    case DRX_RULE_FAMILY_DATE:
      return new DRX_SearchRuleDate(ruleType);
    case DRX_RULE_FAMILY_TIME:
      return new DRX_SearchRuleTime(ruleType);
    case DRX_RULE_FAMILY_ATTRIBUTES:
      return new DRX_SearchRuleAttr();
    case DRX_RULE_FAMILY_PLUGIN:
      return new DRX_SearchRulePlugin();
    default:
      return nullptr;
  }
}

// A row that cannot be added marks the factory invalid instead of leaving a silently shorter list,
// so check validity after construction.
DRX_SearchRuleFactory::DRX_SearchRuleFactory(KRL_ConfigUser* user, u32 flags) : user_(user), flags_(flags) {
  for (const tagDRX_SEARCH_RULE_FACTORY& kind : kKinds) {
    if (kind.family == DRX_RULE_FAMILY_LIST && !(flags_ & DRX_RULE_FACTORY_NESTED)) continue;
    if (!kinds_.AddItemToTail(&kind, kind.name)) SetValid(0);
  }
}

int DRX_SearchRuleFactory::CreateRule(u32 ruleType, DRX_SearchRule** rule) {
  if (rule == nullptr) return 0;
  // The same test as in the constructor: the list only shows what is offered, while a type read
  // from a record arrives here directly.
  if (ruleType == DRX_RULE_LIST && !(flags_ & DRX_RULE_FACTORY_NESTED)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleFactory::CreateRule: nested rules are not allowed here");
    return 0;
  }
  // *rule is written only after this succeeds; on a failure the caller's pointer keeps its old
  // value.
  DRX_SearchRule* made = DRX_CreateSearchRule(ruleType, user_);
  if (made == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleFactory::CreateRule: invalid rule type - %" PRIu32, ruleType);
    return 0;
  }
  *rule = made;
  return 1;
}
