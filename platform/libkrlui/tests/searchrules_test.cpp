// The rules widget and its rule sub-dialog (every kind of the rule-kind table made through the
// dialog and read back whole; Cancel, refusals, edits in place; logics the combo does not
// offer), and the log and e-mail option dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <string>
#include <vector>

#include "libkrl/krl_logoptions.h"
#include "libkrlui/drx_emailoptionsdlg.h"
#include "libkrlui/drx_logoptionsdlg.h"
#include "libkrlui/drx_searchrules.h"
#include "libkrlui/krl_valuecombo.h"
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rules.h"
#include "libkrlui/testing/gui_test_util.h"

namespace {

// A condition each family accepts, not the kind's default (index = family).
struct FamilyCondition {
  u32 op;
  const char* value;
};
// The tests index this table with kind->family and no bounds check, so rows must stay in family
// order, and a new family needs its own row before a kind uses it.
const FamilyCondition kConditions[] = {
    {DRX_OP_EQ, ""},                            // list: made through its own rules widget
    {DRX_OP_WILDCARD, "*.txt;*.doc"},           // text
    {DRX_OP_EQ, "JPG PNG"},                     // extension
    {DRX_OP_IN, "1024 102399"},                 // number
    {DRX_OP_GT, "30"},                          // age
    {DRX_OP_IN, "2024/01/01 2024/06/30"},       // date
    {DRX_OP_IN, "08:00:00 17:59:59"},           // time
    {DRX_OP_EQ, "READONLY HIDDEN"},             // attributes
    {DRX_OP_EQ, "Classifier|Images|Pictures"},  // plug-in
};

// Rows are matched by their item data, so labels and row order may change freely. ASSERT_GE
// returns only from Choose itself: when a value has no row the test is marked failed, but the
// caller carries on with the old selection.
void Choose(QComboBox* combo, u32 value) {
  const int index = combo->findData(QVariant(value));
  ASSERT_GE(index, 0) << "no row with value " << value;
  combo->setCurrentIndex(index);
}

// A scripted answer that fills the rule dialog with a kind, operator and value and presses OK.
std::function<int(QDialog*)> FillRule(u32 type, u32 op, const char* value) {
  // The answer runs later, when a dialog opens, so it captures by copy. For value that copies just
  // the pointer, and the text must outlive the call; literals and kConditions entries do.
  return [type, op, value](QDialog* dialog) {
    auto* rule = static_cast<DRX_SearchRuleDlg*>(dialog);
    Choose(rule->GetKindCombo(), type);
    Choose(rule->GetOperatorCombo(), op);
    rule->GetValueEdit()->setText(QString::fromUtf8(value));
    rule->accept();
    // Returns what accept() left behind instead of a fixed code, because accept() can refuse the
    // input; the result is then still 0 and the caller sees a dialog that was not confirmed.
    return rule->result();
  };
}

// Turns a list into bytes so that two lists can be compared in one step, nested rules included.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Encode(DRX_SearchRuleList* list) {
  DRX_ConfigObj record("Rules");
  EXPECT_EQ(list->Serialize(&record), 1);
  std::string bytes;
  EXPECT_EQ(record.Encode(&bytes), 1);
  return bytes;
}

