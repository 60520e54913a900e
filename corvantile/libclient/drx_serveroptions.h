// A client's login to a server and its editing of the server's options: the values of the
// connect dialog, the working copies of the server's configurations, the question after a
// changed control port, saving what the user changed of the options (the web interface
// switched only when its box changed), and the login the client keeps for the server
// afterwards. Shared by the console (its one server) and the network manager (each host).
#pragma once

#include <functional>
#include <string>

#include "libbase/drx_types.h"

class DRX_ClientConnectDlg;
class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_SyncConfigUser;
class KRL_Config;
class KRL_ConfigUser;
class KRL_OptionsDlg;
class KRL_ServerLink;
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

// What the server's options came to at an options dialog's OK.
enum class DRX_OptionsSave {
  kSent,         // the changed options were sent and taken
  kUnchanged,    // the user changed none of the server's options: nothing was sent
  kRefused,      // the server refused them (its reasons are given): nothing changed there
  kUnreachable,  // the connection is down: nothing was sent
  kCancelled,    // the dialog was cancelled, or its values or the record to send could not be
                 // built (reported): nothing was sent
};

// The server's options at an options dialog's OK. `shown` is the server's user configuration
// as the dialog showed it and `edited` as the dialog left it (records of
// DRX_SyncConfigUser::Serialize with plain secrets). Reads the server's configuration again
// (into `product` and `stored`, bound to `product`), applies to it only what changed from
// `shown` to `edited` (DRX_MergeRecordChanges), and sends its parts `parts` (SetUserConfig)
// when something changed; so an option the user left alone keeps what another client stored
// meanwhile. When the server took them, and only when the user changed "Enable Web Server"
// (`webSwitched`), starts or stops the web interface as the sent configuration says (either
// answer is ignored: the options are saved). `stored` holds what was sent (after kSent).
// After kRefused, *reasons (optional) says why, one reason a line (DRX_JoinServerReasons).
DRX_OptionsSave DRX_SaveServerOptions(DRX_CorvantileInterface* client, DRX_ConfigObj* shown, DRX_ConfigObj* edited,
                                      int webSwitched, u32 parts, KRL_Config* product, DRX_SyncConfigUser* stored,
                                      std::string* reasons = nullptr);

// What an options dialog over a server's user configuration needs for its OK.
struct DRX_ServerOptionsEdit {
  const char* method = "";                      // named in the reports of a failed OK
  DRX_SyncConfigUser* config = nullptr;         // the working copy the dialog shows and writes
  u16 shownPort = 0;                            // the control port it showed
  u32 parts = 0;                                // what SetUserConfig sends
  std::function<void(DRX_ConfigObj*)> record;   // the working copy as the record compared and sent
  KRL_ServerLink* link = nullptr;               // the connection, taken afresh at each OK
};

// Runs `dialog` (filled from `edit.config`) until the user cancels it or its OK is settled:
// at OK, while the dialog is still open, it writes back what the user changed and asks the
// port question when the control port changed (DRX_ConfirmServerPort). OK with nothing changed
// closes the dialog and sends nothing, whatever the connection (kUnchanged). Otherwise it
// saves (DRX_SaveServerOptions against the record taken before the dialog ran, on the link's
// interface; `stored` and `product` as there). A refusal ("Cannot save server configuration
// file" with the server's reasons, also reported at level 5) and a connection that cannot
// take the save (DRX_ShowSaveUnreachable) keep the dialog open with the user's edits; the
// user's next OK tries again. kSent, kUnchanged, or kCancelled when the dialog was cancelled
// or its values could not be taken (reported).
DRX_OptionsSave DRX_RunServerOptionsDialog(KRL_OptionsDlg* dialog, const DRX_ServerOptionsEdit& edit,
                                           KRL_Config* product, DRX_SyncConfigUser* stored);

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
