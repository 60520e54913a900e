// The options dialog: its pages per mask, the widgets the option table gives each option, the
// round trip that writes back only what was edited, secrets shown blank, the shortcut editor,
// the advanced, GUI and account pages, and a screenshot of every page of the console's masks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_keycommand.h"
#include "libkrl/krl_options_table.h"
#include "libkrl/krl_users.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/krl_accountspage.h"
#include "libkrlui/krl_optionsdlg.h"
#include "libkrlui/krl_optionspages.h"
#include "libkrlui/krl_shortcutspage.h"
#include "libkrlui/krl_useraccountdlg.h"
#include "libkrlui/testing/gui_test_util.h"

namespace options_dialog_test {

// These tests drive the options dialog over one user configuration that starts with default values
// and two accounts. A typical test stores values in that configuration, builds a dialog on it,
// calls FillDialog to load the widgets, and finds a widget by its option name to read or edit it.
// UpdateConfig, or accepting the dialog, then carries the edits back, and the test reads the
// configuration again. Several tests also take a snapshot of the serialized fields before the
// dialog is built and compare it with one taken after the update, so an unintended write shows up
// as well as a missing one.
class OptionsDialog : public ::testing::Test {
 protected:
  // The assertions are fatal, so a test body does not run on a half-built configuration. The order
  // of the two accounts matters: the accounts test expects alice on row 0, bob on row 1 with id 2,
  // and the next new account to get id 3.
  void SetUp() override {
    ASSERT_EQ(user_.InitDefConfig(&config_), 1);
    ASSERT_EQ(user_.GetUserList()->AddUser("alice", "alicepw", KRL_PERM_USER_ACCOUNTS | KRL_PERM_READ_HISTORY), 1);
    ASSERT_EQ(user_.GetUserList()->AddUser("bob", "bobpw", KRL_PERM_READ_HISTORY), 1);
  }

  // The user configuration as a peer allowed to read it gets it: field -> value, child
  // records by their whole content.
  std::map<std::string, std::string> Fields() {
    DRX_ConfigObj record("UserConfig");
    // Secrets are serialized in plain form, so a changed password changes the snapshot too.
    EXPECT_EQ(user_.Serialize(&record, KRL_SECRETS_PLAIN), 1);
    std::map<std::string, std::string> fields;
    for (DRX_Field* field = record.GetHead(); field != nullptr; field = field->GetNext()) {
      std::string value;
      if (field->IsRecord()) {
        // The cast relies on the IsRecord check above it. A child record becomes one string, for
        // example "A=1;B=2;", and an inner field with a null value is written as "{}". The walk
        // goes one level down, so a comparison tells that a record changed but not which of its
        // fields did.
        for (DRX_Field* inner = static_cast<DRX_ConfigObj*>(field)->GetHead(); inner != nullptr;
             inner = inner->GetNext()) {
          value += std::string(inner->GetName() != nullptr ? inner->GetName() : "") + "=" +
                   (inner->GetValue() != nullptr ? inner->GetValue() : "{}") + ";";
        }
      } else if (field->GetValue() != nullptr) {
        value = field->GetValue();
      }
      // Keys are sorted by the map, not kept in record order, so lists of changed names built from
      // it come out alphabetically. If two fields had the same name, the later one would replace
      // the earlier.
      fields[field->GetName()] = value;
    }
    return fields;
  }

  // Declared first, so it exists before the configuration objects are constructed and outlives
  // them.
  krl_test::DataRoot root_{"options"};
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_;
  // This takes the addresses of the two members above, so it has to stay below them: members are
  // constructed in declaration order and destroyed in reverse.
  DRX_SyncConfigUser user_{&config_, &params_};
};

// Joins the titles in list order with commas and no trailing one. A dialog without pages gives an
// empty string, which is what the 0x30 case compares with.
std::string PageTitles(const KRL_OptionsDlg& dialog) {
  std::string titles;
  for (int i = 0; i < dialog.GetPageList()->count(); ++i) {
    titles += (i > 0 ? "," : "") + dialog.GetPageList()->item(i)->text().toStdString();
  }
  return titles;
}

TEST_F(OptionsDialog, EachMaskShowsItsPagesInTableOrder) {
  struct Case {
    u32 mask;
    const char* pages;
  };
  // The masks differ by single bits: 4047 - 3023 = 1024 takes away User Accounts, 4047 - 1999 =
  // 2048 takes away GUI, and 975 lacks both. GUI has the higher bit yet stands before User
  // Accounts, so the order comes from the page table and not from the bits. 0x30 is made of the
  // two bits that 4047 leaves out below its highest bit.
  const Case cases[] = {
      {4047, "General,Server,Connection,E-mail,Logs,Reports,Advanced,GUI,Keyboard Shortcuts,User Accounts"},
      {3023, "General,Server,Connection,E-mail,Logs,Reports,Advanced,GUI,Keyboard Shortcuts"},
      {1999, "General,Server,Connection,E-mail,Logs,Reports,Advanced,Keyboard Shortcuts,User Accounts"},
      {975, "General,Server,Connection,E-mail,Logs,Reports,Advanced,Keyboard Shortcuts"},
      {7, "General,Advanced,Keyboard Shortcuts"},
      {0x30, ""},  // bits without a page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, c.mask, 0xFFFFFFFFu);
    ASSERT_EQ(dialog.FillDialog(), 1);
    EXPECT_EQ(PageTitles(dialog), c.pages);
    // The page count has to agree with the list, since the screenshot test uses it as the bound
    // for ShowPage and GetPageDef.
    EXPECT_EQ(dialog.GetPageCount(), dialog.GetPageList()->count());
  }
  // The title is read without a call to FillDialog, so it has to be set when the dialog is
  // constructed.
  KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, 4047, 0xFFFFFFFFu);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Corvantile Server Options");
}

