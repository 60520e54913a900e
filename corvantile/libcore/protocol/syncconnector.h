// DRX_SyncConnector: how one server (or a configuration dialog) reaches another server of
// the product: a presence probe over UDP, and a logged-in protocol connection made with the
// account of its own user configuration. What is done over that connection is the caller's.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_netudp.h"
#include "libbase/drx_object.h"

class KRL_Config;
class DRX_SyncConfigUser;
class DRX_CorvantileInterface;

// No lock: every user (a server task, the start-up check, a dialog) builds its own.
class DRX_SyncConnector : public DRX_Object {
 public:
  // None of the three is owned; the user configuration gives the login account
  // (ServerUserName, ServerPassword).
  DRX_SyncConnector(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params);
  ~DRX_SyncConnector() override;
  DRX_SyncConnector(const DRX_SyncConnector&) = delete;
  DRX_SyncConnector& operator=(const DRX_SyncConnector&) = delete;

  // Asks host:port over UDP for its "ServerInfo" and waits at most `timeout` ms. 1 with
  // *productType set only when a server of the product answered (product type 112 or 138);
  // no answer, another product or a malformed answer give 0. Never reports.
  int IsServerRunning(const char* host, u16 port, u32 timeout, u32* productType);
  // The same; *error (may be null) tells why not: the name does not resolve, no answer in
  // time, the port refused, or DRX_ERR_NET_HANDSHAKE for an answer of another product.
  int IsServerRunning(const char* host, u16 port, u32 timeout, u32* productType, u32* error);

  // Connects within `timeout` ms, logs in and reads the server's information. On success
  // *out is the connected, logged-in interface, which the caller owns (Destroy()). On any
  // failure nothing stays allocated and *out is untouched; with reportErrors set the login
  // failures are reported (level 5): "Cannot login to Corvantile Server - <user>@<host>",
  // "<host> - Corvantile Server authentication failed." then "Please, login with a valid
  // user name and password.", or "<host> - Cannot get Corvantile Server info". A connection
  // that cannot be made is never reported here.
  int Connect(const char* host, u16 port, u32 timeout, int reportErrors, DRX_CorvantileInterface** out);
  // The same with an account given by the caller (the user configuration's is not read).
  // With `failure` set, a failed login leaves there what was (or would have been) reported,
  // lines joined by "\n", and the server's own word on a refused login when it gave one.
  int Connect(const char* host, u16 port, u32 timeout, int reportErrors, const char* user, const char* password,
              DRX_CorvantileInterface** out, std::string* failure = nullptr);

  KRL_Config* GetProductConfig() const { return config_; }
  DRX_SyncConfigUser* GetUserConfig() const { return user_config_; }
  DRX_ConfigObj* GetParams() const { return params_; }

 private:
  KRL_Config* config_;               // not owned
  DRX_SyncConfigUser* user_config_;  // not owned
  DRX_ConfigObj* params_;            // not owned
  DRX_UdpClient udp_{DRX_UDP_PROTOCOL_DISCOVERY};
};

// A host of a server-to-server copy may carry its own port: "host:port" or
// "[IPv6 address]:port" (port 1...65535). 1 with the port taken off *host into *port; 0 (and
// *port 0) when the text carries none, *host unchanged.
int DRX_SplitHostPort(std::string* host, u32* port);
