// The table of rule kinds (type, name, family) and DRX_SearchRuleFactory, which makes rules
// of a type while rules are imported, added by the web pages or built by preview filters.
#pragma once

#include "libbase/drx_list.h"
#include "libkrl/krl_rules.h"

// Families: the kinds that share one class and one set of operators.
inline constexpr u32 DRX_RULE_FAMILY_LIST = 0;
inline constexpr u32 DRX_RULE_FAMILY_TEXT = 1;
inline constexpr u32 DRX_RULE_FAMILY_EXTENSION = 2;
inline constexpr u32 DRX_RULE_FAMILY_NUMBER = 3;
inline constexpr u32 DRX_RULE_FAMILY_AGE = 4;
inline constexpr u32 DRX_RULE_FAMILY_DATE = 5;
inline constexpr u32 DRX_RULE_FAMILY_TIME = 6;
inline constexpr u32 DRX_RULE_FAMILY_ATTRIBUTES = 7;
inline constexpr u32 DRX_RULE_FAMILY_PLUGIN = 8;

// One kind of rule.
struct tagDRX_SEARCH_RULE_FACTORY {
  u32 ruleType;
  const char* name;  // "File Size"
  u32 family;
  u32 infoFlags;  // DRX_RULE_INFO_ bits the kind needs
  int dirsOnly;   // 1 when the kind looks only at the directory
};

// The operators a type accepts, as a mask of 1 << operator; 0 for an unknown type.
u32 DRX_GetSearchRuleOperators(u32 ruleType);
// The kind of a type; null for a type that is not used.
const tagDRX_SEARCH_RULE_FACTORY* DRX_GetSearchRuleKind(u32 ruleType);
// The kinds in table order.
u32 DRX_GetSearchRuleKindCount();
const tagDRX_SEARCH_RULE_FACTORY* DRX_GetSearchRuleKindByPos(u32 pos);
// Makes a new rule of a type (operator EQ, empty values; File Name starts as WILDCARD "*");
// null for an unknown type.
DRX_SearchRule* DRX_CreateSearchRule(u32 ruleType, KRL_ConfigUser* user);

// Flag of the factory: nested rule lists (type 0) may be made.
inline constexpr u32 DRX_RULE_FACTORY_NESTED = 0x1;

class DRX_SearchRuleFactory : public DRX_Object {
 public:
  DRX_SearchRuleFactory(KRL_ConfigUser* user, u32 flags);
  ~DRX_SearchRuleFactory() override = default;

  KRL_ConfigUser* GetUserOptions() const { return user_; }
  u32 GetFlags() const { return flags_; }
  // The kinds this factory makes, in table order (the rows are the table's).
  DRX_List<const tagDRX_SEARCH_RULE_FACTORY*>* GetRuleList() { return &kinds_; }
  // Makes a rule of the type; 0 (report) for a type this factory does not make.
  int CreateRule(u32 ruleType, DRX_SearchRule** rule);

 private:
  KRL_ConfigUser* user_;  // not owned
  u32 flags_;
  DRX_List<const tagDRX_SEARCH_RULE_FACTORY*> kinds_;
};
