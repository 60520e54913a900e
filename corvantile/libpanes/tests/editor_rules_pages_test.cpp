// The Rules, Exclude and Misc pages of the sync command editor: the Misc validation table in
// order (first failure only, a single space passes, lengths in bytes), fill and update with
// the option copies, the log directory chooser; the Exclude list's add, edit and delete and
// the order it stores; the Rules page's copy that only an update writes back; screenshots.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "libbase/drx_field.h"
#include "libbase/drx_system.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/drx_logoptionsdlg.h"
#include "libkrlui/drx_searchrules.h"
#include "libkrl/krl_rulefactory.h"
#include "libkrl/krl_rules.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_synccommanddlg.h"
#include "libpanes/tests/editor_test_util.h"
#include "libpanes/drx_synccommandtabe.h"
#include "libpanes/drx_synccommandtabm.h"
#include "libpanes/drx_synccommandtabr.h"

namespace {

using editor_test::PageOf;

// Fills a page from a command, works its widgets or calls its slots, and reads what an update
// writes into a command. ui_ plays the user: a test queues an answer before the call that opens a
// dialog, and afterwards reads the recorded boxes and titles. Pages are built alone to test their
// own rules, and inside the whole editor where the switch between pages, the final accept or a
// picture matters. The members refer to each other by address, so config_ and params_ come before
// user_, and user_ before command_.
class EditorPages : public ::testing::Test {
 protected:
  krl_test::DataRoot root_{"panes"};
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
  DRX_SyncCommand command_{&user_};
  drx_test::RecordingUiServices ui_;
};

// The count is in pieces, not bytes: a two-byte piece repeated 130 times gives 260 bytes.
std::string Repeat(const char* piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// ---- Misc ----

TEST_F(EditorPages, MiscValidationWalksTheRowsInOrder) {
  DRX_SyncCommandTabM page(nullptr, &config_, &user_, &params_);
  using M = DRX_SyncCommandTabM;
  // Indexed by row number. Rows 3 and 4, the two addresses, share one text, so for them the
  // message alone does not tell which row refused; the walk's position does.
  const std::vector<std::string> messages = {
      "Please enter a sync tasks log directory.",           "Please enter a sync error log directory.",
      "Please enter a full sync log directory.",            "Please enter a destination E-Mail address.",
      "Please enter a destination E-Mail address.",         "Please enter a pre-sync action command to execute.",
      "Please enter a post-sync action command to execute."};
  // An empty text is refused in a ticked row but passes in an unticked one, so every row is ticked
  // before the walk starts.
  for (int row = 0; row < M::kRowCount; ++row) page.GetCheckBox(M::Row(row))->setChecked(true);
  // Every ticked text empty: each attempt names only the first row still empty. A single
  // space fills an address or an action; a log directory is trimmed, so blanks and then a
  // relative path get its row's text again, and an absolute path behind blanks fills it.
  const bool directory[] = {true, true, true, false, false, false, false};
  for (int row = 0; row < M::kRowCount; ++row) {
    SCOPED_TRACE(row);
    const std::vector<QString> refused =
        directory[row] ? std::vector<QString>{QString(), QStringLiteral("  \t "), QStringLiteral("logs/relative")}
                       : std::vector<QString>{QString()};
    for (const QString& text : refused) {
      page.GetEdit(M::Row(row))->setText(text);
      // Counting the calls before and after catches a second box for one of the later, still empty
      // rows, which a look at the last call would hide.
      const size_t before = ui_.calls.size();
      EXPECT_EQ(page.ValidateInputs(), 0) << text.toStdString();
      ASSERT_EQ(ui_.calls.size(), before + 1);
      EXPECT_EQ(ui_.calls.back().kind, "Warning");
      EXPECT_EQ(ui_.calls.back().title, "Warning");
      EXPECT_EQ(ui_.calls.back().text, messages[row]);
    }
    // Filling this row lets the next turn reach the row after it. Without this the check would
    // stop here again and the next row's message would never come.
    page.GetEdit(M::Row(row))->setText(directory[row] ? QStringLiteral(" /logs ") : QStringLiteral(" "));
  }
  EXPECT_EQ(page.ValidateInputs(), 1);
  {
    // What is stored: a ticked directory trimmed, an address or action as it is.
    DRX_SyncCommand copy(&user_);
    // A fresh command takes the update, so the values read below can have come from nowhere but
    // the page.
    ASSERT_EQ(page.UpdateSyncCommand(&copy), 1);
    EXPECT_STREQ(copy.GetTaskLogDirectory(), "/logs");
    EXPECT_STREQ(copy.GetSyncLogDirectory(), "/logs");
    EXPECT_STREQ(copy.GetPreSyncAction(), " ");
  }

  // Lengths in UTF-8 bytes: directories up to 4095, addresses and command lines up to 259;
  // an unticked row is checked too, its text being stored.
  struct LengthCase {
    M::Row row;
    std::string text;
    int accepted;
  };
  // The two-byte letter tells bytes from characters: "/" and 2048 of them are 2049 characters but
  // 4097 bytes, over the 4095 allowed; 130 of them make 260 bytes, over 259, while 129 make 258
  // and pass. The one-byte texts sit on the edges: 1 + 4094 = 4095 and 259 are accepted, 260 is
  // refused.
  const LengthCase cases[] = {
      {M::kTaskLog, "/" + Repeat("d", 4094), 1},        {M::kSyncLog, "/" + Repeat("\xc3\xa4", 2048), 0},
      {M::kErrorNotifications, Repeat("a", 259), 1},    {M::kStatusNotifications, Repeat("\xc3\xa4", 130), 0},
      {M::kPostSyncAction, Repeat("\xc3\xa4", 129), 1}, {M::kPreSyncAction, Repeat("x", 260), 0},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.text.size());
    page.GetCheckBox(c.row)->setChecked(c.row != M::kPreSyncAction);
    page.GetEdit(c.row)->setText(QString::fromStdString(c.text));
    // Counted anew for each case, so that an accepted text must add no warning and a refused one
    // exactly one.
    const size_t warnings = ui_.Calls("Warning").size();
    EXPECT_EQ(page.ValidateInputs(), c.accepted);
    EXPECT_EQ(ui_.Calls("Warning").size(), warnings + (c.accepted ? 0 : 1));
    DRX_SyncCommand copy(&user_);
    // The update comes to the same answer as ValidateInputs, so a refused text cannot be stored by
    // calling the update directly.
    EXPECT_EQ(page.UpdateSyncCommand(&copy), c.accepted);
    if (!c.accepted) {
      // The task log row still holds the valid 4095-byte path from the first case. An empty
      // directory in the copy therefore shows that even the good rows were not written.
      EXPECT_STREQ(copy.GetTaskLogDirectory(), "") << "a refused update changes nothing";
      // The refused text has to go, or its row would refuse the cases that follow as well. The
      // directory row needs an absolute path; for the other rows a plain word will do.
      page.GetEdit(c.row)->setText(c.row == M::kSyncLog ? QStringLiteral("/ok") : QStringLiteral("ok"));
    }
  }
}

TEST_F(EditorPages, MiscFillUpdateAndOptionCopies) {
  using M = DRX_SyncCommandTabM;
  // The task log is stored with its flag set and the error address without one, so a single fill
  // shows a live row and a disabled row that still displays its text.
  command_.SetSaveTaskLog(1);
  ASSERT_EQ(command_.SetTaskLogDirectory("/var/log/tasks"), 1);
  ASSERT_EQ(command_.SetErrorNotificationsAddress("ops@example.org"), 1);
  ASSERT_EQ(command_.SetPreSyncAction("/usr/bin/true"), 1);
  command_.SetExecutePreSyncAction(1);
  command_.GetTaskLogOptions()->SetHistory(9);
  DRX_SyncCommandTabM page(nullptr, &config_, &user_, &params_);
  ASSERT_EQ(page.FillSyncCommand(&command_), 1);
  EXPECT_TRUE(page.GetCheckBox(M::kTaskLog)->isChecked());
  EXPECT_TRUE(page.GetEdit(M::kTaskLog)->isEnabled());
  EXPECT_TRUE(page.GetOptionsButton(M::kTaskLog)->isEnabled());
  EXPECT_FALSE(page.GetEdit(M::kErrorNotifications)->isEnabled());
  EXPECT_FALSE(page.GetBrowseButton(M::kSyncLog)->isEnabled());
  EXPECT_EQ(page.GetEdit(M::kErrorNotifications)->text().toStdString(), "ops@example.org");

  // The options dialog edits the page's copy: the command changes only on update.
  ui_.dialogs.push_back([](QDialog* dialog) {
    // The cast is unchecked, so this callback must meet the log options dialog; it is queued right
    // before the OptionsClicked that opens it.
    auto* options = static_cast<DRX_LogOptionsDlg*>(dialog);
    EXPECT_EQ(options->GetHistorySpin()->value(), 9);
    options->GetHistorySpin()->setValue(4);
    return int(QDialog::Accepted);
  });
  page.OptionsClicked(M::kTaskLog);
  EXPECT_EQ(ui_.Calls("Dialog").back().title, "Tasks Log Options");
  EXPECT_EQ(command_.GetTaskLogOptions()->GetHistory(), 9u);
  // This dialog is opened for its title alone; rejecting it leaves the status row's options as
  // they are.
  ui_.dialogs.push_back([](QDialog*) { return int(QDialog::Rejected); });
  page.GetCheckBox(M::kStatusNotifications)->setChecked(true);
  page.UpdateControls();
  page.OptionsClicked(M::kStatusNotifications);
  EXPECT_EQ(ui_.Calls("Dialog").back().title, "Status Notifications Options");

  // An unticked row keeps its text.
  page.GetCheckBox(M::kPreSyncAction)->setChecked(false);
  page.GetEdit(M::kStatusNotifications)->setText(QStringLiteral("boss@example.org"));
  ASSERT_EQ(page.UpdateSyncCommand(&command_), 1);
  EXPECT_EQ(command_.GetTaskLogOptions()->GetHistory(), 4u);
  // The serialized record is read instead of the getters, so each flag and text is also checked to
  // lie under the key that the page names for its row.
  DRX_ConfigObj record("Command");
  ASSERT_EQ(command_.Serialize(&record), 1);
  struct Expect {
    M::Row row;
    u32 flag;
    const char* text;
  };
  for (const Expect& e : {Expect{M::kTaskLog, 1, "/var/log/tasks"}, Expect{M::kPreSyncAction, 0, "/usr/bin/true"},
                          Expect{M::kStatusNotifications, 1, "boss@example.org"},
                          Expect{M::kErrorNotifications, 0, "ops@example.org"}}) {
    // 99 matches neither expected flag, so a look-up that wrote nothing could not pass for a
    // stored 0 or 1.
    u32 flag = 99;
    std::string text;
    EXPECT_EQ(record.GetField(M::GetFlagKey(e.row), &flag), 1) << M::GetFlagKey(e.row);
    EXPECT_EQ(record.GetField(M::GetTextKey(e.row), &text), 1) << M::GetTextKey(e.row);
    EXPECT_EQ(flag, e.flag) << M::GetFlagKey(e.row);
    EXPECT_EQ(text, e.text) << M::GetTextKey(e.row);
  }
}

// Records where each directory chooser starts.
struct StartRecorder : drx_test::RecordingUiServices {
  std::vector<std::string> starts;
  QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& directory) override {
    // Just the start directory is added here; the base class still gives the queued answer and
    // records the call.
    starts.push_back(directory.toStdString());
    return RecordingUiServices::GetExistingDirectory(parent, caption, directory);
  }
};

