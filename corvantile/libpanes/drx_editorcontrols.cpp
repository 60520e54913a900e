// The shared controls of the command editor's pages.
#include "libpanes/drx_editorcontrols.h"

#include <QLabel>
#include <QSpinBox>

#include <algorithm>
#include <cinttypes>
#include <climits>

#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libkrlui/krl_widgets.h"

// Builds the editor pages' combos, labels and spin boxes, and stores settings in a batch. A combo
// tells table rows from an extra item by position alone: indexes below row_count_ are rows, so
// nothing else may insert items among them.
DRX_CodedCombo::DRX_CodedCombo(QWidget* parent, DRX_ComboRows rows)
    : QComboBox(parent), row_count_(static_cast<int>(rows.size())) {
  setFixedHeight(KRL_CONTROL_HEIGHT);
  KRL_FillValueCombo(this, rows.data(), rows.size(), rows.empty() ? 0 : rows[0].value);
}

// Extra items go first, so the list cannot collect them: with 3 rows, an unknown value sits at
// index 3 and the next call removes it.
void DRX_CodedCombo::SetValue(u32 value) {
  while (count() > row_count_) removeItem(count() - 1);
  KRL_SelectComboValue(this, value);
}

u32 DRX_CodedCombo::GetValue() const { return KRL_GetComboValue(this); }

int DRX_CodedCombo::IsRowValue() const { return currentIndex() >= 0 && currentIndex() < row_count_ ? 1 : 0; }

QLabel* DRX_MakeLabel(QWidget* parent, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setFixedHeight(KRL_CONTROL_HEIGHT);
  label->setMinimumWidth(label->sizeHint().width());
  return label;
}

QSpinBox* DRX_MakeSpinBox(QWidget* parent, int min, int max, const char* prefix, const char* suffix) {
  auto* spin = new QSpinBox(parent);
  spin->setFixedHeight(KRL_CONTROL_HEIGHT);
  spin->setRange(min, max);
  if (prefix != nullptr) spin->setPrefix(QString::fromUtf8(prefix));
  if (suffix != nullptr) spin->setSuffix(QString::fromUtf8(suffix));
  return spin;
}

// Capped before the cast: 3000000000 becomes 2147483647 instead of a negative number, and setValue
// then limits it to the spin box's range.
void DRX_SetSpinValue(QSpinBox* spin, u32 value) {
  spin->setValue(static_cast<int>(std::min<u32>(value, static_cast<u32>(INT_MAX))));
}

u32 DRX_GetSpinValue(const QSpinBox* spin) { return static_cast<u32>(std::max(spin->value(), 0)); }

void DRX_SettingBatch::Add(const char* key, u32 value, std::function<int(u32)> setter) {
  items_.push_back(Item{key, value, std::move(setter)});
}

// Checking and storing are separate passes, so a bad last item still stops the first setter. A key
// without a known range is not checked.
int DRX_SettingBatch::Apply() {
  for (const Item& item : items_) {
    const DRX_SyncSettingRange* range = DRX_FindSyncSettingRange(item.key);
    if (range != nullptr && !DRX_IsSyncSettingValid(*range, item.value)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: invalid %s - %" PRIu32, owner_, range->what, item.value);
      return 0;
    }
  }
  int stored = 1;
  for (const Item& item : items_) {
    // A failing setter does not stop the later ones; it only turns the result to 0.
    if (!item.setter(item.value)) stored = 0;
  }
  return stored;
}
