// The disk space monitor editor (what it writes into the caller's monitor, what it refuses)
// and the network drives dialog (the working copy written only on OK, the ids of added
// shares, the stored password kept, Connect and Disconnect through the control function).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_netdisk.h"
#include "libkrl/krl_spacemon.h"
#include "libkrl/krl_spacemonctrl.h"
#include "libkrlui/drx_netsharedlg.h"
#include "libkrlui/drx_spacemondlg.h"
#include "libkrlui/krl_optionspages.h"
#include "libkrlui/krl_valuecombo.h"
#include "libkrlui/testing/gui_test_util.h"

namespace monitor_share_dialogs_test {

// Drives the monitor and share dialogs through their named controls and checks what reaches the
// objects of the caller. The dialogs edit a copy: changes are written back by UpdateMonitor,
// UpdateAction or UpdateShare, or by accepting the share list, and a refused input writes nothing.
// Nested dialogs are answered by functions queued in the recording UI services, so an answer has
// to be queued before the call that opens its dialog. Connect and Disconnect are different: they
// go at once to a control function, here a recorder with scripted results.
template <typename T>
T* Child(QWidget* dialog, const char* key) {
  // findChild goes by object name and type together, so a key used with the wrong widget class
  // finds nothing and the failure names the key.
  T* widget = dialog->findChild<T*>(QString::fromUtf8(key));
  EXPECT_NE(widget, nullptr) << key;
  return widget;
}

// Selects by the value behind an entry, so the tests depend neither on the order of the entries
// nor on their wording.
void SetCombo(QWidget* dialog, const char* key, u32 value) { KRL_SelectComboValue(Child<QComboBox>(dialog, key), value); }

// ---- disk space monitor ----

TEST(MonitorDialogs, SettingsAndActionsReachTheCallersMonitorWhichKeepsItsIdAndState) {
  drx_test::RecordingUiServices ui;
  KRL_Config config;
  // Three monitors take part: source fills the dialog, target receives the result, and sent is
  // read back from the record made of target.
  DRX_SpaceMon source;
  source.SetPath("/srv/data");
  source.SetEnabled(0);
  source.SetFrequency(300);
  source.SetAutoDisable(1);
  source.SetMaxErrorCount(3);
  // No condition is set here: free space below 10 percent is what a new action starts with, as the
  // checks on sent confirm.
  auto* low = new DRX_SpaceMonAction;  // free space below 10 %: a warning and a mail
  low->SetRepStatus(DRX_SPACEMON_REP_WARNING);
  low->SetRepStatusString("Low space");
  low->SetSendEmail(1);
  low->SetEmailAddress("ops@example.org");
  low->SetEmailFormat(2);  // not offered: the server mails plain text; kept as it was
  source.AddAction(low);
  // Sets its own condition, unit, command and repeat time, so a mix-up with the first action or a
  // lost field shows up below.
  auto* full = new DRX_SpaceMonAction;  // used above 500 GB: an error, a shell line, repeated
  full->SetConditionType(DRX_SPACEMON_COND_USED_ABOVE);
  full->SetConditionValue(500);
  full->SetConditionUnits(DRX_SPACEMON_UNIT_GB);
  full->SetRepStatus(DRX_SPACEMON_REP_ERROR);
  full->SetExecuteCommand(1);
  full->SetCommandType(DRX_SPACEMON_COMMAND_SHELL);
  full->SetCommandName("logger -t space 'disk full'");
  full->SetRepeatAction(1);
  full->SetRepeatTimeValue(2);
  full->SetRepeatTimeUnits(DRX_SPACEMON_REPEAT_HOURS);
  source.AddAction(full);

  DRX_SpaceMonDlg dialog(nullptr, &config);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Disk Space Monitor");
  ASSERT_EQ(dialog.FillDialog(&source), 1);
  EXPECT_EQ(dialog.GetPathEdit()->text().toStdString(), "/srv/data");
  EXPECT_FALSE(Child<QCheckBox>(&dialog, "Enabled")->isChecked());
  EXPECT_EQ(Child<KRL_NumberSpinBox>(&dialog, "Frequency")->GetValue(), 300u);
  ASSERT_EQ(dialog.GetActionList()->topLevelItemCount(), 2);
  // Column 0 is put together from the condition's type, value and units, column 4 from the repeat
  // settings.
  EXPECT_EQ(dialog.GetActionList()->topLevelItem(1)->text(0).toStdString(), "Used space above 500 GB");
  EXPECT_EQ(dialog.GetActionList()->topLevelItem(1)->text(4).toStdString(), "Every 2 hours");
  EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "spacemon", "monitor_dialog"), 1);

  // The caller's monitor: another id and a measurement, which stay.
  DRX_SpaceMon target;
  target.SetMonitorId(42);
  target.SetStatus(1);
  target.SetTotalDiskSpace(1000);
  target.SetFreeDiskSpace(250);
  ASSERT_EQ(dialog.UpdateMonitor(&target), 1);
  EXPECT_EQ(target.GetMonitorId(), 42u);
  EXPECT_EQ(target.GetStatus(), 1u);
  EXPECT_EQ(target.GetFreeDiskSpace(), 250u);

  // As the server gets it: the settings record (AddSpaceMonitor / SetSpaceMonitor).
  DRX_ConfigObj record("SpaceMon");
  ASSERT_TRUE(target.Serialize(&record, 0));
  DRX_SpaceMon sent;
  ASSERT_TRUE(sent.Deserialize(&record, 0));
  EXPECT_STREQ(sent.GetPath(), "/srv/data");
  EXPECT_EQ(sent.IsEnabled(), 0);
  EXPECT_EQ(sent.GetFrequency(), 300u);
  EXPECT_EQ(sent.GetAutoDisable(), 1);
  EXPECT_EQ(sent.GetMaxErrorCount(), 3u);
  // Fatal when it fails, because the actions are fetched through a pointer next.
  ASSERT_EQ(sent.GetActionCount(), 2u);
  DRX_SpaceMonAction* a = nullptr;
  // The number is the action's id, not its place in the list; ids are given from 1 in the order of
  // adding.
  ASSERT_TRUE(sent.GetAction(1, &a));
  EXPECT_EQ(a->GetConditionType(), DRX_SPACEMON_COND_FREE_BELOW);
  EXPECT_EQ(a->GetConditionValue(), 10u);
  EXPECT_EQ(a->GetConditionUnits(), DRX_SPACEMON_UNIT_PERCENT);
  EXPECT_EQ(a->GetRepStatus(), DRX_SPACEMON_REP_WARNING);
  EXPECT_STREQ(a->GetRepStatusString(), "Low space");
  EXPECT_EQ(a->GetSendEmail(), 1);
  EXPECT_STREQ(a->GetEmailAddress(), "ops@example.org");
  EXPECT_EQ(a->GetEmailFormat(), 2u);
  EXPECT_EQ(a->GetExecuteCommand(), 0);
  ASSERT_TRUE(sent.GetAction(2, &a));
  EXPECT_EQ(a->GetConditionType(), DRX_SPACEMON_COND_USED_ABOVE);
  EXPECT_EQ(a->GetConditionValue(), 500u);
  EXPECT_EQ(a->GetConditionUnits(), DRX_SPACEMON_UNIT_GB);
  EXPECT_EQ(a->GetRepStatus(), DRX_SPACEMON_REP_ERROR);
  EXPECT_EQ(a->GetCommandType(), DRX_SPACEMON_COMMAND_SHELL);
  EXPECT_STREQ(a->GetCommandName(), "logger -t space 'disk full'");
  EXPECT_EQ(a->GetRepeatAction(), 1);
  EXPECT_EQ(a->GetRepeatTimeValue(), 2u);
  EXPECT_EQ(a->GetRepeatTimeUnits(), DRX_SPACEMON_REPEAT_HOURS);

  // Editing the list: the first action becomes an error, a new one is added (a warning unless
  // chosen otherwise), the second is deleted; nothing reaches the monitor before UpdateMonitor.
  ui.dialogs.push_back([](QDialog* d) {
    SetCombo(d, "RepStatus", DRX_SPACEMON_REP_ERROR);
    Child<KRL_NumberSpinBox>(d, "ConditionValue")->SetValue(5);
    return static_cast<int>(QDialog::Accepted);
  });
  ui.dialogs.push_back([](QDialog* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), "Add Action");
    // Read before anything is chosen, so it shows what a new action starts with.
    EXPECT_EQ(KRL_GetComboValue(Child<QComboBox>(d, "RepStatus")), DRX_SPACEMON_REP_WARNING);
    SetCombo(d, "ConditionType", DRX_SPACEMON_COND_FREE_BELOW);
    SetCombo(d, "ConditionUnits", DRX_SPACEMON_UNIT_GB);
    Child<KRL_NumberSpinBox>(d, "ConditionValue")->SetValue(20);
    drx_test::SaveScreenshot(d, "spacemon", "action_dialog");
    return static_cast<int>(QDialog::Accepted);
  });
  dialog.GetActionList()->setCurrentItem(dialog.GetActionList()->topLevelItem(0));
  dialog.EditAction();
  dialog.AddAction();
  // The list now holds the edited action, the 500 GB action and the new one, so row 1 is the 500
  // GB action.
  dialog.GetActionList()->setCurrentItem(dialog.GetActionList()->topLevelItem(1));
  dialog.DeleteAction();
  EXPECT_EQ(target.GetActionCount(), 2u);
  ASSERT_EQ(dialog.UpdateMonitor(&target), 1);
  ASSERT_EQ(target.GetActionCount(), 2u);
  ASSERT_TRUE(target.GetAction(1, &a));
  EXPECT_EQ(a->GetRepStatus(), DRX_SPACEMON_REP_ERROR);
  EXPECT_EQ(a->GetConditionValue(), 5u);
  // Editing changes only what was entered; the mail address set at the start is still there.
  EXPECT_STREQ(a->GetEmailAddress(), "ops@example.org");
  // Id 2 went with the deleted action and the remaining ones are not renumbered: the new action
  // stays 3 although it is second in the list.
  EXPECT_FALSE(target.GetAction(2, &a));
  ASSERT_TRUE(target.GetAction(3, &a));
  EXPECT_EQ(a->GetRepStatus(), DRX_SPACEMON_REP_WARNING);
  EXPECT_EQ(a->GetConditionUnits(), DRX_SPACEMON_UNIT_GB);
  EXPECT_EQ(a->GetConditionValue(), 20u);

  // A cancelled action dialog changes nothing; edit and delete need a row.
  ui.calls.clear();
  dialog.GetActionList()->setCurrentItem(nullptr);
  dialog.EditAction();
  dialog.DeleteAction();
  dialog.AddAction();  // no scripted answer: rejected
  EXPECT_EQ(dialog.GetActionList()->topLevelItemCount(), 2);
  // One box from EditAction and one from DeleteAction; AddAction needs no selected row.
  ASSERT_EQ(ui.Calls("Information").size(), 2u);
  EXPECT_EQ(ui.Calls("Information")[0].text, "Select an action.");
}

