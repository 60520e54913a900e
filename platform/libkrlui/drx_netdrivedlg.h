// The dialog that maps a network drive on a server: one of the server's free drive names (the
// record GetAvailableDiskLetters answers, each name with its mount point there), the network
// share and the login for it. It only collects the values; the caller sends them. The
// password is shown as dots and never reported.
#pragma once

#include "libkrl/krl_netdrive.h"
#include "libkrlui/drx_entrydlg.h"

class QComboBox;
class QLabel;
class QLineEdit;
class DRX_ConfigObj;
class KRL_Config;
class KRL_ConfigUser;

// Fills the combo with the record's text fields as drive names (item text: the name, item data
// in Qt::UserRole: its mount point on the server), in the record's order, replacing what it
// held; a field whose name is no plain drive name, and a child record, are passed over. The
// number offered.
int KRL_FillDriveNameCombo(QComboBox* combo, DRX_ConfigObj* letters);

class DRX_ConnectNetworkDriveDlg : public KRL_EntryDialogBase {
  Q_OBJECT
 public:
  // The configurations are the caller's and are not read; the dialog keeps no pointer to them.
  DRX_ConnectNetworkDriveDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user);

  // Offers the record's text fields as drive names (field name: the name, value: its mount
  // point on the server), in the record's order, replacing what was offered; a field whose
  // name is no plain drive name, and a child record, are passed over. The number offered.
  int UpdateAvailableDiskLetters(DRX_ConfigObj* letters);
  // The chosen drive name, the network share (normalised: "\\server\share" gives
  // "//server/share"), the user name and the password; then the drive's mount point on the
  // server and the kind of share. 0 (after a "Warning" box) when no drive is chosen, the
  // share is no "//server/share" or "server:/path" name, or a text does not fit its buffer.
  int GetData(char* letter, u32 letterSize, char* share, u32 shareSize, char* user, u32 userSize, char* password,
              u32 passwordSize, char* mountPoint, u32 mountPointSize, DRX_NetDriveKind* kind);

  QComboBox* GetLetterCombo() const { return letters_; }
  QLineEdit* GetShareEdit() const;
  QLineEdit* GetUserEdit() const;
  QLineEdit* GetPasswordEdit() const;

 public Q_SLOTS:
  // Stays open with a "Warning" box while the inputs would not make a request.
  void accept() override;

 private Q_SLOTS:
  void ShowMountPoint();

 private:
  // The normalised share and its kind; 0 after the box that says what is missing.
  int CheckInputs(std::string* share, DRX_NetDriveKind* kind);

  QComboBox* letters_;  // item text: the name; item data (Qt::UserRole): the mount point
  QLabel* mount_point_;
};

// The values of one drive request read from the dialog; the password is wiped when it goes.
struct DRX_NetDriveRequest {
  char letter[DRX_MAX_NAME] = "";
  char share[DRX_MAX_NAME] = "";
  char user[DRX_MAX_NAME] = "";
  char password[DRX_MAX_NAME] = "";
  char mount_point[DRX_MAX_PATH] = "";
  DRX_NetDriveKind kind = DRX_NetDriveKind::kCifs;
  DRX_NetDriveRequest() = default;
  DRX_NetDriveRequest(const DRX_NetDriveRequest&) = delete;
  DRX_NetDriveRequest& operator=(const DRX_NetDriveRequest&) = delete;
  ~DRX_NetDriveRequest();
};

// Runs the dialog over a server's free drive names (`letters`, the caller's) and reads the
// request the user made. 0 when the dialog was cancelled or its values were refused (it said
// why); nothing has been sent either way.
int DRX_AskNetworkDrive(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* letters,
                        DRX_NetDriveRequest* request);