// Adds one rule per kind in table order, so a rule's position in the list equals its kind's
// position in the table. The checking loop further down relies on that to pair them up.
TEST(SearchRules, EveryKindMadeThroughTheDialogReadsBackEqual) {
  drx_test::RecordingUiServices ui;
  DRX_SearchRuleList empty;
  DRX_SearchRules widget(nullptr, nullptr);
  ASSERT_EQ(widget.UpdateWidget(&empty), 1);
  for (u32 pos = 0; pos < DRX_GetSearchRuleKindCount(); ++pos) {
    const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKindByPos(pos);
    const FamilyCondition& condition = kConditions[kind->family];
    if (kind->family == DRX_RULE_FAMILY_LIST) {
      // A nested list with AND over one rule, made in the sub-dialog's own rules widget.
      ui.dialogs.push_back([&ui](QDialog* dialog) {
        auto* rule = static_cast<DRX_SearchRuleDlg*>(dialog);
        Choose(rule->GetKindCombo(), DRX_RULE_LIST);
        EXPECT_NE(rule->GetNestedRules(), nullptr);
        // The answer must return an int, which rules out ASSERT, so the EXPECT above is followed
        // by a plain guard against using a null pointer.
        if (rule->GetNestedRules() == nullptr) return 0;
        Choose(rule->GetNestedRules()->GetLogicCombo(), DRX_LOGIC_AND);
        // The inner dialog's answer has to be queued before AddRule opens that dialog, since
        // AddRule returns only once the dialog is finished. Without an answer it would count as
        // cancelled and the nested list would stay empty.
        ui.dialogs.push_back(FillRule(DRX_RULE_SIZE, DRX_OP_GE, "1M"));
        rule->GetNestedRules()->AddRule();
        rule->accept();
        return rule->result();
      });
    } else {
      ui.dialogs.push_back(FillRule(kind->ruleType, condition.op, condition.value));
    }
    widget.AddRule();
    // Checked after each pass (1 rule after pos 0, 2 after pos 1), so a kind the dialog refuses
    // stops the test here under its own name instead of shifting all later positions.
    ASSERT_EQ(widget.GetRuleList()->GetRuleCount(), pos + 1) << kind->name;
  }
  // The streamed part is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(ui.Calls("Warning").empty()) << ui.Calls("Warning").front().text;
  // Counts top-level rows only; the size rule inside the nested list does not add one.
  EXPECT_EQ(widget.GetRuleView()->topLevelItemCount(), static_cast<int>(DRX_GetSearchRuleKindCount()));
  Choose(widget.GetLogicCombo(), DRX_LOGIC_AND);

  DRX_SearchRuleList written;
  ASSERT_EQ(widget.UpdateSearchOperation(&written), 1);
  EXPECT_EQ(written.GetRuleLogic(), DRX_LOGIC_AND);
  u32 pos = 0;
  for (auto* item = written.GetRuleList()->GetHead(); item != nullptr; item = item->GetNext(), ++pos) {
    const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKindByPos(pos);
    DRX_SearchRule* rule = item->GetData();
    SCOPED_TRACE(kind->name);
    EXPECT_EQ(rule->GetRuleType(), kind->ruleType);
    if (kind->family == DRX_RULE_FAMILY_LIST) {
      auto* nested = static_cast<DRX_SearchRuleList*>(rule);
      EXPECT_EQ(nested->GetRuleLogic(), DRX_LOGIC_AND);
      ASSERT_EQ(nested->GetRuleCount(), 1u);
      EXPECT_EQ(nested->GetRuleList()->GetHead()->GetData()->GetRuleType(), DRX_RULE_SIZE);
      continue;
    }
    EXPECT_EQ(rule->GetOperator(), kConditions[kind->family].op);
    // The expected text comes from a fresh rule given the same condition, not from the table's
    // string, so the check does not depend on how a kind words its value when reading it back.
    auto expected = std::unique_ptr<DRX_SearchRule>(DRX_CreateSearchRule(kind->ruleType, nullptr));
    ASSERT_EQ(expected->SetCondition(kConditions[kind->family].op, kConditions[kind->family].value), 1);
    EXPECT_EQ(rule->GetValueText(), expected->GetValueText());
  }

  // A second widget starts with nothing left over from the first, so the equal bytes below show
  // that everything serialized passed through UpdateWidget and UpdateSearchOperation.
  DRX_SearchRules fresh(nullptr, nullptr);
  ASSERT_EQ(fresh.UpdateWidget(&written), 1);
  EXPECT_EQ(KRL_GetComboValue(fresh.GetLogicCombo()), DRX_LOGIC_AND);
  DRX_SearchRuleList readBack;
  ASSERT_EQ(fresh.UpdateSearchOperation(&readBack), 1);
  EXPECT_EQ(Encode(&readBack), Encode(&written));
}