TEST(MonitorDialogs, RefusedInputsKeepTheDialogsOpenAndChangeNothing) {
  drx_test::RecordingUiServices ui;
  KRL_Config config;
  // One byte above the limit of 259, the longest text that fits 260 bytes with its null.
  const std::string tooLong(260, 'x');

  DRX_SpaceMonDlg dialog(nullptr, &config);
  DRX_SpaceMon monitor;
  monitor.SetPath("/srv");
  monitor.AddAction(new DRX_SpaceMonAction);
  ASSERT_EQ(dialog.FillDialog(&monitor), 1);
  const struct {
    std::string path;
    const char* box;
  } paths[] = {
      {"", "Please enter the path of the disk to monitor."},
      {"   ", "Please enter the path of the disk to monitor."},
      {"/" + tooLong, "The path is too long: at most 259 bytes are allowed."},
  };
  for (const auto& c : paths) {
    SCOPED_TRACE(c.path);
    ui.calls.clear();
    dialog.GetPathEdit()->setText(QString::fromStdString(c.path));
    // The same dialog serves all rows, so its list is empty after the first round. topLevelItem(0)
    // is then null and DeleteAction only asks for a selection, with an Information box that the
    // count of warnings leaves out.
    dialog.GetActionList()->setCurrentItem(dialog.GetActionList()->topLevelItem(0));
    dialog.DeleteAction();  // a change in the copy that must not leak out
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.UpdateMonitor(&monitor), 0);
    // accept() and UpdateMonitor() each check the input on their own, so one bad path gives two
    // warnings.
    ASSERT_EQ(ui.Calls("Warning").size(), 2u);
    EXPECT_EQ(ui.Calls("Warning")[0].text, c.box);
    EXPECT_STREQ(monitor.GetPath(), "/srv");
    // The action was deleted in the dialog's copy, yet the monitor still has it.
    EXPECT_EQ(monitor.GetActionCount(), 1u);
  }

  // The action dialog: one row per refusal, each on an action that takes everything else.
  const struct {
    const char* key;  // the control set to the refused value
    QString text;     // for line edits
    // Also decides which kind of control is set: a value other than 0 goes to the spin box, 0
    // means that the text goes to a line edit.
    u32 percent;      // for the percent value (0: unchanged)
    const char* box;
  } refusals[] = {
      {"ConditionValue", {}, 101, "A percentage cannot be above 100."},
      {"EmailAddress", QStringLiteral(""), 0, "Please enter the e-mail address."},
      {"EmailAddress", QString::fromStdString(tooLong), 0, "The e-mail address is too long: at most 259 bytes are allowed."},
      {"CommandName", QStringLiteral(" "), 0, "Please enter the command."},
      {"CommandName", QString::fromStdString(tooLong), 0, "The command is too long: at most 259 bytes are allowed."},
      {"RepStatusString", QString::fromStdString(tooLong), 0, "The status text is too long: at most 259 bytes are allowed."},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.box);
    ui.calls.clear();
    // A new action and a new dialog per row, so that one refusal cannot cover another.
    DRX_SpaceMonAction action;
    action.SetEmailAddress("ops@example.org");
    action.SetCommandName("/usr/bin/true");
    DRX_SpaceMonActionDlg actionDialog(nullptr, "Edit Action");
    actionDialog.FillDialog(&action);
    // The address and the command are required only when their boxes are ticked, so both are
    // ticked and both fields start with valid texts. The row then spoils a single field.
    Child<QCheckBox>(&actionDialog, "SendEmail")->setChecked(true);
    Child<QCheckBox>(&actionDialog, "ExecuteCommand")->setChecked(true);
    if (c.percent != 0) {
      // The spin box has to take 101 as it is. If it cut the value to 100, there would be nothing
      // to refuse.
      Child<KRL_NumberSpinBox>(&actionDialog, c.key)->SetValue(c.percent);
    } else {
      Child<QLineEdit>(&actionDialog, c.key)->setText(c.text);
    }
    actionDialog.accept();
    EXPECT_NE(actionDialog.result(), QDialog::Accepted);
    EXPECT_EQ(actionDialog.UpdateAction(&action), 0);
    ASSERT_EQ(ui.Calls("Warning").size(), 2u);
    EXPECT_EQ(ui.Calls("Warning")[0].text, c.box);
    // The box was ticked in the dialog, so a 0 here shows that the refused update did not write
    // even the valid part.
    EXPECT_EQ(action.GetSendEmail(), 0);
    EXPECT_STREQ(action.GetEmailAddress(), "ops@example.org");
    EXPECT_STREQ(action.GetRepStatusString(), "");
  }
}

