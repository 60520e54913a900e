// The category panel's side of the classification modes: the mode table and the category
// filters (from libcore, where the classifier's names are made) and the mode combo filled
// from that table.
#pragma once

#include "libcore/preview/clsfilters.h"

class QComboBox;

// Appends one item per mode in table order: its text and icon, the mode code as the item's
// Qt::UserRole data.
void DRX_FillClsModeCombo(QComboBox* combo);