TEST_F(EditorPages, MiscBrowseStartsAtTheUserDirectoryAndNormalizes) {
  using M = DRX_SyncCommandTabM;
  // Made while the fixture's ui_ is alive. The page's choosers have to reach this recorder
  // instead, since the queued paths and the recorded starts are both here.
  StartRecorder ui;
  DRX_SyncCommandTabM page(nullptr, &config_, &user_, &params_);
  page.GetEdit(M::kErrorLog)->setText(QStringLiteral("/elsewhere"));
  ui.fileNames.push_back(QString());  // cancelled
  page.BrowseClicked(M::kErrorLog);
  EXPECT_EQ(page.GetEdit(M::kErrorLog)->text().toStdString(), "/elsewhere");
  // Traced through: the double slash becomes one, "." drops out, "old/.." cancels itself and the
  // last slash goes, which leaves /srv/logs/errors.
  ui.fileNames.push_back(QStringLiteral("/srv//logs/./old/../errors/"));
  page.BrowseClicked(M::kErrorLog);
  EXPECT_EQ(page.GetEdit(M::kErrorLog)->text().toStdString(), "/srv/logs/errors");
  std::string home;
  DRX_GetUserDir(&home);
  ASSERT_EQ(ui.Calls("Directory").size(), 2u);
  EXPECT_EQ(ui.Calls("Directory")[0].title, "Select Error Log Directory");
  // The edit held "/elsewhere" at both clicks, yet both choosers start at the user directory: the
  // row's present text has no say in it.
  EXPECT_EQ(ui.starts, (std::vector<std::string>{home, home}));
}