// ---- network shares ----

// The control function's record of its calls and its scripted answers.
struct ControlLog {
  std::vector<std::string> calls;  // "<share name>:<code>"
  std::vector<int> results;        // used in order; 1 when none is left
};

// The context is the pointer given to the dialog's constructor, here the ControlLog of the
// fixture.
int RecordControl(DRX_NetShareInfo* share, u32 code, void* context) {
  auto* log = static_cast<ControlLog*>(context);
  // Connecting the first share is recorded as "//srv/a:0"; disconnecting has the code 1.
  log->calls.push_back(std::string(share->GetShareName()) + ":" + std::to_string(code));
  if (log->results.empty()) return 1;
  const int result = log->results.front();
  // Takes the used answer out, so the next call gets the next one.
  log->results.erase(log->results.begin());
  return result;
}

// GoogleTest makes a new fixture for each test, so each starts with the same two shares, two free
// drives and an empty log.
class ShareDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first share has a drive, a login and automatic connection; the second keeps the defaults
    // except for its id and name. Together they cover both forms of a list row.
    auto* first = new DRX_NetShareInfo;
    first->SetShareId(1);
    first->SetShareName("//srv/a");
    first->SetAssignDriveLetter(1);
    first->SetDriveLetter("D");
    first->SetAutoConnect(1);
    first->SetUseCustomLogin(1);
    first->SetUserName("bob");
    first->SetPassword("s1");
    ASSERT_TRUE(shares_.AddShare(first));
    auto* second = new DRX_NetShareInfo;
    second->SetShareId(2);
    second->SetShareName("nfs1:/export");
    ASSERT_TRUE(shares_.AddShare(second));
    // The server's free drive names: "D" is in use by the first share's mount.
    letters_.AddField("E", "/data/mnt/E");
    letters_.AddField("F", "/data/mnt/F");
  }

  // Looks a share up by id. An unknown id is recorded as a failure and gives null, so a caller
  // that expects a new share checks the pointer as well.
  DRX_NetShareInfo* Share(u32 id) {
    DRX_NetShareInfo* share = nullptr;
    EXPECT_TRUE(shares_.GetShare(id, &share)) << id;
    return share;
  }

  drx_test::RecordingUiServices ui_;
  KRL_Config config_;
  // The caller's list: the list dialog gets a pointer to it, and the tests look here to see
  // whether an edit got through.
  DRX_NetShareList shares_;
  DRX_ConfigObj letters_{"DiskLetters"};
  ControlLog control_;
};

