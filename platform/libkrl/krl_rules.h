// File-matching rules: the operator and logic tables, the rule base DRX_SearchRule and the
// rule list DRX_SearchRuleList (a rule of type 0 that combines its own rules with one logic).
// The concrete rule kinds are in krl_rulekinds.h, the table of kinds in krl_rulefactory.h;
// docs/rules.md is the catalogue.
#pragma once

#include <memory>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"

class DRX_Event;
class DRX_FileTask;
class DRX_SearchRuleFactory;
class DRX_SearchRuleList;
class KRL_Config;
class KRL_ConfigUser;
namespace pugi {
class xml_node;
}

// ---- operators ----
inline constexpr u32 DRX_OP_EQ = 0;
inline constexpr u32 DRX_OP_LT = 1;
inline constexpr u32 DRX_OP_GT = 2;
inline constexpr u32 DRX_OP_LE = 3;
inline constexpr u32 DRX_OP_GE = 4;
inline constexpr u32 DRX_OP_IN = 5;
inline constexpr u32 DRX_OP_NI = 6;
inline constexpr u32 DRX_OP_NE = 7;
inline constexpr u32 DRX_OP_BW = 8;
inline constexpr u32 DRX_OP_NB = 9;
inline constexpr u32 DRX_OP_CS = 10;
inline constexpr u32 DRX_OP_NC = 11;
inline constexpr u32 DRX_OP_EW = 12;
inline constexpr u32 DRX_OP_NS = 13;
inline constexpr u32 DRX_OP_TODAY = 14;
inline constexpr u32 DRX_OP_WEEK = 15;
inline constexpr u32 DRX_OP_MONTH = 16;
inline constexpr u32 DRX_OP_YEAR = 17;
inline constexpr u32 DRX_OP_FUTURE = 18;
inline constexpr u32 DRX_OP_REGEX = 19;
inline constexpr u32 DRX_OP_WILDCARD = 20;
inline constexpr u32 DRX_OP_EMPTY = 21;
inline constexpr u32 DRX_OP_NOTEMPTY = 22;
inline constexpr u32 DRX_OP_REGEX_FILE = 23;
inline constexpr u32 DRX_OP_COUNT = 24;

// 1 for the negated operators 6, 7, 9, 11 and 13, else 0.
int IsNotOperator(u32 op);
// The display text ("Equals") and the keyword ("EQ") of an operator; "" above 23.
const char* GetOpDescriptor(u32 op);
const char* GetOpDescriptorEx(u32 op);
// The operator of a keyword (case ignored); DRX_INVALID_ID for an unknown one.
u32 GetOpByKeyword(const char* keyword);
// The positive twin of a negated operator (NE -> EQ, NI -> IN, ...); others unchanged.
u32 GetPositiveOperator(u32 op);

// ---- list logic ----
inline constexpr u32 DRX_LOGIC_OR = 0;
inline constexpr u32 DRX_LOGIC_AND = 1;
inline constexpr u32 DRX_LOGIC_XOR = 2;
inline constexpr u32 DRX_LOGIC_NOR = 3;
inline constexpr u32 DRX_LOGIC_NOT = 4;
// "OR", "AND", "XOR", "NOR", "NOT"; any other value is "OR".
const char* GetRuleLogicName(u32 logic);
// The logic of a name (case ignored) or of a decimal number; DRX_INVALID_ID when unknown.
u32 GetRuleLogicByName(const char* name);