// ---- Exclude ----

TEST_F(EditorPages, ExcludeAddEditDeleteAndStoredOrder) {
  // The list holds directories as field names and takes the same name twice, so a stored command
  // can contain duplicates that the page itself would refuse to add.
  for (const char* dir : {"/data/tmp", "$TEMP/cache", "/data/tmp"}) {
    ASSERT_EQ(command_.GetExcludeDirs()->AddField(dir, "", 0), 1);
  }
  DRX_SyncCommandTabE page(nullptr, &config_);
  ASSERT_EQ(page.FillSyncCommand(&command_), 1);
  QTreeWidget* list = page.GetExcludeList();
  ASSERT_EQ(list->topLevelItemCount(), 3) << "a directory held twice shows twice";
  // QIcon has no equality operator, so the icons are compared as images rendered at 16 pixels.
  const QImage action = QIcon(QStringLiteral(":/images/folder_action_16px.png")).pixmap(16).toImage();
  EXPECT_EQ(list->topLevelItem(1)->icon(0).pixmap(16).toImage(), action);
  EXPECT_NE(list->topLevelItem(0)->icon(0).pixmap(16).toImage(), action);

  // Makes the user's answer: a callback that puts the text into the input dialog and accepts it.
  // It captures the pointer and not the characters, so the text must live until the callback has
  // run, as a string literal does.
  auto answer = [](const char* text) {
    return [text](QDialog* dialog) {
      static_cast<DRX_InputDlg*>(dialog)->FillDialog(text);
      return int(QDialog::Accepted);
    };
  };
  ui_.dialogs.push_back(answer("/data/tmp"));  // letter for letter: refused
  page.AddExcludeDir();
  ui_.dialogs.push_back(answer("/data/TMP"));  // other letter case: a directory of its own
  page.AddExcludeDir();
  ASSERT_EQ(ui_.Calls("Information").size(), 1u);
  EXPECT_EQ(ui_.Calls("Information")[0].title, "Message");
  EXPECT_EQ(ui_.Calls("Information")[0].text, "The specified exclude directory already exists.");
  // The three filled rows and "/data/TMP"; the refused duplicate added none.
  EXPECT_EQ(list->topLevelItemCount(), 4);

  // Editing a row to its own text says nothing; to "$..." it takes the action icon.
  list->setCurrentItem(list->topLevelItem(0));
  // Row 2 holds "/data/tmp" as well, but a row edited to its own text is not reported as a
  // duplicate.
  ui_.dialogs.push_back(answer("/data/tmp"));
  page.EditExcludeDir();
  EXPECT_EQ(ui_.Calls("Information").size(), 1u);
  ui_.dialogs.push_back(answer("$HOME/build"));
  page.EditExcludeDir();
  EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "$HOME/build");
  EXPECT_EQ(list->topLevelItem(0)->icon(0).pixmap(16).toImage(), action);
  // An emptied row, or an empty new one, is refused with a box; the list stays as it was.
  ui_.dialogs.push_back(answer(""));
  page.EditExcludeDir();
  ui_.dialogs.push_back(answer(""));
  page.AddExcludeDir();
  ASSERT_EQ(ui_.Calls("Warning").size(), 2u);
  for (const drx_test::UiCall& box : ui_.Calls("Warning")) {
    EXPECT_EQ(box.title, "Warning");
    EXPECT_EQ(box.text, "Please enter an exclude directory.");
  }
  // Row 0 keeps the text of the last accepted edit, so the refused empty text has not replaced it.
  EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "$HOME/build");
  EXPECT_EQ(list->topLevelItemCount(), 4);
  std::vector<std::string> titles;
  for (const drx_test::UiCall& call : ui_.Calls("Dialog")) titles.push_back(call.title);
  // Six calls gave six dialogs, in call order. A refusal therefore ends the attempt: the dialog is
  // not opened a second time after the box.
  EXPECT_EQ(titles, (std::vector<std::string>{"Add Exclude Directory", "Add Exclude Directory",
                                              "Edit Exclude Directory", "Edit Exclude Directory",
                                              "Edit Exclude Directory", "Add Exclude Directory"}));

  // Two selected rows go at once, without a question; the others keep their order.
  list->clearSelection();
  // The rows now read $HOME/build, $TEMP/cache, /data/tmp, /data/TMP. Row 0 was made current
  // above, which also selects it, so without the clearing it would be deleted along with rows 1
  // and 2.
  list->topLevelItem(1)->setSelected(true);
  list->topLevelItem(2)->setSelected(true);
  page.DeleteExcludeDir();
  EXPECT_TRUE(ui_.Calls("Question").empty());
  ASSERT_EQ(page.UpdateSyncCommand(&command_), 1);
  std::vector<std::string> stored;
  // The three directories stored at the start are replaced, not added to: after the update the
  // command holds the page's two remaining rows, 0 and 3, in list order.
  for (DRX_Field* field = command_.GetExcludeDirs()->GetHead(); field != nullptr; field = field->GetNext()) {
    stored.push_back(field->GetName());
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"$HOME/build", "/data/TMP"}));
}

