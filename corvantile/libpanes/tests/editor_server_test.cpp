// The editor against the real server: a command the utility added is fetched, changed on
// every page through its widgets, sent back, and what the utility then exports is the
// expected command.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "corvantile/testing/program_runner.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_rules.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/drx_searchrules.h"
#include "libkrlui/testing/console_server.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_editorcontrols.h"
#include "libpanes/drx_synccommanddlg.h"
#include "libpanes/tests/editor_test_util.h"
#include "libpanes/drx_synccommandtabe.h"
#include "libpanes/drx_synccommandtabf.h"
#include "libpanes/drx_synccommandtabg.h"
#include "libpanes/drx_synccommandtabm.h"
#include "libpanes/drx_synccommandtabr.h"
#include "libpanes/drx_syncinputsingle.h"

namespace editor_server_test {

using editor_test::PageOf;

// Takes one command round the whole circle: the utility adds it to a running server, a client
// fetches it, the editor changes it, the client sends it back, and the utility exports it for
// comparison with a stored XML file. The order is fixed, because each step works on what the one
// before left on the server or in the command object. Utility appends the test server's address to
// the arguments, Choose and Pick set a combo by text or by value, and ui_ answers the dialogs that
// the Rules and Exclude pages open.
class EditorServer : public drx_test::ConsoleServerTest {
 protected:
  // Runs the utility against this test's server; its result.
  corvantile_test::ProgramResult Utility(std::vector<std::string> args) {
    // The host and port go last, so a caller passes just the command and its own options.
    args.insert(args.end(), {"-host", "127.0.0.1", "-port", std::to_string(port_)});
    return corvantile_test::FinishProgram(
        corvantile_test::StartProgram(args, root_.Scratch("utility"), CORVANTILE_PROGRAM), kWaitMs);
  }

  // A fatal assertion leaves this helper and not the test that called it: after a missing item the
  // test goes on with the combo unchanged, and the failure stays on record.
  static void Choose(QComboBox* combo, const char* text) {
    ASSERT_NE(combo, nullptr);
    const int index = combo->findText(QString::fromUtf8(text));
    ASSERT_GE(index, 0) << "no item " << text;
    combo->setCurrentIndex(index);
  }
  static void Pick(QComboBox* combo, u32 value) {
    ASSERT_NE(combo, nullptr);
    // findData gives -1 for a value without an item. The assertion stops there, since
    // setCurrentIndex(-1) would clear the combo without a word.
    const int index = combo->findData(QVariant(value));
    ASSERT_GE(index, 0) << "no item of value " << value;
    combo->setCurrentIndex(index);
  }

  drx_test::RecordingUiServices ui_;
};

TEST_F(EditorServer, EveryPageChangedThroughItsWidgetsReachesTheServer) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst"), other = root_.Scratch("other");
  const corvantile_test::ProgramResult added = Utility({"-server_add_command", "Docs", "-source", src, "-dest", dst});
  ASSERT_EQ(added.exitCode, 0) << added.out << added.err;

  auto client = Login();
  ASSERT_NE(client, nullptr);
  KRL_Config config(KRL_PRODUCT_SERVER);
  DRX_ConfigObj params;
  DRX_SyncConfigUser user(&config, &params);
  DRX_SyncCommand command(&user);
  ASSERT_EQ(client->GetCommand(0, &command), 1);
  // The command is fetched and later sent back by index, so the name is checked before anything is
  // changed under index 0.
  ASSERT_STREQ(command.GetName(), "Docs");

