// Combos that stand for a coded value.
#include "libkrlui/krl_valuecombo.h"

#include <QComboBox>
#include <QVariant>

void KRL_FillValueCombo(QComboBox* combo, const KRL_ValueRow* rows, size_t count, u32 value) {
  // Also drops an extra row left by an earlier value.
  combo->clear();
  for (size_t i = 0; i < count; ++i) combo->addItem(QString::fromUtf8(rows[i].label), QVariant(rows[i].value));
  KRL_SelectComboValue(combo, value);
}

void KRL_SelectComboValue(QComboBox* combo, u32 value) {
  int index = combo->findData(QVariant(value), Qt::UserRole);
  // The new row is the last one: with three rows and an unmatched value of 7, a row "7" is added
  // at index 3.
  if (index < 0) {
    combo->addItem(QString::number(value), QVariant(value));
    index = combo->count() - 1;
  }
  combo->setCurrentIndex(index);
}

u32 KRL_GetComboValue(const QComboBox* combo, u32 fallback) {
  // Without a current row the data is an invalid QVariant, which selects the fallback.
  const QVariant data = combo->currentData(Qt::UserRole);
  return data.isValid() ? data.toUInt() : fallback;
}