// ---- Rules, and the pages in the editor ----

TEST_F(EditorPages, RulesPageWritesItsCopyOnlyOnUpdate) {
  DRX_SearchRule* rule = nullptr;
  ASSERT_EQ(command_.GetSearchRules()->AddRule(nullptr, DRX_RULE_EXTENSION, &rule, -1, DRX_INVALID_ID), 1);
  ASSERT_EQ(rule->SetCondition(DRX_OP_EQ, "TXT"), 1);
  // The turn without an update has to run first. The second dialog must find the extension rule
  // again, which it can only do if closing the first one left the command alone.
  for (int save : {0, 1}) {
    SCOPED_TRACE(save);
    DRX_SyncCommandDlg dialog(nullptr, &config_, &user_, &params_, &command_, 1);
    ASSERT_EQ(dialog.FillDialog(&command_), 1);
    auto* page = PageOf<DRX_SyncCommandTabR>(dialog, "Rules");
    DRX_SearchRules* rules = page->GetRulesWidget();
    EXPECT_EQ(rules->GetTitle().toStdString(), "Synchronize Files Matching Criteria");
    ASSERT_EQ(rules->GetRuleView()->topLevelItemCount(), 1);
    rules->GetRuleView()->topLevelItem(0)->setSelected(true);
    rules->DeleteRule();
    ui_.dialogs.push_back([](QDialog* dialog) {
      auto* sub = static_cast<DRX_SearchRuleDlg*>(dialog);
      // Kind and operator are found by the value behind the item, so neither their order nor their
      // wording matters here.
      sub->GetKindCombo()->setCurrentIndex(sub->GetKindCombo()->findData(QVariant(DRX_RULE_SIZE)));
      sub->GetOperatorCombo()->setCurrentIndex(sub->GetOperatorCombo()->findData(QVariant(DRX_OP_GT)));
      sub->GetValueEdit()->setText(QStringLiteral("1M"));
      sub->accept();
      // The dialog's own result is returned, so a rule that accept() refuses is not passed off as
      // accepted.
      return sub->result();
    });
    rules->AddRule();
    // One rule was deleted and one added, so the count is 1 in the page's copy and in the command
    // alike. The rule type tells the two apart: size in the copy, still extension in the command.
    ASSERT_EQ(command_.GetSearchRules()->GetRuleCount(), 1u);
    EXPECT_EQ(command_.GetSearchRules()->GetRuleList()->GetHead()->GetData()->GetRuleType(), DRX_RULE_EXTENSION)
        << "the editor has not written yet";
    if (save) {
      ASSERT_EQ(dialog.UpdateCommand(&command_), 1);
      ASSERT_EQ(command_.GetSearchRules()->GetRuleCount(), 1u);
      EXPECT_EQ(command_.GetSearchRules()->GetRuleList()->GetHead()->GetData()->GetRuleType(), DRX_RULE_SIZE);
    }
  }
}

