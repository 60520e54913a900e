// The options dialog's pages of user options and of advanced-option flags, and the number
// spin box they use.
#include "libkrlui/krl_optionspages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <bit>
#include <cstring>
#include <limits>

#include "libbase/drx_smtp.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_options_table.h"
#include "libkrlui/krl_optionsdlg.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace krl_optionspages {

// The largest value of each unsigned option type.
u64 TypeMaximum(KRL_OptionType type) {
  // Sets the upper end of the spin boxes, so every value the option's type can store can also be
  // shown: 65535 for U16, for example.
  switch (type) {
    case KRL_OptionType::Flag: return 1;
    case KRL_OptionType::U16: return std::numeric_limits<u16>::max();
    case KRL_OptionType::U32: return std::numeric_limits<u32>::max();
    default: return std::numeric_limits<u64>::max();
  }
}

// The types a KRL_NumberSpinBox can hold. Double is left out because that box keeps a u64; it gets
// a QDoubleSpinBox instead.
bool IsNumberType(KRL_OptionType type) {
  return type == KRL_OptionType::U16 || type == KRL_OptionType::U32 || type == KRL_OptionType::U64;
}

// Decimal digits only, without overflow: the number.
bool ParseDigits(const QString& text, u64* value) {
  if (text.isEmpty()) return false;
  u64 number = 0;
  for (QChar c : text) {
    // Compares with the ASCII digits, so signs, blanks and the digits of other scripts are
    // refused, which QChar::isDigit would let through.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    const u64 digit = static_cast<u64>(c.unicode() - u'0');
    // Tests before multiplying, since the product itself could wrap. The largest u64 ends in 5:
    // after 1844674407370955161 a digit 5 gives the limit (max - 5) / 10 = 1844674407370955161 and
    // passes, while a digit 6 gives a limit one lower and is refused.
    if (number > (std::numeric_limits<u64>::max() - digit) / 10) return false;
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

// The names must match exactly, including case, and `name` must not be null.
bool IsGuiOption(const char* name) {
  for (const char* gui : KRL_GUI_OPTION_NAMES) {
    if (std::strcmp(gui, name) == 0) return true;
  }
  return false;
}

// The value a page shows for a stored option. The mail connect mode shows as the client reads
// it together with "Use Secure Connect" (unticked: if available), so the two never disagree.
u64 ShownNumber(u32 index, KRL_OptionValues* values) {
  // Fill calls this for every row, text rows included, which ignore the result. Update compares
  // with what was shown, so a mail mode that shows differently from the stored one is not written
  // back unless the user changes the control.
  const u64 number = values->GetNumber(index);
  if (index != KRL_OptionIndex("EmailConnectMode")) return number;
  return DRX_SmtpConnectMode(values->GetNumber(KRL_OptionIndex("EmailSecureConnect")) != 0 ? 1 : 0,
                             static_cast<u32>(number));
}

// A page's content scrolls, so a long page never squeezes or clips its controls.
QWidget* AddScrolledContent(QWidget* page) {
  // The page must not have a layout yet. The returned widget has none either; the caller gives it
  // one and puts the controls there.
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(page);
  // The content is handed over while still empty. Without this setting it would keep its first
  // size instead of growing with the controls added later.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  return content;
}

}  // namespace krl_optionspages

// ---- the display rows ----

namespace krl_optiondisplay {

using Kind = KRL_OptionKind;

// Named values of the coded options, from what each value does.
constexpr KRL_ValueRow kErrorModes[] = {{"Continue Up to the Error Limits", 0}};
// One named choice does not hide other stored values: the combo shows such a value as an extra
// item, and Update leaves it alone unless the user picks another.
constexpr KRL_ValueRow kConnectModes[] = {{"Direct Connection", 0}};
// How the mail client secures its connection (DRX_SmtpConnectMode), as the web's e-mail form
// names the modes.
constexpr KRL_ValueRow kEmailConnectModes[] = {{"If Available, Use Secure TLS Connection", DRX_SMTP_TLS_IF_AVAILABLE},
                                               {"Use Secure TLS Connection", DRX_SMTP_TLS},
                                               {"Use Secure SSL Connection", DRX_SMTP_SSL}};
constexpr KRL_ValueRow kCsvDelimiters[] = {{"Comma (,)", 0}};
// Each row pairs a label with the number the option stores. Fill and Update work with that number,
// so rows may be reordered but not renumbered.
constexpr KRL_ValueRow kDateFormats[] = {
    {"YYYY/MM/DD", 0}, {"MM/DD/YYYY", 1}, {"DD/MM/YYYY", 2}, {"DD/Mon/YYYY", 3}};
constexpr KRL_ValueRow kLogonModes[] = {
    {"Client Logon", 0}, {"Operating-System Account", 1}, {"Signature", 2}};

// THE table, grouped as the pages show the options.
constexpr KRL_OptionDisplay kRows[] = {
    // General
    {"MaxLogMessage", "Message Console Limit", Kind::Number, {}, "messages"},
    {"ErrorMode", "Error Mode", Kind::Choice, kErrorModes},
    {"DebugLevel", "Debug Level", Kind::Number},
    {"CheckFreeMemory", "Check Free Memory", Kind::Flag},
    {"MinFreeMemory", "Min Free Memory", Kind::Number, {}, "MB"},
    {"CheckDiskSpace", "Check Free Disk Space", Kind::Flag},
    {"MinDiskSpace", "Min Free Disk Space", Kind::Number, {}, "%"},
    {"MaxTotalErrors", "Max Total Errors", Kind::Number, {}, "errors"},
    {"MaxConsErrors", "Max Consecutive Errors", Kind::Number, {}, "errors"},
    {"MaxBatchTasks", "Max Batch Tasks", Kind::Number, {}, "tasks"},
    {"MaxActiveTasks", "Max Active Tasks", Kind::Number, {}, "tasks"},
    // Connection
    {"ConnectMode", "Connect Mode", Kind::Choice, kConnectModes},
    {"ProxyServer", "Proxy Server", Kind::Text},
    {"ProxyPort", "Proxy Port", Kind::Number},
    {"DefaultFont", "PDF Default Font", Kind::Text},
    {"CaptionFont", "PDF Caption Font", Kind::Text},
    // E-mail
    {"EnableEmail", "Enable E-mail", Kind::Flag},
    {"EmailServer", "SMTP Server", Kind::Text},
    {"EmailServerPort", "SMTP Port", Kind::Number},
    {"EmailAccount", "SMTP Account", Kind::Text},
    {"EmailPassword", "SMTP Password", Kind::Secret},
    {"EmailAddress", "Sender E-mail Address", Kind::Text},
    {"EmailConnectMode", "SMTP Connect Mode", Kind::Choice, kEmailConnectModes},
    {"EmailSecureConnect", "Use Secure Connection (TLS)", Kind::Flag},
    {"EmailLogin", "SMTP Login With Account and Password", Kind::Flag},
    {"EmailCaFile", "SMTP CA File", Kind::Text},
    {"SendErrorNotifications", "Send Error Notifications", Kind::Flag},
    {"ErrorNotificationsAddress", "Error Notifications Address", Kind::Text},
    {"SendStatusNotifications", "Send Status Notifications", Kind::Flag},
    {"StatusNotificationsAddress", "Status Notifications Address", Kind::Text},
    {"SendStatusReports", "Send Status Reports", Kind::Flag},
    {"StatusReportsAddress", "Status Reports Address", Kind::Text},
    {"StatusReportsInterval", "Status Reports Interval", Kind::Number, {}, "hours"},
    // Logs
    {"SaveErrorLog", "Save Errors Log", Kind::Flag},
    {"ErrorLogDirectory", "Errors Log Directory", Kind::Text},
    {"SaveTaskLog", "Save Tasks Log", Kind::Flag},
    {"TaskLogDirectory", "Tasks Log Directory", Kind::Text},
    {"SaveMessageLog", "Save Message Log", Kind::Flag},
    {"MessageLogDirectory", "Message Log Directory", Kind::Text},
    {"DiskSpaceError", "Disk Space Error Below", Kind::Number, {}, "%"},
    {"DiskSpaceWarning", "Disk Space Warning Below", Kind::Number, {}, "%"},
    // Reports
    {"EnableOdbc", "Enable ODBC", Kind::Flag},
    {"OdbcDataSource", "ODBC Data Source", Kind::Text},
    {"OdbcUser", "ODBC User", Kind::Text},
    {"OdbcPassword", "ODBC Password", Kind::Secret},
    {"MaxReportFiles", "Max Report Files", Kind::Number, {}, "files"},
    {"MaxReportsInDatabase", "Max Reports in Database", Kind::Number, {}, "reports"},
    {"MaxExcelLevels", "Max Excel Levels", Kind::Number, {}, "levels"},
    {"MaxExcelLevelItems", "Max Excel Level Items", Kind::Number, {}, "items"},
    {"CsvReportsDelimiter", "CSV Reports Delimiter", Kind::Choice, kCsvDelimiters},
    {"ReportsDateFormat", "Reports Date Format", Kind::Choice, kDateFormats},
    // Server
    {"ServerUserName", "Server User Name", Kind::Text},
    {"ServerPassword", "Server Password", Kind::Secret},
    {"ServerControlPort", "Server Control Port", Kind::Number},
    {"ServerLogonMode", "Server Logon Mode", Kind::Choice, kLogonModes},
    {"EnableOsLogon", "Enable OS Logon", Kind::Flag},
    {"WebAccessPort", "Web Access Port", Kind::Number},
    {"EnableWebServer", "Enable Web Server", Kind::Flag},
};

// Each row names an option of the table (a misspelt name does not compile) and its kind
// suits the option's type.
consteval bool KindFits(const KRL_OptionDisplay& row) {
  const KRL_OptionDef& def = KRL_OPTIONS[KRL_OptionIndex(row.name)];
  switch (row.kind) {
    case Kind::Flag: return def.type == KRL_OptionType::Flag;
    // Accepts Double too; the page chooses between the two kinds of spin box by the option's type.
    case Kind::Number: return def.type != KRL_OptionType::Flag && !KRL_IsTextOption(def.type);
    // Fill and Update pass a choice through u32, so a 64-bit option would lose its upper half. A
    // combo also needs at least one choice to offer.
    case Kind::Choice: return (def.type == KRL_OptionType::U16 || def.type == KRL_OptionType::U32) && !row.choices.empty();
    // A secret option cannot be declared as plain text, which would show the password in clear on
    // the page.
    case Kind::Text: return KRL_IsTextOption(def.type) && !def.secret;
    case Kind::Secret: return KRL_IsTextOption(def.type) && def.secret;
  }
  // A new kind without a case above fails the build through the assertion below.
  return false;
}
consteval bool EveryKindFits() {
  for (const KRL_OptionDisplay& row : kRows) {
    if (!KindFits(row)) return false;
  }
  return true;
}
// Fill, Check and Update cast each row's widget by kind and option type without a run-time check.
// This assertion keeps those casts right for every row of the display table.
static_assert(EveryKindFits(), "a display row's kind does not suit its option's type");

}  // namespace krl_optiondisplay

std::span<const KRL_OptionDisplay> KRL_GetOptionDisplays() { return krl_optiondisplay::kRows; }

// Null for a null name and for an option without a display row; the options page then works out
// the label and the control from the option itself.
const KRL_OptionDisplay* KRL_FindOptionDisplay(const char* name) {
  for (const KRL_OptionDisplay& row : krl_optiondisplay::kRows) {
    if (name != nullptr && std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

QTreeWidget* KRL_MakeOptionsList(QWidget* parent, const char* first, const char* second) {
  auto* list = new QTreeWidget(parent);
  KRL_SetupList(list);
  list->setColumnCount(2);
  list->setHeaderLabels({QString::fromUtf8(first), QString::fromUtf8(second)});
  // The first column is as wide as its longest text, and the second takes the remaining width.
  list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  list->header()->setStretchLastSection(true);
  return list;
}

// ---- KRL_NumberSpinBox ----

KRL_NumberSpinBox::KRL_NumberSpinBox(QWidget* parent, u64 minimum, u64 maximum)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum < minimum ? minimum : maximum), value_(minimum) {
  setFixedHeight(KRL_CONTROL_HEIGHT);
  // Measured on the largest number, which is the longest text: 5 digits for a U16, 20 for a U64.
  setMinimumWidth(fontMetrics().horizontalAdvance(QString::number(maximum_)) + 40);
  lineEdit()->setText(QString::number(value_));
  // textEdited comes only from the user's typing, not from setText, so SetValue does not run this
  // handler.
  connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    u64 value = 0;
    // A text that is empty or out of range leaves value_ at the last acceptable number.
    if (Parse(text, &value)) value_ = value;
  });
  // A text left unfinished shows the last acceptable value again.
  connect(this, &QAbstractSpinBox::editingFinished, this, [this] { SetValue(GetValue()); });
}

// Succeeds only for a complete number within the range; otherwise `value` is left untouched.
bool KRL_NumberSpinBox::Parse(const QString& text, u64* value) const {
  u64 number = 0;
  if (!krl_optionspages::ParseDigits(text, &number) || number < minimum_ || number > maximum_) return false;
  *value = number;
  return true;
}

// The text counts while it is acceptable, otherwise the last good value. With a minimum of 0,
// selecting "25" and deleting it still gives 25, but deleting digit by digit passes through "2"
// and gives 2.
u64 KRL_NumberSpinBox::GetValue() const {
  u64 value = 0;
  return Parse(lineEdit()->text(), &value) ? value : value_;
}

void KRL_NumberSpinBox::SetValue(u64 value) {
  // Values outside the range move to its nearest end: 70000 in a U16 box becomes 65535.
  value_ = value < minimum_ ? minimum_ : value > maximum_ ? maximum_ : value;
  lineEdit()->setText(QString::number(value_));
}

void KRL_NumberSpinBox::stepBy(int steps) {
  const u64 value = GetValue();
  if (steps >= 0) {
    // Compares with the room left instead of adding first, because near the top of u64 the sum
    // would wrap round to a small number.
    const u64 room = maximum_ - value;
    SetValue(static_cast<u64>(steps) > room ? maximum_ : value + static_cast<u64>(steps));
  } else {
    // Widened before the sign is turned, since the negative of the smallest int does not fit in an
    // int. From 3 with a minimum of 0, ten steps down compare 10 with 3 and stop at 0.
    const u64 down = static_cast<u64>(-static_cast<i64>(steps));
    SetValue(down > value - minimum_ ? minimum_ : value - down);
  }
  // Leaves the number selected, so the next digit typed replaces it.
  selectAll();
}

// Invalid makes the line edit refuse the keystroke; Intermediate lets the user type on. With a
// range of 10 to 500, "1" is intermediate, "25" acceptable and "501" invalid.
QValidator::State KRL_NumberSpinBox::validate(QString& input, int&) const {
  if (input.isEmpty()) return QValidator::Intermediate;
  u64 number = 0;
  if (!krl_optionspages::ParseDigits(input, &number) || number > maximum_) return QValidator::Invalid;
  return number < minimum_ ? QValidator::Intermediate : QValidator::Acceptable;
}

// Qt calls this when editing ends on a text that is not acceptable; GetValue then falls back to
// the last good value.
void KRL_NumberSpinBox::fixup(QString& input) const { input = QString::number(GetValue()); }

// Greys out the arrow at each end of the range; the value does not wrap round.
QAbstractSpinBox::StepEnabled KRL_NumberSpinBox::stepEnabled() const {
  const u64 value = GetValue();
  StepEnabled enabled = StepNone;
  if (value < maximum_) enabled |= StepUpEnabled;
  if (value > minimum_) enabled |= StepDownEnabled;
  return enabled;
}

// ---- KRL_OptionGroupsPage ----

QString KRL_OptionGroupsPage::OptionLabel(const char* name) {
  // The display table's label wins; the name is split into words only for an option without a row
  // there.
  if (const KRL_OptionDisplay* row = KRL_FindOptionDisplay(name)) return QString::fromUtf8(row->label);
  const QString text = QString::fromUtf8(name);
  QString label;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A word starts at a capital after a small letter or digit, or at the last capital of a
    // run that a small letter follows ("PDFFont" -> "PDF Font").
    const bool startsWord = i > 0 && c.isUpper() &&
                            (!text[i - 1].isUpper() || (i + 1 < text.size() && text[i + 1].isLower()));
    // "MaxCSVRows" becomes "Max CSV Rows": C follows a small letter, S and V are inside the run,
    // and R follows a capital but has a small letter after it.
    if (startsWord) label += QLatin1Char(' ');
    label += c;
  }
  return label;
}

