// The cluster options dialog: whether a server copies its configuration to a partner on its
// own (name, host, port, mode), and the copy made at once from the connected server to the
// partner, with the state files of stateful pairs, in one of three modes.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrlui/krl_serverlink.h"

class QComboBox;
class QGridLayout;
class QLineEdit;
class QSpinBox;
class KRL_Config;
class DRX_CheckBox;
class DRX_ConfigCopyJob;
class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_SyncClusterOptions;
class DRX_SyncConfigUser;
class DRX_ToolButton;

class DRX_SyncClusterOptionsDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // None of the pointers is owned; `link` gives the window's connection (the source of a
  // copy, and where Ok stores the options) at each request; a bare `server` is the caller's
  // logged-in connection, which nothing reconnects.
  DRX_SyncClusterOptionsDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params,
                            KRL_DialogLink link);
  ~DRX_SyncClusterOptionsDlg() override;

  // Titles the dialog after the server and shows the options, which Ok stores on the server
  // and then writes back into `options`; 0 when the server's information cannot be read.
  int FillDialog(DRX_SyncClusterOptions* options);
  // Writes the controls into the options; 0 when a text does not fit its option.
  int GetOptions(DRX_SyncClusterOptions* options);

  // The three copies from the connected server to host:port, into the saved configuration
  // `name` there: 0 the whole configuration, 1 the destination's running configuration with
  // this server's commands, 2 the destination's saved configuration (or its running options
  // without commands) with this server's commands added or replaced by name. Then the state
  // files. A failure is reported and told in one "Error" box; 0.
  int DoCopyConfiguration(const char* name, const char* host, u16 port);
  int DoCopyCommands(const char* name, const char* host, u16 port);
  int DoUpdateCommands(const char* name, const char* host, u16 port);

  DRX_CheckBox* GetEnableBox() const { return enable_; }
  QLineEdit* GetNameEdit() const { return name_; }
  QLineEdit* GetHostEdit() const { return host_; }
  QSpinBox* GetPortSpin() const { return port_; }
  QComboBox* GetModeCombo() const { return mode_; }
  DRX_ToolButton* GetSyncButton() const { return sync_; }

 public Q_SLOTS:
  // Ok: the options are checked and stored on the server (SetClusterOptions) before the
  // dialog closes; a refused or failed store keeps it open with the user's values after one
  // "Error" box that says why when the connection is down.
  void Accept();
  void AutoSyncConfigClicked();
  void SyncConfiguration();

 private:
  struct Source;
  struct CopyMode;
  // The steps of a copy's own part, between reaching the destination and the state files.
  int CopyAll(DRX_ConfigCopyJob* job, Source* source, const char* name);
  int CopyCommands(DRX_ConfigCopyJob* job, Source* source, const char* name);
  int UpdateCommands(DRX_ConfigCopyJob* job, Source* source, const char* name);
  // Reads the source's configuration, reaches the destination, runs the mode's part and
  // copies the state files.
  int RunCopy(const CopyMode& mode, const char* name, const char* host, u16 port);
  // With the box ticked: a name and a host are needed ("Message" box); texts must fit.
  int Validate();
  void UpdateControls();

  KRL_Config* config_;
  DRX_SyncConfigUser* user_;
  DRX_ConfigObj* params_;
  KRL_DialogLink link_;
  DRX_SyncClusterOptions* options_ = nullptr;      // FillDialog's record, not owned
  QGridLayout* layout_;
  DRX_CheckBox* enable_;
  QLineEdit* name_;
  QLineEdit* host_;
  QSpinBox* port_;
  QComboBox* mode_;
  DRX_ToolButton* sync_;
  DRX_ToolButton* ok_;
  DRX_ToolButton* cancel_;
};
