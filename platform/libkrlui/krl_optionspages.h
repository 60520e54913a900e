// The pages of the options dialog (krl_optionsdlg.h): their common interface, the page that
// lists user options by group from the option table, and the page of advanced-option flags;
// with the number spin box those pages use. The shortcut and account pages have files of their
// own. A page shows what Fill gave it and writes back in Update only what the user changed.
#pragma once

#include <QAbstractSpinBox>
#include <QWidget>

#include <span>
#include <string>
#include <vector>

#include "libbase/drx_types.h"

#include "libkrlui/krl_valuecombo.h"

class KRL_ConfigUser;
class QCheckBox;
class QTreeWidget;

// How a page of user options shows an option.
enum class KRL_OptionKind {
  Flag,    // a check box
  Number,  // a spin box over the option type's range, with its unit beside it
  Choice,  // a drop-down of named values (a stored value no choice names is an extra item, kept)
  Text,    // a line edit (its byte limit checked on OK)
  Secret,  // a password edit; left blank it keeps the stored secret
};

// One display row of the options dialog's pages: the option (its name in the option table),
// the label users read, the kind of control, the named choices of a coded value and the unit
// of a number.
struct KRL_OptionDisplay {
  const char* name;
  const char* label;
  KRL_OptionKind kind;
  std::span<const KRL_ValueRow> choices = {};
  const char* unit = nullptr;
};

// THE table of display rows, one per option that a page of user options shows.
std::span<const KRL_OptionDisplay> KRL_GetOptionDisplays();
// The display row of an option; null when no page shows it.
const KRL_OptionDisplay* KRL_FindOptionDisplay(const char* name);

class KRL_OptionsPage : public QWidget {
  Q_OBJECT
 public:
  explicit KRL_OptionsPage(QWidget* parent) : QWidget(parent) {}

  // Shows the user configuration's values. 1 on success.
  virtual int Fill(KRL_ConfigUser* user) = 0;
  // Checks the inputs before the dialog accepts; the widget of the first refused input (its
  // box was shown), or null when all pass.
  virtual QWidget* Check() { return nullptr; }
  // Writes the changed values into the user configuration. 0 when a value was refused.
  virtual int Update(KRL_ConfigUser* user) = 0;
};

// The two-column list of a page (the dialogs' list look; the first column fits its texts).
QTreeWidget* KRL_MakeOptionsList(QWidget* parent, const char* first, const char* second);

// A spin box over the whole range of an unsigned option (QSpinBox stops at 2^31 - 1). The
// text holds decimal digits only; a value above the maximum is not accepted as typed.
class KRL_NumberSpinBox : public QAbstractSpinBox {
  Q_OBJECT
 public:
  KRL_NumberSpinBox(QWidget* parent, u64 minimum, u64 maximum);

  u64 GetMinimum() const { return minimum_; }
  u64 GetMaximum() const { return maximum_; }
  // The value shown; a text being typed counts once it is acceptable.
  u64 GetValue() const;
  // Shows the value clamped into the range.
  void SetValue(u64 value);

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 protected:
  StepEnabled stepEnabled() const override;

 private:
  // The value of an acceptable text; false for any other.
  bool Parse(const QString& text, u64* value) const;

  u64 minimum_;
  u64 maximum_;
  u64 value_;
};

// The user options of some groups of the option table, one group box per group, each option
// as its display row says (label, kind, choices, unit). Every control has the option's name as
// its object name. A secret shown blank is left unchanged: the server blanks secrets for
// logins that may not read them and keeps the stored one for a blank.
class KRL_OptionGroupsPage : public KRL_OptionsPage {
  Q_OBJECT
 public:
  KRL_OptionGroupsPage(QWidget* parent, std::span<const char* const> groups);

  int Fill(KRL_ConfigUser* user) override;
  QWidget* Check() override;
  int Update(KRL_ConfigUser* user) override;

  // The label the page gives an option: its display row's, else the name split into words
  // ("MaxLogMessage" -> "Max Log Message").
  static QString OptionLabel(const char* name);

 private:
  // The control of an option on this page; null when the page does not show it.
  QWidget* FindWidget(const char* name) const;
  // Keeps "Use Secure Connect" and the mail connect mode in agreement while the user edits.
  void LinkSecureConnect();

  struct Row {
    u32 index;               // row of KRL_OPTIONS
    KRL_OptionKind kind;
    QWidget* widget;
    u64 shown_number = 0;    // what Fill showed (a double's bits for a double)
    QString shown_text;
  };

  std::vector<Row> rows_;
  bool filling_ = false;  // Fill is setting the controls
};

// The flags of the advanced-options record, one check box per flag in record order, labelled
// with the option's name. `gui` chooses the page: the GUI options only (in the order of
// KRL_GUI_OPTION_NAMES), or every other flag, with the GUI options too unless
// `withoutGuiOptions`. Text settings and values that are no flag are never shown or written.
class KRL_AdvancedOptionsPage : public KRL_OptionsPage {
  Q_OBJECT
 public:
  KRL_AdvancedOptionsPage(QWidget* parent, bool gui, bool withoutGuiOptions);

  int Fill(KRL_ConfigUser* user) override;
  int Update(KRL_ConfigUser* user) override;

  // The check box of the option, or null when the page does not show it.
  QCheckBox* FindBox(const char* name) const;

 private:
  struct Row {
    std::string name;
    QCheckBox* box;
    bool shown;
  };

  const bool gui_;
  const bool without_gui_options_;
  QWidget* boxes_;
  std::vector<Row> rows_;
};