TEST_F(OptionsDialog, EveryOptionOfAPageGroupHasTheWidgetOfItsType) {
  KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, 4047, 0xFFFFFFFFu);
  ASSERT_EQ(dialog.FillDialog(), 1);
  // Every row of the groups the page table names is on the dialog once; the others nowhere.
  for (const KRL_OptionDef& def : KRL_OPTIONS) {
    // An option counts as listed when a page in the page table names its group. The mask used here
    // shows all ten pages, so no listed option is missing just because its page was masked out.
    bool listed = false;
    for (const KRL_OptionsPageDef& page : KRL_GetOptionsPages()) {
      for (const char* group : page.groups) listed = listed || std::strcmp(group, def.group) == 0;
    }
    // Widgets carry the option's name as their object name. The count must be exactly one because
    // the other lookups use findChild, which would return one of several namesakes without any
    // complaint.
    EXPECT_EQ(dialog.findChildren<QWidget*>(QString::fromUtf8(def.name)).size(), listed ? 1 : 0) << def.name;
  }

  struct Case {
    const char* option;
    const char* kind;  // "check", "choice", "spin", "edit", "secret"
    u64 limit;         // the spin box's maximum or the text's byte limit
  };
  // MaxLogMessage goes up to 4294967295, which is more than the int range of a plain QSpinBox can
  // hold. This is why the number case expects a KRL_NumberSpinBox and sets and reads back the
  // maximum itself.
  const Case cases[] = {
      {"EnableEmail", "check", 0},        {"MaxLogMessage", "spin", 4294967295u},
      {"ServerLogonMode", "choice", 0},   {"ReportsDateFormat", "choice", 0},
      {"ProxyPort", "spin", 65535},       {"ProxyServer", "edit", 259},
      {"DefaultFont", "edit", 259},       {"ErrorLogDirectory", "edit", 4095},
      {"EmailPassword", "secret", 259},   {"ServerPassword", "secret", 259},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    QWidget* widget = dialog.findChild<QWidget*>(QString::fromUtf8(c.option));
    ASSERT_NE(widget, nullptr);
    // Held as a std::string so that the comparisons below look at the characters and not at
    // pointers.
    const std::string kind = c.kind;
    if (kind == "check") {
      EXPECT_NE(qobject_cast<QCheckBox*>(widget), nullptr);
    } else if (kind == "choice") {
      EXPECT_NE(qobject_cast<QComboBox*>(widget), nullptr);
    } else if (kind == "spin") {
      auto* spin = qobject_cast<KRL_NumberSpinBox*>(widget);
      ASSERT_NE(spin, nullptr);
      EXPECT_EQ(spin->GetMinimum(), 0u);
      EXPECT_EQ(spin->GetMaximum(), c.limit);
      spin->SetValue(c.limit);
      EXPECT_EQ(spin->GetValue(), c.limit);
    } else {
      auto* edit = qobject_cast<QLineEdit*>(widget);
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->echoMode(), kind == "secret" ? QLineEdit::Password : QLineEdit::Normal);
      // The limit holds in bytes: one two-byte character past it is refused on OK with the
      // warning, and the dialog stays open on that option's page.
      drx_test::RecordingUiServices ui;
      // For a limit of 259 this is 257 letters plus one two-byte character: 259 bytes but 258
      // characters. With the extra "b" it is 260 bytes and 259 characters, so a check that counted
      // characters would wrongly let it through.
      const QString fits = QString(static_cast<int>(c.limit) - 2, QLatin1Char('a')) + QString::fromUtf8("\xc3\xa4");
      edit->setText(fits + QLatin1Char('b'));
      // Going to the first page beforehand makes the visibility check below meaningful: the
      // refused accept itself has to switch to the page that holds the option.
      dialog.ShowPage(0);
      dialog.accept();
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      ASSERT_EQ(ui.Calls("Warning").size(), 1u);
      EXPECT_EQ(ui.Calls("Warning")[0].text, KRL_OptionGroupsPage::OptionLabel(c.option).toStdString() +
                                                 " is too long: at most " + std::to_string(c.limit) +
                                                 " bytes are allowed.");
      EXPECT_TRUE(widget->isVisibleTo(&dialog));
      // The text is put back to exactly the limit, so the next case gets a single warning about
      // its own option and the final accept can succeed.
      edit->setText(fits);
    }
  }
  // By now the tested number boxes hold their maximum and the tested texts are exactly at their
  // byte limit. Accepting must go through without a message, which shows that the limits
  // themselves are allowed values.
  drx_test::RecordingUiServices ui;
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(ui.calls.empty());
}

