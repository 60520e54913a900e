// The file-matching rules widget and its rule sub-dialog.
#include "libkrlui/drx_searchrules.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <iterator>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rules.h"
#include "libkrlui/krl_dialogbuttons.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_valuecombo.h"
#include "libkrlui/krl_widgets.h"

namespace krl_searchrules {

// The logics a list can have, in the order the combo offers them (docs/rules.md "Lists").
constexpr KRL_ValueRow kLogicRows[] = {
    {"Match Any Rule (OR)", DRX_LOGIC_OR},
    {"Match All Rules (AND)", DRX_LOGIC_AND},
    {"Match Exactly One Rule (XOR)", DRX_LOGIC_XOR},
    {"Match No Rule (NOR)", DRX_LOGIC_NOR},
    {"Match Not All Rules (NOT)", DRX_LOGIC_NOT},
};

// What the value text of each family holds (index = family of krl_rulefactory.h).
constexpr const char* kValueHints[] = {
    "",
    "A text; for Wildcard patterns with * and ?, several separated by \";\"; for Regular Expression "
    "a PCRE2 pattern.",
    "Up to 8 extensions separated by blanks, \",\" or \";\" (JPG PNG GIF).",
    "A number, or two for a range (1024 102399); K, M, G and T are 1024-based.",
    "A number of days, or two for a range (2 7).",
    "A date YYYY/MM/DD, or two for a range; day 00 names the whole month, month 00 the whole year.",
    "A time of day HH:MM:SS, or two for a range (08:00:00 17:59:59).",
    "Attribute names separated by blanks (READONLY HIDDEN SYSTEM ARCHIVE ...).",
    "plug-in|class|class display name",
};
// The hints are read as kValueHints[kind->family] without a range check, so the table needs one
// entry for each family from 0 up to DRX_RULE_FAMILY_PLUGIN, and that must stay the last one. A
// family added without its hint stops the build here instead of reading past the table.
static_assert(std::size(kValueHints) == DRX_RULE_FAMILY_PLUGIN + 1, "one hint per rule family");

// Wraps the factory's raw pointer so that every early return in the dialog frees the rule. The
// result can be null, and each caller tests for that before using it.
std::unique_ptr<DRX_SearchRule> MakeRule(u32 type, KRL_ConfigUser* user) {
  return std::unique_ptr<DRX_SearchRule>(DRX_CreateSearchRule(type, user));
}

}  // namespace krl_searchrules

// ---- DRX_SearchRuleView ----

DRX_SearchRuleView::DRX_SearchRuleView(DRX_SearchRules* owner) : QTreeWidget(owner), owner_(owner) {}

// The view holds no rule logic of its own: the owner builds the menu, because the slots behind its
// entries are the owner's.
void DRX_SearchRuleView::contextMenuEvent(QContextMenuEvent* event) { owner_->ShowContextMenu(event); }

// ---- DRX_SearchRules ----

