// The concrete rule kinds: one class per family of docs/rules.md (text, extension, number,
// age, date, time of day, attributes, classification plug-in). Each class serves the rule
// types of its family; rules are made by DRX_SearchRuleFactory or DRX_CreateSearchRule.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libkrl/krl_rules.h"

class DRX_RegEx;

// Test hook for rules relative to today: a nonzero absolute time (100 ns since 1601)
// replaces the clock; 0 returns to the clock.
void DRX_SetRuleClock(u64 absTime);
// The time rules take as "now".
u64 DRX_GetRuleClock();

// Classes of the classification plug-in (rule type 14): the matcher answers 1 when the
// plug-in puts the file into the class. Installed by the module that loads plug-ins; an
// empty function removes it.
using KRL_ClassMatcher = std::function<int(const char* pluginName, const char* className, DRX_FileTask* task)>;
void KRL_SetClassMatcher(KRL_ClassMatcher matcher);

// The name of the directory at `level` of a path ("/srv/data/x": level 1 "srv", level 2
// "data"); 0 with an empty text when the path has fewer levels or the name does not fit.
int KRL_GetTopDirName(const char* path, u32 level, char* name, u32 size);

// Text rules: file name, file path, directory path, relative path, directory name, file
// owner, directory owner, top directory.
class DRX_SearchRuleText : public DRX_SearchRule {
 public:
  explicit DRX_SearchRuleText(u32 ruleType);
  ~DRX_SearchRuleText() override;

  using DRX_SearchRule::Init;
  using DRX_SearchRule::IsValid;

  const char* GetText() const { return text_.c_str(); }
  // Refuses (report, 0) a text of DRX_RULE_MAX_TEXT bytes or more and a pattern that does
  // not compile for the current operator.
  int SetText(const char* text);
  // 1 for the kinds compared upper-cased (owner, directory owner, top directory).
  int IsUpperCase() const;
  // The value of the file this rule compares; 0 when it cannot be had.
  int GetFileValue(DRX_FileTask* task, u32 flags, std::string* value);

  int SetOperator(u32 op) override;
  int SetRuleType(u32 type) override;
  int Init(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options) override;
  int DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                u32* error) override;
  void GetFileInfoFlags(u32* flags) override;
  int IsValid(char* message, u32 size) override;
  int IsForDirsOnly() override;
  std::string GetValueText() const override { return text_; }
  int SetCondition(u32 op, const char* valueText) override;

 protected:
  int SerializeValues(DRX_ConfigObj* record) override;
  int DeserializeValues(DRX_ConfigObj* record, u32 op) override;

 private:
  // Compiles what `op` needs of `text` for a rule of `type` into *regex (REGEX, WILDCARD);
  // null otherwise. 0 (report) when the pattern does not compile.
  static int Prepare(u32 type, u32 op, const std::string& text, std::unique_ptr<DRX_RegEx>* regex);
  // Loads the patterns of a REGEX_FILE rule (again when `reload` is set).
  int LoadPatternFile(int reload);
  // The positive comparison of the operator with the file's value.
  int Compare(u32 op, const std::string& value);

  std::string text_;
  std::string upper_text_;            // text_ upper-cased, for the upper-case kinds
  std::unique_ptr<DRX_RegEx> regex_;  // REGEX and WILDCARD
  // REGEX_FILE patterns: loaded under file_mutex_; once file_loaded_ is 1 (release store)
  // they are only read, by any number of evaluating threads, until the rule is changed.
  std::mutex file_mutex_;
  std::vector<std::unique_ptr<DRX_RegEx>> file_patterns_;  // written under file_mutex_
  std::atomic<int> file_loaded_{0};                        // 0 not yet, 1 loaded, -1 failed
};

// Extension rule: up to 8 extensions, compared upper-cased.
class DRX_SearchRuleExt : public DRX_SearchRule {
 public:
  static constexpr u32 kMaxExtensions = 8;
  DRX_SearchRuleExt();
  ~DRX_SearchRuleExt() override;

