// The operator and logic tables, what every rule shares (identity, descriptions, id
// texts, record and XML forms) and the rule list with its logic.
#include "libkrl/krl_rules.h"

#include <pugixml.hpp>
#include <strings.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_text.h"
#include "libkrl/krl_rulefactory.h"

namespace {

// A row has no operator number of its own: its position in kOperators is the DRX_OP_ value, so
// rows must stay in the order of those constants.
struct OperatorRow {
  const char* text;
  const char* keyword;
};

// GetOpDescriptor and GetOpDescriptorEx index this table directly, and GetOpByKeyword returns the
// index it stops at. A row moved or inserted out of order would silently change the meaning of
// operator numbers already written to records. Keywords are compared without case, so no two may
// differ by case alone.
constexpr OperatorRow kOperators[DRX_OP_COUNT] = {
    {"Equals", "EQ"},
    {"Less Than", "LT"},
    {"Greater Than", "GT"},
    {"Less or Equal", "LE"},
    {"Greater or Equal", "GE"},
    {"In Range", "IN"},
    {"Not In Range", "NI"},
    {"Not Equal", "NE"},
    {"Begins With", "BW"},
    {"Not Begin With", "NB"},
    {"Contains", "CS"},
    {"Not Contain", "NC"},
    {"Ends With", "EW"},
    {"Not End With", "NS"},
    {"Today", "TODAY"},
    {"During This Week", "WEEK"},
    {"During This Month", "MONTH"},
    {"During This Year", "YEAR"},
    {"In Future", "FUTURE"},
    {"RegEx", "REGEX"},
    {"Wildcard", "WILDCARD"},
    {"Empty", "EMPTY"},
    {"Not Empty", "NOTEMPTY"},
    {"RegEx File", "REGEX_FILE"},
};

// Negated operator -> its positive twin.
struct NegationRow {
  u32 negated;
  u32 positive;
};
// Only these five operators count as negated. DRX_OP_NOTEMPTY has no row here, so IsNotOperator
// answers 0 for it and GetPositiveOperator returns it unchanged.
constexpr NegationRow kNegations[] = {
    {DRX_OP_NI, DRX_OP_IN}, {DRX_OP_NE, DRX_OP_EQ}, {DRX_OP_NB, DRX_OP_BW},
    {DRX_OP_NC, DRX_OP_CS}, {DRX_OP_NS, DRX_OP_EW},
};

// Indexed by the DRX_LOGIC_ value in the same way as kOperators, and searched by
// GetRuleLogicByName, so order matters here too.
constexpr const char* kLogicNames[] = {"OR", "AND", "XOR", "NOR", "NOT"};

// Rule ids stay below this, so that the next id never reaches DRX_INVALID_ID.
constexpr u32 kMaxRuleId = 0x7FFFFFFFu;

// Copies text into (buffer, size) on a character boundary; 0 when it was cut.
int PutText(const std::string& text, char* buffer, u32 size) {
  // A missing or zero-sized buffer counts as a failure, so callers such as BuildFullId also return
  // 0 when they are given nowhere to write.
  if (buffer == nullptr || size == 0) return 0;
  return DRX_StrnCpy(buffer, text.c_str(), size);
}

// Replaces a field of the record (so that a record can be written twice).
template <typename T>
int PutField(DRX_ConfigObj* record, const char* name, T value) {
  // Loops because a record can hold several fields of one name; stopping after the first would
  // leave an old value beside the new one.
  while (record->DeleteField(name)) {
  }
  return record->AddField(name, value);
}

// Attribute of an element by name, case ignored (the command reader sees capitals).
pugi::xml_attribute FindAttribute(const pugi::xml_node& element, const char* name) {
  for (pugi::xml_attribute attribute : element.attributes()) {
    if (strcasecmp(attribute.name(), name) == 0) return attribute;
  }
  // An empty attribute tests false, so callers can declare and test the result inside an if.
  return pugi::xml_attribute();
}

// The null test comes first because the library parser must not be handed a null pointer here;
// null simply counts as not a number.
int ParseU32(const char* text, u32* value) { return text != nullptr && DRX_ParseU32(text, value); }

}  // namespace

// ---- tables ----

int IsNotOperator(u32 op) {
  for (const NegationRow& row : kNegations) {
    if (row.negated == op) return 1;
  }
  return 0;
}

// A number outside the table yields "" and not null, so the result can go straight into a format
// or a std::string.
const char* GetOpDescriptor(u32 op) { return op < DRX_OP_COUNT ? kOperators[op].text : ""; }

const char* GetOpDescriptorEx(u32 op) { return op < DRX_OP_COUNT ? kOperators[op].keyword : ""; }

// Returns the row index as the operator number, or DRX_INVALID_ID for null or an unknown word.
// Only the short keywords are recognised: "bw" gives the operator of "BW", while "Begins With" is
// not found.
u32 GetOpByKeyword(const char* keyword) {
  if (keyword == nullptr) return DRX_INVALID_ID;
  for (u32 op = 0; op < DRX_OP_COUNT; ++op) {
    if (strcasecmp(kOperators[op].keyword, keyword) == 0) return op;
  }
  return DRX_INVALID_ID;
}

