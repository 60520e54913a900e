// DRX_EmailOptionsDlg: edits the e-mail options of one kind of notification (subject, body
// format, the parts a message includes). It offers only the formats and parts the options
// object supports, and changes that object only in GetOptions.
#pragma once

#include <QDialog>
#include <QList>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class DRX_EmailOptions;

class DRX_EmailOptionsDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The options are the caller's; the dialog keeps the pointer.
  DRX_EmailOptionsDlg(QWidget* parent, const char* title, DRX_EmailOptions* options);

  // Shows the options.
  int FillDialog();
  // Writes the shown settings into the options. Flags the dialog does not offer keep their
  // values.
  int GetOptions();

  QLineEdit* GetSubjectEdit() const { return subject_; }
  QComboBox* GetFormatCombo() const { return format_; }
  // The part check boxes, one per supported flag, each carrying its flag as "flag" property.
  const QList<QCheckBox*>& GetFlagBoxes() const { return flags_; }

 public Q_SLOTS:
  // Refuses a subject of 260 bytes or more (UTF-8) with a "Warning" box; the dialog stays open.
  void accept() override;

 private:
  DRX_EmailOptions* options_;  // not owned
  QLineEdit* subject_;
  QComboBox* format_;
  QList<QCheckBox*> flags_;
};