  using DRX_SearchRule::Init;
  using DRX_SearchRule::IsValid;

  // Stores the text (upper-cased) and splits it into extensions (docs/rules.md).
  int SetExtData(const char* text);
  const char* GetExtData() const { return text_.c_str(); }
  u32 GetExtCount() const { return static_cast<u32>(extensions_.size()); }
  const char* GetExt(u32 index) const;

  int SetOperator(u32 op) override;
  int DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                u32* error) override;
  void GetFileInfoFlags(u32* flags) override;
  int IsValid(char* message, u32 size) override;
  int IsForDirsOnly() override { return 0; }
  std::string GetValueText() const override { return text_; }
  int SetCondition(u32 op, const char* valueText) override;

 protected:
  int SerializeValues(DRX_ConfigObj* record) override;
  int DeserializeValues(DRX_ConfigObj* record, u32 op) override;

 private:
  int Build(u32 op, const char* text);

  std::string text_;
  std::vector<std::string> extensions_;
  std::vector<std::unique_ptr<DRX_RegEx>> patterns_;  // WILDCARD, one per extension
};

// Number rules: file size, size on disk, hard links.
class DRX_SearchRuleNumber : public DRX_SearchRule {
 public:
  explicit DRX_SearchRuleNumber(u32 ruleType);

  using DRX_SearchRule::Init;
  using DRX_SearchRule::IsValid;

  u64 GetValue1() const { return value1_; }
  u64 GetValue2() const { return value2_; }
  void SetValue1(u64 value) { value1_ = value; }
  void SetValue2(u64 value) { value2_ = value; }
  void SetValues(u64 low, u64 high) { value1_ = low, value2_ = high; }

  int DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                u32* error) override;
  void GetFileInfoFlags(u32* flags) override;
  int IsValid(char* message, u32 size) override;
  int IsForDirsOnly() override { return 0; }
  std::string GetValueText() const override;
  int SetCondition(u32 op, const char* valueText) override;

 protected:
  int SerializeValues(DRX_ConfigObj* record) override;
  int DeserializeValues(DRX_ConfigObj* record, u32 op) override;
  std::string DescribeValue() const override;

 private:
  u64 value1_ = 0;
  u64 value2_ = 0;
};

// Age rules (days since the creation, access or modification time).
class DRX_SearchRuleAge : public DRX_SearchRule {
 public:
  explicit DRX_SearchRuleAge(u32 ruleType);

  using DRX_SearchRule::Init;
  using DRX_SearchRule::IsValid;

  u32 GetDays1() const { return days_[0]; }
  u32 GetDays2() const { return days_[1]; }
  u32 GetDays3() const { return days_[2]; }
  void SetDays1(u32 days) { days_[0] = days; }
  void SetDays2(u32 days) { days_[1] = days; }
  void SetDays3(u32 days) { days_[2] = days; }

  int DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                u32* error) override;
  void GetFileInfoFlags(u32* flags) override;
  int IsValid(char* message, u32 size) override;
  int IsForDirsOnly() override { return 0; }
  std::string GetValueText() const override;
  int SetCondition(u32 op, const char* valueText) override;

 protected:
  int SerializeValues(DRX_ConfigObj* record) override;
  int DeserializeValues(DRX_ConfigObj* record, u32 op) override;
  std::string DescribeValue() const override;

 private:
  u32 days_[3] = {0, 0, 0};
};

// A date of a date rule: day 0 names the whole month, month 0 (with day 0) the whole year.
struct tagDRX_RULE_DATE {
  u32 year = 0;
  u32 month = 0;
  u32 day = 0;
};

// Date rules (local date of the creation, access or modification time).
class DRX_SearchRuleDate : public DRX_SearchRule {
 public:
  explicit DRX_SearchRuleDate(u32 ruleType);

  using DRX_SearchRule::Init;
  using DRX_SearchRule::IsValid;

  // "YYYY/MM/DD" ("-" also separates); refuses (report, 0) a text that is not a date.
  int SetDate1(const char* text);
  int SetDate2(const char* text);
  // The date texts, "" when unset.
  std::string GetDate1() const;
  std::string GetDate2() const;