// An operator without a row in kNegations is its own positive form, so the result can be compared
// directly whether or not the rule is negated.
u32 GetPositiveOperator(u32 op) {
  for (const NegationRow& row : kNegations) {
    if (row.negated == op) return row.positive;
  }
  return op;
}

// A number beyond the table reads as "OR", the same fallback DoProcess uses when it evaluates such
// a logic.
const char* GetRuleLogicName(u32 logic) { return logic < std::size(kLogicNames) ? kLogicNames[logic] : "OR"; }

// Takes a name in any case or a plain decimal number. The number is not limited to the table, so
// "7" returns 7, which GetRuleLogicName and DoProcess then treat as OR.
u32 GetRuleLogicByName(const char* name) {
  if (name == nullptr) return DRX_INVALID_ID;
  for (u32 logic = 0; logic < std::size(kLogicNames); ++logic) {
    if (strcasecmp(kLogicNames[logic], name) == 0) return logic;
  }
  u32 value = 0;
  return DRX_ParseU32(name, &value) ? value : DRX_INVALID_ID;
}

// ---- DRX_SearchRule ----

DRX_SearchRule::DRX_SearchRule(u32 ruleType) : rule_type_(ruleType) {}

// A rule object can only change type within its family, because its class holds the values of that
// family alone. The operator is not touched, so whoever changes the type has to check the operator
// against the new one, as Deserialize does right afterwards.
int DRX_SearchRule::SetRuleType(u32 type) {
  const tagDRX_SEARCH_RULE_FACTORY* current = DRX_GetSearchRuleKind(rule_type_);
  const tagDRX_SEARCH_RULE_FACTORY* wanted = DRX_GetSearchRuleKind(type);
  if (current == nullptr || wanted == nullptr || current->family != wanted->family) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRule::SetRuleType: rule type %" PRIu32 " cannot become type %" PRIu32,
                 rule_type_, type);
    return 0;
  }
  rule_type_ = type;
  return 1;
}

// Goes through a fixed buffer so that a long name is cut to fit DRX_RULE_MAX_NAME, terminator
// included. Null clears the name.
void DRX_SearchRule::SetRuleName(const char* name) {
  char buffer[DRX_RULE_MAX_NAME];
  DRX_StrnCpy(buffer, name != nullptr ? name : "", sizeof(buffer));
  rule_name_ = buffer;
}

// The accepted operators come as a bit mask, one bit per operator number. The range test must stay
// first: it keeps the shift below the width of the mask for values such as DRX_INVALID_ID.
int DRX_SearchRule::IsOperatorAccepted(u32 op) const {
  return op < DRX_OP_COUNT && (DRX_GetSearchRuleOperators(rule_type_) & (1u << op)) != 0;
}

int DRX_SearchRule::SetOperator(u32 op) {
  if (!IsOperatorAccepted(op)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRule::SetOperator: operator %" PRIu32 " is not valid for rule type %" PRIu32,
                 op, rule_type_);
    return 0;
  }
  operator_ = op;
  return 1;
}

const char* DRX_SearchRule::GetRuleTypeName() const {
  const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKind(rule_type_);
  return kind != nullptr ? kind->name : "";
}

// The operators listed carry their whole condition themselves. The describing and exporting
// methods ask here before adding a value, so a value left over from an earlier operator does not
// show up in their text.
int DRX_SearchRule::OperatorTakesValue(u32 op) const {
  switch (op) {
    case DRX_OP_TODAY:
    case DRX_OP_WEEK:
    case DRX_OP_MONTH:
    case DRX_OP_YEAR:
    case DRX_OP_FUTURE:
    case DRX_OP_EMPTY:
    case DRX_OP_NOTEMPTY:
      return 0;
    default:
      return 1;
  }
}

// Returns 0 whether or not there is a buffer, so a check can end with "return Fail(...)" and
// callers may pass null when they do not want the text.
int DRX_SearchRule::Fail(char* message, u32 size, const char* text) {
  if (message != nullptr && size > 0) DRX_StrnCpy(message, text, size);
  return 0;
}

// Builds the readable form from the type name, the operator text and DescribeValue.
// BuildRuleDescriptor is the counterpart built from the keyword and GetValueText.
int DRX_SearchRule::BuildDescription(char* text, u32 size) {
  std::string description = DRX_Format("%s %s", GetRuleTypeName(), GetOpDescriptor(operator_));
  if (OperatorTakesValue(operator_)) {
    std::string value = DescribeValue();
    if (!value.empty()) description += " " + value;
  }
  return PutText(description, text, size);
}

// Produces keyword, one blank, value, for example "BW abc", which is the layout Init(const char*)
// splits again. An operator without a value gives the keyword alone, such as "TODAY".
int DRX_SearchRule::BuildRuleDescriptor(char* text, u32 size) {
  std::string descriptor = GetOpDescriptorEx(operator_);
  if (OperatorTakesValue(operator_)) {
    std::string value = GetValueText();
    if (!value.empty()) descriptor += " " + value;
  }
  return PutText(descriptor, text, size);
}

