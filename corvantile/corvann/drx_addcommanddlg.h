// The add-command dialog of the network manager: the new command's name and the server it
// goes to (every host of the list, connected or not). It keeps no data of its own: the
// answers are read from its widgets.
#pragma once

#include <QDialog>

#include <string>

#include "libbase/drx_types.h"

class DRX_SyncNetConfig;
class DRX_ToolButton;
class QComboBox;
class QLineEdit;

class DRX_AddCommandDlg : public QDialog {
  Q_OBJECT
 public:
  // The characters the name field takes.
  static constexpr int kNameLength = 130;

  explicit DRX_AddCommandDlg(QWidget* parent);

  // One entry per host, in list order, after "Select Host"; the host of `preselected` (its
  // HostId; DRX_INVALID_ID: none) is chosen. 1.
  int FillDialog(DRX_SyncNetConfig* hosts, u32 preselected = DRX_INVALID_ID);
  // The chosen host's name as listed and the command name (UTF-8). 0 when the name is longer
  // than a command name may be (in UTF-8 bytes); nothing is cut.
  int GetData(std::string* hostName, std::string* commandName) const;

  QLineEdit* GetNameEdit() const { return name_; }
  QComboBox* GetHostCombo() const { return hosts_; }
  DRX_ToolButton* GetAddButton() const { return add_; }
  DRX_ToolButton* GetCancelButton() const { return cancel_; }

 public Q_SLOTS:
  // Accepts the dialog when a name is entered, a host chosen and the name fits a command
  // name; otherwise shows why in a box and stays open.
  void Accept();

 private:
  QLineEdit* name_ = nullptr;
  QComboBox* hosts_ = nullptr;
  DRX_ToolButton* add_ = nullptr;
  DRX_ToolButton* cancel_ = nullptr;
};
