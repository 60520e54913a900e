// The disk space monitor editor: the monitored path on the server, whether it is enabled, how
// often it is measured, the errors allowed before it disables itself, and its actions (a
// condition on the free or used space, the report status it sets, the optional e-mail and
// command, the repeat time), each edited in DRX_SpaceMonActionDlg. Both dialogs edit copies;
// UpdateMonitor / UpdateAction write the checked values into the caller's object. Every
// control carries the record key of its field as its object name ("Path", "ConditionType").
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_spacemon.h"

class KRL_Config;
class KRL_NumberSpinBox;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

// One action of a monitor. The e-mail format is not offered: the server's mail is plain text
// whatever the action holds; the stored value is given back unchanged.
class DRX_SpaceMonActionDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  DRX_SpaceMonActionDlg(QWidget* parent, const char* title);
  ~DRX_SpaceMonActionDlg() override;
  DRX_SpaceMonActionDlg(const DRX_SpaceMonActionDlg&) = delete;
  DRX_SpaceMonActionDlg& operator=(const DRX_SpaceMonActionDlg&) = delete;

  // Shows the action's settings. 1.
  int FillDialog(const DRX_SpaceMonAction* action);
  // Writes the settings into the action (its id and state stay). 0 after a "Warning" box when
  // an input is refused (nothing changed then).
  int UpdateAction(DRX_SpaceMonAction* action);

  // Stays open with a "Warning" box while an input is refused.
  void accept() override;

 private Q_SLOTS:
  void EnableControls();

 private:
  // 1 when every input can be stored; else the "Warning" box of the first refusal and 0.
  int CheckInputs();

  QComboBox* condition_type_;
  KRL_NumberSpinBox* condition_value_;
  QComboBox* condition_units_;
  QComboBox* rep_status_;
  QLineEdit* rep_text_;
  QCheckBox* send_email_;
  QLineEdit* email_address_;
  QCheckBox* execute_command_;
  QComboBox* command_type_;
  QLineEdit* command_name_;
  QCheckBox* repeat_action_;
  KRL_NumberSpinBox* repeat_value_;
  QComboBox* repeat_units_;
};

class DRX_SpaceMonDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The product configuration is the caller's and only read.
  DRX_SpaceMonDlg(QWidget* parent, KRL_Config* config);
  ~DRX_SpaceMonDlg() override;
  DRX_SpaceMonDlg(const DRX_SpaceMonDlg&) = delete;
  DRX_SpaceMonDlg& operator=(const DRX_SpaceMonDlg&) = delete;

  // Shows the monitor's settings and actions (an empty monitor: a new one). 1; 0 for null.
  int FillDialog(DRX_SpaceMon* monitor);
  // Writes the dialog's settings and actions into the monitor (its id and state stay). 0
  // after a "Warning" box when a value does not fit (nothing is changed then).
  int UpdateMonitor(DRX_SpaceMon* monitor);

  QLineEdit* GetPathEdit() const { return path_; }
  // The actions: one row per action, its id in column 0 (Qt::UserRole).
  QTreeWidget* GetActionList() const { return actions_; }

  // Stays open with a "Warning" box while the path is empty or an input is refused.
  void accept() override;

 public Q_SLOTS:
  // Each runs the action dialog through the UI services ("Add Action", "Edit Action"); edit
  // and delete work on the current row ("Message" box without one).
  void AddAction();
  void EditAction();
  void DeleteAction();

 private:
  int CheckInputs();
  void ShowActions();
  // The action of the current row, or null after the "Message" box.
  DRX_SpaceMonAction* CurrentAction();

  DRX_SpaceMon copy_;  // the working copy: settings as filled, actions as edited
  QLineEdit* path_ = nullptr;
  QCheckBox* enabled_ = nullptr;
  KRL_NumberSpinBox* frequency_ = nullptr;
  QCheckBox* auto_disable_ = nullptr;
  KRL_NumberSpinBox* max_errors_ = nullptr;
  QTreeWidget* actions_ = nullptr;
};
