// The network drives dialog: the server's network shares (share name, drive, automatic
// connection, status), with Add, Edit and Delete of the list and Connect and Disconnect of
// one share at once through the caller's control function. It edits the caller's list in
// place; the caller sends the list back when the dialog is accepted. Passwords are shown as
// dots and never reported.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_NetShareInfo;
class DRX_NetShareList;
class KRL_Config;
class KRL_ConfigUser;

// Control codes of the share control function.
inline constexpr u32 DRX_NETSHARE_CTRL_CONNECT = 0;
inline constexpr u32 DRX_NETSHARE_CTRL_DISCONNECT = 1;

// Connects (code 0) or disconnects (code 1) one share at once; 1 on success, 0 after the
// function reported the failure. `context` is the one given to the dialog.
using DRX_NetShareCtrlFunc = int (*)(DRX_NetShareInfo* share, u32 code, void* context);

class DRX_NetShareListDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The configurations are only read; `shares` is edited in place; `letters` is the record of
  // the server's free drive names (as GetAvailableDiskLetters answers) offered when a share
  // is added or edited. None is kept beyond the dialog's life.
  DRX_NetShareListDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_NetShareList* shares,
                      DRX_ConfigObj* letters, DRX_NetShareCtrlFunc control, void* context);
  ~DRX_NetShareListDlg() override;
  DRX_NetShareListDlg(const DRX_NetShareListDlg&) = delete;
  DRX_NetShareListDlg& operator=(const DRX_NetShareListDlg&) = delete;

  // Lists the shares. 1.
  int FillDialog();

 private:
  DRX_NetShareList* const shares_;
  DRX_ConfigObj* const letters_;
  DRX_NetShareCtrlFunc const control_;
  void* const context_;
};
