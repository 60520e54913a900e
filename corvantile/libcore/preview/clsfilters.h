// The classification modes of the preview's category panel in the order its mode combo shows
// them (text, icon, rule type), and the category filters: from the names of the categories a
// user selected, each mode's builder fills the display feeder's filter so that it lets
// through exactly the files of those categories. The names are read with the parsers of
// clsnames.h, the same table the classifier names its categories from.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "libbase/drx_types.h"

class DRX_SyncDisplay;
class KRL_ConfigUser;

struct DRX_ClsModeRow;
// Builds the filter of its mode row into the feeder (which must be stopped); see
// DRX_BuildClsFilter.
using DRX_ClsFilterBuilder = int (*)(const DRX_ClsModeRow& row, const std::vector<std::string>& names,
                                     DRX_SyncDisplay* feeder, KRL_ConfigUser* user);

// The rule type of the action-type mode, which filters by keys instead of rules.
inline constexpr u32 DRX_CLS_NO_RULE = DRX_INVALID_ID;

// The key of the action-type filter for a category name that names no action type: it
// matches no action.
inline constexpr unsigned long DRX_CLS_UNKNOWN_ACTION_KEY = 65535;

struct DRX_ClsModeRow {
  u32 mode;                   // DRX_CLS_BY_*
  const char* text;           // "Categorize By File Extension"
  const char* icon;           // ":/images/profiles_16px.png", for the combo and the categories
  u32 ruleType;               // DRX_RULE_* of the filter's rules; DRX_CLS_NO_RULE for mode 120
  DRX_ClsFilterBuilder build;
};

// The eleven modes in combo order (extension first).
std::span<const DRX_ClsModeRow> DRX_ClsModeTable();
// The row of a mode; null for a mode of no row.
const DRX_ClsModeRow* DRX_FindClsModeRow(u32 mode);
// The icon of a mode's categories; ":/images/ask_16px.png" for a mode of no row.
const char* DRX_GetClsModeIcon(u32 mode);

// The key of an action in the action-type filter: target-exists flag x 65536 + kind.
unsigned long DRX_ClsActionKey(i32 kind, i32 targetExists);

// Fills the stopped feeder's filter for `mode` from category names of the classifier, in the
// given order: for a rule mode it sets the rule logic to OR and adds one rule per name,
// made with a factory on `user`; for mode 120 it empties the selected-category list and
// adds the keys of each name (an unknown name gets DRX_CLS_UNKNOWN_ACTION_KEY). No names
// add nothing and succeed. 0 for a mode of no row, a name that does not parse or a rule that
// is refused; the filter is then left empty.
int DRX_BuildClsFilter(u32 mode, const std::vector<std::string>& names, DRX_SyncDisplay* feeder, KRL_ConfigUser* user);