TEST_F(OptionsDialog, EveryShownOptionHasADisplayRowWithUsersWordsChoicesAndUnits) {
  // The display table covers exactly the options the pages show.
  size_t shown = 0;
  for (const KRL_OptionDef& def : KRL_OPTIONS) {
    bool listed = false;
    for (const KRL_OptionsPageDef& page : KRL_GetOptionsPages()) {
      for (const char* group : page.groups) listed = listed || std::strcmp(group, def.group) == 0;
    }
    shown += listed ? 1 : 0;
    // This checks both directions: a shown option needs a display row and a hidden one must not
    // have any. The size comparison after the loop then rules out surplus rows, such as one for a
    // name that is not in the option table.
    EXPECT_EQ(KRL_FindOptionDisplay(def.name) != nullptr, listed) << def.name;
  }
  EXPECT_EQ(KRL_GetOptionDisplays().size(), shown);
  // Acronyms as users write them, in every label.
  for (const KRL_OptionDisplay& row : KRL_GetOptionDisplays()) {
    // Splitting at anything but letters compares whole words, so "(TLS)" yields "TLS", while a
    // word that merely contains "os" is not taken for the acronym. A label with "Tls" would fail,
    // because its upper-case form matches but the word itself does not.
    for (const QString& word : QString::fromUtf8(row.label).split(QRegularExpression(QStringLiteral("[^A-Za-z]+")))) {
      const QString upper = word.toUpper();
      for (const char* acronym : {"OS", "ODBC", "CA", "SMTP", "CSV", "TLS", "PDF"}) {
        if (upper == QLatin1String(acronym)) {
          EXPECT_EQ(word, upper) << row.label;
        }
      }
    }
  }

  KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, 4047, 0xFFFFFFFFu);
  ASSERT_EQ(dialog.FillDialog(), 1);
  struct Labelled {
    const char* option;
    const char* label;  // a check box's text, or the label before the control
    const char* unit;   // the text after a number, or null
  };
  const Labelled labelled[] = {
      {"EnableOsLogon", "Enable OS Logon", nullptr},     {"EmailCaFile", "SMTP CA File:", nullptr},
      {"EnableOdbc", "Enable ODBC", nullptr},            {"CsvReportsDelimiter", "CSV Reports Delimiter:", nullptr},
      {"EmailSecureConnect", "Use Secure Connection (TLS)", nullptr},
      {"MinFreeMemory", "Min Free Memory:", "MB"},       {"MinDiskSpace", "Min Free Disk Space:", "%"},
      {"StatusReportsInterval", "Status Reports Interval:", "hours"},
      {"DiskSpaceWarning", "Disk Space Warning Below:", "%"},
      {"ProxyPort", "Proxy Port:", nullptr},
  };
  for (const Labelled& c : labelled) {
    SCOPED_TRACE(c.option);
    QWidget* widget = dialog.findChild<QWidget*>(QString::fromUtf8(c.option));
    ASSERT_NE(widget, nullptr);
    // A check box carries its own text, so it has no separate label in the grid to look up.
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      EXPECT_EQ(box->text().toStdString(), c.label);
      continue;
    }
    // The control has to be a direct child of the widget that owns the grid; otherwise its row
    // cannot be found this way. The label is expected in column 0 of that row and the unit in
    // column 2.
    auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
    // An empty cell and a cell with something other than a label both give "(none)". A number
    // without a unit is therefore checked to have no text after it, and a missing label fails with
    // a readable message.
    auto textAt = [grid, row](int at) {
      QLayoutItem* item = grid->itemAtPosition(row, at);
      auto* label = item != nullptr ? qobject_cast<QLabel*>(item->widget()) : nullptr;
      return label != nullptr ? label->text().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(textAt(0), c.label);
    EXPECT_EQ(textAt(2), c.unit != nullptr ? c.unit : "(none)");
  }
}

