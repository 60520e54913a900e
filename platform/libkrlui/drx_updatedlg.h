// The software update dialog: it tells the user that a newer release exists (its version,
// package type and date) and links its release notes. It only informs: there is no install
// or download action, its one button closes it (the dialog never accepts), and it keeps no
// FTP field of the descriptor. KRL_CheckProductUpdate shows it for a finished check.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libkrl/krl_update.h"

class QLabel;
class DRX_ConfigObj;
class DRX_ToolButton;
class KRL_Config;
class KRL_ConfigUser;

class DRX_UpdateDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // `config` gives the update address for GetUpdate and the product name; `hostName`
  // (optional) names the server whose product is checked in the title. None is kept beyond
  // the dialog's life.
  DRX_UpdateDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params,
                const char* hostName);
  DRX_UpdateDlg(const DRX_UpdateDlg&) = delete;
  DRX_UpdateDlg& operator=(const DRX_UpdateDlg&) = delete;

  // Checks the product configuration's update address now (waiting at most the check's
  // time-out) and shows the outcome. Non-zero when a newer release is there to show.
  int GetUpdate();
  // Shows the outcome of a check that already ran. Non-zero when it offers a newer release
  // (operation codes 3 to 5).
  int SetUpdate(const KRL_Update& update);

  // The descriptor shown (its FTP fields always empty).
  const KRL_Update& GetDescriptor() const { return update_; }
  QLabel* GetTextLabel() const { return text_; }
  QLabel* GetNotesLabel() const { return notes_; }

 private Q_SLOTS:
  // Hands the release-notes address to the desktop (https only).
  void OpenReleaseNotes(const QString& link);

 private:
  KRL_Config* const config_;  // the caller's
  KRL_ConfigUser* const user_;
  DRX_ConfigObj* const params_;
  KRL_Update update_;
  QLabel* text_;
  QLabel* notes_;
  DRX_ToolButton* close_;
};

// Operation codes for which a descriptor offers a release to the user.
inline constexpr u32 KRL_UPDATE_OP_OFFER_FIRST = KRL_UPDATE_OP_UPDATE;
inline constexpr u32 KRL_UPDATE_OP_OFFER_LAST = 5;
inline bool KRL_IsUpdateOffered(u32 opCode) {
  return opCode >= KRL_UPDATE_OP_OFFER_FIRST && opCode <= KRL_UPDATE_OP_OFFER_LAST;
}

// Presents a finished check's descriptor to the user in the update dialog (run through the
// UI services) when it offers a release. 1 when the user was shown the offer or there was
// nothing to offer; 0 for a missing descriptor.
int KRL_CheckProductUpdate(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, KRL_Update* update);