KRL_OptionGroupsPage::KRL_OptionGroupsPage(QWidget* parent, std::span<const char* const> groups)
    : KRL_OptionsPage(parent) {
  QWidget* content = krl_optionspages::AddScrolledContent(this);
  auto* layout = new QVBoxLayout(content);
  // Each group gets its own box, in the order of the page table's array.
  for (const char* group : groups) {
    auto* box = new QGroupBox(QString::fromUtf8(group), content);
    auto* grid = new QGridLayout(box);
    grid->setColumnStretch(1, 1);
    int line = 0;
    // Walks the whole option table for each group, so the controls of a box stand in that table's
    // order, whatever the order of the display rows.
    for (u32 index = 0; index < KRL_OPTION_COUNT; ++index) {
      const KRL_OptionDef& def = KRL_OPTIONS[index];
      if (std::strcmp(def.group, group) != 0) continue;
      // An option without a display row shows as its type says, labelled by its name.
      const KRL_OptionDisplay* display = KRL_FindOptionDisplay(def.name);
      // Choice can come only from a display row, never from the type, so `display` is not null
      // where the combo below reads its choices.
      const KRL_OptionKind kind = display != nullptr ? display->kind
                                  : def.type == KRL_OptionType::Flag ? KRL_OptionKind::Flag
                                  : !KRL_IsTextOption(def.type)      ? KRL_OptionKind::Number
                                  : def.secret                       ? KRL_OptionKind::Secret
                                                                     : KRL_OptionKind::Text;
      const QString label = OptionLabel(def.name);
      QWidget* widget = nullptr;
      if (kind == KRL_OptionKind::Flag) {
        widget = new DRX_CheckBox(box, label.toUtf8().constData());
        // A check box carries its own label, so it spans the label, control and unit columns.
        grid->addWidget(widget, line, 0, 1, 3);
      } else {
        if (kind == KRL_OptionKind::Choice) {
          auto* combo = new QComboBox(box);
          // The 0 only serves until Fill builds the items again for the stored value.
          KRL_FillValueCombo(combo, display->choices.data(), display->choices.size(), 0);
          widget = combo;
        } else if (kind == KRL_OptionKind::Number && krl_optionspages::IsNumberType(def.type)) {
          widget = new KRL_NumberSpinBox(box, 0, krl_optionspages::TypeMaximum(def.type));
        } else if (kind == KRL_OptionKind::Number) {
          auto* spin = new QDoubleSpinBox(box);
          // Qt's default range ends at 99.99, which would cut larger stored values when they are
          // shown.
          spin->setRange(std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
          // The box rounds to three places, so a stored 0.12345 shows as 0.123. Fill remembers the
          // rounded value, and an untouched option therefore keeps its full precision.
          spin->setDecimals(3);
          widget = spin;
        } else {
          auto* edit = new QLineEdit(box);
          if (kind == KRL_OptionKind::Secret) edit->setEchoMode(QLineEdit::Password);
          edit->setMinimumWidth(def.type == KRL_OptionType::Path ? 300 : 220);
          widget = edit;
        }
        widget->setFixedHeight(KRL_CONTROL_HEIGHT);
        grid->addWidget(new QLabel(label + QLatin1Char(':'), box), line, 0);
        grid->addWidget(widget, line, 1);
        if (display != nullptr && display->unit != nullptr) {
          grid->addWidget(new QLabel(QString::fromUtf8(display->unit), box), line, 2);
        }
      }
      // The object name is the option's own name, so a control can also be found by it.
      widget->setObjectName(QString::fromUtf8(def.name));
      widget->setToolTip(QString::fromUtf8(def.meaning));
      // The 0 and the empty text are placeholders: Fill sets them to what the control shows, and
      // Update needs that to tell what changed. Fill must therefore run before Update.
      rows_.push_back(Row{index, kind, widget, 0, QString()});
      ++line;
    }
    layout->addWidget(box);
  }
  // Takes up the spare height, so the boxes stay together at the top.
  layout->addStretch(1);
  // Looks the two controls up in rows_, so it has to follow the loop.
  LinkSecureConnect();
}

// Null when the option belongs to none of this page's groups.
QWidget* KRL_OptionGroupsPage::FindWidget(const char* name) const {
  const u32 index = KRL_FindOption(name);
  for (const Row& row : rows_) {
    if (row.index == index) return row.widget;
  }
  return nullptr;
}

void KRL_OptionGroupsPage::LinkSecureConnect() {
  auto* secure = qobject_cast<QCheckBox*>(FindWidget("EmailSecureConnect"));
  auto* mode = qobject_cast<QComboBox*>(FindWidget("EmailConnectMode"));
  // A page without both mail controls has nothing to link.
  if (secure == nullptr || mode == nullptr) return;
  // One setting shown twice: ticking asks for TLS, unticking means "if available", and the
  // mode chosen ticks or unticks the box.
  connect(secure, &QCheckBox::toggled, mode, [this, mode](bool on) {
    if (filling_) return;
    const u32 value = KRL_GetComboValue(mode);
    // Only the "if available" mode is replaced, so SSL stays when the box is ticked. The change of
    // mode calls the handler below, which finds the box already ticked; no further signal follows,
    // and the two do not loop.
    if (on && value == DRX_SMTP_TLS_IF_AVAILABLE) KRL_SelectComboValue(mode, DRX_SMTP_TLS);
    if (!on && value != DRX_SMTP_TLS_IF_AVAILABLE) KRL_SelectComboValue(mode, DRX_SMTP_TLS_IF_AVAILABLE);
  });
  connect(mode, &QComboBox::currentIndexChanged, secure,
          [this, secure, mode] {
            // TLS and SSL both tick the box; only "if available" clears it.
            if (!filling_) secure->setChecked(KRL_GetComboValue(mode) != DRX_SMTP_TLS_IF_AVAILABLE);
          });
}

int KRL_OptionGroupsPage::Fill(KRL_ConfigUser* user) {
  if (user == nullptr) return 0;
  KRL_OptionValues* values = user->GetOptionValues();
  // The stored values agree already (ShownNumber): linked controls do not follow each other
  // while they are filled one by one.
  filling_ = true;
  // Every branch reads the shown value back from the control instead of keeping the stored one. If
  // a control clamps, rounds or otherwise alters a value, that is then not taken for a change by
  // the user.
  for (Row& row : rows_) {
    const KRL_OptionType type = KRL_OPTIONS[row.index].type;
    const u64 number = krl_optionspages::ShownNumber(row.index, values);
    if (row.kind == KRL_OptionKind::Choice) {
      auto* combo = static_cast<QComboBox*>(row.widget);
      // Only options with a display row have the kind Choice, so the lookup cannot return null
      // here.
      const std::span<const KRL_ValueRow> choices = KRL_FindOptionDisplay(KRL_OPTIONS[row.index].name)->choices;
      KRL_FillValueCombo(combo, choices.data(), choices.size(), static_cast<u32>(number));
      row.shown_number = KRL_GetComboValue(combo, static_cast<u32>(number));
    } else if (type == KRL_OptionType::Flag) {
      auto* box = static_cast<QCheckBox*>(row.widget);
      box->setChecked(number != 0);
      // Any number but 0 shows as ticked and is remembered as 1, so a stored 5 stays 5 until the
      // user changes the box.
      row.shown_number = box->isChecked() ? 1 : 0;
    } else if (krl_optionspages::IsNumberType(type)) {
      auto* spin = static_cast<KRL_NumberSpinBox*>(row.widget);
      spin->SetValue(number);
      row.shown_number = spin->GetValue();
    } else if (type == KRL_OptionType::Double) {
      auto* spin = static_cast<QDoubleSpinBox*>(row.widget);
      // A Double option travels as the 64 bits of its value in a u64: 1.0 is 0x3FF0000000000000. A
      // plain conversion would give a different number.
      spin->setValue(std::bit_cast<double>(number));
      row.shown_number = std::bit_cast<u64>(spin->value());
    } else {
      auto* edit = static_cast<QLineEdit*>(row.widget);
      edit->setText(QString::fromUtf8(values->GetText(row.index)));
      row.shown_text = edit->text();
    }
  }
  // Left set, this flag would keep the two mail controls from following each other for the user.
  filling_ = false;
  return 1;
}

QWidget* KRL_OptionGroupsPage::Check() {
  for (const Row& row : rows_) {
    const KRL_OptionDef& def = KRL_OPTIONS[row.index];
    if (!KRL_IsTextOption(def.type)) continue;
    const QString text = static_cast<QLineEdit*>(row.widget)->text();
    // A text the user did not touch is not checked, so a stored text over the limit cannot block
    // OK on its own.
    if (text == row.shown_text) continue;
    // The limit counts bytes, not characters, and leaves one byte of the field for the ending
    // zero. With a width of 64, 63 bytes fit, and an accented letter takes two of them in UTF-8.
    if (!KRL_CheckBytes(this, text, def.width - 1, OptionLabel(def.name))) return row.widget;
  }
  return nullptr;
}

// Writes only rows that differ from what Fill showed, and carries on after a refused value: the
// result 0 means that at least one was refused, while the others are already written.
int KRL_OptionGroupsPage::Update(KRL_ConfigUser* user) {
  if (user == nullptr) return 0;
  KRL_OptionValues* values = user->GetOptionValues();
  int ok = 1;
  for (const Row& row : rows_) {
    const KRL_OptionDef& def = KRL_OPTIONS[row.index];
    if (row.kind == KRL_OptionKind::Choice) {
      // The extra item of a value no choice names holds that value: unchanged, not written.
      const u64 value = KRL_GetComboValue(static_cast<QComboBox*>(row.widget), static_cast<u32>(row.shown_number));
      if (value != row.shown_number && !values->SetNumber(row.index, value)) ok = 0;
    } else if (def.type == KRL_OptionType::Flag) {
      const u64 ticked = static_cast<QCheckBox*>(row.widget)->isChecked() ? 1 : 0;
      if (ticked != row.shown_number && !values->SetNumber(row.index, ticked)) ok = 0;
    } else if (krl_optionspages::IsNumberType(def.type)) {
      const u64 value = static_cast<KRL_NumberSpinBox*>(row.widget)->GetValue();
      if (value != row.shown_number && !values->SetNumber(row.index, value)) ok = 0;
    } else if (def.type == KRL_OptionType::Double) {
      // Compared as bits, in the same form Fill remembered and SetNumber stores.
      const u64 bits = std::bit_cast<u64>(static_cast<QDoubleSpinBox*>(row.widget)->value());
      if (bits != row.shown_number && !values->SetNumber(row.index, bits)) ok = 0;
    } else {
      const QString text = static_cast<QLineEdit*>(row.widget)->text();
      if (text == row.shown_text) continue;
      // A secret left blank is unchanged (it may be blank only because this login may not read it).
      if (row.kind == KRL_OptionKind::Secret && text.isEmpty()) continue;
      // A secret gets here only with a new text, so this page can replace a stored secret but not
      // empty it.
      if (!values->SetText(row.index, text.toUtf8().constData())) ok = 0;
    }
  }
  return ok;
}

// ---- KRL_AdvancedOptionsPage ----

KRL_AdvancedOptionsPage::KRL_AdvancedOptionsPage(QWidget* parent, bool gui, bool withoutGuiOptions)
    : KRL_OptionsPage(parent), gui_(gui), without_gui_options_(withoutGuiOptions) {
  boxes_ = krl_optionspages::AddScrolledContent(this);
  // Fill takes this layout back from boxes_ with an unchecked cast, so its type must stay
  // QVBoxLayout. The check boxes come only with Fill, because the user's record decides which
  // flags there are.
  new QVBoxLayout(boxes_);
}

int KRL_AdvancedOptionsPage::Fill(KRL_ConfigUser* user) {
  if (user == nullptr) return 0;
  // A second Fill starts from nothing; otherwise each flag would appear twice.
  for (Row& row : rows_) delete row.box;
  rows_.clear();
  // Deleting a box also removes it from the layout, so the loop below finds only the stretch left
  // by the last Fill.
  auto* layout = static_cast<QVBoxLayout*>(boxes_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) delete item;

  std::vector<std::string> names;
  if (gui_) {
    // The GUI page starts from the fixed names and so keeps their order; the other page follows
    // the order of the record's fields.
    for (const char* name : KRL_GUI_OPTION_NAMES) names.emplace_back(name);
  } else {
    DRX_ConfigObj* record = user->GetAdvancedOptions();
    for (u32 i = 0; i < record->GetFieldCount(); ++i) {
      DRX_Field* field = nullptr;
      if (!record->GetFieldByIndex(i, &field) || field == nullptr || field->GetName() == nullptr) continue;
      // Left out here only when the dialog also has the GUI page.
      if (without_gui_options_ && krl_optionspages::IsGuiOption(field->GetName())) continue;
      names.emplace_back(field->GetName());
    }
  }
  for (const std::string& name : names) {
    // Drops fields that are not flags, and on the GUI page the names the record does not hold.
    if (!user->IsAdvancedFlag(name.c_str())) continue;
    auto* box = new DRX_CheckBox(boxes_, name.c_str());
    const bool on = user->GetAdvancedOption(name.c_str()) != 0;
    box->setChecked(on);
    layout->addWidget(box);
    rows_.push_back(Row{name, box, on});
  }
  layout->addStretch(1);
  return 1;
}

int KRL_AdvancedOptionsPage::Update(KRL_ConfigUser* user) {
  if (user == nullptr) return 0;
  int ok = 1;
  for (const Row& row : rows_) {
    const bool on = row.box->isChecked();
    // A flag still as it was shown is not written; a changed one is stored as 1 or 0. As on the
    // other pages, a refusal does not stop the rest.
    if (on != row.shown && !user->SetAdvancedOption(row.name.c_str(), on ? 1 : 0)) ok = 0;
  }
  return ok;
}

// Null when the page does not show that flag. `name` itself must not be null, since it is compared
// with a std::string.
QCheckBox* KRL_AdvancedOptionsPage::FindBox(const char* name) const {
  for (const Row& row : rows_) {
    if (row.name == name) return row.box;
  }
  return nullptr;
}