TEST_F(OptionsDialog, CodedValuesAreNamedChoicesAndAValueWithoutOneIsKept) {
  auto items = [](const QComboBox* combo) {
    std::string texts;
    for (int i = 0; i < combo->count(); ++i) texts += (i > 0 ? "|" : "") + combo->itemText(i).toStdString();
    return texts;
  };
  struct Case {
    const char* option;
    u32 stored;
    const char* items;    // after the fill, an extra item for a value no choice names
    const char* current;
    const char* choose;   // null: left as shown
    u32 saved;
  };
  // In the first case 2 is shown as "Signature" and choosing "Client Logon" saves 0. In the second
  // no choice stands for 7, so a fourth item "7" appears as the current one, and leaving it alone
  // saves 7 instead of falling back to a named choice.
  const Case cases[] = {
      {"ServerLogonMode", 2, "Client Logon|Operating-System Account|Signature", "Signature", "Client Logon", 0},
      {"ServerLogonMode", 7, "Client Logon|Operating-System Account|Signature|7", "7", nullptr, 7},
      {"ReportsDateFormat", 0, "YYYY/MM/DD|MM/DD/YYYY|DD/MM/YYYY|DD/Mon/YYYY", "YYYY/MM/DD", "DD/Mon/YYYY", 3},
      {"ReportsDateFormat", 9, "YYYY/MM/DD|MM/DD/YYYY|DD/MM/YYYY|DD/Mon/YYYY|9", "9", nullptr, 9},
      {"ErrorMode", 0, "Continue Up to the Error Limits", "Continue Up to the Error Limits", nullptr, 0},
      {"ConnectMode", 0, "Direct Connection", "Direct Connection", nullptr, 0},
      {"CsvReportsDelimiter", 0, "Comma (,)", "Comma (,)", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.stored));
    const u32 index = KRL_FindOption(c.option);
    ASSERT_EQ(user_.GetOptionValues()->SetNumber(index, c.stored), 1);
    // The configuration is shared by all cases of the loop, so the snapshot is taken after this
    // case's value is stored and before the dialog can write anything.
    const std::map<std::string, std::string> before = Fields();
    KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, 4047, 0xFFFFFFFFu);
    ASSERT_EQ(dialog.FillDialog(), 1);
    auto* combo = dialog.findChild<QComboBox*>(QString::fromUtf8(c.option));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(items(combo), c.items);
    EXPECT_EQ(combo->currentText().toStdString(), c.current);
    if (c.choose != nullptr) combo->setCurrentText(QString::fromUtf8(c.choose));
    ASSERT_EQ(dialog.UpdateConfig(), 1);
    EXPECT_EQ(user_.GetOptionValues()->GetNumber(index), c.saved);
    // The record changes in that field only, and only when the user chose.
    std::string changed;
    for (const auto& [name, value] : Fields()) {
      // A field that the update newly added would make at() throw and so fail the test.
      if (before.at(name) != value) changed += name + ",";
    }
    EXPECT_EQ(changed, c.choose != nullptr ? std::string(c.option) + "," : "");
  }
  ASSERT_EQ(user_.GetOptionValues()->SetNumber(KRL_FindOption("ServerLogonMode"), 7), 1);
  KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, 4047, 0xFFFFFFFFu);
  ASSERT_EQ(dialog.FillDialog(), 1);
  ASSERT_EQ(dialog.FillDialog(), 1);
  EXPECT_EQ(items(dialog.findChild<QComboBox*>("ServerLogonMode")), "Client Logon|Operating-System Account|Signature|7")
      << "a second fill adds no second extra item";
}

