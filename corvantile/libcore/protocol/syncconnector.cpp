// The server connector: the UDP presence probe and the logged-in connection to another
// server.
#include "libcore/protocol/syncconnector.h"

#include <memory>
#include <new>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_config.h"

// The three pointers are stored as given, so they must outlive this object. Only the user
// configuration is read here, and it may be null.
DRX_SyncConnector::DRX_SyncConnector(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params)
    : config_(config), user_config_(userConfig), params_(params) {}

DRX_SyncConnector::~DRX_SyncConnector() = default;

int DRX_SyncConnector::IsServerRunning(const char* host, u16 port, u32 timeout, u32* productType) {
  return IsServerRunning(host, port, timeout, productType, nullptr);
}

int DRX_SyncConnector::IsServerRunning(const char* host, u16 port, u32 timeout, u32* productType, u32* error) {
  DRX_ConfigObj reply(DRX_UDP_SERVER_INFO);
  u32 ignored = 0;
  // A caller that passes no error pointer gets a local one, so the code below can write through it
  // unconditionally.
  if (error == nullptr) error = &ignored;
  *error = DRX_ERR_NONE;
  if (host == nullptr) {
    *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  // The command is sent only if Connect succeeds, and *error keeps whatever the failing call put
  // there.
  if (!udp_.Connect(host, port, error) || !udp_.SendCommand(DRX_UDP_CMD_SERVER_INFO, timeout, error, nullptr, &reply)) {
    return 0;
  }
  u32 type = 0;
  const char* name = reply.GetName();
  // The null test must come first, because building a std::string from a null pointer is
  // undefined. *productType is written only after every test has passed.
  if (name == nullptr || std::string(name) != DRX_UDP_SERVER_INFO || !reply.GetField("ProductType", &type) ||
      (type != KRL_PRODUCT_SERVER && type != KRL_PRODUCT_SERVER_2)) {
    *error = DRX_ERR_NET_HANDSHAKE;
    return 0;
  }
  if (productType != nullptr) *productType = type;
  return 1;
}

int DRX_SyncConnector::Connect(const char* host, u16 port, u32 timeout, int reportErrors,
                               DRX_CorvantileInterface** out) {
  // Without a user configuration the login is tried with an empty name and password.
  const char* user = user_config_ != nullptr ? user_config_->GetServerUserName() : "";
  const char* password = user_config_ != nullptr ? user_config_->GetServerPassword() : "";
  return Connect(host, port, timeout, reportErrors, user, password, out);
}

int DRX_SyncConnector::Connect(const char* host, u16 port, u32 timeout, int reportErrors, const char* user,
                               const char* password, DRX_CorvantileInterface** out, std::string* failure) {
  // The text is collected in *failure even when reportErrors is 0. Passing it through "%s" keeps a
  // percent sign in a user or host name from being read as a format.
  auto report = [reportErrors, failure](const std::string& message) {
    if (reportErrors) DRX_Report()(DRX_LEVEL_ERROR, "%s", message.c_str());
    if (failure != nullptr) *failure += (failure->empty() ? "" : "\n") + message;
  };
  // Clearing comes before the argument checks, so text from an earlier attempt never survives.
  if (failure != nullptr) failure->clear();
  if (host == nullptr || out == nullptr) return 0;
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  // Every early return below frees the interface through this pointer, until release() hands it
  // over.
  std::unique_ptr<DRX_CorvantileInterface> server(new (std::nothrow) DRX_CorvantileInterface());
  if (!server || !server->IsValid()) return 0;
  u32 error = 0;
  if (!server->Connect(host, port, timeout, &error)) return 0;

  u32 loginStatus = 0, clientUserId = 0, permissions = 0;
  // A return of 0 means the exchange itself failed; a refused account shows up in loginStatus
  // instead.
  if (!server->Login(user, password, &loginStatus, &clientUserId, &permissions)) {
    report(DRX_Format("Cannot login to Corvantile Server - %s@%s", user, host));
    return 0;
  }
  if (loginStatus != 1) {
    report(DRX_Format("%s - Corvantile Server authentication failed.", host));
    report("Please, login with a valid user name and password.");
    // The server's message goes to *failure alone, not to the report. The two lines above have
    // already filled *failure, so the leading "\n" always separates.
    if (failure != nullptr && !server->GetLoginMessage().empty()) *failure += "\n" + server->GetLoginMessage();
    return 0;
  }
  u32 productType = 0;
  std::string version, hostName;
  if (!server->GetServerInfo(&productType, &version, &hostName)) {
    report(DRX_Format("%s - Cannot get Corvantile Server info", host));
    return 0;
  }
  *out = server.release();  // the caller's now
  return 1;
}

int DRX_SplitHostPort(std::string* host, u32* port) {
  *port = 0;
  const size_t colon = host->rfind(':');
  // A host name or an IPv4 address has no colon; an IPv6 address with a port is bracketed.
  if (colon == std::string::npos || colon == 0 || colon + 1 == host->size()) return 0;
  const bool bracketed = (*host)[0] == '[' && (*host)[colon - 1] == ']';
  // "::1" stops here, since its first colon is not its last. For "[::1]:8080" the last colon is at
  // 5, and substr(1, 3) gives "::1".
  if (!bracketed && host->find(':') != colon) return 0;
  u32 value = 0;
  for (size_t i = colon + 1; i < host->size(); ++i) {
    const char c = (*host)[i];
    // Testing value before multiplying keeps it at or below 655359, so a long run of digits cannot
    // overflow.
    if (c < '0' || c > '9' || value > 0xFFFF) return 0;
    value = value * 10 + static_cast<u32>(c - '0');
  }
  // Catches port 0 and five-digit values such as 70000, which the loop lets through.
  if (value < 1 || value > 0xFFFF) return 0;
  *port = value;
  *host = bracketed ? host->substr(1, colon - 2) : host->substr(0, colon);
  return 1;
}