TEST(SearchRules, CancelRefusalAndEditKeepTheListWhole) {
  drx_test::RecordingUiServices ui;
  DRX_SearchRuleList caller;
  ASSERT_EQ(caller.Init("OR"), 1);
  DRX_SearchRule* first = nullptr;
  ASSERT_EQ(caller.AddRule(nullptr, DRX_RULE_EXTENSION, &first, -1, DRX_INVALID_ID), 1);
  ASSERT_EQ(first->SetCondition(DRX_OP_EQ, "TXT"), 1);
  first->SetRuleName("texts");
  DRX_SearchRule* second = nullptr;
  ASSERT_EQ(caller.AddRule(nullptr, DRX_RULE_SIZE, &second, -1, DRX_INVALID_ID), 1);
  ASSERT_EQ(second->SetCondition(DRX_OP_GT, "10"), 1);
  // Snapshot taken before the widget sees the list; it is compared again after the edit and the
  // delete.
  const std::string before = Encode(&caller);

  DRX_SearchRules widget(nullptr, nullptr);
  ASSERT_EQ(widget.UpdateWidget(&caller), 1);
  widget.AddRule();  // no scripted answer: the dialog is cancelled
  EXPECT_EQ(widget.GetRuleList()->GetRuleCount(), 2u);
  ASSERT_EQ(ui.Calls("Dialog").size(), 1u);
  EXPECT_EQ(ui.Calls("Dialog")[0].title, "Add File Matching Rule");

  // A value the kind refuses keeps the dialog open with a "Warning" box.
  ui.dialogs.push_back([](QDialog* dialog) {
    FillRule(DRX_RULE_SIZE, DRX_OP_GT, "lots")(dialog);
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_TRUE(dialog->isVisible() || dialog->result() == 0);
    // Ends the refused dialog as cancelled, so AddRule returns without a new rule and the count
    // below stays 2.
    return 0;
  });
  widget.AddRule();
  ASSERT_EQ(ui.Calls("Warning").size(), 1u);
  EXPECT_EQ(widget.GetRuleList()->GetRuleCount(), 2u);

  // Editing the first rule into another kind keeps its place, id and name.
  QTreeWidgetItem* row = widget.GetRuleView()->topLevelItem(0);
  widget.GetRuleView()->setCurrentItem(row);
  row->setSelected(true);
  ui.dialogs.push_back([](QDialog* dialog) {
    auto* rule = static_cast<DRX_SearchRuleDlg*>(dialog);
    // Checked before FillRule overwrites the fields: the edit dialog must open with the rule's
    // present kind and value.
    EXPECT_EQ(KRL_GetComboValue(rule->GetKindCombo()), DRX_RULE_EXTENSION);
    EXPECT_EQ(rule->GetValueEdit()->text().toStdString(), "TXT");
    return FillRule(DRX_RULE_FILE_NAME, DRX_OP_BW, "report")(dialog);
  });
  widget.EditRule();
  EXPECT_EQ(ui.Calls("Dialog").back().title, "Edit File Matching Rule");
  // Fetched again from the widget's list after the edit instead of reusing an earlier pointer,
  // because the rule now has another kind.
  DRX_SearchRule* edited = widget.GetRuleList()->GetRuleList()->GetHead()->GetData();
  EXPECT_EQ(edited->GetRuleType(), DRX_RULE_FILE_NAME);
  // first is the rule in the caller's list, so this also shows that the id survived the way into
  // the widget. It is read before UpdateSearchOperation empties that list.
  EXPECT_EQ(edited->GetRuleId(), first->GetRuleId());
  EXPECT_STREQ(edited->GetRuleName(), "texts");
  EXPECT_EQ(edited->GetValueText(), "report");

  // Delete takes the selected rows; the caller's list changes only on UpdateSearchOperation.
  widget.GetRuleView()->topLevelItem(1)->setSelected(true);
  // Both rows go, which is why 0 rules are expected and not 1: the first row is still selected
  // from the edit, and the line above adds the second.
  widget.DeleteRule();
  EXPECT_EQ(widget.GetRuleList()->GetRuleCount(), 0u);
  EXPECT_EQ(Encode(&caller), before);
  ASSERT_EQ(widget.UpdateSearchOperation(&caller), 1);
  EXPECT_EQ(caller.GetRuleCount(), 0u);
}

TEST(SearchRules, LogicWithoutARowIsKept) {
  DRX_SearchRuleList caller;
  // The combo has no row for 9. It is shown as its digits and handed back as a number, so loading
  // and saving a list does not swap its logic for one on offer.
  caller.SetRuleLogic(9);
  DRX_SearchRules widget(nullptr, nullptr);
  ASSERT_EQ(widget.UpdateWidget(&caller), 1);
  EXPECT_EQ(widget.GetLogicCombo()->currentText().toStdString(), "9");
  DRX_SearchRuleList written;
  ASSERT_EQ(widget.UpdateSearchOperation(&written), 1);
  EXPECT_EQ(written.GetRuleLogic(), 9u);
}

