// The classification mode table and the category filters. Each rule mode reads a category
// name into one rule condition (operator and value text of the rule's kind); one driver adds
// the rules. The action-type mode fills the feeder's key list instead.
#include "libcore/preview/clsfilters.h"

#include <cinttypes>
#include <cstdio>

#include "libbase/drx_report.h"
#include "libcore/preview/clsmodes.h"
#include "libcore/preview/clsnames.h"
#include "libcore/preview/syncclassifier.h"
#include "libcore/preview/syncdisplay.h"
#include "libkrl/krl_fileattr.h"
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rules.h"

namespace drx_clsfilters {

// What one category's rule tests: the rule's operator and its value text (docs/rules.md).
struct Condition {
  u32 op = DRX_OP_EQ;
  std::string value;
};

// Reads a category name of one mode into the condition of its rule; 0 when the name is not
// one the classifier makes in that mode.
using Reader = int (*)(const std::string& name, Condition* condition);

std::string DateText(const tagDRX_DATE& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4u/%.2u/%.2u", static_cast<unsigned>(date.Year),
                static_cast<unsigned>(date.Month), static_cast<unsigned>(date.Day));
  return text;
}

// A closed range low..high: equality for one value, "at least" without an upper end.
template <typename T>
void RangeCondition(T low, T high, T open, Condition* condition) {
  if (low == high) {
    *condition = {DRX_OP_EQ, std::to_string(low)};
  } else if (high == open) {
    *condition = {DRX_OP_GE, std::to_string(low)};
  } else {
    *condition = {DRX_OP_IN, std::to_string(low) + " " + std::to_string(high)};
  }
}

int ReadExtension(const std::string& name, Condition* condition) {
  std::string extension;
  if (!DRX_ParseClsExtensionName(name, &extension)) return 0;
  *condition = {DRX_OP_EQ, extension};  // EQ without a word: files without an extension
  return 1;
}

int ReadPluginClass(const std::string& name, Condition* condition) {
  if (name.empty()) return 0;
  *condition = {DRX_OP_EQ, std::string(DRX_CLS_DEFAULT_PLUGIN) + "|" + name + "|" + name};
  return 1;
}

int ReadSize(const std::string& name, Condition* condition) {
  const DRX_ClsSizeClass* size = DRX_FindClsSizeClass(name);
  if (size == nullptr) return 0;
  RangeCondition<u64>(size->low, size->high, UINT64_MAX, condition);
  return 1;
}

int ReadOwner(const std::string& name, Condition* condition) {
  if (name.empty()) return 0;
  *condition = {DRX_OP_EQ, name};  // owner rules compare upper-cased
  return 1;
}

int ReadAge(const std::string& name, Condition* condition) {
  const DRX_ClsAgeClass* age = DRX_FindClsAgeClass(name);
  if (age == nullptr) return 0;
  if (age->first < 0) {
    *condition = {DRX_OP_FUTURE, ""};
  } else if (age->last == INT64_MAX) {
    *condition = {DRX_OP_GT, std::to_string(age->first - 1)};
  } else {
    RangeCondition<i64>(age->first, age->last, INT64_MAX, condition);
  }
  return 1;
}

int ReadDate(const std::string& name, Condition* condition) {
  tagDRX_DATE date{};
  if (!DRX_ParseClsDateName(name, &date)) return 0;
  *condition = {DRX_OP_EQ, DateText(date)};
  return 1;
}

int ReadAttribute(const std::string& name, Condition* condition) {
  if (KRL_GetFileAttrubute(name.c_str()) == 0xFFFFFFFFu) return 0;
  *condition = {DRX_OP_EQ, name};
  return 1;
}

// Directory categories are the first two levels of a file's directory ("/srv/data"): the
// directory is that path or lies below it. "NA" holds the directories of fewer levels.
int ReadDirectory(const std::string& name, Condition* condition) {
  if (name == DRX_CLS_NO_DIRECTORY) {
    *condition = {DRX_OP_REGEX, "^/*[^/]*/*\\z"};
    return 1;
  }
  if (name.empty() || name[0] != '/') return 0;
  std::string pattern = "^";
  for (char c : name) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       static_cast<unsigned char>(c) >= 0x80;
    if (!plain) pattern += '\\';  // a backslash before any other ASCII character makes it literal
    pattern += c;
  }
  *condition = {DRX_OP_REGEX, pattern + "(/|\\z)"};
  return 1;
}

int ReadHour(const std::string& name, Condition* condition) {
  u32 hour = 0;
  if (!DRX_ParseClsHourName(name, &hour)) return 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.2" PRIu32 ":00:00 %.2" PRIu32 ":59:59", hour, hour);
  *condition = {DRX_OP_IN, text};
  return 1;
}

int ReadMonth(const std::string& name, Condition* condition) {
  tagDRX_DATE date{};
  if (!DRX_ParseClsMonthName(name, &date)) return 0;
  *condition = {DRX_OP_EQ, DateText(date)};  // day 00: the whole month
  return 1;
}

