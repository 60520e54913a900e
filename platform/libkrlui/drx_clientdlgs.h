// The client dialogs of both GUI programs: the connection dialog (host, port, user,
// password; the password is shown as dots and never reported) and the about box of a server.
#pragma once

#include "libkrlui/drx_entrydlg.h"

class DRX_ClientConnectDlg : public KRL_EntryDialogBase {
  Q_OBJECT
 public:
  DRX_ClientConnectDlg(QWidget* parent, const char* title, const char* icon, const char* host, u16 port,
                       const char* user, const char* password);
  // The four values; 0 when a text does not fit its buffer (a "Warning" box says so).
  int GetData(char* host, u32 hostSize, u16* port, char* user, u32 userSize, char* password, u32 passwordSize);

 public Q_SLOTS:
  void accept() override;
};

class DRX_ClientAboutDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  DRX_ClientAboutDlg(QWidget* parent, const char* icon, u32 productType, const char* productName, const char* version);
};