TEST(OptionDialogs, LogOptionsShowChangeAndKeepUnknownValues) {
  DRX_LogOptions options;
  options.SetMode(DRX_LOG_MODE_PER_MONTH);
  options.SetFormat(7);  // no row: shown as "7" and given back as it was
  options.SetHistory(12);
  DRX_LogOptionsDlg dialog(nullptr, "Tasks Log Options");
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Tasks Log Options");
  ASSERT_EQ(dialog.FillDialog(&options), 1);
  EXPECT_EQ(dialog.GetModeCombo()->currentText().toStdString(), "A New Log File Every Month");
  EXPECT_EQ(dialog.GetFormatCombo()->currentText().toStdString(), "7");
  EXPECT_EQ(dialog.GetHistorySpin()->value(), 12);
  drx_test::SaveScreenshot(&dialog, "options", "log_options");
  Choose(dialog.GetModeCombo(), DRX_LOG_MODE_PER_RUN);
  dialog.GetHistorySpin()->setValue(3);
  // Writes into the same object the dialog was filled from: mode and history take the new choices,
  // while the untouched format must come back as 7.
  ASSERT_EQ(dialog.GetOptions(&options), 1);
  EXPECT_EQ(options.GetMode(), DRX_LOG_MODE_PER_RUN);
  EXPECT_EQ(options.GetFormat(), 7u);
  EXPECT_EQ(options.GetHistory(), 3u);
}

TEST(OptionDialogs, EmailOptionsOfferTheSupportedPartsOnly) {
  drx_test::RecordingUiServices ui;
  DRX_EmailOptions options(5, 3, 0);  // status notifications: summary and details, HTML or text
  options.SetFlags(0x1 | 0x8);        // 0x8 is not offered and stays
  ASSERT_EQ(options.SetSubject("Nightly"), 1);
  DRX_EmailOptionsDlg dialog(nullptr, "Status Notifications Options", &options);
  ASSERT_EQ(dialog.FillDialog(), 1);
  std::vector<std::string> parts;
  for (QCheckBox* box : dialog.GetFlagBoxes()) parts.push_back(box->text().toStdString());
  EXPECT_EQ(parts, (std::vector<std::string>{"Include Sync Summary", "Include Details"}));
  EXPECT_TRUE(dialog.GetFlagBoxes()[0]->isChecked());
  EXPECT_FALSE(dialog.GetFlagBoxes()[1]->isChecked());
  EXPECT_EQ(dialog.GetFormatCombo()->count(), 2);
  EXPECT_EQ(dialog.GetSubjectEdit()->text().toStdString(), "Nightly");
  drx_test::SaveScreenshot(&dialog, "options", "email_options");

  // U+00E4 takes two bytes in UTF-8, so 130 characters make 260 bytes; the subject is refused for
  // its byte length, not its character count.
  dialog.GetSubjectEdit()->setText(QString(130, QChar(0xe4)));  // 260 bytes: one too many
  dialog.accept();
  EXPECT_EQ(dialog.result(), 0);
  ASSERT_EQ(ui.Calls("Warning").size(), 1u);
  EXPECT_EQ(ui.Calls("Warning")[0].title, "Warning");

  dialog.GetSubjectEdit()->setText(QStringLiteral("Status"));
  dialog.GetFlagBoxes()[0]->setChecked(false);
  dialog.GetFlagBoxes()[1]->setChecked(true);
  Choose(dialog.GetFormatCombo(), 1);
  // Takes no target, unlike the log dialog: the values go into the options object passed to the
  // constructor.
  ASSERT_EQ(dialog.GetOptions(), 1);
  EXPECT_STREQ(options.GetSubject(), "Status");
  // Started as 0x1 | 0x8. Clearing the first box removes 0x1, ticking the second adds 0x4, and
  // 0x8, which has no box, is carried over, giving 0xC.
  EXPECT_EQ(options.GetFlags(), 0x4u | 0x8u);
  EXPECT_EQ(options.GetFormat(), 1u);
}

TEST(SearchRules, Screenshots) {
  drx_test::RecordingUiServices ui;
  DRX_SearchRuleList list;
  DRX_SearchRule* rule = nullptr;
  ASSERT_EQ(list.AddRule(nullptr, DRX_RULE_SIZE, &rule, -1, DRX_INVALID_ID), 1);
  ASSERT_EQ(rule->SetCondition(DRX_OP_IN, "1024 102399"), 1);
  DRX_SearchRules widget(nullptr, nullptr);
  ASSERT_EQ(widget.UpdateWidget(&list), 1);
  // A fixed size keeps the picture's dimensions independent of the widget's default size.
  widget.resize(440, 220);
  drx_test::SaveScreenshot(&widget, "rules", "rules_widget");
  DRX_SearchRuleDlg dialog(nullptr, "Edit File Matching Rule", nullptr);
  ASSERT_EQ(dialog.FillDialog(rule), 1);
  // The combo must show the operator under the same text that GetOpDescriptor gives for it.
  EXPECT_EQ(dialog.GetOperatorCombo()->currentText().toStdString(), GetOpDescriptor(DRX_OP_IN));
  drx_test::SaveScreenshot(&dialog, "rules", "rule_dialog");
}

}  // namespace
