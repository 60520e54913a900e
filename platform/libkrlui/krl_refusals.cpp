// Refusals with the server's reason: the level-5 lines and the one box of an action.
#include "libkrlui/krl_refusals.h"

#include <cstdarg>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_permissions.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_uiservices.h"

std::string KRL_WithRefusalReason(DRX_CorvantileInterface* server, const std::string& text) {
  if (server == nullptr || server->GetRefusalReason().empty()) return text;
  return text + ": " + server->GetRefusalReason();
}

void KRL_ReportRefused(DRX_CorvantileInterface* server, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = DRX_FormatV(format, args);
  va_end(args);
  DRX_Report()(DRX_LEVEL_ERROR, "%s", KRL_WithRefusalReason(server, text).c_str());
}

void KRL_RefusalBox(QWidget* parent, const QString& what, const std::string& reasons) {
  KRL_ErrorBox(parent, what + QStringLiteral("\n\n") +
                           (reasons.empty() ? QStringLiteral("The server gave no reason.") : KRL_ServerLines(reasons)));
}

void KRL_ActionRefusals::Refused(DRX_CorvantileInterface* server, const std::string& report, const std::string& label) {
  KRL_ReportRefused(server, "%s", report.c_str());
  if (server == nullptr || !KRL_IsPermissionDeniedText(server->GetRefusalReason())) return;
  if (!lines_.empty()) lines_.push_back('\n');
  // A name of several lines stays one line of the box.
  lines_ += DRX_FormatPrintable(label) + ": " + server->GetRefusalReason();
}

int KRL_ActionRefusals::ShowBox(QWidget* parent) const {
  if (lines_.empty()) return 0;
  KRL_RefusalBox(parent, what_, lines_);
  return 1;
}

void KRL_ActionRefusals::RefusedOne(QWidget* parent, DRX_CorvantileInterface* server, const QString& what,
                                    const std::string& report, const std::string& label) {
  KRL_ActionRefusals refusals(what);
  refusals.Refused(server, report, label);
  refusals.ShowBox(parent);
}

void KRL_CommandRequestFailed(QWidget* dialog, KRL_ServerLink* link, DRX_CorvantileInterface* server,
                              const std::string& report, const char* what, const std::string& name) {
  const QString text = QString::fromUtf8(what);
  KRL_ActionRefusals::RefusedOne(dialog, server, text, report, name);
  KRL_TellConnectionDown(dialog, link, text + QStringLiteral(" - ") + KRL_ServerText(name));
}
