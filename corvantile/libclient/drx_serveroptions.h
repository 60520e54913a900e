// A client's login to a server and its editing of the server's options: the values of the
// connect dialog, the working copies of the server's configurations, the question after a changed control port, sending the options with the
// web interface switched as they say, and the login the client keeps for the server
// afterwards. Shared by the console (its one server) and the network manager (each host).
#pragma once

#include <string>

#include "libbase/drx_types.h"

class DRX_ClientConnectDlg;
class DRX_CorvantileInterface;
class DRX_SyncConfigUser;
class KRL_Config;
class KRL_ConfigUser;
class QWidget;

// The values of an accepted connect dialog.
struct DRX_ConnectEntry {
  std::string hostName;
  u16 port = 0;
  std::string userName;
  std::string password;
};

// Reads the dialog's values (host name, user name and password of at most 260 bytes each, in
// UTF-8). 0 when a text does not fit (the dialog's "Warning" box has said so).
int DRX_ReadConnectDialog(DRX_ClientConnectDlg* dialog, DRX_ConnectEntry* entry);

// The question shown when the options dialog changed the server's control port.
inline constexpr const char* DRX_SERVER_PORT_QUESTION =
    "In order to apply the changed server control port, you need to restart the server."
    "Press 'Ok' to save the new control port or press 'Cancel' to restore the last value.";

// Reads the server's product configuration into `product` and its user configuration (bound
// to `product`) into `user`. The user copy's secrets are cleared first: one the server leaves
// blank (this login may not read it) must not keep what the copy held before, or its built-in
// default, which a later save or backup would send as the server's. 0 after a level-5 report.
int DRX_LoadServerConfig(DRX_CorvantileInterface* client, KRL_Config* product, DRX_SyncConfigUser* user);

// 1 when `loginUser`, the user name the client logged in with, is the server login of
// `server` (same bytes). Asked before the options dialog, which may change that login.
int DRX_IsServerLogin(const char* loginUser, const KRL_ConfigUser* server);

// After the options dialog: when the server's control port is no longer `oldPort`, asks
// DRX_SERVER_PORT_QUESTION ("Message", Ok and Cancel); any answer but Ok puts `oldPort` back.
// 1 when the port was kept as the dialog left it (changed or not), 0 when it was restored.
int DRX_ConfirmServerPort(QWidget* parent, KRL_ConfigUser* server, u16 oldPort);

// Sends the parts `parts` of the server's user configuration (SetUserConfig); when the server
// took them, starts or stops its web interface as the configuration's switch says (either
// answer is ignored: the options are saved). 0 when the server refused the options.
int DRX_SendServerOptions(DRX_CorvantileInterface* client, DRX_SyncConfigUser* server, u32 parts);

// The login a client keeps for a server.
struct DRX_SavedLogin {
  std::string userName;
  std::string password;
  u16 port = 0;
};

// After the server's options were saved: the kept port takes the server's stored control port
// only when the options changed it (it is no longer `shownPort`, the port the Server page
// showed). A server may listen on another port than the stored one (one started with
// -control_port), and the client keeps the port it connects on. The user name and password
// follow the server login only when the client logged in with it (`serverLogin`,
// DRX_IsServerLogin), and a blank server password - one this login was not sent - never
// replaces the kept one. 1.
int DRX_FollowServerLogin(const KRL_ConfigUser* server, int serverLogin, u16 shownPort, DRX_SavedLogin* saved);
