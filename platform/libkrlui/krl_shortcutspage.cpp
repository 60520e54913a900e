// The keyboard shortcuts page, its key editor and the key text of a key press.
#include "libkrlui/krl_shortcutspage.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

#include "libkrl/krl_configuser.h"
#include "libkrl/krl_keycommand.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace krl_shortcutspage {

// The modifiers a shortcut carries; the keypad modifier (and the X11 group switch) are not
// part of a key's text.
constexpr Qt::KeyboardModifiers kShortcutModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Key code 0 and Key_unknown are listed with the modifiers because they too have no key text to
// record; KRL_KeyEventText() returns an empty string for them.
bool IsModifierKey(int key) {
  switch (key) {
    case 0:
    case Qt::Key_unknown:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
      return true;
    default:
      return false;
  }
}

}  // namespace krl_shortcutspage

std::string KRL_KeyEventText(const QKeyEvent* event) {
  if (event == nullptr || krl_shortcutspage::IsModifierKey(event->key())) return std::string();
  // The mask removes the keypad flag, so Ctrl with 5 on the keypad gives "Ctrl+5", the same text
  // as the 5 of the main row.
  const QKeyCombination combination(event->modifiers() & krl_shortcutspage::kShortcutModifiers,
                                    static_cast<Qt::Key>(event->key()));
  return QKeySequence(combination).toString(QKeySequence::PortableText).toUtf8().toStdString();
}

// ---- KRL_ShortcutEdit ----

KRL_ShortcutEdit::KRL_ShortcutEdit(QWidget* parent) : QKeySequenceEdit(parent) {
  setFixedHeight(KRL_CONTROL_HEIGHT);
}

// The portable format does not depend on platform or language, so this text can be compared with
// stored keys and with KRL_KeyEventText().
QString KRL_ShortcutEdit::GetText() const { return keySequence().toString(QKeySequence::PortableText); }

void KRL_ShortcutEdit::SetText(const QString& text) {
  setKeySequence(QKeySequence::fromString(text, QKeySequence::PortableText));
}

void KRL_ShortcutEdit::keyPressEvent(QKeyEvent* event) {
  // Accepted before anything is decided, so that no press travels on to the parent: Escape or
  // Return is recorded as a shortcut instead of closing the dialog.
  event->accept();
  const std::string text = KRL_KeyEventText(event);
  if (text.empty()) return;
  const QString key = QString::fromUtf8(text);
  // The new key is shown before the signal goes out, so a receiver that refuses it can put the old
  // text back, as SetCurrentKey() does.
  SetText(key);
  Q_EMIT ShortcutChosen(key);
}

// The editor's own release handling would wait for further keys of a sequence; one key is all.
void KRL_ShortcutEdit::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

// ---- KRL_ShortcutsPage ----

KRL_ShortcutsPage::KRL_ShortcutsPage(QWidget* parent) : KRL_OptionsPage(parent) {
  auto* layout = new QVBoxLayout(this);
  list_ = KRL_MakeOptionsList(this, "Command", "Shortcut");
  layout->addWidget(list_, 1);

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Shortcut:"), this));
  edit_ = new KRL_ShortcutEdit(this);
  edit_->setToolTip(QStringLiteral("Press the keys of the shortcut"));
  row->addWidget(edit_, 1);
  clear_ = new DRX_ToolButton(this, "Clear", 60, ":/images/clear_16px.png");
  row->addWidget(clear_);
  layout->addLayout(row);

  connect(list_, &QTreeWidget::currentItemChanged, this, &KRL_ShortcutsPage::CurrentRowChanged);
  connect(edit_, &KRL_ShortcutEdit::ShortcutChosen, this, [this](const QString& key) { SetCurrentKey(key); });
  connect(clear_, &QToolButton::clicked, this, &KRL_ShortcutsPage::ClearKey);
  // Nothing is selected yet, so this call starts the page with the editor and the Clear button
  // disabled.
  CurrentRowChanged();
}