// "Use Secure Connect" and the mail connect mode show one setting as the mail client reads
// it (no extra item for a stored number no form offers), write nothing when left alone, and
// follow each other while the user edits.
TEST_F(OptionsDialog, SecureConnectAndTheMailConnectModeAreOneSetting) {
  const u32 secureIndex = KRL_FindOption("EmailSecureConnect");
  const u32 modeIndex = KRL_FindOption("EmailConnectMode");
  constexpr const char* kIfAvailable = "If Available, Use Secure TLS Connection";
  constexpr const char* kTls = "Use Secure TLS Connection";
  constexpr const char* kSsl = "Use Secure SSL Connection";
  struct Case {
    int storedSecure;
    u32 storedMode;
    bool ticked;          // shown
    const char* current;  // shown
    std::function<void(QCheckBox*, QComboBox*)> edit;  // null: left alone
    int savedSecure;
    u32 savedMode;
  };
  // Secure 0 shows the "if available" mode whatever number is stored, as in 0,2. With secure 1 a
  // stored 2 shows SSL, while 0, 1 and 7 show TLS. Edits save a matching pair: ticking the box on
  // 0,0 gives 1,1, unticking 1,1 gives 0,0, and choosing SSL on 0,0 gives 1,2.
  const Case cases[] = {
      {0, 0, false, kIfAvailable, nullptr, 0, 0},
      {1, 0, true, kTls, nullptr, 1, 0},   // an older default: TLS required
      {0, 2, false, kIfAvailable, nullptr, 0, 2},
      {1, 2, true, kSsl, nullptr, 1, 2},
      {1, 7, true, kTls, nullptr, 1, 7},
      {0, 0, false, kIfAvailable, [](QCheckBox* box, QComboBox*) { box->setChecked(true); }, 1, 1},
      {1, 1, true, kTls, [](QCheckBox* box, QComboBox*) { box->setChecked(false); }, 0, 0},
      {1, 2, true, kSsl, [=](QCheckBox*, QComboBox* combo) { combo->setCurrentText(kIfAvailable); }, 0, 0},
      {0, 0, false, kIfAvailable, [=](QCheckBox*, QComboBox* combo) { combo->setCurrentText(kSsl); }, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.storedSecure) + "," + std::to_string(c.storedMode) + (c.edit ? " edited" : ""));
    ASSERT_EQ(user_.GetOptionValues()->SetNumber(secureIndex, c.storedSecure), 1);
    ASSERT_EQ(user_.GetOptionValues()->SetNumber(modeIndex, c.storedMode), 1);
    const std::map<std::string, std::string> before = Fields();
    KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, 4047, 0xFFFFFFFFu);
    ASSERT_EQ(dialog.FillDialog(), 1);
    auto* box = dialog.findChild<QCheckBox*>("EmailSecureConnect");
    auto* combo = dialog.findChild<QComboBox*>("EmailConnectMode");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(combo, nullptr);
    // Three items even when 7 is stored, unlike the other coded options, which gain an extra item
    // for a number without a name.
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(box->isChecked(), c.ticked);
    EXPECT_EQ(combo->currentText().toStdString(), c.current);
    // An edit touches just one of the two widgets, so the saved pair is right only if the other
    // one followed. An empty function means that the case leaves both alone.
    if (c.edit) c.edit(box, combo);
    ASSERT_EQ(dialog.UpdateConfig(), 1);
    EXPECT_EQ(user_.GetOptionValues()->GetNumber(secureIndex), static_cast<u64>(c.savedSecure));
    EXPECT_EQ(user_.GetOptionValues()->GetNumber(modeIndex), c.savedMode);
    if (!c.edit) {
      // Untouched pairs such as 1,7 must come back as they were, although the widgets show them as
      // plain TLS. Comparing the whole record also catches a write to some other field.
      EXPECT_EQ(Fields(), before);
    }
  }
}

TEST_F(OptionsDialog, RoundTripWritesExactlyTheEditedOptions) {
  // A flag stored as 5 reads as on; left alone it stays 5. A text setting is never shown. A
  // text that is no UTF-8 is shown with replacement characters; left alone it keeps its bytes.
  ASSERT_EQ(user_.SetAdvancedOption("Process System Files", 5), 1);
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so turning this text into a QString loses them.
  // Writing the widget's text back without an edit would destroy the stored value.
  ASSERT_EQ(user_.SetCaptionFont("Caption\xff\xfe"), 1);
  ASSERT_EQ(user_.SetAdvancedText("WebBindAddress", "0.0.0.0"), 1);
  const std::map<std::string, std::string> before = Fields();

  KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, 4047, 0xFFFFFFFFu);
  ASSERT_EQ(dialog.FillDialog(), 1);
  dialog.findChild<KRL_NumberSpinBox*>("MaxLogMessage")->SetValue(777);
  dialog.findChild<QCheckBox*>("EnableEmail")->setChecked(true);
  dialog.findChild<QLineEdit*>("ProxyServer")->setText(QString::fromUtf8("proxy.\xc3\xa4.example"));
  // Edited and set back: unchanged.
  dialog.findChild<KRL_NumberSpinBox*>("ProxyPort")->SetValue(1);
  // This has to be the value the dialog loaded; ProxyPort is missing from the expected changes
  // below because edits are judged by the final value and not by whether the widget was touched.
  dialog.findChild<KRL_NumberSpinBox*>("ProxyPort")->SetValue(8080);
  auto* advanced = static_cast<KRL_AdvancedOptionsPage*>(dialog.FindPage(KRL_OptionsPageKind::Advanced));
  ASSERT_NE(advanced->FindBox("Process System Files"), nullptr);
  EXPECT_TRUE(advanced->FindBox("Process System Files")->isChecked());
  EXPECT_EQ(advanced->FindBox("WebBindAddress"), nullptr);
  advanced->FindBox("Enable Crash Log File")->setChecked(true);
  ASSERT_EQ(dialog.UpdateConfig(), 1);

  const std::map<std::string, std::string> after = Fields();
  std::string changed;
  for (const auto& [name, value] : after) {
    if (before.at(name) != value) changed += name + ",";
  }
  // The names are in the map's alphabetical order. AdvancedOptions appears because of the one
  // ticked flag; the caption font and the proxy port must not appear.
  EXPECT_EQ(changed, "AdvancedOptions,EnableEmail,MaxLogMessage,ProxyServer,");
  EXPECT_EQ(user_.GetMaxLogMessage(), 777u);
  EXPECT_STREQ(user_.GetProxyServer(), "proxy.\xc3\xa4.example");
  EXPECT_STREQ(user_.GetCaptionFont(), "Caption\xff\xfe");
  DRX_Field* flag = nullptr;
  ASSERT_EQ(user_.GetAdvancedOptions()->GetFieldByName("Process System Files", &flag), 1);
  // The snapshot shows the advanced options as a single entry that was expected to change, so the
  // untouched flag is checked on its own. Its raw text is compared, since a rewrite to 1 would
  // still read as on.
  EXPECT_STREQ(flag->GetValue(), "5");
  EXPECT_EQ(user_.GetAdvancedOption("Enable Crash Log File"), 1);
  std::string bind;
  EXPECT_EQ(user_.GetAdvancedText("WebBindAddress", &bind), 1);
  EXPECT_EQ(bind, "0.0.0.0");
}