DRX_SearchRules::DRX_SearchRules(QWidget* parent, KRL_ConfigUser* user, const char* title)
    : QWidget(parent), user_(user), working_(std::make_unique<DRX_SearchRuleList>(user)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Null and "" both leave title_ null, which GetTitle reports as an empty text. The label is
  // plain text, so characters such as "<" in a title are shown and not read as markup.
  if (title != nullptr && *title != '\0') {
    title_ = new QLabel(QString::fromUtf8(title), this);
    title_->setTextFormat(Qt::PlainText);
    QFont bold = title_->font();
    bold.setWeight(QFont::Bold);
    title_->setFont(bold);
    layout->addWidget(title_);
  }
  logic_ = new QComboBox(this);
  logic_->setFixedHeight(KRL_CONTROL_HEIGHT);
  // The combo starts on OR and gets the logic of a real list in UpdateWidget. A later choice by
  // the user stays in the combo alone until UpdateSearchOperation reads it; no signal carries it
  // into working_.
  KRL_FillValueCombo(logic_, krl_searchrules::kLogicRows, std::size(krl_searchrules::kLogicRows), DRX_LOGIC_OR);
  layout->addWidget(logic_);

  auto* row = new QHBoxLayout;
  view_ = new DRX_SearchRuleView(this);
  KRL_SetupList(view_);
  // Several rows can be selected so that DeleteRule can remove them in one go; EditRule still
  // works on the current row only. The mode is set after KRL_SetupList so that it has the last
  // word.
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setHeaderLabels({QStringLiteral("Rule Type"), QStringLiteral("Operator"), QStringLiteral("Value")});
  view_->header()->resizeSection(0, 130);
  view_->header()->resizeSection(1, 110);
  view_->setMinimumHeight(120);
  connect(view_, &QTreeWidget::itemDoubleClicked, this, [this] { EditRule(); });
  row->addWidget(view_, 1);

  auto* buttons = new QVBoxLayout;
  add_ = new DRX_ToolButton(this, "Add", 70, ":/images/add_blue_16px.png");
  edit_ = new DRX_ToolButton(this, "Edit", 70, ":/images/options_16px.png");
  delete_ = new DRX_ToolButton(this, "Delete", 70, ":/images/file_delete_16px.png");
  for (DRX_ToolButton* button : {add_, edit_, delete_}) buttons->addWidget(button);
  buttons->addStretch(1);
  connect(add_, &QToolButton::clicked, this, &DRX_SearchRules::AddRule);
  connect(edit_, &QToolButton::clicked, this, &DRX_SearchRules::EditRule);
  connect(delete_, &QToolButton::clicked, this, &DRX_SearchRules::DeleteRule);
  row->addLayout(buttons);
  layout->addLayout(row, 1);
}

// Defined here because the header only forward-declares DRX_SearchRuleList, and unique_ptr needs
// the complete type to destroy it.
DRX_SearchRules::~DRX_SearchRules() = default;

QString DRX_SearchRules::GetTitle() const { return title_ != nullptr ? title_->text() : QString(); }

// The copy is built completely before it takes the place of working_, so after a null or failed
// input the widget still shows and edits its former list. On success the former copy is destroyed,
// and with it the rules GetRuleList gave access to.
int DRX_SearchRules::UpdateWidget(DRX_SearchRuleList* rules) {
  auto copy = std::make_unique<DRX_SearchRuleList>(user_);
  if (rules == nullptr || !copy->SetContent(rules)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRules::UpdateWidget: cannot copy the rule list");
    return 0;
  }
  working_ = std::move(copy);
  // The combo is filled anew on each load with the logic of the new copy as its selection, so a
  // choice left over from the former list cannot be written into this one.
  KRL_FillValueCombo(logic_, krl_searchrules::kLogicRows, std::size(krl_searchrules::kLogicRows),
                     working_->GetRuleLogic());
  FillView(DRX_INVALID_ID);
  return 1;
}

int DRX_SearchRules::UpdateSearchOperation(DRX_SearchRuleList* rules) {
  // This is where the logic combo reaches the working copy; the rules themselves were already
  // changed there by AddRule, EditRule and DeleteRule.
  working_->SetRuleLogic(KRL_GetComboValue(logic_, working_->GetRuleLogic()));
  // Through a scratch list first: a failed read would leave the caller's list empty.
  DRX_SearchRuleList scratch(user_);
  if (rules == nullptr || !scratch.SetContent(working_.get()) || !rules->SetContent(&scratch)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRules::UpdateSearchOperation: cannot write the rule list");
    return 0;
  }
  return 1;
}