// Walks up the parents and puts each id in front. Rule 4 in list 2 of a top list 1 grows from "4"
// to "2.4" to "1.2.4". The full form is needed because a rule id is unique only within its own
// list. *id receives the rule's own number even when the text does not fit.
int DRX_SearchRule::BuildFullId(char* text, u32 size, u32* id) {
  std::string full = std::to_string(rule_id_);
  for (DRX_SearchRule* up = parent_; up != nullptr; up = up->GetParent()) {
    full = std::to_string(up->GetRuleId()) + "." + full;
  }
  if (id != nullptr) *id = rule_id_;
  return PutText(full, text, size);
}

// A single rule can only answer for itself, so the whole id must match. The list overrides this to
// descend into its rules.
int DRX_SearchRule::GetRuleById(const char* id, u32 size, DRX_SearchRule** rule) {
  if (id == nullptr || rule == nullptr) return 0;
  char own[DRX_MAX_NAME];
  // An id that does not fit the buffer ends the search, since comparing a cut id could match the
  // wrong rule.
  if (!BuildFullId(own, sizeof(own), nullptr)) return 0;
  // strnlen bounds the read, so id need not be terminated within its size bytes.
  if (std::string(id, strnlen(id, size)) != own) return 0;
  *rule = this;
  return 1;
}

int DRX_SearchRule::Init(KRL_Config*, KRL_ConfigUser*, DRX_ConfigObj*) { return 1; }

// Splits at the first blank only, so the value may contain blanks: "BW my file" becomes operator
// BW with value "my file". A second blank after the keyword belongs to the value. Without any
// blank the value is "". Whether operator and value fit the rule type is left to SetCondition.
int DRX_SearchRule::Init(const char* text) {
  if (text == nullptr) return 0;
  const char* blank = std::strchr(text, ' ');
  std::string keyword = blank != nullptr ? std::string(text, blank - text) : std::string(text);
  u32 op = GetOpByKeyword(keyword.c_str());
  if (op == DRX_INVALID_ID) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRule::Init: invalid operator - %s", keyword.c_str());
    return 0;
  }
  return SetCondition(op, blank != nullptr ? blank + 1 : "");
}

// Writes the fields common to the rules and then lets the concrete class add its own through
// SerializeValues. After a failure the record may already hold some of the new fields.
int DRX_SearchRule::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  if (!PutField(record, "RuleType", rule_type_) || !PutField(record, "RuleId", rule_id_) ||
      !PutField(record, "RuleName", rule_name_) || !PutField(record, "Operator", operator_)) {
    return 0;
  }
  return SerializeValues(record);
}

// Fields missing from the record keep their present value. The order matters: the type comes first
// because it decides which operators are accepted, then the operator is checked, then the values
// are read, and only after they succeed are id and name taken over.
int DRX_SearchRule::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  u32 type = rule_type_;
  // A differing type goes through SetRuleType, so a record of another family is refused before its
  // values are read.
  if (record->GetField("RuleType", &type) && type != rule_type_ && !SetRuleType(type)) return 0;
  u32 op = operator_;
  record->GetField("Operator", &op);
  if (!IsOperatorAccepted(op)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRule::Deserialize: operator %" PRIu32 " is not valid for rule type %" PRIu32,
                 op, rule_type_);
    return 0;
  }
  // operator_ is not set in this method. The checked op is handed to DeserializeValues because
  // values may have to be read for that operator, and adopting it is part of that override's work.
  if (!DeserializeValues(record, op)) return 0;
  record->GetField("RuleId", &rule_id_);
  std::string name;
  if (record->GetField("RuleName", &name)) SetRuleName(name.c_str());
  return 1;
}

// Follows the same order as Deserialize: type, operator, value, then id and name. An element
// without a type or operator attribute keeps what the rule already has. The element text is the
// value and is "" when there is none.
int DRX_SearchRule::ImportXml(const pugi::xml_node& element) {
  if (!element) return 0;
  pugi::xml_attribute type = FindAttribute(element, "type");
  u32 value = 0;
  // The type attribute may be absent, but one that is present must be a number and must belong to
  // this rule's family.
  if (type && (!ParseU32(type.value(), &value) || (value != rule_type_ && !SetRuleType(value)))) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRule::ImportXml: invalid rule type - %s", type.value());
    return 0;
  }
  u32 op = operator_;
  if (pugi::xml_attribute keyword = FindAttribute(element, "op")) {
    op = GetOpByKeyword(keyword.value());
    if (op == DRX_INVALID_ID) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRule::ImportXml: invalid operator - %s", keyword.value());
      return 0;
    }
  }
  // Operator and value go in together, since whether a value is acceptable can depend on the
  // operator, as with a pattern that has to compile.
  if (!SetCondition(op, element.text().get())) return 0;
  if (pugi::xml_attribute id = FindAttribute(element, "id")) {
    if (!ParseU32(id.value(), &value)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRule::ImportXml: invalid rule id - %s", id.value());
      return 0;
    }
    // Only the number format is checked here. Range and duplicates are tested by InsertRule when
    // the rule joins a list.
    rule_id_ = value;
  }
  if (pugi::xml_attribute name = FindAttribute(element, "name")) SetRuleName(name.value());
  return 1;
}

