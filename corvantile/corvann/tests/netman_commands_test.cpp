// The network manager's add-command dialog, command view and command actions.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <string>

#include "corvann/drx_addcommanddlg.h"
#include "corvann/hosts/drx_syncnetconfig.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/gui_test_util.h"

namespace netman_commands_test {

// ---- the add-command dialog ----

class NetmanAddCommandDlg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hosts_.AddHost("alpha.example", 5200, "admin", "pw"), 1);
    ASSERT_EQ(hosts_.AddHost("Ωmega-host", 5201, "admin", "pw"), 1);
  }
  krl_test::DataRoot root_{"netman_adddlg"};
  drx_test::RecordingUiServices ui_;
  DRX_SyncNetConfig hosts_;
};

TEST_F(NetmanAddCommandDlg, ListsEveryHostAfterTheChoicePrompt) {
  DRX_AddCommandDlg dialog(nullptr);
  ASSERT_EQ(dialog.FillDialog(&hosts_), 1);
  QComboBox* combo = dialog.GetHostCombo();
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0).toStdString(), "Select Host");
  EXPECT_EQ(combo->itemText(1).toStdString(), "alpha.example");
  EXPECT_EQ(combo->itemText(2).toStdString(), "Ωmega-host");
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Select a host and enter a command name");
  EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "netman", "add_command_dialog"), 1);
}

// Add (or Enter in the name field) accepts only a name that is there and fits a command name
// (259 bytes of UTF-8: "é" is two) with a host chosen; each refusal is a box, the dialog stays.
TEST_F(NetmanAddCommandDlg, AcceptRefusesWithItsBoxAndStaysOpen) {
  struct Case {
    const char* what;
    std::string name;
    int hostIndex;
    const char* kind;  // the box's kind, "" when the dialog is accepted
    const char* box;
  };
  std::string fits;
  for (int i = 0; i < 129; ++i) fits += "é";
  const Case cases[] = {
      {"no name", "", 1, "Information", "Enter a command name."},
      {"no name, no host", "", 0, "Information", "Enter a command name."},
      {"no host", "Nightly", 0, "Information", "Select a host to add the command to."},
      {"260 bytes", fits + "é", 2, "Warning", "Command name is too long: at most 259 bytes are allowed."},
      {"259 bytes", fits + "a", 2, "", ""},
      {"blanks only", "   ", 1, "", ""},
  };
  for (const Case& c : cases) {
    for (const bool byEnter : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (byEnter ? " (Enter)" : " (Add)"));
      ui_.calls.clear();
      DRX_AddCommandDlg dialog(nullptr);
      dialog.FillDialog(&hosts_);
      dialog.GetNameEdit()->setText(QString::fromStdString(c.name));
      dialog.GetHostCombo()->setCurrentIndex(c.hostIndex);
      if (byEnter) {
        QTest::keyClick(dialog.GetNameEdit(), Qt::Key_Return);
      } else {
        QTest::mouseClick(dialog.GetAddButton(), Qt::LeftButton);
      }
      if (*c.kind == '\0') {
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(ui_.calls.empty());
        continue;
      }
      EXPECT_EQ(dialog.result(), QDialog::Rejected) << "the dialog closed";
      ASSERT_EQ(ui_.calls.size(), 1u);
      EXPECT_EQ(ui_.calls[0].kind, c.kind);
      EXPECT_EQ(ui_.calls[0].text, c.box);
    }
  }
}

TEST_F(NetmanAddCommandDlg, GetDataGivesTheListedHostAndTheWholeNameOrNothing) {
  DRX_AddCommandDlg dialog(nullptr);
  dialog.FillDialog(&hosts_);
  dialog.GetHostCombo()->setCurrentIndex(2);
  std::string name;
  for (int i = 0; i < 129; ++i) name += "é";
  dialog.GetNameEdit()->setText(QString::fromStdString(name + "a"));
  std::string host = "unchanged";
  std::string command = "unchanged";
  ASSERT_EQ(dialog.GetData(&host, &command), 1);
  EXPECT_EQ(host, "Ωmega-host");
  EXPECT_EQ(command, name + "a");

  // One byte more: refused whole, the caller's texts untouched.
  dialog.GetNameEdit()->setText(QString::fromStdString(name + "é"));
  host = command = "unchanged";
  EXPECT_EQ(dialog.GetData(&host, &command), 0);
  EXPECT_EQ(host, "unchanged");
  EXPECT_EQ(command, "unchanged");
}

TEST_F(NetmanAddCommandDlg, CancelAndEscapeReject) {
  for (const bool escape : {false, true}) {
    DRX_AddCommandDlg dialog(nullptr);
    dialog.FillDialog(&hosts_);
    dialog.show();
    dialog.setResult(-1);
    if (escape) {
      QTest::keyClick(&dialog, Qt::Key_Escape);
    } else {
      QTest::mouseClick(dialog.GetCancelButton(), Qt::LeftButton);
    }
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << (escape ? "Escape" : "Cancel");
    EXPECT_TRUE(ui_.calls.empty());
  }
}

}  // namespace netman_commands_test
