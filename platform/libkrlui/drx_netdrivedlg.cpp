// The dialog that maps a network drive.
#include "libkrlui/drx_netdrivedlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_crypto.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace netdrive_dlg {

// Lets the user pick a free drive and enter a network share with its login, then hands the entries
// back in fixed-size buffers. Each drive's mount point travels as item data of the combo, where
// both the label and GetData read it. The dialog closes as accepted only when CheckInputs passes,
// and GetData runs that check again before copying. DRX_AskNetworkDrive shows the order: fill the
// drives, run the dialog, read the data. These indexes must match the order of the AddLine calls
// in the constructor.
enum { kShare = 0, kUser = 1, kPassword = 2 };
constexpr int kLabelWidth = 100;

}  // namespace netdrive_dlg

DRX_ConnectNetworkDriveDlg::DRX_ConnectNetworkDriveDlg(QWidget* parent, KRL_Config* /*config*/,
                                                       KRL_ConfigUser* /*user*/)
    : KRL_EntryDialogBase(parent, "Map Network Drive"),
      letters_(new QComboBox(this)),
      mount_point_(new QLabel(this)) {
  auto* caption = new QLabel(QStringLiteral("Drive:"), this);
  caption->setMinimumWidth(netdrive_dlg::kLabelWidth);
  letters_->setFixedHeight(KRL_CONTROL_HEIGHT);
  letters_->setObjectName(QStringLiteral("Drive"));
  grid_->addWidget(caption, 0, 0);
  grid_->addWidget(letters_, 0, 1);
  // Left to itself, a QLabel would render text that looks like markup; the mount point comes from
  // outside the dialog.
  mount_point_->setTextFormat(Qt::PlainText);
  mount_point_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid_->addWidget(mount_point_, 1, 1);
  AddLine("Network Share:", "", netdrive_dlg::kLabelWidth)->setPlaceholderText(QStringLiteral("//server/share"));
  AddLine("User Name:", "", netdrive_dlg::kLabelWidth);
  AddLine("Password:", "", netdrive_dlg::kLabelWidth)->setEchoMode(QLineEdit::Password);
  // The entries exist only once AddLine has made them, so this has to follow the three calls.
  GetShareEdit()->setFocus();
  connect(letters_, &QComboBox::currentIndexChanged, this, &DRX_ConnectNetworkDriveDlg::ShowMountPoint);
  setMinimumSize(440, 210);
}

QLineEdit* DRX_ConnectNetworkDriveDlg::GetShareEdit() const { return GetEntry(netdrive_dlg::kShare); }
QLineEdit* DRX_ConnectNetworkDriveDlg::GetUserEdit() const { return GetEntry(netdrive_dlg::kUser); }
QLineEdit* DRX_ConnectNetworkDriveDlg::GetPasswordEdit() const { return GetEntry(netdrive_dlg::kPassword); }

// Each plain field gives one item, its name as the drive and its value as the mount point. A
// result of 0 can mean a null record as well as one without a usable name.
int KRL_FillDriveNameCombo(QComboBox* combo, DRX_ConfigObj* letters) {
  combo->clear();
  if (letters == nullptr) return 0;
  for (DRX_Field* field = letters->GetHead(); field != nullptr; field = field->GetNext()) {
    if (field->IsRecord()) continue;
    // A name that normalising would change is left out rather than corrected, so the combo shows
    // names exactly as the record has them.
    std::string name;
    u32 error = 0;
    // Only what the server would take as a drive name; the check also keeps markup and
    // control characters out of the combo.
    if (!DRX_NormalizeLocalName(field->GetName(), &name, &error) || name != field->GetName()) continue;
    const char* point = field->GetValue();
    combo->addItem(QString::fromUtf8(name.c_str()), QString::fromUtf8(point != nullptr ? point : ""));
  }
  return combo->count();
}

int DRX_ConnectNetworkDriveDlg::UpdateAvailableDiskLetters(DRX_ConfigObj* letters) {
  KRL_FillDriveNameCombo(letters_, letters);
  // Sets the label from the final selection, without relying on the refill to emit a change
  // signal.
  ShowMountPoint();
  return letters_->count();
}

void DRX_ConnectNetworkDriveDlg::ShowMountPoint() {
  // Without a selection currentData is an invalid variant, which converts to an empty string and
  // so clears the label.
  const QString point = letters_->currentData().toString();
  mount_point_->setText(point.isEmpty() ? QString() : QStringLiteral("Mounted at %1 on the server").arg(point));
}

int DRX_ConnectNetworkDriveDlg::CheckInputs(std::string* share, DRX_NetDriveKind* kind) {
  if (letters_->currentIndex() < 0) {
    KRL_WarningBox(this, letters_->count() == 0 ? QStringLiteral("The server has no free drive.")
                                                : QStringLiteral("Please select a drive."));
    return 0;
  }
  u32 error = 0;
  const QByteArray text = GetShareEdit()->text().trimmed().toUtf8();
  // The caller receives the share as DRX_ParseRemoteName returns it, not the text as typed.
  if (!DRX_ParseRemoteName(text.constData(), share, kind, &error)) {
    KRL_WarningBox(this, QStringLiteral("Please enter the network share as //server/share or server:/path."));
    GetShareEdit()->setFocus();
    return 0;
  }
  return 1;
}

void DRX_ConnectNetworkDriveDlg::accept() {
  std::string share;
  DRX_NetDriveKind kind = DRX_NetDriveKind::kCifs;
  // When the check fails the base class is not called, so the dialog stays open for correction.
  // The parsed values are dropped here, since GetData parses again.
  if (CheckInputs(&share, &kind)) KRL_EntryDialogBase::accept();
}

int DRX_ConnectNetworkDriveDlg::GetData(char* letter, u32 letterSize, char* share, u32 shareSize, char* user,
                                        u32 userSize, char* password, u32 passwordSize, char* mountPoint,
                                        u32 mountPointSize, DRX_NetDriveKind* kind) {
  std::string remote;
  DRX_NetDriveKind parsed = DRX_NetDriveKind::kCifs;
  if (!CheckInputs(&remote, &parsed)) return 0;
  // The first copy that fails ends the chain, with the earlier buffers already written; after a
  // result of 0 the caller must not use them as a complete set.
  if (!KRL_CopyDialogText(this, letters_->currentText(), letter, letterSize) ||
      !KRL_CopyDialogText(this, QString::fromUtf8(remote.c_str()), share, shareSize) ||
      !KRL_CopyDialogText(this, GetUserEdit()->text(), user, userSize) ||
      !KRL_CopyDialogText(this, GetPasswordEdit()->text(), password, passwordSize) ||
      !KRL_CopyDialogText(this, letters_->currentData().toString(), mountPoint, mountPointSize)) {
    return 0;
  }
  if (kind != nullptr) *kind = parsed;
  return 1;
}

// The whole buffer is cleansed, not just the length of the text, so no password remains in the
// request's memory after its lifetime.
DRX_NetDriveRequest::~DRX_NetDriveRequest() { DRX_Cleanse(password, sizeof password); }

int DRX_AskNetworkDrive(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* letters,
                        DRX_NetDriveRequest* request) {
  DRX_ConnectNetworkDriveDlg dialog(parent, config, user);
  dialog.UpdateAvailableDiskLetters(letters);
  // A cancelled dialog leaves the request as it was. The data must be read before returning,
  // because the dialog and its edits are local.
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return 0;
  return dialog.GetData(request->letter, sizeof request->letter, request->share, sizeof request->share,
                        request->user, sizeof request->user, request->password, sizeof request->password,
                        request->mount_point, sizeof request->mount_point, &request->kind);
}