// ---- rule types (the kinds; docs/rules.md) ----
inline constexpr u32 DRX_RULE_LIST = 0;
inline constexpr u32 DRX_RULE_FILE_NAME = 1;
inline constexpr u32 DRX_RULE_FILE_PATH = 2;
inline constexpr u32 DRX_RULE_DIR_PATH = 3;
inline constexpr u32 DRX_RULE_RELATIVE_PATH = 4;
inline constexpr u32 DRX_RULE_DIR_NAME = 5;
inline constexpr u32 DRX_RULE_EXTENSION = 6;
inline constexpr u32 DRX_RULE_SIZE = 7;
inline constexpr u32 DRX_RULE_CREATION_AGE = 8;
inline constexpr u32 DRX_RULE_ACCESS_AGE = 9;
inline constexpr u32 DRX_RULE_MODIFICATION_AGE = 10;
inline constexpr u32 DRX_RULE_ATTRIBUTES = 11;
inline constexpr u32 DRX_RULE_SIZE_ON_DISK = 12;
inline constexpr u32 DRX_RULE_HARD_LINKS = 13;
inline constexpr u32 DRX_RULE_PLUGIN = 14;
inline constexpr u32 DRX_RULE_CREATION_DATE = 15;
inline constexpr u32 DRX_RULE_ACCESS_DATE = 16;
inline constexpr u32 DRX_RULE_MODIFICATION_DATE = 17;
inline constexpr u32 DRX_RULE_OWNER = 21;
inline constexpr u32 DRX_RULE_DIR_OWNER = 22;
inline constexpr u32 DRX_RULE_TOP_DIR = 25;
inline constexpr u32 DRX_RULE_CREATION_TIME = 28;
inline constexpr u32 DRX_RULE_ACCESS_TIME = 29;
inline constexpr u32 DRX_RULE_MODIFICATION_TIME = 30;

// What rules need to see of a file (GetFileInfoFlags).
inline constexpr u32 DRX_RULE_INFO_ATTRIBUTES = 0x1;
inline constexpr u32 DRX_RULE_INFO_OWNER = 0x2;
inline constexpr u32 DRX_RULE_INFO_DIR_OWNER = 0x4;
inline constexpr u32 DRX_RULE_INFO_TIMES = 0x8;
inline constexpr u32 DRX_RULE_INFO_SIZES = 0x10;
inline constexpr u32 DRX_RULE_INFO_PLUGIN = 0x20;

// Flags of Evaluate/DoProcess: do not read a missing owner from the file system.
inline constexpr u32 DRX_RULE_EVAL_NO_LOOKUP = 0x1;

// Limits of texts in rules.
inline constexpr u32 DRX_RULE_MAX_NAME = 64;          // rule name, including the terminator
inline constexpr u32 DRX_RULE_MAX_TEXT = DRX_MAX_PATH;  // text values, including the terminator

// The outcome of one rule or list evaluation.
struct tagDRX_SEARCH_RESULT {
  u32 matched = 0;    // 1 when the rule or list accepted the file
  u32 evaluated = 0;  // rules evaluated (nested lists count their own rules too)
  u32 matches = 0;    // of those, how many matched
};

// One condition on a file. Not copyable: rules belong to one list; copies go through
// records (Serialize, Deserialize) or DRX_SearchRuleList::SetContent.
class DRX_SearchRule : public DRX_Object {
 public:
  explicit DRX_SearchRule(u32 ruleType);
  ~DRX_SearchRule() override = default;

  using DRX_Object::IsValid;

  u32 GetRuleId() const { return rule_id_; }
  void SetRuleId(u32 id) { rule_id_ = id; }
  u32 GetRuleType() const { return rule_type_; }
  // Only a type of the same family (the kinds that share this class) is accepted.
  virtual int SetRuleType(u32 type);
  const char* GetRuleName() const { return rule_name_.c_str(); }
  // Display text: cut on a character boundary to 63 bytes. Null clears it.
  void SetRuleName(const char* name);
  DRX_SearchRuleList* GetParent() const { return parent_; }
  void SetParent(DRX_SearchRuleList* parent) { parent_ = parent; }

  // The operator ("match code"). SetOperator refuses (report, 0) one the kind does not take.
  u32 GetOperator() const { return operator_; }
  virtual int SetOperator(u32 op);
  // 1 when the kind accepts the operator.
  virtual int IsOperatorAccepted(u32 op) const;
  // The name of the kind ("File Size").
  const char* GetRuleTypeName() const;