QStringList RowTexts(QTreeWidget* list, int row) {
  QStringList texts;
  for (int column = 0; column < list->columnCount(); ++column) texts << list->topLevelItem(row)->text(column);
  return texts;
}

TEST_F(ShareDialogs, EditsReachTheCallersListOnlyOnOk) {
  // Cancel has to come first. It leaves shares_ as it was, so the OK round starts from the same
  // two shares; the other way round the first row would already be edited.
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "OK" : "Cancel");
    DRX_NetShareListDlg dialog(nullptr, &config_, nullptr, &shares_, &letters_, RecordControl, &control_);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Network Drives");
    ASSERT_EQ(dialog.FillDialog(), 1);
    QTreeWidget* list = dialog.GetShareList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The columns are share, drive, automatic connection and status; "--" stands for no drive.
    EXPECT_EQ(RowTexts(list, 0).join(QLatin1Char('|')).toStdString(), "//srv/a|D|Yes|Not Connected");
    EXPECT_EQ(RowTexts(list, 1).join(QLatin1Char('|')).toStdString(), "nfs1:/export|--|No|Not Connected");
    if (accept) {
      EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "netshares", "share_list_dialog"), 1);
    }

    // Delete the last share, then add one: it must not take the deleted share's id, under
    // which the server would hand it that share's stored password.
    list->setCurrentItem(list->topLevelItem(1));
    dialog.DeleteShare();
    // Runs later, inside AddShare, and so takes accept by value.
    ui_.dialogs.push_back([accept](QDialog* d) {
      EXPECT_EQ(d->windowTitle().toStdString(), "Add Network Share");
      auto* drives = Child<QComboBox>(d, "DriveLetter");
      // The two are E and F, the server's free names.
      EXPECT_EQ(drives->count(), 2);  // the first share's "D" is not offered
      EXPECT_EQ(drives->findText(QStringLiteral("D")), -1);
      // The literal stands for \\srv\new. The dialog turns the backslashes round and stores
      // //srv/new, which the list row and the saved share show below.
      Child<QLineEdit>(d, "ShareName")->setText(QStringLiteral("\\\\srv\\new"));
      Child<QCheckBox>(d, "AssignDriveLetter")->setChecked(true);
      // Takes F, which the edit dialog after this one must then no longer offer.
      drives->setCurrentIndex(drives->findText(QStringLiteral("F")));
      if (accept) {
        EXPECT_EQ(drx_test::SaveScreenshot(d, "netshares", "share_dialog"), 1);
      }
      return static_cast<int>(QDialog::Accepted);
    });
    dialog.AddShare();
    // Edit the first: its own drive is offered; a blank password keeps the stored one.
    ui_.dialogs.push_back([](QDialog* d) {
      auto* drives = Child<QComboBox>(d, "DriveLetter");
      EXPECT_EQ(drives->currentText().toStdString(), "D");
      EXPECT_EQ(drives->findText(QStringLiteral("F")), -1);  // the new share has it
      EXPECT_TRUE(Child<QLineEdit>(d, "Password")->text().isEmpty());
      EXPECT_EQ(Child<QLineEdit>(d, "Password")->echoMode(), QLineEdit::Password);
      Child<QLineEdit>(d, "UserName")->setText(QStringLiteral("alice"));
      Child<QCheckBox>(d, "AutoConnect")->setChecked(false);
      return static_cast<int>(QDialog::Accepted);
    });
    // The edit works on the current row, so the first share is selected before the call.
    list->setCurrentItem(list->topLevelItem(0));
    dialog.EditShare();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(RowTexts(list, 1).join(QLatin1Char('|')).toStdString(), "//srv/new|F|No|Not Connected");

    // After Cancel the caller's list still has the old user, the automatic connection and the
    // share that was deleted in the dialog.
    if (!accept) {
      dialog.reject();
      ASSERT_EQ(shares_.Count(), 2u);
      EXPECT_STREQ(Share(1)->GetUserName(), "bob");
      EXPECT_EQ(Share(1)->GetAutoConnect(), 1);
      EXPECT_STREQ(Share(2)->GetShareName(), "nfs1:/export");
      continue;
    }
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(shares_.Count(), 2u);
    EXPECT_STREQ(Share(1)->GetUserName(), "alice");
    // The password field was left blank, so the stored "s1" stays although the user name changed.
    EXPECT_STREQ(Share(1)->GetPassword(), "s1");
    EXPECT_EQ(Share(1)->GetAutoConnect(), 0);
    EXPECT_STREQ(Share(1)->GetDriveLetter(), "D");
    EXPECT_EQ(shares_.IsShareExists("nfs1:/export"), 0);
    // Id 3, not the 2 that became free when the second share was deleted.
    DRX_NetShareInfo* added = Share(3);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->GetShareName(), "//srv/new");
    EXPECT_EQ(added->GetAssignDriveLetter(), 1);
    EXPECT_STREQ(added->GetDriveLetter(), "F");
    EXPECT_EQ(added->GetUseCustomLogin(), 0);
  }
  // Adding, editing, deleting and OK do not connect anything in either round.
  EXPECT_TRUE(control_.calls.empty());
}

