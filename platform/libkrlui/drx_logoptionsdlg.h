// DRX_LogOptionsDlg: edits one log's options (a file per run, hour, day or month; the line
// format; how many files of the series are kept). The dialog works on its own widgets: the
// caller's options change only in GetOptions.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class QComboBox;
class QSpinBox;
class DRX_LogOptions;

class DRX_LogOptionsDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  DRX_LogOptionsDlg(QWidget* parent, const char* title);

  // Shows the options. A mode or format the dialog does not offer is shown as its number and
  // given back unchanged.
  int FillDialog(DRX_LogOptions* options);
  // Writes the shown settings into options.
  int GetOptions(DRX_LogOptions* options);

  QComboBox* GetModeCombo() const { return mode_; }
  QComboBox* GetFormatCombo() const { return format_; }
  QSpinBox* GetHistorySpin() const { return history_; }

 private:
  QComboBox* mode_;
  QComboBox* format_;
  QSpinBox* history_;
  u32 filled_history_ = 0;  // beyond the spin box's range it is given back as it was
};
