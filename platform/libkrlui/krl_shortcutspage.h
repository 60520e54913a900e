// The keyboard shortcuts page of the options dialog, its key editor, and the one rule that
// turns a key press into a shortcut's key text: the editor records with it and the programs'
// shortcut lookup forms the pressed key's text with it, so both always agree.
#pragma once

#include <QKeySequenceEdit>
#include <QString>

#include <string>
#include <vector>

#include "libbase/drx_types.h"
#include "libkrlui/krl_optionspages.h"

class QKeyEvent;
class QToolButton;
class QTreeWidget;

// The key text of a key press: the key with its modifiers, the keypad modifier removed, in
// the toolkit's portable key-sequence format ("Ctrl+E", "Shift+F9"), as UTF-8. Empty for a
// press of a modifier key alone or an unknown key.
std::string KRL_KeyEventText(const QKeyEvent* event);

// A key-sequence editor that records exactly one key press (KRL_KeyEventText) and tells it at
// once; a modifier alone records nothing.
class KRL_ShortcutEdit : public QKeySequenceEdit {
  Q_OBJECT
 public:
  explicit KRL_ShortcutEdit(QWidget* parent);
  // The key text shown, in the portable format.
  QString GetText() const;
  void SetText(const QString& text);

 Q_SIGNALS:
  void ShortcutChosen(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

// The list of the user configuration's shortcuts (command, key text) with the editor below:
// a key recorded, or Clear, sets the key of the selected shortcut. A key another shortcut has
// is refused with a "Message" box, so a key never names two commands.
class KRL_ShortcutsPage : public KRL_OptionsPage {
  Q_OBJECT
 public:
  explicit KRL_ShortcutsPage(QWidget* parent);

  int Fill(KRL_ConfigUser* user) override;
  int Update(KRL_ConfigUser* user) override;

  // Sets the key of the selected shortcut; 0 (nothing changed) without a selection or when
  // another shortcut has the key.
  int SetCurrentKey(const QString& key);
  // Selects the shortcut of the command id; 0 when the list has none.
  int SelectCommand(u32 cmdId);

  QTreeWidget* GetList() const { return list_; }
  KRL_ShortcutEdit* GetEdit() const { return edit_; }
  QToolButton* GetClearButton() const { return clear_; }

 private Q_SLOTS:
  void CurrentRowChanged();
  void ClearKey();

 private:
  struct Row {
    u32 cmd_id;
    QString description;
    QString key;
    QString shown_key;
  };
  int CurrentRow() const;

  std::vector<Row> rows_;
  QTreeWidget* list_;
  KRL_ShortcutEdit* edit_;
  QToolButton* clear_;
};