// The node is a handle passed by value, so the new element still lands in the caller's document.
int DRX_SearchRule::ExportXml(pugi::xml_node parent) {
  pugi::xml_node element = parent.append_child("rule");
  if (!element) return 0;
  element.append_attribute("type") = rule_type_;
  element.append_attribute("id") = rule_id_;
  if (!rule_name_.empty()) element.append_attribute("name") = rule_name_.c_str();
  element.append_attribute("op") = GetOpDescriptorEx(operator_);
  std::string value = GetValueText();
  // The value is left out for operators that take none; ImportXml then sees an empty text.
  if (OperatorTakesValue(operator_) && !value.empty()) element.text().set(value.c_str());
  return 1;
}

// ---- DRX_SearchRuleList ----

DRX_SearchRuleList::DRX_SearchRuleList(KRL_ConfigUser* user) : DRX_SearchRule(DRX_RULE_LIST), user_(user) {}

// The list owns its rules, so they are destroyed with it, nested lists included.
DRX_SearchRuleList::~DRX_SearchRuleList() { ClearAll(); }

// Destroys the rules first and then drops the items that pointed to them. Pointers handed out
// earlier by GetRule or AddRule are invalid afterwards. Automatic numbering starts again at 1, so
// code that wants to keep the counter must save it before this call.
int DRX_SearchRuleList::ClearAll() {
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SearchRule* rule = item->GetData();
    DRX_Destroy(rule);
  }
  rules_.Clear();
  next_rule_id_ = 1;
  return 1;
}

// itemId is the id the underlying list gave the item, not the rule id; use GetRuleByRuleId for the
// latter. The rule remains owned by the list.
int DRX_SearchRuleList::GetRule(u32 itemId, DRX_SearchRule** rule) {
  DRX_List<DRX_SearchRule*>::Item* item = rules_.GetListItem(itemId);
  if (item == nullptr) return 0;
  if (rule != nullptr) *rule = item->GetData();
  return 1;
}

// Looks only at the direct members, not inside nested lists. rule may be null, which InsertRule
// uses to test whether an id is taken.
int DRX_SearchRuleList::GetRuleByRuleId(u32 ruleId, DRX_SearchRule** rule) {
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->GetRuleId() == ruleId) {
      if (rule != nullptr) *rule = item->GetData();
      return 1;
    }
  }
  return 0;
}

// The position is zero-based and counts direct members only. DRX_INVALID_ID means not found, since
// 0 is a valid position.
u32 DRX_SearchRuleList::GetRulePos(u32 ruleId) {
  u32 pos = 0;
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext(), ++pos) {
    if (item->GetData()->GetRuleId() == ruleId) return pos;
  }
  return DRX_INVALID_ID;
}

// The one way into the list for the AddRule, Deserialize and ImportXml paths. It settles the id,
// links the rule and then makes this list its parent. On failure the rule is neither linked nor
// destroyed, so the caller still has to dispose of it.
int DRX_SearchRuleList::InsertRule(DRX_SearchRule* rule, i32 position, u32 id) {
  if (id == DRX_INVALID_ID) {
    // With DRX_INVALID_ID the list picks the number, starting at the counter and stepping over ids
    // in use. An id given by the caller is never altered, only accepted or refused.
    id = next_rule_id_;
    while (GetRuleByRuleId(id, nullptr)) ++id;
  } else if (id >= kMaxRuleId || GetRuleByRuleId(id, nullptr)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::AddRule: invalid or duplicate rule id - %" PRIu32, id);
    return 0;
  }
  // Repeats the limit for ids picked by the loop, which can run up to it even though the caller
  // gave none.
  if (id >= kMaxRuleId) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::AddRule: no rule id left");
    return 0;
  }
  u32 itemId = 0;
  // A negative position or one at or past the end appends. With three rules, positions 0 to 2
  // insert and -1 or 3 go to the tail.
  int added = (position < 0 || static_cast<u32>(position) >= rules_.Count())
                  ? rules_.AddItemToTail(rule, &itemId)
                  : rules_.AddItemByPos(rule, static_cast<u32>(position), &itemId);
  if (!added) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::AddRule: cannot add rule to the list");
    return 0;
  }
  rule->SetRuleId(id);
  rule->SetParent(this);
  // Keeps the counter above every id inserted so far. Adding id 5 to a fresh list moves it from 1
  // to 6, so the next automatic id is 6 and the gap 1 to 4 is not filled.
  if (id >= next_rule_id_) next_rule_id_ = id + 1;
  return 1;
}