  // "File Size In Range 1024 - 102399". 0 when it does not fit (the text is cut).
  virtual int BuildDescription(char* text, u32 size);
  // The value text "KEYWORD value" that Init(const char*) reads.
  virtual int BuildRuleDescriptor(char* text, u32 size);
  // The id text ("0.3.1"); *id receives the rule id when not null.
  virtual int BuildFullId(char* text, u32 size, u32* id);
  // Finds the rule of this tree whose id text is `id` (at most `size` bytes are read).
  virtual int GetRuleById(const char* id, u32 size, DRX_SearchRule** rule);
  // Prepares the rule for a run (loads the patterns of a REGEX_FILE rule).
  virtual int Init(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options);
  // Reads the value text "KEYWORD value"; refuses (report, 0, rule unchanged) a bad one.
  virtual int Init(const char* text);
  // Record form (docs/rules.md): writes into / reads from the given record.
  virtual int Serialize(DRX_ConfigObj* record);
  virtual int Deserialize(DRX_ConfigObj* record);
  // XML form: reads a "rule" element; appends a "rule" element to parent.
  virtual int ImportXml(const pugi::xml_node& element);
  virtual int ExportXml(pugi::xml_node parent);

  // Evaluates the rule for the file of the task: result->matched 1 when it matches.
  // Returns 0 only when the evaluation was stopped (error DRX_ERR_STOPPED_RUN).
  virtual int DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                        u32* error) = 0;
  // ORs the DRX_RULE_INFO_ bits this rule needs.
  virtual void GetFileInfoFlags(u32* flags) = 0;
  // 1 when the rule can be evaluated; otherwise 0 and the reason in message.
  virtual int IsValid(char* message, u32 size) = 0;
  // 1 when the rule looks only at the file's directory.
  virtual int IsForDirsOnly() = 0;

  // The value text without the operator ("1024 102399").
  virtual std::string GetValueText() const = 0;
  // Sets operator and value text together; on a refused operator or value (report, 0)
  // the rule keeps both of its old settings.
  virtual int SetCondition(u32 op, const char* valueText) = 0;
  // SetCondition with the current operator.
  int SetValueText(const char* valueText) { return SetCondition(GetOperator(), valueText); }
  // Whether the operator takes a value in the value text (TODAY, EMPTY, ... do not).
  virtual int OperatorTakesValue(u32 op) const;

 protected:
  // Writes the kind's record keys; reads them for operator `op` (absent keys keep their
  // values) and commits values and operator only when they are accepted together.
  virtual int SerializeValues(DRX_ConfigObj* record) = 0;
  virtual int DeserializeValues(DRX_ConfigObj* record, u32 op) = 0;
  // Describes the value for BuildDescription ("1024 - 102399").
  virtual std::string DescribeValue() const { return GetValueText(); }
  // Stores the operator without checks (kinds call it after their own checks).
  void SetOperatorRaw(u32 op) { operator_ = op; }
  // Writes `text` into the caller's buffer (bounded, may be null) and returns 0.
  static int Fail(char* message, u32 size, const char* text);

 private:
  u32 rule_id_ = 0;
  u32 rule_type_;
  std::string rule_name_;
  DRX_SearchRuleList* parent_ = nullptr;
  u32 operator_ = DRX_OP_EQ;
};

// A list of rules combined by one logic; as a rule it is type 0 (a nested list).
// The list owns its rules: deleting a rule from it destroys the rule.
class DRX_SearchRuleList : public DRX_SearchRule {
 public:
  explicit DRX_SearchRuleList(KRL_ConfigUser* user = nullptr);
  ~DRX_SearchRuleList() override;

  using DRX_SearchRule::Init;
  using DRX_SearchRule::ImportXml;
  using DRX_SearchRule::IsValid;