// The rows are thrown away and built again after each change, so no QTreeWidgetItem pointer may be
// kept across this call. A row is tied to its rule by the id in column 0 under Qt::UserRole, not
// by a pointer, because EditRule replaces the rule object while its id stays.
void DRX_SearchRules::FillView(u32 ruleId) {
  view_->clear();
  for (auto* item = working_->GetRuleList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SearchRule* rule = item->GetData();
    auto* row = new QTreeWidgetItem(view_);
    row->setData(0, Qt::UserRole, rule->GetRuleId());
    row->setText(0, QString::fromUtf8(rule->GetRuleTypeName()));
    // A nested list has no single operator or value to show. Its row gives the list's logic in the
    // operator column and a description of its content, built in a 1024-byte buffer, in the value
    // column.
    if (rule->GetRuleType() == DRX_RULE_LIST) {
      char text[1024] = "";
      rule->BuildDescription(text, sizeof(text));
      row->setText(1, QString::fromUtf8(static_cast<DRX_SearchRuleList*>(rule)->GetRuleLogicDescr()));
      row->setText(2, QString::fromUtf8(text));
    } else {
      row->setText(1, QString::fromUtf8(GetOpDescriptor(rule->GetOperator())));
      row->setText(2, QString::fromUtf8(rule->GetValueText().c_str()));
    }
    if (rule->GetRuleId() == ruleId) {
      view_->setCurrentItem(row);
      view_->scrollToItem(row);
    }
  }
}

void DRX_SearchRules::AddRule() {
  DRX_SearchRuleDlg dialog(this, "Add File Matching Rule", user_);
  dialog.FillDialog(nullptr);
  // Going through the UI services rather than calling exec() directly leaves the way a dialog is
  // run to them. Any result other than Accepted leaves the working copy untouched.
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  DRX_SearchRule* rule = dialog.TakeRule();
  if (rule == nullptr) return;
  if (!working_->AddRule(rule, -1)) {  // the list destroys the rule when it refuses it
    KRL_ErrorBox(this, QStringLiteral("Cannot add the file matching rule."));
    return;
  }
  // The rule now belongs to the list. Its id is read only after AddRule has succeeded, since a
  // refused rule is already destroyed by then.
  FillView(rule->GetRuleId());
}

void DRX_SearchRules::EditRule() {
  QTreeWidgetItem* item = view_->currentItem();
  // With extended selection the current row can be unselected, for example after a Ctrl+click on
  // it. Editing it then would change a rule the user does not see marked, so nothing happens.
  if (item == nullptr || !item->isSelected()) return;
  const u32 id = item->data(0, Qt::UserRole).toUInt();
  DRX_SearchRule* rule = nullptr;
  if (!working_->GetRuleByRuleId(id, &rule) || rule == nullptr) return;
  DRX_SearchRuleDlg dialog(this, "Edit File Matching Rule", user_);
  dialog.FillDialog(rule);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  // TakeRule hands over ownership, and this pointer frees the built rule on each way out. It only
  // serves as the source of the new settings and never enters the list itself.
  std::unique_ptr<DRX_SearchRule> built(dialog.TakeRule());
  if (built == nullptr) return;
  // The new settings replace the rule at its place, under its id and name.
  DRX_ConfigObj record("Rule");
  // The settings are put into the record before the old rule is deleted, so a failure here leaves
  // the list as it was.
  if (!built->Serialize(&record)) {
    KRL_ErrorBox(this, QStringLiteral("Cannot change the file matching rule."));
    return;
  }
  // DeleteField is repeated until it finds nothing more, so that no id or name of the temporary
  // rule is left in the record. Otherwise Deserialize below could put them over the id passed to
  // AddRule and the name kept from the old rule.
  while (record.DeleteField("RuleId")) {
  }
  while (record.DeleteField("RuleName")) {
  }
  // Name and position have to be taken before DeleteRule: it removes the object `rule` points to,
  // and the id no longer has a position afterwards. `rule` must not be used below that call.
  const std::string name = rule->GetRuleName();
  const u32 position = working_->GetRulePos(id);
  working_->DeleteRule(id);
  DRX_SearchRule* made = nullptr;
  // The dialog may have changed the kind as well, so a new object of the built type is made
  // instead of writing into the old one. A rule that was at position p with id 7 comes back at p
  // with id 7, whatever its type is now.
  if (!working_->AddRule(nullptr, built->GetRuleType(), &made, static_cast<i32>(position), id) || made == nullptr ||
      !made->Deserialize(&record)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRules::EditRule: cannot change the rule - %" PRIu32, id);
    KRL_ErrorBox(this, QStringLiteral("Cannot change the file matching rule."));
  } else {
    made->SetRuleName(name.c_str());
  }
  // This runs after a failure too, so that the rows show what the list holds now and not what it
  // held before the attempt.
  FillView(id);
}