  DRX_SyncCommandDlg dialog(nullptr, &config, &user, &params, &command, 1);
  ASSERT_EQ(dialog.FillDialog(&command), 1);
  // Dirs: another destination, two-way.
  auto* input = dynamic_cast<DRX_SyncInputSingle*>(PageOf<DRX_SyncCommandTabG>(dialog, "Dirs")->GetInput());
  // The Dirs page may hold another kind of input, for which the cast gives null.
  ASSERT_NE(input, nullptr);
  input->GetDestEdit()->setText(QString::fromUtf8(other.c_str()));
  Pick(input->GetModeCombo(), DRX_SYNC_MODE_TWO_WAY);
  // Schedule: every 15 minutes.
  DRX_SyncCommandTab* schedule = PageOf<DRX_SyncCommandTab>(dialog, "Schedule");
  // click() emits clicked() as a user's click does; setChecked() would emit toggled() alone.
  schedule->findChild<QCheckBox*>("TimeSync")->click();
  schedule->findChild<QSpinBox*>("TimeValue")->setValue(15);
  Choose(schedule->findChild<DRX_CodedCombo*>("TimeUnits"), "Minutes");
  // Advanced: SHA-512 verification.
  Pick(PageOf<DRX_SyncCommandTab>(dialog, "Advanced")->findChild<DRX_CodedCombo*>("CopyVerifyMode"), 7);
  // Options: the first copy flag turned over.
  QTreeWidgetItem* flag = PageOf<DRX_SyncCommandTabF>(dialog, "Options")->GetFlagList()->topLevelItem(0);
  // Turned relative to its present state, so the flag changes whatever the fetched command had
  // there.
  flag->setCheckState(0, flag->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  // Speed: four scan threads.
  PageOf<DRX_SyncCommandTab>(dialog, "Speed")->findChild<QSpinBox*>("ScanThreads")->setValue(4);
  // Rules: only *.txt files.
  ui_.dialogs.push_back([](QDialog* raw) {
    auto* rule = static_cast<DRX_SearchRuleDlg*>(raw);
    Pick(rule->GetKindCombo(), DRX_RULE_FILE_NAME);
    Pick(rule->GetOperatorCombo(), DRX_OP_WILDCARD);
    rule->GetValueEdit()->setText(QStringLiteral("*.txt"));
    rule->accept();
    return rule->result();
  });
  // The answer had to be queued first: AddRule opens the dialog and returns after the callback has
  // filled it.
  PageOf<DRX_SyncCommandTabR>(dialog, "Rules")->GetRulesWidget()->AddRule();
  // Exclude: one directory.
  ui_.dialogs.push_back([](QDialog* raw) {
    static_cast<DRX_InputDlg*>(raw)->FillDialog("cache");
    return int(QDialog::Accepted);
  });
  PageOf<DRX_SyncCommandTabE>(dialog, "Exclude")->AddExcludeDir();
  // Misc: error notifications to an address.
  auto* misc = PageOf<DRX_SyncCommandTabM>(dialog, "Misc");
  misc->GetCheckBox(DRX_SyncCommandTabM::kErrorNotifications)->setChecked(true);
  misc->GetEdit(DRX_SyncCommandTabM::kErrorNotifications)->setText(QStringLiteral("ops@example.org"));

  // Three steps, each checked: Accept lets the pages validate and closes the dialog, UpdateCommand
  // carries the widgets into the command, and SetCommand sends it to the index it came from. If
  // the accept is refused, the last recorded box gives the reason.
  dialog.Accept();
  ASSERT_EQ(dialog.result(), QDialog::Accepted) << (ui_.calls.empty() ? std::string() : ui_.calls.back().text);
  ASSERT_EQ(dialog.UpdateCommand(&command), 1);
  ASSERT_EQ(client->SetCommand(0, &command), 1);

  const std::string xml = root_.Scratch("out") + "/docs.xml";
  const corvantile_test::ProgramResult exported = Utility({"-server_export_command", "Docs", "-file", xml});
  ASSERT_EQ(exported.exitCode, 0) << exported.out << exported.err;
  std::string text = drx_test::ReadAll(xml);
  // Each search starts again at the beginning; the loop ends because "@DIR@" does not itself
  // contain the directory's path.
  for (size_t at; (at = text.find(root_.Dir())) != std::string::npos;) text.replace(at, root_.Dir().size(), "@DIR@");
  // The search includes the leading " v" and the closing space, so the same digits elsewhere stay
  // as they are; the + 2 then steps over " v" to replace the number alone.
  const size_t version = text.find(std::string(" v") + KRL_PRODUCT_VERSION + " ");
  if (version != std::string::npos) text.replace(version + 2, std::string(KRL_PRODUCT_VERSION).size(), "@VERSION@");
  const std::string expected = drx_test::ReadAll(CORVANTILE_SOURCE_DIR "/corvantile/libpanes/tests/data/edited_command.xml");
  EXPECT_EQ(text, expected) << "the export, with the test's directory as @DIR@ and the version as @VERSION@:\n"
                            << text;
}

}  // namespace editor_server_test
