// Why a connect to a server failed, in the user's words, and the box that tells a user whose
// own connect failed: one wording for both desktop programs.
#pragma once

#include <string>

#include "libbase/drx_types.h"

class QWidget;

// The causes the programs name.
inline constexpr const char* DRX_CONNECT_CAUSE_REFUSED = "Connection refused";
inline constexpr const char* DRX_CONNECT_CAUSE_NOT_FOUND = "Server host not found";
inline constexpr const char* DRX_CONNECT_CAUSE_TIMEOUT = "Time-out: the server did not answer in time";
inline constexpr const char* DRX_CONNECT_CAUSE_CERTIFICATE = "The server's certificate changed";
inline constexpr const char* DRX_CONNECT_CAUSE_LOGIN = "Login refused";
inline constexpr const char* DRX_CONNECT_CAUSE_REQUEST = "The server refused a request of the connect";

// The cause of a failed transport connect from its error code (DRX_ERR_NONE: the connection
// stood and the server refused a request of the set-up); `detail` (the transport's
// last error text, may be empty) is added where it says more, as it does for a changed
// certificate.
std::string DRX_ConnectFailureCause(u32 error, const std::string& detail);
// The box of a connect the user asked for: "Cannot connect to Corvantile Server @ <address>"
// and the cause on the next line.
void DRX_ShowConnectFailure(QWidget* parent, const std::string& address, const std::string& cause);
