// The mode combo of the category panel, filled from the classification mode table.
#include "libpanes/drx_clsfilters.h"

#include <QComboBox>
#include <QIcon>
#include <QString>

void DRX_FillClsModeCombo(QComboBox* combo) {
  if (combo == nullptr) return;
  for (const DRX_ClsModeRow& row : DRX_ClsModeTable()) {
    combo->addItem(QIcon(QString::fromUtf8(row.icon)), QString::fromUtf8(row.text), QVariant(row.mode));
  }
}