// Makes the rule through the given factory, or directly for this list's user when there is none.
// The list owns the result; *rule is a borrowed pointer and is set only on success.
int DRX_SearchRuleList::AddRule(DRX_SearchRuleFactory* factory, u32 type, DRX_SearchRule** rule, i32 position, u32 id) {
  DRX_SearchRule* made = nullptr;
  if (factory != nullptr) {
    if (!factory->CreateRule(type, &made)) return 0;
  } else {
    made = DRX_CreateSearchRule(type, user_);
    if (made == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::AddRule: invalid rule type - %" PRIu32, type);
      return 0;
    }
  }
  if (!InsertRule(made, position, id)) {
    DRX_Destroy(made);
    return 0;
  }
  if (rule != nullptr) *rule = made;
  return 1;
}

// Takes over the rule, and destroys it when it cannot be inserted, so the caller must not use the
// pointer after such a failure. Null and the list itself are refused without destroying anything.
// Any id the rule already has is replaced by one from this list.
int DRX_SearchRuleList::AddRule(DRX_SearchRule* rule, i32 position) {
  if (rule == nullptr) return 0;
  if (rule == this) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::AddRule: a list cannot hold itself");
    return 0;
  }
  if (!InsertRule(rule, position, DRX_INVALID_ID)) {
    DRX_Destroy(rule);
    return 0;
  }
  return 1;
}

// Direct members only. The counter is not lowered, so the freed id is not handed out automatically
// until the list is cleared.
int DRX_SearchRuleList::DeleteRule(u32 ruleId) {
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SearchRule* rule = item->GetData();
    if (rule->GetRuleId() == ruleId) {
      // The item is unlinked before the rule dies, and the loop ends here because the item can no
      // longer be used to move on.
      rules_.DeleteListItem(item);
      DRX_Destroy(rule);
      return 1;
    }
  }
  return 0;
}

// Copies by writing the source to a record and reading it back, so this list gets rule objects of
// its own. The list's own id, name, logic and counter are taken over as well. The self test avoids
// a needless rebuild that would invalidate pointers to the rules.
int DRX_SearchRuleList::SetContent(DRX_SearchRuleList* source) {
  if (source == nullptr) return 0;
  if (source == this) return 1;
  DRX_ConfigObj record("Rules");
  if (!source->Serialize(&record)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::SetContent: cannot copy the rules");
    return 0;
  }
  return Deserialize(&record);
}

// Returns 1 for a match and 0 both for no match and for a failed run. Callers that need to tell
// these apart must look at *error, which stays DRX_ERR_NONE after a completed evaluation.
int DRX_SearchRuleList::Evaluate(DRX_FileTask* task, DRX_Event* stop, u32 flags, u32* error) {
  if (error != nullptr) *error = DRX_ERR_NONE;
  if (task == nullptr) return 0;
  tagDRX_SEARCH_RESULT result;
  u32 code = DRX_ERR_NONE;
  if (!DoProcess(task, stop, flags, &result, &code)) {
    if (error != nullptr) *error = code;
    return 0;
  }
  return result.matched != 0;
}

// The return value says whether the evaluation ran; the answer itself is in result->matched. Rules
// run in list order and stop as soon as the logic is settled, so matches and evaluated cover only
// the rules reached.
int DRX_SearchRuleList::DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                                  u32* error) {
  tagDRX_SEARCH_RESULT own;
  if (result == nullptr) result = &own;
  *result = tagDRX_SEARCH_RESULT();
  // An empty list matches everything unless match_required_ is set. The logic plays no part, so
  // even NOR and NOT give this answer.
  if (rules_.Count() == 0) {
    result->matched = match_required_ ? 0 : 1;
    return 1;
  }
  // An unknown logic number, which a record or text can bring in, is evaluated as OR.
  u32 logic = rule_logic_ <= DRX_LOGIC_NOT ? rule_logic_ : DRX_LOGIC_OR;
  int decided = -1;  // the result once it is known before the end
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr && decided < 0;
       item = item->GetNext()) {
    // A wait of 0 only polls the event, once before each rule. Nested rules receive the same event
    // and can stop in turn.
    if (stop != nullptr && stop->Wait(0) == DRX_WAIT_SIGNALED) {
      if (error != nullptr) *error = DRX_ERR_STOPPED_RUN;
      return 0;
    }
    tagDRX_SEARCH_RESULT one;
    // An error in one rule ends the whole list without a verdict, even if later rules could have
    // settled it.
    if (!item->GetData()->DoProcess(task, stop, flags, &one, error)) return 0;
    result->evaluated += one.evaluated;
    if (one.matched) ++result->matches;
    int matched = one.matched != 0;
    switch (logic) {
      case DRX_LOGIC_AND:
        if (!matched) decided = 0;
        break;
      case DRX_LOGIC_XOR:
        // XOR means exactly one match, not an odd number. The second match settles it, so with
        // three matching rules the third is not evaluated and the answer is 0.
        if (result->matches > 1) decided = 0;
        break;
      case DRX_LOGIC_NOR:
        if (matched) decided = 0;
        break;
      case DRX_LOGIC_NOT:
        // NOT negates the AND of the rules: one rule that fails makes the list match. With a
        // single rule this is plain negation.
        if (!matched) decided = 1;
        break;
      default:
        if (matched) decided = 1;
        break;
    }
  }
  // Reached when no rule settled the result early. For AND every rule matched and for NOR none
  // did, so both succeed; XOR still has to tell one match from none.
  if (decided < 0) {
    switch (logic) {
      case DRX_LOGIC_AND:
      case DRX_LOGIC_NOR:
        decided = 1;
        break;
      case DRX_LOGIC_XOR:
        decided = result->matches == 1;
        break;
      default:  // OR: nothing matched; NOT: everything matched
        decided = 0;
        break;
    }
  }
  result->matched = static_cast<u32>(decided);
  return 1;
}