int KRL_ShortcutsPage::Fill(KRL_ConfigUser* user) {
  if (user == nullptr) return 0;
  // rows_ and the list run in parallel: rows_[i] belongs to top-level item i. rows_ is emptied
  // first, so a current-item signal raised during clear() would find no row.
  rows_.clear();
  list_->clear();
  for (auto* item = user->GetKeyboardShortcuts()->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_KeyCommand* shortcut = item->GetData();
    // A null shortcut goes into neither rows_ nor the list, which keeps their indexes equal.
    if (shortcut == nullptr) continue;
    const char* description = user->GetKeyDescription(shortcut->GetCmdId());
    if (description == nullptr || *description == '\0') description = shortcut->GetName();
    const QString key = QString::fromUtf8(shortcut->GetKey());
    // The key is stored twice: `key` follows the edits, shown_key keeps the value loaded here for
    // Update() to compare with.
    rows_.push_back(Row{shortcut->GetCmdId(), QString::fromUtf8(description), key, key});
    auto* line = new QTreeWidgetItem(list_, QStringList{rows_.back().description, key});
    line->setData(0, Qt::UserRole, shortcut->GetCmdId());
  }
  if (!rows_.empty()) list_->setCurrentItem(list_->topLevelItem(0));
  // Called directly because an empty list makes no item current, and the editor must then be
  // emptied and disabled.
  CurrentRowChanged();
  return 1;
}

int KRL_ShortcutsPage::CurrentRow() const {
  QTreeWidgetItem* item = list_->currentItem();
  const int row = item != nullptr ? list_->indexOfTopLevelItem(item) : -1;
  // Callers index rows_ with this result, so an item without a row counts as no selection.
  return row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
}

void KRL_ShortcutsPage::CurrentRowChanged() {
  const int row = CurrentRow();
  edit_->setEnabled(row >= 0);
  clear_->setEnabled(row >= 0);
  edit_->SetText(row >= 0 ? rows_[row].key : QString());
}

int KRL_ShortcutsPage::SetCurrentKey(const QString& key) {
  const int row = CurrentRow();
  if (row < 0) return 0;
  for (size_t other = 0; other < rows_.size(); ++other) {
    // The selected row is skipped, so pressing its own key again succeeds. An empty key matches no
    // row, so several shortcuts may be without a key.
    if (static_cast<int>(other) == row || key.isEmpty() || rows_[other].key != key) continue;
    KRL_MessageBox(this, QStringLiteral("The shortcut %1 is already assigned to \"%2\".")
                             .arg(key, rows_[other].description));
    // The editor already shows the refused key; this restores the one the row still has.
    edit_->SetText(rows_[row].key);
    return 0;
  }
  // Only the page changes here; the configuration keeps its old key until Update().
  rows_[row].key = key;
  list_->topLevelItem(row)->setText(1, key);
  edit_->SetText(key);
  return 1;
}

int KRL_ShortcutsPage::SelectCommand(u32 cmdId) {
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row].cmd_id != cmdId) continue;
    // The change of the current item triggers CurrentRowChanged(), which loads this row's key into
    // the editor.
    list_->setCurrentItem(list_->topLevelItem(static_cast<int>(row)));
    return 1;
  }
  return 0;
}

void KRL_ShortcutsPage::ClearKey() { SetCurrentKey(QString()); }

int KRL_ShortcutsPage::Update(KRL_ConfigUser* user) {
  if (user == nullptr) return 0;
  bool changed = false;
  // Compares end states: a key changed from F5 to F6 and back to F5 counts as unchanged.
  for (const Row& row : rows_) changed = changed || row.key != row.shown_key;
  if (!changed) return 1;
  // The list goes through its record, so its items keep being named by their keys.
  DRX_ConfigObj record("Shortcuts");
  if (!user->SerializeShortcuts(&record)) return 0;
  for (DRX_Field* field = record.GetHead(); field != nullptr; field = field->GetNext()) {
    if (!field->IsRecord()) continue;
    auto* child = static_cast<DRX_ConfigObj*>(field);
    u32 cmdId = 0;
    // Records without a command id cannot be matched to a row and stay as they were serialized.
    if (!child->GetField("CmdId", &cmdId)) continue;
    for (const Row& row : rows_) {
      // Only edited rows are written; the other records keep the key text they were serialized
      // with.
      if (row.cmd_id != cmdId || row.key == row.shown_key) continue;
      // The old field is removed first so that the new key does not become a second "Key" beside
      // it.
      child->DeleteField("Key");
      // Leaving here happens before DeserializeShortcuts(), so a failure part way hands no
      // half-edited record to the configuration.
      if (!child->AddField("Key", row.key.toUtf8().constData())) return 0;
    }
  }
  // shown_key is not renewed, so a further Update() without a Fill() still compares with the keys
  // loaded at first.
  return user->DeserializeShortcuts(&record);
}