  int GetMatchRequired() const { return match_required_; }
  void SetMatchRequired(int required) { match_required_ = required; }
  u32 GetRuleLogic() const { return rule_logic_; }
  void SetRuleLogic(u32 logic) { rule_logic_ = logic; }
  const char* GetRuleLogicDescr() const { return GetRuleLogicName(rule_logic_); }
  u32 GetNextRuleId() const { return next_rule_id_; }
  KRL_ConfigUser* GetUserOptions() const { return user_; }

  DRX_List<DRX_SearchRule*>* GetRuleList() { return &rules_; }
  u32 GetRuleCount() const { return rules_.Count(); }
  // The rule of the first item whose list-item id is itemId; 0 (out untouched) when none.
  int GetRule(u32 itemId, DRX_SearchRule** rule);
  // The rule with that rule id (this list only); 0 when none.
  int GetRuleByRuleId(u32 ruleId, DRX_SearchRule** rule);
  // The position of the rule with that rule id; DRX_INVALID_ID when none.
  u32 GetRulePos(u32 ruleId);

  // Makes a rule of `type` with the factory and inserts it at `position` (-1 appends) with
  // rule id `id` (DRX_INVALID_ID asks for a new one). *rule receives it (owned by the list).
  int AddRule(DRX_SearchRuleFactory* factory, u32 type, DRX_SearchRule** rule, i32 position, u32 id);
  // Takes over a rule made by the caller (also on failure: it is destroyed then).
  int AddRule(DRX_SearchRule* rule, i32 position = -1);
  // Deletes (destroys) the rule with that rule id.
  int DeleteRule(u32 ruleId);
  // Removes and destroys all rules.
  int ClearAll();
  // Makes this list an independent copy of source (settings and rules, through records).
  int SetContent(DRX_SearchRuleList* source);
  // 1 when the file of the task satisfies the list; 0 otherwise, or when stopped (then
  // *error is DRX_ERR_STOPPED_RUN). A null stop event is never set.
  int Evaluate(DRX_FileTask* task, DRX_Event* stop, u32 flags, u32* error);

  int BuildDescription(char* text, u32 size) override;
  int BuildRuleDescriptor(char* text, u32 size) override;
  int GetRuleById(const char* id, u32 size, DRX_SearchRule** rule) override;
  int Init(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options) override;
  // Init with the first problem written into message; flags are not used yet.
  int InitEx(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options, u32 flags, char* message,
             u32 size);
  int Serialize(DRX_ConfigObj* record) override;
  int Deserialize(DRX_ConfigObj* record) override;
  // Reads a "rules" element, making rules with the factory (a built-in one when null).
  int ImportXml(const pugi::xml_node& element) override;
  int ImportXml(const pugi::xml_node& element, DRX_SearchRuleFactory* factory);
  int ExportXml(pugi::xml_node parent) override;

  int DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                u32* error) override;
  void GetFileInfoFlags(u32* flags) override;
  int IsValid(char* message, u32 size) override;
  int IsForDirsOnly() override;
  int SetRuleType(u32 type) override;
  int SetOperator(u32 op) override;
  int IsOperatorAccepted(u32 op) const override;
  // The value text of a list is its logic name ("AND"); Init(text) reads a logic name.
  int Init(const char* text) override;
  std::string GetValueText() const override;
  int SetCondition(u32 op, const char* valueText) override;

 protected:
  int SerializeValues(DRX_ConfigObj* record) override;
  int DeserializeValues(DRX_ConfigObj* record, u32 op) override;

 private:
  int InsertRule(DRX_SearchRule* rule, i32 position, u32 id);

  KRL_ConfigUser* user_;  // not owned
  i32 match_required_ = 0;
  u32 rule_logic_ = DRX_LOGIC_OR;
  u32 next_rule_id_ = 1;  // the id of the next new rule
  DRX_List<DRX_SearchRule*> rules_;  // owns the rules
};
