// Controls the command editor's pages share: the combo box of a coded value, whose items come
// from one table of (label, value) rows with the value as item data (a value that has no row,
// from a newer client or an XML import, is shown as an extra item labelled with the number,
// and the page stores it back by leaving the command's field alone); the spin box of a stored
// number; and the batch that stores checked settings all at once or not at all.
#pragma once

#include <QComboBox>

class QLabel;
class QSpinBox;

#include <functional>
#include <span>
#include <vector>

#include "libbase/drx_types.h"
#include "libkrlui/krl_valuecombo.h"

// One item of a coded combo (the platform's row: the dialogs of libkrlui fill theirs alike).
using DRX_ComboRow = KRL_ValueRow;
using DRX_ComboRows = std::span<const DRX_ComboRow>;

class DRX_CodedCombo : public QComboBox {
  Q_OBJECT
 public:
  // The rows in list order; the first is current.
  DRX_CodedCombo(QWidget* parent, DRX_ComboRows rows);

  // Makes the row of `value` current; without one, an extra last item (replacing an earlier
  // extra item) labelled with the value.
  void SetValue(u32 value);
  // The value of the current item (its row's or the extra item's).
  u32 GetValue() const;
  // 1 when the current item is one of the table's rows, 0 for the extra item: the caller
  // then keeps the command's own value and does not call the field's setter.
  int IsRowValue() const;

 private:
  const int row_count_;
};

// A label of control height that never clips its text (fonts differ from desktop to desktop).
QLabel* DRX_MakeLabel(QWidget* parent, const char* text);
// A spin box of control height with its range, prefix and suffix (either may be null).
QSpinBox* DRX_MakeSpinBox(QWidget* parent, int min, int max, const char* prefix = nullptr, const char* suffix = nullptr);
// Shows a stored number in a spin box, clamped into its range (the stored value may lie
// anywhere in 0..0xFFFFFFFF).
void DRX_SetSpinValue(QSpinBox* spin, u32 value);
// The spin box's value as the command stores it.
u32 DRX_GetSpinValue(const QSpinBox* spin);

// Checked command settings (the keys of DRX_GetSyncSettingRanges) stored all at once: Add
// collects a value with its setter, Apply checks every value against its range and calls the
// setters only when all are allowed. A refused value is reported as `owner`'s and nothing is
// written.
class DRX_SettingBatch {
 public:
  explicit DRX_SettingBatch(const char* owner) : owner_(owner) {}
  void Add(const char* key, u32 value, std::function<int(u32)> setter);
  int Apply();

 private:
  struct Item {
    const char* key;
    u32 value;
    std::function<int(u32)> setter;
  };
  const char* owner_;
  std::vector<Item> items_;
};