// The same variable goes to each rule in turn, so a rule must add its bits and leave the others;
// overwriting them would lose what earlier rules need.
void DRX_SearchRuleList::GetFileInfoFlags(u32* flags) {
  if (flags == nullptr) return;
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext()) {
    item->GetData()->GetFileInfoFlags(flags);
  }
}

// Stops at the first invalid rule and leaves its message in place. The buffer is cleared only when
// all rules pass, and an empty list is valid.
int DRX_SearchRuleList::IsValid(char* message, u32 size) {
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (!item->GetData()->IsValid(message, size)) return 0;
  }
  if (message != nullptr && size > 0) message[0] = '\0';
  return 1;
}

// One rule that is not for directories makes the whole list apply to files as well. An empty list
// answers 0, otherwise it would count as directory-only without any rule saying so.
int DRX_SearchRuleList::IsForDirsOnly() {
  if (rules_.Count() == 0) return 0;
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (!item->GetData()->IsForDirsOnly()) return 0;
  }
  return 1;
}

// A list needs its own check, because asking for the type it already has must succeed while any
// other type is refused.
int DRX_SearchRuleList::SetRuleType(u32 type) {
  if (type == DRX_RULE_LIST) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::SetRuleType: a rule list cannot become type %" PRIu32, type);
  return 0;
}

int DRX_SearchRuleList::SetOperator(u32 op) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::SetOperator: a rule list has no operator (%" PRIu32 ")", op);
  return 0;
}

// No operator fits a list; its condition is the logic. That is why the list has its own Serialize
// and Deserialize, which leave out the operator field and the operator check of the base class.
int DRX_SearchRuleList::IsOperatorAccepted(u32) const { return 0; }

std::string DRX_SearchRuleList::GetValueText() const { return GetRuleLogicName(rule_logic_); }

int DRX_SearchRuleList::SetCondition(u32, const char*) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::SetCondition: a rule list has no condition");
  return 0;
}

// The text is a logic name or number, not an operator with a value as for single rules. It matches
// what GetValueText and BuildRuleDescriptor give out. A refused text leaves the logic as it was.
int DRX_SearchRuleList::Init(const char* text) {
  u32 logic = GetRuleLogicByName(text);
  if (logic == DRX_INVALID_ID) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::Init: invalid rule logic - %s", text != nullptr ? text : "");
    return 0;
  }
  rule_logic_ = logic;
  return 1;
}

// NOT and NOR are written as a negated group that mirrors DoProcess: rules A and B give "NOT (A
// AND B)" for NOT and "NOT (A OR B)" for NOR. Nested lists bring their own parentheses, so the
// grouping stays clear.
int DRX_SearchRuleList::BuildDescription(char* text, u32 size) {
  std::string joined;
  const char* joiner = rule_logic_ == DRX_LOGIC_AND || rule_logic_ == DRX_LOGIC_NOT ? " AND "
                       : rule_logic_ == DRX_LOGIC_XOR                               ? " XOR "
                                                                                    : " OR ";
  // On the heap because nested lists call this method recursively and each level needs its own
  // buffer. A rule text longer than DRX_MAX_PATH is shortened and still joined.
  std::vector<char> buffer(DRX_MAX_PATH);
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext()) {
    item->GetData()->BuildDescription(buffer.data(), static_cast<u32>(buffer.size()));
    if (!joined.empty()) joined += joiner;
    joined += buffer.data();
  }
  std::string description = "(" + joined + ")";
  if (rule_logic_ == DRX_LOGIC_NOT || rule_logic_ == DRX_LOGIC_NOR) description = "NOT " + description;
  return PutText(description, text, size);
}

int DRX_SearchRuleList::BuildRuleDescriptor(char* text, u32 size) { return PutText(GetValueText(), text, size); }