void DRX_SearchRules::DeleteRule() {
  // The ids are collected first and the rows are left alone until the final FillView. Deleting by
  // id also makes the order irrelevant: removing one rule shifts the positions of those after it,
  // but not their ids.
  std::vector<u32> ids;
  for (QTreeWidgetItem* item : view_->selectedItems()) ids.push_back(item->data(0, Qt::UserRole).toUInt());
  if (ids.empty()) return;
  for (u32 id : ids) working_->DeleteRule(id);
  FillView(DRX_INVALID_ID);
}

void DRX_SearchRules::ShowContextMenu(QContextMenuEvent* event) {
  // The menu lives on the stack, so ExecMenu has to return only once the menu is closed. Its
  // entries are offered even with no row selected, because EditRule and DeleteRule return without
  // effect in that case.
  QMenu menu(this);
  QAction* add = menu.addAction(QIcon(QStringLiteral(":/images/add_blue_16px.png")), QStringLiteral("Add Rule ..."));
  menu.addSeparator();
  QAction* edit = menu.addAction(QIcon(QStringLiteral(":/images/options_16px.png")), QStringLiteral("Edit Rule ..."));
  menu.addSeparator();
  QAction* remove = menu.addAction(QIcon(QStringLiteral(":/images/file_delete_16px.png")), QStringLiteral("Delete Rule"));
  connect(add, &QAction::triggered, this, &DRX_SearchRules::AddRule);
  connect(edit, &QAction::triggered, this, &DRX_SearchRules::EditRule);
  connect(remove, &QAction::triggered, this, &DRX_SearchRules::DeleteRule);
  KRL_GetUiServices()->ExecMenu(&menu, event->globalPos());
}

// ---- DRX_SearchRuleDlg ----