TEST_F(EditorPages, MiscRefusalShowsTheMiscPage) {
  // A valid pair, so that the Dirs page lets the check go on to the Misc page.
  ASSERT_EQ(command_.AddSyncPair(root_.Scratch("src").c_str(), root_.Scratch("dst").c_str(), 0, nullptr), 1);
  DRX_SyncCommandDlg dialog(nullptr, &config_, &user_, &params_, &command_, 1);
  ASSERT_EQ(dialog.FillDialog(&command_), 1);
  auto* misc = PageOf<DRX_SyncCommandTabM>(dialog, "Misc");
  // Ticked with its text left empty, which is the state the Misc page refuses.
  misc->GetCheckBox(DRX_SyncCommandTabM::kErrorLog)->setChecked(true);
  dialog.Accept();
  EXPECT_EQ(dialog.result(), 0);
  // A new editor starts on the Dirs page, so finding Misc on top means that the refused accept
  // moved the user to the page with the empty field.
  EXPECT_EQ(dialog.GetPageStack()->currentWidget(), misc);
  ASSERT_FALSE(ui_.Calls("Warning").empty());
  EXPECT_EQ(ui_.Calls("Warning").back().text, "Please enter a sync error log directory.");
}

TEST_F(EditorPages, Screenshots) {
  // A full path, a "$" entry and a bare name, so that the picture holds entries of both icon
  // kinds.
  for (const char* dir : {"/data/tmp", "$TEMP/cache", "node_modules"}) {
    ASSERT_EQ(command_.GetExcludeDirs()->AddField(dir, "", 0), 1);
  }
  DRX_SearchRule* rule = nullptr;
  ASSERT_EQ(command_.GetSearchRules()->AddRule(nullptr, DRX_RULE_EXTENSION, &rule, -1, DRX_INVALID_ID), 1);
  ASSERT_EQ(rule->SetCondition(DRX_OP_EQ, "JPG PNG GIF"), 1);
  command_.SetSaveTaskLog(1);
  ASSERT_EQ(command_.SetTaskLogDirectory("/var/log/corvantile"), 1);
  command_.SetSendErrorNotifications(1);
  ASSERT_EQ(command_.SetErrorNotificationsAddress("ops@example.org"), 1);
  DRX_SyncCommandDlg dialog(nullptr, &config_, &user_, &params_, &command_, 1);
  ASSERT_EQ(dialog.FillDialog(&command_), 1);
  for (const char* name : {"Rules", "Exclude", "Misc"}) {
    DRX_SyncCommandTab* page = nullptr;
    ASSERT_EQ(dialog.GetTab(name, &page), 1);
    dialog.GetPageStack()->setCurrentWidget(page);
    // The pictures are named page_Rules, page_Exclude and page_Misc.
    EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "editor", std::string("page_") + name), 1);
  }
}

}  // namespace