// Resolves a full id as built by BuildFullId. For "1.3.2" on list 1, its own id "1" is a prefix,
// "3" picks the child, and the child gets the whole text again because its own full id is "1.3".
int DRX_SearchRuleList::GetRuleById(const char* id, u32 size, DRX_SearchRule** rule) {
  if (id == nullptr || rule == nullptr) return 0;
  char own[DRX_MAX_NAME];
  if (!BuildFullId(own, sizeof(own), nullptr)) return 0;
  std::string wanted(id, strnlen(id, size));
  size_t ownLength = std::strlen(own);
  if (wanted == own) {
    *rule = this;
    return 1;
  }
  // The dot must follow directly, otherwise list "1" would claim "12". The length test comes first
  // so that the index is in range, and it also refuses "1." with nothing behind the dot.
  if (wanted.size() <= ownLength + 1 || wanted.compare(0, ownLength, own) != 0 || wanted[ownLength] != '.') return 0;
  size_t end = wanted.find('.', ownLength + 1);
  u32 childId = 0;
  // Takes the number up to the next dot or the end of the text. In "1.3.2" the next dot is at
  // index 3, so one character from index 2 is read.
  if (!DRX_ParseU32(wanted.substr(ownLength + 1, end == std::string::npos ? std::string::npos : end - ownLength - 1),
                    &childId)) {
    return 0;
  }
  DRX_SearchRule* child = nullptr;
  if (!GetRuleByRuleId(childId, &child)) return 0;
  return child->GetRuleById(wanted.c_str(), static_cast<u32>(wanted.size()), rule);
}

int DRX_SearchRuleList::Init(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options) {
  return InitEx(product, user, options, 0, nullptr, 0);
}

// Checks each rule before initializing it, so Init runs only on a valid rule. The first failure
// ends the loop, and rules before it stay initialized. A null user keeps the one the list already
// has.
int DRX_SearchRuleList::InitEx(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options, u32,
                               char* message, u32 size) {
  if (user != nullptr) user_ = user;
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SearchRule* rule = item->GetData();
    if (!rule->IsValid(message, size)) return 0;
    if (!rule->Init(product, user, options)) {
      char description[DRX_MAX_NAME];
      rule->BuildDescription(description, sizeof(description));
      return Fail(message, size, DRX_Format("Cannot initialize rule - %s", description).c_str());
    }
  }
  if (message != nullptr && size > 0) message[0] = '\0';
  return 1;
}

// Leaves out the operator that the base class writes; the list's own condition follows in
// SerializeValues.
int DRX_SearchRuleList::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  if (!PutField(record, "RuleType", GetRuleType()) || !PutField(record, "RuleId", GetRuleId()) ||
      !PutField(record, "RuleName", std::string(GetRuleName()))) {
    return 0;
  }
  return SerializeValues(record);
}

int DRX_SearchRuleList::SerializeValues(DRX_ConfigObj* record) {
  if (!PutField(record, "MatchRequired", static_cast<int>(match_required_)) ||
      !PutField(record, "RuleLogic", rule_logic_) || !PutField(record, "NextRuleId", next_rule_id_)) {
    return 0;
  }
  // AddConfigObj appends, so records of earlier rules have to go first or a second write would
  // double them. The order in the record is the order of the list.
  while (record->DeleteField("Rule")) {
  }
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ConfigObj* child = record->AddConfigObj("Rule");
    if (child == nullptr || !item->GetData()->Serialize(child)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::Serialize: cannot write rule %" PRIu32,
                   item->GetData()->GetRuleId());
      return 0;
    }
  }
  return 1;
}

// A record without a type is accepted as a list; one with another type is refused before anything
// changes.
int DRX_SearchRuleList::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  u32 type = DRX_RULE_LIST;
  if (record->GetField("RuleType", &type) && type != DRX_RULE_LIST) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::Deserialize: not a rule list (type %" PRIu32 ")", type);
    return 0;
  }
  u32 id = GetRuleId();
  if (record->GetField("RuleId", &id)) SetRuleId(id);
  std::string name;
  if (record->GetField("RuleName", &name)) SetRuleName(name.c_str());
  return DeserializeValues(record, 0);
}

// Replaces the content with new rule objects. A failure part way leaves the list empty, not half
// filled.
int DRX_SearchRuleList::DeserializeValues(DRX_ConfigObj* record, u32) {
  int required = match_required_;
  if (record->GetField("MatchRequired", &required)) match_required_ = required != 0;
  record->GetField("RuleLogic", &rule_logic_);
  // Read before ClearAll, which sets the counter back to 1.
  u32 next = next_rule_id_;
  record->GetField("NextRuleId", &next);
  ClearAll();
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    if (!field->IsRecord() || field->GetName() == nullptr || std::strcmp(field->GetName(), "Rule") != 0) continue;
    auto* child = static_cast<DRX_ConfigObj*>(field);
    u32 type = 0;
    if (!child->GetField("RuleType", &type)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::Deserialize: rule without type");
      ClearAll();
      return 0;
    }
    DRX_SearchRule* rule = DRX_CreateSearchRule(type, user_);
    if (rule == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::Deserialize: invalid rule type - %" PRIu32, type);
      ClearAll();
      return 0;
    }
    // A stored id is kept, and a duplicate makes InsertRule refuse the record. A rule without one
    // gets the next free number.
    u32 ruleId = DRX_INVALID_ID;
    child->GetField("RuleId", &ruleId);
    if (!rule->Deserialize(child) || !InsertRule(rule, -1, ruleId)) {
      // The rule is not in the list yet, so ClearAll would not reach it and it has to be destroyed
      // separately.
      DRX_Destroy(rule);
      ClearAll();
      return 0;
    }
  }
  // Restores a counter that ran ahead of the rules. With rules 1 and 2 and a stored counter of 6,
  // inserting leaves it at 3 and this raises it to 6, so ids of deleted rules are not reused.
  if (next > next_rule_id_) next_rule_id_ = next;
  return 1;
}