DRX_SearchRuleDlg::DRX_SearchRuleDlg(QWidget* parent, const char* title, KRL_ConfigUser* user)
    : QDialog(parent), user_(user) {
  setWindowTitle(QString::fromUtf8(title));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QGridLayout;
  top->addWidget(new QLabel(QStringLiteral("Rule Type:"), this), 0, 0);
  kind_ = new QComboBox(this);
  kind_->setFixedHeight(KRL_CONTROL_HEIGHT);
  // The entries follow the order of the kind table, but each carries its rule type as item data.
  // Code that reads or sets the kind goes by that type, so reordering the table does no harm here.
  for (u32 pos = 0; pos < DRX_GetSearchRuleKindCount(); ++pos) {
    const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKindByPos(pos);
    kind_->addItem(QString::fromUtf8(kind->name), QVariant(kind->ruleType));
  }
  top->addWidget(kind_, 0, 1);
  top->setColumnMinimumWidth(0, 80);
  top->setColumnStretch(1, 1);
  layout->addLayout(top);

  editors_ = new QStackedWidget(this);
  condition_page_ = new QWidget(editors_);
  auto* grid = new QGridLayout(condition_page_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnMinimumWidth(0, 80);
  grid->setColumnStretch(1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Operator:"), condition_page_), 0, 0);
  operator_ = new QComboBox(condition_page_);
  operator_->setFixedHeight(KRL_CONTROL_HEIGHT);
  grid->addWidget(operator_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Value:"), condition_page_), 1, 0);
  value_ = new QLineEdit(condition_page_);
  value_->setFixedHeight(KRL_CONTROL_HEIGHT);
  grid->addWidget(value_, 1, 1);
  hint_ = new QLabel(condition_page_);
  hint_->setWordWrap(true);
  // The hints contain characters such as "*" and ";" and are meant to be read literally, hence
  // plain text.
  hint_->setTextFormat(Qt::PlainText);
  grid->addWidget(hint_, 2, 1);
  grid->setRowStretch(3, 1);
  editors_->addWidget(condition_page_);
  layout->addWidget(editors_, 1);

  KRL_AddDialogButtons(this, layout);
  // The connections come after the kinds are added, because the first addItem already changes the
  // current index and would call KindChanged while the dialog is half built. The operator combo
  // and the hint therefore stay empty until FillDialog is called, which has to happen before the
  // dialog is run.
  connect(kind_, &QComboBox::currentIndexChanged, this, &DRX_SearchRuleDlg::KindChanged);
  connect(operator_, &QComboBox::currentIndexChanged, this, &DRX_SearchRuleDlg::OperatorChanged);
  setMinimumSize(460, 190);
}

// Like the widget's destructor, this needs the complete rule types for the unique_ptr members.
DRX_SearchRuleDlg::~DRX_SearchRuleDlg() = default;

// With a null rule a temporary file name rule supplies the defaults, and `fresh` keeps it alive
// until the end of the function. The dialog takes over values and copies only, so the caller's
// rule is neither changed nor kept.
int DRX_SearchRuleDlg::FillDialog(DRX_SearchRule* rule) {
  std::unique_ptr<DRX_SearchRule> fresh;
  if (rule == nullptr) {
    fresh = krl_searchrules::MakeRule(DRX_RULE_FILE_NAME, user_);
    rule = fresh.get();
  }
  if (rule == nullptr) return 0;
  if (rule->GetRuleType() == DRX_RULE_LIST) {
    // KindChanged loads the nested widget from this copy, so it must be in place before that call.
    // For an ordinary rule it is cleared, and choosing the list kind then starts with an empty
    // list.
    nested_list_ = std::make_unique<DRX_SearchRuleList>(user_);
    nested_list_->SetContent(static_cast<DRX_SearchRuleList*>(rule));
  } else {
    nested_list_.reset();
    value_->setText(QString::fromUtf8(rule->GetValueText().c_str()));
  }
  // The kind's signal is blocked and KindChanged called by hand, so that it runs exactly once.
  // Relying on the signal would miss the case where the wanted kind is already selected and the
  // index does not change.
  const QSignalBlocker block(kind_);
  KRL_SelectComboValue(kind_, rule->GetRuleType());
  KindChanged();
  // KindChanged has filled the combo around whatever operator was selected before; this second
  // fill selects the operator of the rule itself.
  FillOperators(rule->GetOperator());
  OperatorChanged();
  return 1;
}

// Shows the page that fits the chosen kind. A kind missing from the table gets the condition page
// with an empty hint.
void DRX_SearchRuleDlg::KindChanged() {
  const u32 type = KRL_GetComboValue(kind_, DRX_RULE_FILE_NAME);
  const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKind(type);
  if (kind != nullptr && kind->family == DRX_RULE_FAMILY_LIST) {
    // The nested widget is made on first need, so dialogs for simple conditions stay small. Its
    // own Add and Edit open this dialog class again, which is how lists can be nested to further
    // depths. The larger minimum size stays even when the user goes back to another kind.
    if (nested_ == nullptr) {
      nested_ = new DRX_SearchRules(editors_, user_);
      editors_->addWidget(nested_);
      setMinimumSize(520, 320);
    }
    // UpdateWidget copies what it gets, so a local empty list is enough. Each switch to the list
    // kind loads the widget again from nested_list_ or from this empty list.
    DRX_SearchRuleList empty(user_);
    nested_->UpdateWidget(nested_list_ != nullptr ? nested_list_.get() : &empty);
    editors_->setCurrentWidget(nested_);
    return;
  }
  editors_->setCurrentWidget(condition_page_);
  hint_->setText(QString::fromUtf8(kind != nullptr ? krl_searchrules::kValueHints[kind->family] : ""));
  // The operator chosen so far is passed on, so it survives a change of kind when the new kind
  // offers it too; otherwise FillOperators takes the first one.
  FillOperators(KRL_GetComboValue(operator_, DRX_OP_EQ));
}

void DRX_SearchRuleDlg::FillOperators(u32 op) {
  // Bit n of the mask stands for operator code n: a mask of binary 101 offers codes 0 and 2. The
  // shift works on 32 bits, so DRX_OP_COUNT must not go above 32.
  const u32 mask = DRX_GetSearchRuleOperators(KRL_GetComboValue(kind_, DRX_RULE_FILE_NAME));
  // Clearing and refilling would fire the index signal for half-filled states. It is blocked, and
  // OperatorChanged is called once at the end instead.
  const QSignalBlocker block(operator_);
  operator_->clear();
  for (u32 code = 0; code < DRX_OP_COUNT; ++code) {
    if (mask & (1u << code)) operator_->addItem(QString::fromUtf8(GetOpDescriptor(code)), QVariant(code));
  }
  const int index = operator_->findData(QVariant(op));
  operator_->setCurrentIndex(index >= 0 ? index : 0);
  OperatorChanged();
}

void DRX_SearchRuleDlg::OperatorChanged() {
  // Whether an operator needs a value is known to the rule class only, so a throwaway rule of the
  // chosen kind is asked. The answer also matters in accept, which reads the enabled state of the
  // value field.
  auto scratch = krl_searchrules::MakeRule(KRL_GetComboValue(kind_, DRX_RULE_FILE_NAME), user_);
  value_->setEnabled(scratch != nullptr && scratch->OperatorTakesValue(KRL_GetComboValue(operator_, DRX_OP_EQ)));
}

// A new rule is built on every attempt and reaches built_ only after all checks. Each refusal
// shows a box and returns without calling QDialog::accept, so the dialog stays open with the
// user's input.
void DRX_SearchRuleDlg::accept() {
  const u32 type = KRL_GetComboValue(kind_, DRX_RULE_FILE_NAME);
  auto rule = krl_searchrules::MakeRule(type, user_);
  if (rule == nullptr) {
    KRL_WarningBox(this, QStringLiteral("Invalid rule type - %1").arg(type));
    return;
  }
  if (type == DRX_RULE_LIST) {
    if (nested_ == nullptr || !nested_->UpdateSearchOperation(static_cast<DRX_SearchRuleList*>(rule.get()))) {
      KRL_WarningBox(this, QStringLiteral("Cannot build the nested rules."));
      return;
    }
  } else {
    const u32 op = KRL_GetComboValue(operator_, DRX_OP_EQ);
    // A disabled field can still hold text typed under another operator; that text must not get
    // into the rule, so an empty value is passed.
    const QString value = value_->isEnabled() ? value_->text() : QString();
    if (!rule->SetCondition(op, value.toUtf8().constData())) {
      KRL_WarningBox(this, QStringLiteral("The rule's operator or value is not accepted - %1").arg(value));
      return;
    }
  }
  char message[512] = "";
  // SetCondition looks at operator and value only when there is a condition, so this last check
  // covers nested lists as well and supplies the text for the box.
  if (!rule->IsValid(message, sizeof(message))) {
    KRL_WarningBox(this, QString::fromUtf8(message));
    return;
  }
  // The rule is stored before the dialog closes, because the caller fetches it with TakeRule as
  // soon as the run returns Accepted.
  built_ = std::move(rule);
  QDialog::accept();
}