  int DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                u32* error) override;
  void GetFileInfoFlags(u32* flags) override;
  int IsValid(char* message, u32 size) override;
  int IsForDirsOnly() override { return 0; }
  std::string GetValueText() const override;
  int SetCondition(u32 op, const char* valueText) override;

 protected:
  int SerializeValues(DRX_ConfigObj* record) override;
  int DeserializeValues(DRX_ConfigObj* record, u32 op) override;
  std::string DescribeValue() const override;

 private:
  tagDRX_RULE_DATE date1_;
  tagDRX_RULE_DATE date2_;
};

// Time-of-day rules (local time of the creation, access or modification time).
class DRX_SearchRuleTime : public DRX_SearchRule {
 public:
  explicit DRX_SearchRuleTime(u32 ruleType);

  using DRX_SearchRule::Init;
  using DRX_SearchRule::IsValid;

  // "HH:MM:SS" or "HH:MM"; refuses (report, 0) anything else.
  int SetTime1(const char* text);
  int SetTime2(const char* text);
  std::string GetTime1() const;
  std::string GetTime2() const;

  int DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                u32* error) override;
  void GetFileInfoFlags(u32* flags) override;
  int IsValid(char* message, u32 size) override;
  int IsForDirsOnly() override { return 0; }
  std::string GetValueText() const override;
  int SetCondition(u32 op, const char* valueText) override;

 protected:
  int SerializeValues(DRX_ConfigObj* record) override;
  int DeserializeValues(DRX_ConfigObj* record, u32 op) override;
  std::string DescribeValue() const override;

 private:
  u32 seconds1_ = 0;  // seconds since midnight
  u32 seconds2_ = 0;
};

// Attribute rule.
class DRX_SearchRuleAttr : public DRX_SearchRule {
 public:
  DRX_SearchRuleAttr();

  using DRX_SearchRule::Init;
  using DRX_SearchRule::IsValid;

  u32 GetAttributes() const { return attributes_; }
  void SetAttributes(u32 attributes) { attributes_ = attributes; }

  int DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                u32* error) override;
  void GetFileInfoFlags(u32* flags) override;
  int IsValid(char* message, u32 size) override;
  int IsForDirsOnly() override { return 0; }
  std::string GetValueText() const override;
  int SetCondition(u32 op, const char* valueText) override;

 protected:
  int SerializeValues(DRX_ConfigObj* record) override;
  int DeserializeValues(DRX_ConfigObj* record, u32 op) override;

 private:
  u32 attributes_ = 0;
};

// Classification plug-in rule: the file belongs to a class of the plug-in.
class DRX_SearchRulePlugin : public DRX_SearchRule {
 public:
  DRX_SearchRulePlugin();

  using DRX_SearchRule::Init;
  using DRX_SearchRule::IsValid;

  const char* GetPluginName() const { return plugin_.c_str(); }
  const char* GetClassName() const { return class_.c_str(); }
  const char* GetClassName2() const { return class2_.c_str(); }
  // Names below DRX_MAX_NAME bytes; longer ones are refused (report, 0).
  int SetPluginName(const char* name);
  int SetClassName(const char* name);
  int SetClassName2(const char* name);

  int Init(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options) override;
  int DoProcess(DRX_FileTask* task, DRX_Event* stop, u32 flags, tagDRX_SEARCH_RESULT* result,
                u32* error) override;
  void GetFileInfoFlags(u32* flags) override;
  int IsValid(char* message, u32 size) override;
  int IsForDirsOnly() override { return 0; }
  // "plug-in|class|class 2"
  std::string GetValueText() const override;
  int SetCondition(u32 op, const char* valueText) override;

 protected:
  int SerializeValues(DRX_ConfigObj* record) override;
  int DeserializeValues(DRX_ConfigObj* record, u32 op) override;

 private:
  std::string plugin_;
  std::string class_;
  std::string class2_;
};