int DRX_SearchRuleList::ImportXml(const pugi::xml_node& element) { return ImportXml(element, nullptr); }

// Accepts both element names because a nested list may be written as "rules" or as a "rule" with
// the list type. The attributes are read before the old rules are cleared, so a bad logic or id
// leaves those rules in place.
int DRX_SearchRuleList::ImportXml(const pugi::xml_node& element, DRX_SearchRuleFactory* factory) {
  if (!element || (strcasecmp(element.name(), "rules") != 0 && strcasecmp(element.name(), "rule") != 0)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::ImportXml: not a rules element - %s",
                 element ? element.name() : "");
    return 0;
  }
  // Used when the caller brings no factory. The chosen factory is passed down to nested lists, so
  // the whole tree is made by the same one.
  DRX_SearchRuleFactory own(user_, DRX_RULE_FACTORY_NESTED);
  if (factory == nullptr) factory = &own;
  u32 value = 0;
  if (pugi::xml_attribute logic = FindAttribute(element, "logic")) {
    value = GetRuleLogicByName(logic.value());
    if (value == DRX_INVALID_ID) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::ImportXml: invalid rule logic - %s", logic.value());
      return 0;
    }
    rule_logic_ = value;
  }
  if (pugi::xml_attribute required = FindAttribute(element, "match-required")) {
    match_required_ = required.as_int() != 0;
  }
  if (pugi::xml_attribute id = FindAttribute(element, "id")) {
    if (!ParseU32(id.value(), &value)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::ImportXml: invalid rule id - %s", id.value());
      return 0;
    }
    SetRuleId(value);
  }
  if (pugi::xml_attribute name = FindAttribute(element, "name")) SetRuleName(name.value());
  // From here on a failure leaves the list empty.
  ClearAll();
  for (pugi::xml_node child : element.children()) {
    // Skips text and comments between the elements.
    if (child.type() != pugi::node_element) continue;
    // Stays the list type for a "rules" element, which needs no type attribute; only "rule" must
    // name its type.
    u32 type = DRX_RULE_LIST;
    if (strcasecmp(child.name(), "rule") == 0) {
      pugi::xml_attribute typeAttribute = FindAttribute(child, "type");
      if (!typeAttribute || !ParseU32(typeAttribute.value(), &type)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleList::ImportXml: rule without a valid type");
        ClearAll();
        return 0;
      }
    } else if (strcasecmp(child.name(), "rules") != 0) {
      DRX_Report()(DRX_LEVEL_DEBUG, "DRX_SearchRuleList::ImportXml: element ignored - %s", child.name());
      continue;
    }
    DRX_SearchRule* rule = nullptr;
    if (!factory->CreateRule(type, &rule)) {
      ClearAll();
      return 0;
    }
    // The cast selects the overload that takes a factory, which the base class call does not pass
    // on.
    int imported = type == DRX_RULE_LIST ? static_cast<DRX_SearchRuleList*>(rule)->ImportXml(child, factory)
                                         : rule->ImportXml(child);
    u32 id = DRX_INVALID_ID;
    // Only an id written in the element counts. Without one the rule object still has some id, and
    // passing that on could clash, so the list assigns the next free number.
    if (pugi::xml_attribute idAttribute = FindAttribute(child, "id")) id = rule->GetRuleId();
    if (!imported || !InsertRule(rule, -1, id)) {
      DRX_Destroy(rule);
      ClearAll();
      return 0;
    }
  }
  return 1;
}

// Writes the list as a "rules" element with its rules nested inside in list order, the form
// ImportXml reads. The id and logic are written even at their defaults, the name only when set.
int DRX_SearchRuleList::ExportXml(pugi::xml_node parent) {
  pugi::xml_node element = parent.append_child("rules");
  if (!element) return 0;
  element.append_attribute("id") = GetRuleId();
  if (*GetRuleName() != '\0') element.append_attribute("name") = GetRuleName();
  element.append_attribute("logic") = GetRuleLogicName(rule_logic_);
  element.append_attribute("match-required") = match_required_;
  for (DRX_List<DRX_SearchRule*>::Item* item = rules_.GetHead(); item != nullptr; item = item->GetNext()) {
    // Stops at the first rule that cannot be written; the elements added until then stay in the
    // document.
    if (!item->GetData()->ExportXml(element)) return 0;
  }
  return 1;
}