TEST_F(OptionsDialog, ASecretLeftBlankIsUnchanged) {
  struct Case {
    const char* stored;  // "" as the server sends it to a login that may not read it
    const char* typed;   // null: left as shown
    const char* shown;
    const char* kept;
  };
  // An empty edit when the dialog is saved keeps the stored password, whether it was empty from
  // the start or was cleared by the user, as in the second case. For a login that was sent an
  // empty value this avoids overwriting anything, and a typed text replaces the old one in both
  // situations.
  const Case cases[] = {
      {"mailpw", nullptr, "mailpw", "mailpw"},
      {"mailpw", "", "mailpw", "mailpw"},
      {"mailpw", "newpw", "mailpw", "newpw"},
      {"", nullptr, "", ""},
      {"", "newpw", "", "newpw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + (c.typed != nullptr ? c.typed : "(untouched)"));
    ASSERT_EQ(user_.SetEmailPassword(c.stored), 1);
    KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, 3023, 0xFFFFFFFFu);
    ASSERT_EQ(dialog.FillDialog(), 1);
    auto* edit = dialog.findChild<QLineEdit*>("EmailPassword");
    EXPECT_EQ(edit->text().toStdString(), c.shown);
    if (c.typed != nullptr) edit->setText(QString::fromUtf8(c.typed));
    ASSERT_EQ(dialog.UpdateConfig(), 1);
    EXPECT_STREQ(user_.GetEmailPassword(), c.kept);
  }
}

