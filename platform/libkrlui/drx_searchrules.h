// DRX_SearchRules: the file-matching rules widget (the logic combo over a list of rules with
// Add, Edit and Delete) and DRX_SearchRuleDlg, the sub-dialog that makes or changes one rule.
// The kinds, each kind's operators and the value forms come from libkrl's rule-kind table
// (krl_rulefactory.h), the one the engine and the web rule form use. The widget edits its own
// copy of a rule list: the caller's list changes only in UpdateSearchOperation.
#pragma once

#include <QDialog>
#include <QTreeWidget>
#include <QWidget>

#include <memory>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class DRX_SearchRule;
class DRX_SearchRuleList;
class DRX_SearchRules;
class DRX_ToolButton;
class KRL_ConfigUser;

// The rule list of the widget; its context menu goes to the widget.
class DRX_SearchRuleView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit DRX_SearchRuleView(DRX_SearchRules* owner);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_SearchRules* owner_;
};

class DRX_SearchRules : public QWidget, public DRX_Object {
  Q_OBJECT
 public:
  // A title, when given, heads the widget.
  DRX_SearchRules(QWidget* parent, KRL_ConfigUser* user, const char* title = nullptr);
  ~DRX_SearchRules() override;
  DRX_SearchRules(const DRX_SearchRules&) = delete;
  DRX_SearchRules& operator=(const DRX_SearchRules&) = delete;

  // Loads a copy of the list (logic and rules); the list itself is not kept. 0 (report)
  // when the copy cannot be made.
  int UpdateWidget(DRX_SearchRuleList* rules);
  // Writes the edited copy (logic and rules) into the list. 0 (report) and the list unchanged
  // when it cannot be written.
  int UpdateSearchOperation(DRX_SearchRuleList* rules);

  QComboBox* GetLogicCombo() const { return logic_; }
  // The heading's text; empty without one.
  QString GetTitle() const;
  QTreeWidget* GetRuleView() const { return view_; }
  // The copy being edited.
  DRX_SearchRuleList* GetRuleList() const { return working_.get(); }

 public Q_SLOTS:
  void AddRule();
  void EditRule();
  void DeleteRule();
  void ShowContextMenu(QContextMenuEvent* event);

 private:
  // Rebuilds the rows from the copy; selects the rule with `ruleId` when it is listed.
  void FillView(u32 ruleId);

  KRL_ConfigUser* user_;  // not owned
  std::unique_ptr<DRX_SearchRuleList> working_;
  QLabel* title_ = nullptr;
  QComboBox* logic_;
  DRX_SearchRuleView* view_;
  DRX_ToolButton* add_;
  DRX_ToolButton* edit_;
  DRX_ToolButton* delete_;
};

// Makes or changes one rule: its kind, its operator and its value (a nested list gets its own
// rules widget). The dialog builds the rule when the user accepts; a kind, operator or value
// the rule refuses keeps it open with a "Warning" box.
class DRX_SearchRuleDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  DRX_SearchRuleDlg(QWidget* parent, const char* title, KRL_ConfigUser* user);
  ~DRX_SearchRuleDlg() override;

  // Shows a rule's settings; null shows the settings of a new "File Name" rule.
  int FillDialog(DRX_SearchRule* rule);
  // The rule built by the accepted dialog (the caller owns it); null before that.
  DRX_SearchRule* TakeRule() { return built_.release(); }

  QComboBox* GetKindCombo() const { return kind_; }
  QComboBox* GetOperatorCombo() const { return operator_; }
  QLineEdit* GetValueEdit() const { return value_; }
  // The rules widget of a nested list (made when that kind is first chosen), else null.
  DRX_SearchRules* GetNestedRules() const { return nested_; }

 public Q_SLOTS:
  void accept() override;
  void KindChanged();
  void OperatorChanged();

 private:
  // Fills the operator combo with the operators of the chosen kind, selecting `op`.
  void FillOperators(u32 op);

  KRL_ConfigUser* user_;  // not owned
  std::unique_ptr<DRX_SearchRule> built_;
  // The nested list shown when the dialog was filled with one (kept for its rules).
  std::unique_ptr<DRX_SearchRuleList> nested_list_;
  QComboBox* kind_;
  QComboBox* operator_;
  QLineEdit* value_;
  QLabel* hint_;
  QStackedWidget* editors_;
  QWidget* condition_page_;
  DRX_SearchRules* nested_ = nullptr;
};