// The rule modes' builder: one rule of the mode's type per name, combined by OR.
template <Reader read>
int BuildRules(const DRX_ClsModeRow& row, const std::vector<std::string>& names, DRX_SyncDisplay* feeder,
               KRL_ConfigUser* user) {
  DRX_SearchRuleList* rules = feeder->GetClsFilter();
  DRX_SearchRuleFactory factory(user, 1);
  rules->SetRuleLogic(DRX_LOGIC_OR);
  for (const std::string& name : names) {
    Condition condition;
    if (!read(name, &condition)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_BuildClsFilter: not a category name of this mode - %s", name.c_str());
      return 0;
    }
    DRX_SearchRule* rule = nullptr;
    if (!rules->AddRule(&factory, row.ruleType, &rule, -1, DRX_INVALID_ID) ||
        !rule->SetCondition(condition.op, condition.value.c_str())) {
      return 0;
    }
  }
  return 1;
}

int BuildActionTypes(const DRX_ClsModeRow&, const std::vector<std::string>& names, DRX_SyncDisplay* feeder,
                     KRL_ConfigUser*) {
  DRX_List<unsigned long>* keys = feeder->GetClsSelectedCategories();
  for (const std::string& name : names) {
    const DRX_ClsActionType* type = DRX_FindClsActionType(name);
    int added = 1;
    if (type == nullptr) {
      added = keys->AddItemToTail(DRX_CLS_UNKNOWN_ACTION_KEY, name.c_str());
    } else {
      added = keys->AddItemToTail(DRX_ClsActionKey(type->kind, type->targetExists), name.c_str());
      // A name that does not depend on the flag stands for the actions with either flag.
      if (added && type->anyTarget) added = keys->AddItemToTail(DRX_ClsActionKey(type->kind, 1), name.c_str());
    }
    if (!added) return 0;
  }
  return 1;
}

constexpr DRX_ClsModeRow kModes[] = {
    {DRX_CLS_BY_EXTENSION, "Categorize By File Extension", ":/images/profiles_16px.png", DRX_RULE_EXTENSION,
     &BuildRules<ReadExtension>},
    {DRX_CLS_BY_ACTION_TYPE, "Categorize By Sync Action Type", ":/images/select_16px.png", DRX_CLS_NO_RULE,
     &BuildActionTypes},
    {DRX_CLS_BY_DATE, "Categorize By Modification Date", ":/images/date_16px.png", DRX_RULE_MODIFICATION_DATE,
     &BuildRules<ReadDate>},
    {DRX_CLS_BY_MONTH, "Categorize By Modification Month", ":/images/date_16px.png", DRX_RULE_MODIFICATION_DATE,
     &BuildRules<ReadMonth>},
    {DRX_CLS_BY_AGE, "Categorize By Modification Time", ":/images/time_16px.png", DRX_RULE_MODIFICATION_AGE,
     &BuildRules<ReadAge>},
    {DRX_CLS_BY_HOUR, "Categorize By Modification Hour", ":/images/time_16px.png", DRX_RULE_MODIFICATION_TIME,
     &BuildRules<ReadHour>},
    {DRX_CLS_BY_DIRECTORY, "Categorize By Top Directory", ":/images/folder_16px.png", DRX_RULE_DIR_PATH,
     &BuildRules<ReadDirectory>},
    {DRX_CLS_BY_PLUGIN, "Categorize By File Type", ":/images/plugin_16px.png", DRX_RULE_PLUGIN,
     &BuildRules<ReadPluginClass>},
    {DRX_CLS_BY_SIZE, "Categorize By File Size", ":/images/size_16px.png", DRX_RULE_SIZE, &BuildRules<ReadSize>},
    {DRX_CLS_BY_ATTRIBUTES, "Categorize By Attributes", ":/images/attr_16px.png", DRX_RULE_ATTRIBUTES,
     &BuildRules<ReadAttribute>},
    {DRX_CLS_BY_OWNER, "Categorize By User Name", ":/images/user_16px.png", DRX_RULE_OWNER, &BuildRules<ReadOwner>},
};

const DRX_ClsModeRow* RowOf(u32 mode) {
  for (const DRX_ClsModeRow& row : kModes) {
    if (row.mode == mode) return &row;
  }
  return nullptr;
}

}  // namespace drx_clsfilters

std::span<const DRX_ClsModeRow> DRX_ClsModeTable() { return drx_clsfilters::kModes; }

const DRX_ClsModeRow* DRX_FindClsModeRow(u32 mode) { return drx_clsfilters::RowOf(mode); }

const char* DRX_GetClsModeIcon(u32 mode) {
  const DRX_ClsModeRow* row = DRX_FindClsModeRow(mode);
  return row != nullptr ? row->icon : ":/images/ask_16px.png";
}

unsigned long DRX_ClsActionKey(i32 kind, i32 targetExists) {
  return (targetExists != 0 ? 65536ul : 0ul) + static_cast<unsigned long>(static_cast<u32>(kind) & 0xFFFFu);
}

int DRX_BuildClsFilter(u32 mode, const std::vector<std::string>& names, DRX_SyncDisplay* feeder,
                       KRL_ConfigUser* user) {
  const DRX_ClsModeRow* row = DRX_FindClsModeRow(mode);
  if (feeder == nullptr || row == nullptr) return 0;
  feeder->GetClsFilter()->ClearAll();
  feeder->GetClsSelectedCategories()->Clear();
  if (row->build(*row, names, feeder, user)) return 1;
  feeder->GetClsFilter()->ClearAll();
  feeder->GetClsSelectedCategories()->Clear();
  return 0;
}