TEST_F(ShareDialogs, ShareDialogRefusesWhatTheServerCannotMount) {
  const struct {
    const char* share;
    bool assign;
    bool login;
    const char* user;
    const char* box;
  } cases[] = {
      {"", false, false, "", "Please enter the network share as //server/share or server:/path."},
      {"srv/docs", false, false, "", "Please enter the network share as //server/share or server:/path."},
      {"//srv/docs", false, true, "", "Please enter the user name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    ui_.calls.clear();
    DRX_NetShareDlg dialog(nullptr, "Add Network Share", &letters_, {});
    Child<QLineEdit>(&dialog, "ShareName")->setText(QString::fromUtf8(c.share));
    Child<QCheckBox>(&dialog, "AssignDriveLetter")->setChecked(c.assign);
    Child<QCheckBox>(&dialog, "UseCustomLogin")->setChecked(c.login);
    Child<QLineEdit>(&dialog, "UserName")->setText(QString::fromUtf8(c.user));
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // A fresh share: its name is still empty after the refused update, so nothing was written.
    DRX_NetShareInfo share;
    EXPECT_EQ(dialog.UpdateShare(&share), 0);
    // One warning from accept() and one from UpdateShare().
    ASSERT_EQ(ui_.Calls("Warning").size(), 2u);
    EXPECT_EQ(ui_.Calls("Warning")[0].text, c.box);
    EXPECT_STREQ(share.GetShareName(), "");
  }
  // A drive to assign when the server has none free.
  DRX_ConfigObj none("DiskLetters");
  DRX_NetShareDlg dialog(nullptr, "Add Network Share", &none, {});
  Child<QLineEdit>(&dialog, "ShareName")->setText(QStringLiteral("//srv/docs"));
  Child<QCheckBox>(&dialog, "AssignDriveLetter")->setChecked(true);
  ui_.calls.clear();
  dialog.accept();
  // Only accept() was called this time, hence one warning instead of two.
  ASSERT_EQ(ui_.Calls("Warning").size(), 1u);
  EXPECT_EQ(ui_.Calls("Warning")[0].text, "The server has no free drive.");
}

TEST_F(ShareDialogs, ConnectAndDisconnectCallTheControlFunctionAtOnce) {
  DRX_NetShareListDlg dialog(nullptr, &config_, nullptr, &shares_, &letters_, RecordControl, &control_);
  ASSERT_EQ(dialog.FillDialog(), 1);
  QTreeWidget* list = dialog.GetShareList();
  // Reads the status column again on each call, so it shows the row as it is after a step.
  auto status = [list](int row) { return list->topLevelItem(row)->text(3).toStdString(); };

  // Without a row nothing is called.
  list->setCurrentItem(nullptr);
  dialog.ConnectShare();
  dialog.DisconnectShare();
  EXPECT_TRUE(control_.calls.empty());
  // Connect and Disconnect each ask for a selection and do not reach the control function.
  ASSERT_EQ(ui_.Calls("Information").size(), 2u);
  EXPECT_EQ(ui_.Calls("Information")[0].text, "Select a network share.");

  const struct {
    int row;
    // A pointer to the member function lets both commands go through the same loop.
    void (DRX_NetShareListDlg::*slot)();
    int result;
    const char* call;
    const char* status;  // of the row afterwards
  } steps[] = {
      {1, &DRX_NetShareListDlg::ConnectShare, 1, "nfs1:/export:0", "Connected"},
      {1, &DRX_NetShareListDlg::DisconnectShare, 0, "nfs1:/export:1", "Connected"},  // refused: unchanged
      {1, &DRX_NetShareListDlg::DisconnectShare, 1, "nfs1:/export:1", "Not Connected"},
      {0, &DRX_NetShareListDlg::ConnectShare, 0, "//srv/a:0", "Not Connected"},
  };
  // The order of the steps matters: the refused disconnect can only show "Connected" because the
  // step before it connected the share. A result of 0 leaves the status of the row alone.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.call);
    control_.calls.clear();
    // Exactly one answer per step, so nothing is left over for the next one.
    control_.results = {step.result};
    list->setCurrentItem(list->topLevelItem(step.row));
    (dialog.*step.slot)();
    ASSERT_EQ(control_.calls.size(), 1u);
    EXPECT_EQ(control_.calls[0], step.call);
    EXPECT_EQ(status(step.row), step.status);
  }

  // A connected share is written with its new status on OK, never on Cancel.
  control_.results = {1};
  list->setCurrentItem(list->topLevelItem(0));
  // The control function has been called at this point, but the new status is still only in the
  // dialog's copy.
  dialog.ConnectShare();
  dialog.reject();
  EXPECT_EQ(Share(1)->GetStatus(), 10u);
  // The copy outlives reject(), so accepting the same dialog afterwards still writes it: the
  // status goes from 10 to 1.
  dialog.accept();
  EXPECT_EQ(Share(1)->GetStatus(), 1u);
}

}  // namespace monitor_share_dialogs_test
