// The program of the end-to-end smoke flow: shows the connection dialog and ends with 0 when
// it is closed (accepted or cancelled).
#include <QApplication>

#include "libkrlui/drx_clientdlgs.h"
#include "libkrlui/krl_application.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  KRL_SetupApplication();
  DRX_ClientConnectDlg dialog(nullptr, "Connect to Corvantile Server", ":/images/connect_48px.png", "localhost", 9080,
                              "admin", "");
  dialog.exec();
  return 0;
}
