// The network drives dialog: the server's network shares (share name, drive, automatic
// connection, status), with Add, Edit and Delete of the list (each share in DRX_NetShareDlg)
// and Connect and Disconnect of one share at once through the caller's control function. It
// edits a working copy and writes it into the caller's list only on OK; the caller sends the
// list back. Passwords are shown as dots, never shown back, and never reported.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_netdisk.h"
#include "libkrlui/krl_acceptcheck.h"

class DRX_ConfigObj;
class KRL_Config;
class KRL_ConfigUser;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

// Control codes of the share control function.
inline constexpr u32 DRX_NETSHARE_CTRL_CONNECT = 0;
inline constexpr u32 DRX_NETSHARE_CTRL_DISCONNECT = 1;

// Connects (code 0) or disconnects (code 1) one share at once; 1 on success, 0 after the
// function reported the failure. `context` is the one given to the dialog.
using DRX_NetShareCtrlFunc = int (*)(DRX_NetShareInfo* share, u32 code, void* context);

// One share: the share name ("//server/share[/path]" or "server:/path"), a drive name from the
// server's free ones, connection at the server's start and an optional login. The password
// edit starts blank; for an existing share a blank password keeps the stored one.
class DRX_NetShareDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // `letters`: the record of the server's free drive names (GetAvailableDiskLetters);
  // `takenDrives`: the drive names the other shares assign, which are not offered.
  DRX_NetShareDlg(QWidget* parent, const char* title, DRX_ConfigObj* letters, std::vector<std::string> takenDrives);
  ~DRX_NetShareDlg() override;
  DRX_NetShareDlg(const DRX_NetShareDlg&) = delete;
  DRX_NetShareDlg& operator=(const DRX_NetShareDlg&) = delete;

  // Shows the share (its own drive name is offered even when the server has it in use). 1.
  int FillDialog(const DRX_NetShareInfo* share);
  // Writes the settings into the share (its id and status stay; the share name normalised,
  // backslashes as slashes; a blank password keeps the stored one). 0 after a "Warning" box
  // when an input is refused (nothing changed then).
  int UpdateShare(DRX_NetShareInfo* share);

  // Stays open with a "Warning" box while an input is refused.
  void accept() override;

 private Q_SLOTS:
  void EnableControls();

 private:
  // The normalised share name; 0 after the "Warning" box of the first refusal.
  int CheckInputs(std::string* shareName);

  DRX_ConfigObj* const letters_;
  const std::vector<std::string> taken_drives_;
  QLineEdit* share_name_;
  QCheckBox* assign_drive_;
  QComboBox* drive_;
  QCheckBox* auto_connect_;
  QCheckBox* custom_login_;
  QLineEdit* user_name_;
  QLineEdit* password_;
};

class DRX_NetShareListDlg : public QDialog, public DRX_Object, public KRL_AcceptCheck {
  Q_OBJECT
 public:
  // The configurations are only read; `shares` is written on OK; `letters` is the record of
  // the server's free drive names (as GetAvailableDiskLetters answers) offered when a share
  // is added or edited. None is kept beyond the dialog's life.
  DRX_NetShareListDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_NetShareList* shares,
                      DRX_ConfigObj* letters, DRX_NetShareCtrlFunc control, void* context);
  ~DRX_NetShareListDlg() override;
  DRX_NetShareListDlg(const DRX_NetShareListDlg&) = delete;
  DRX_NetShareListDlg& operator=(const DRX_NetShareListDlg&) = delete;

  // Takes a fresh working copy of the caller's list and lists it. 1; 0 when the copy fails.
  int FillDialog();

  // One row per share, its id in column 0 (Qt::UserRole).
  QTreeWidget* GetShareList() const { return list_; }

  // Writes the working copy into the caller's list, then closes unless the caller's accept
  // check (the save to the server) keeps the dialog open with what it holds.
  void accept() override;

 public Q_SLOTS:
  // Add and Edit run the share dialog ("Add Network Share", "Edit Network Share") through the
  // UI services; the others work on the current row ("Message" box without one). Connect and
  // Disconnect call the control function at once and show the new status; a failure leaves
  // the status as it was.
  void AddShare();
  void EditShare();
  void DeleteShare();
  void ConnectShare();
  void DisconnectShare();

 private:
  void ShowShares();
  // The share of the current row, or null after the "Message" box.
  DRX_NetShareInfo* CurrentShare();
  // The drive names the shares other than `except` assign.
  std::vector<std::string> TakenDrives(const DRX_NetShareInfo* except) const;
  void Control(u32 code, u32 newStatus);

  DRX_NetShareList* const shares_;
  DRX_ConfigObj* const letters_;
  DRX_NetShareCtrlFunc const control_;
  void* const context_;
  DRX_NetShareList copy_;  // the working copy
  // Ids for added shares, above every id the caller's list held: a new share never takes the
  // id (and with it the stored password on the server) of one deleted in this dialog.
  u32 next_id_ = 1;
  QTreeWidget* list_ = nullptr;
};
