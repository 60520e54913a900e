// The add-command dialog of the network manager: the new command's name and the server it
// goes to (every host of the list, connected or not).
#pragma once

#include <QDialog>

#include <string>

#include "libbase/drx_types.h"

class DRX_SyncNetConfig;
class QComboBox;
class QLineEdit;

class DRX_AddCommandDlg : public QDialog {
  Q_OBJECT
 public:
  explicit DRX_AddCommandDlg(QWidget* parent);

  // One entry per host, in list order. 1.
  int FillDialog(DRX_SyncNetConfig* hosts);
  // The chosen host's name and the command name (UTF-8). 0 when the name is longer than a
  // command name may be.
  int GetData(std::string* hostName, std::string* commandName);

  QLineEdit* GetNameEdit() const { return name_; }
  QComboBox* GetHostCombo() const { return hosts_; }

 public Q_SLOTS:
  void Accept();

 private:
  QLineEdit* name_ = nullptr;
  QComboBox* hosts_ = nullptr;
};
