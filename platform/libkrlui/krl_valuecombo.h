// Combos that stand for a coded value: one table of (label, value) rows per combo. A stored
// value that matches no row is shown as an extra row labelled with the number and written
// back unchanged, so opening and saving never changes a setting the dialog does not know.
#pragma once

#include <cstddef>

#include "libbase/drx_types.h"

class QComboBox;

struct KRL_ValueRow {
  const char* label;
  u32 value;
};

// Fills the combo with the rows (the value as Qt::UserRole data) and selects `value`; a value
// without a row is appended as its own extra row and selected.
void KRL_FillValueCombo(QComboBox* combo, const KRL_ValueRow* rows, size_t count, u32 value);
// Selects the row of `value`, adding the extra row when no row has it.
void KRL_SelectComboValue(QComboBox* combo, u32 value);
// The value of the current row; `fallback` when the combo has none.
u32 KRL_GetComboValue(const QComboBox* combo, u32 fallback = 0);
