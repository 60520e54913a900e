// The causes of a failed connect and their box.
#include "libclient/drx_connectfailure.h"

#include <QString>

#include <cerrno>

#include "libbase/drx_errors.h"
#include "libkrlui/krl_uiservices.h"

// System error numbers and the library's own codes share one u32, hence the cast of ECONNREFUSED.
// Only a changed certificate uses the detail, and an empty detail adds no colon.
std::string DRX_ConnectFailureCause(u32 error, const std::string& detail) {
  switch (error) {
    case DRX_ERR_NONE: return DRX_CONNECT_CAUSE_REQUEST;
    case static_cast<u32>(ECONNREFUSED): return DRX_CONNECT_CAUSE_REFUSED;
    case DRX_ERR_NET_HOST: return DRX_CONNECT_CAUSE_NOT_FOUND;
    case DRX_ERR_TIMEOUT: return DRX_CONNECT_CAUSE_TIMEOUT;
    case DRX_ERR_NET_PIN:
      return detail.empty() ? std::string(DRX_CONNECT_CAUSE_CERTIFICATE)
                            : std::string(DRX_CONNECT_CAUSE_CERTIFICATE) + ": " + detail;
    default: break;
  }
  // A code without a text still gives the user something to quote: 9999 would become "Error 9999".
  const std::string text = DRX_GetErrorText(error);
  return text.empty() ? "Error " + std::to_string(error) : text;
}

void DRX_ShowConnectFailure(QWidget* parent, const std::string& address, const std::string& cause) {
  // Both values go in with one arg call, so a "%2" inside the address is not taken for a
  // placeholder.
  KRL_ErrorBox(parent, QStringLiteral("Cannot connect to Corvantile Server @ %1\n%2")
                           .arg(QString::fromUtf8(address.c_str()), QString::fromUtf8(cause.c_str())));
}