TEST_F(OptionsDialog, ShortcutsAreRecordedAsTheLookupFormsThemAndRoundTrip) {
  drx_test::RecordingUiServices ui;
  KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, 7, 0xFFFFFFFFu);
  ASSERT_EQ(dialog.FillDialog(), 1);
  auto* page = static_cast<KRL_ShortcutsPage*>(dialog.FindPage(KRL_OptionsPageKind::Shortcuts));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetList()->topLevelItem(0)->text(0).toStdString(), "Open Online Help");
  EXPECT_EQ(page->GetList()->topLevelItem(0)->text(1).toStdString(), "F1");

  // Keys go to the command selected in the list, so the selection has to come before the key
  // press.
  ASSERT_EQ(page->SelectCommand(DRX_KEYCMD_EDIT), 1);
  // A modifier alone records nothing; the keypad modifier is not part of the text.
  QTest::keyClick(page->GetEdit(), Qt::Key_Control, Qt::ControlModifier);
  EXPECT_EQ(page->GetEdit()->GetText().toStdString(), "Ctrl+E");
  QTest::keyClick(page->GetEdit(), Qt::Key_5, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(page->GetEdit()->GetText().toStdString(), "Ctrl+5");
  QTest::keyClick(page->GetEdit(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  // The same key press is given straight to the function that forms the text. It must match what
  // the editor recorded and what is saved for this command below, or the stored shortcut would not
  // be found when the key is pressed.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(KRL_KeyEventText(&press), "Ctrl+Shift+E");

  // A key another command has is refused and the editor shows the command's own key again.
  ASSERT_EQ(page->SelectCommand(DRX_KEYCMD_COPY), 1);
  // F9 belongs to the start command, which must still have it after the update, while the copy
  // command keeps Ctrl+C.
  QTest::keyClick(page->GetEdit(), Qt::Key_F9);
  ASSERT_EQ(ui.Calls("Information").size(), 1u);
  EXPECT_EQ(ui.Calls("Information")[0].text, "The shortcut F9 is already assigned to \"Start Sync Command\".");
  EXPECT_EQ(page->GetEdit()->GetText().toStdString(), "Ctrl+C");
  ASSERT_EQ(page->SelectCommand(DRX_KEYCMD_RENAME), 1);
  QTest::mouseClick(page->GetClearButton(), Qt::LeftButton);

  ASSERT_EQ(dialog.UpdateConfig(), 1);
  std::map<u32, std::string> keys;
  for (auto* item = user_.GetKeyboardShortcuts()->GetHead(); item != nullptr; item = item->GetNext()) {
    keys[item->GetData()->GetCmdId()] = item->GetData()->GetKey();
    // An entry's name repeats its key text, with a null name standing for a cleared shortcut, so
    // both have to be changed together.
    EXPECT_STREQ(item->GetName() != nullptr ? item->GetName() : "", item->GetData()->GetKey());
  }
  // The count is checked before the lookups below, because operator[] would quietly add an empty
  // entry for a missing command. It is what shows that the cleared rename command is still in the
  // list with an empty key.
  EXPECT_EQ(keys.size(), 12u);
  EXPECT_EQ(keys[DRX_KEYCMD_EDIT], "Ctrl+Shift+E");
  EXPECT_EQ(keys[DRX_KEYCMD_COPY], "Ctrl+C");
  EXPECT_EQ(keys[DRX_KEYCMD_RENAME], "");
  EXPECT_EQ(keys[DRX_KEYCMD_START], "F9");
}

TEST_F(OptionsDialog, TheGuiPageTakesTheGuiOptionsThatTheRecordHolds) {
  // The server's table has two of the four GUI options.
  KRL_OptionsDlg console(nullptr, &config_, &user_, &params_, 4047, 0xFFFFFFFFu);
  ASSERT_EQ(console.FillDialog(), 1);
  auto* gui = static_cast<KRL_AdvancedOptionsPage*>(console.FindPage(KRL_OptionsPageKind::GuiOptions));
  auto* advanced = static_cast<KRL_AdvancedOptionsPage*>(console.FindPage(KRL_OptionsPageKind::Advanced));
  EXPECT_NE(gui->FindBox("Show Main Toolbar"), nullptr);
  EXPECT_NE(gui->FindBox("Save Last GUI Layout"), nullptr);
  EXPECT_EQ(gui->FindBox("Minimize To System Tray"), nullptr);
  EXPECT_EQ(advanced->FindBox("Show Main Toolbar"), nullptr);
  EXPECT_NE(advanced->FindBox("Disable Failed Periodic Commands"), nullptr);
  gui->FindBox("Show Main Toolbar")->setChecked(false);
  ASSERT_EQ(console.UpdateConfig(), 1);
  EXPECT_EQ(user_.GetAdvancedOption("Show Main Toolbar"), 0);
  // Saving must not add an option that the record did not hold and for which no box was shown.
  EXPECT_EQ(user_.IsAdvancedFlag("Minimize To System Tray"), 0);

  // Without a GUI page they stay on the advanced page.
  KRL_OptionsDlg manager(nullptr, &config_, &user_, &params_, 975, 0xFFFFFFFFu);
  ASSERT_EQ(manager.FillDialog(), 1);
  advanced = static_cast<KRL_AdvancedOptionsPage*>(manager.FindPage(KRL_OptionsPageKind::Advanced));
  ASSERT_NE(advanced->FindBox("Show Main Toolbar"), nullptr);
  // The second dialog was filled after the first one had saved, so the unticked box shows that the
  // value went through the shared configuration.
  EXPECT_FALSE(advanced->FindBox("Show Main Toolbar")->isChecked());
}

// Fills the account dialog and presses OK; its result.
std::function<int(QDialog*)> AccountAnswer(const char* name, const char* password, u32 permissions) {
  // The lambda copies the pointers and not the characters, so the texts must live until the
  // account dialog is shown; the callers pass literals. The cast requires that the queued answer
  // is used for an account dialog.
  return [=](QDialog* shown) {
    auto* dialog = static_cast<KRL_UserAccountDlg*>(shown);
    dialog->GetNameEdit()->setText(QString::fromUtf8(name));
    dialog->GetPasswordEdit()->setText(QString::fromUtf8(password));
    // The bit is shifted out of the unsigned value after the highest position and becomes 0, which
    // ends the loop. Positions without a check box are skipped, so a permission that the dialog
    // does not offer cannot be set this way.
    for (u32 bit = 1; bit != 0; bit <<= 1) {
      if (QCheckBox* box = dialog->GetPermissionBox(bit)) box->setChecked((permissions & bit) != 0);
    }
    dialog->accept();
    // Accepting can be refused, as with a taken name, so the dialog's real result is returned and
    // not a fixed success.
    return dialog->result();
  };
}

TEST_F(OptionsDialog, AccountsAreEditedOnTheirOwnRowsAndWrittenOnlyWhenChanged) {
  drx_test::RecordingUiServices ui;
  DRX_KrlUser* alice = nullptr;
  ASSERT_EQ(user_.GetUserList()->GetUser("alice", &alice), 1);
  // Alice's id marks her as the logged-in account, which is what makes her row impossible to
  // delete further down.
  KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, 4047, alice->GetUserId());
  ASSERT_EQ(dialog.FillDialog(), 1);
  auto* page = static_cast<KRL_UserAccountsPage*>(dialog.FindPage(KRL_OptionsPageKind::Accounts));
  QTreeWidget* list = page->GetList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(1)->text(1).toStdString(), "Read History and Reports");

  // The login's own account cannot be deleted; nothing selected asks for a selection.
  page->DeleteAccount();
  list->setCurrentItem(list->topLevelItem(0));
  page->DeleteAccount();
  ASSERT_EQ(ui.Calls("Information").size(), 2u);
  EXPECT_EQ(ui.Calls("Information")[0].text, "Please, select a user account to delete.");
  EXPECT_EQ(ui.Calls("Information")[1].text, "The user account you are logged in with cannot be deleted.");

  // A taken name keeps the dialog open and adds nothing.
  ui.dialogs.push_back(AccountAnswer("alice", "pw", KRL_PERM_READ_HISTORY));
  page->AddAccount();
  EXPECT_EQ(ui.Calls("Information").back().text, "A user account named \"alice\" already exists.");
  EXPECT_EQ(list->topLevelItemCount(), 2);

  // Bob renamed with his password left blank and a permission more; carol added.
  list->setCurrentItem(list->topLevelItem(1));
  ui.dialogs.push_back(AccountAnswer("bobby", "", KRL_PERM_READ_HISTORY | KRL_PERM_RUN_COMMANDS));
  page->EditAccount();
  ui.dialogs.push_back(AccountAnswer("carol", "carolpw", KRL_PERM_READ_HISTORY));
  page->AddAccount();
  ASSERT_EQ(dialog.UpdateConfig(), 1);

  DRX_KrlUser* bob = nullptr;
  ASSERT_EQ(user_.GetUserList()->GetUser("bobby", &bob), 1);
  // Renaming keeps the id, so the edited row is tied to its account by something other than the
  // name. The old password still works because a blank password field means no change.
  EXPECT_EQ(bob->GetUserId(), 2u);
  EXPECT_EQ(bob->CheckPassword("bobpw"), 1);
  EXPECT_EQ(bob->GetPermissions(), KRL_PERM_READ_HISTORY | KRL_PERM_RUN_COMMANDS);
  DRX_KrlUser* carol = nullptr;
  ASSERT_EQ(user_.GetUserList()->GetUser("carol", &carol), 1);
  EXPECT_EQ(carol->GetUserId(), 3u);
  EXPECT_EQ(carol->CheckPassword("carolpw"), 1);
  EXPECT_EQ(user_.GetUserList()->IsUserExists("bob"), 0);

  // Deleting asks first; No keeps the account.
  list->setCurrentItem(list->topLevelItem(2));
  // One answer is queued per question. The selection must survive the No, since the second call
  // deletes the same row without selecting it again.
  ui.buttons.push_back(QMessageBox::No);
  page->DeleteAccount();
  ui.buttons.push_back(QMessageBox::Yes);
  page->DeleteAccount();
  EXPECT_EQ(ui.Calls("Question").back().text, "Are you sure you want to delete the user account \"carol\"?");
  ASSERT_EQ(dialog.UpdateConfig(), 1);
  EXPECT_EQ(user_.GetUserList()->IsUserExists("carol"), 0);
  EXPECT_EQ(user_.GetUserList()->Count(), 2u);
}

TEST_F(OptionsDialog, ScreenshotsOfEveryPageOfTheConsoleMasks) {
  ASSERT_EQ(user_.SetEmailPassword("mailpw"), 1);
  for (u32 mask : {4047u, 3023u}) {
    KRL_OptionsDlg dialog(nullptr, &config_, &user_, &params_, mask, 1);
    ASSERT_EQ(dialog.FillDialog(), 1);
    for (int page = 0; page < dialog.GetPageCount(); ++page) {
      dialog.ShowPage(page);
      // The pictures are taken at the smallest allowed size, where cut-off or overlapping widgets
      // would show first.
      dialog.resize(dialog.minimumSize());
      dialog.show();
      QCoreApplication::processEvents();  // the page's scroll area lays out its content
      std::string name = std::to_string(mask) + "_" + dialog.GetPageDef(page)->title;
      // Spaces become underscores, so mask 4047 with the page "Keyboard Shortcuts" gives
      // "4047_Keyboard_Shortcuts". The mask in front keeps the pages that both dialogs share from
      // getting the same name.
      for (char& c : name) c = c == ' ' ? '_' : c;
      EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "options", name), 1) << name;
    }
  }
}

}  // namespace options_dialog_test
