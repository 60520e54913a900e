// The boxes of a refused or unreachable save.
#include "libclient/drx_saveboxes.h"

#include "libcore/protocol/serverreasons.h"
#include "libkrlui/krl_refusals.h"
#include "libkrlui/krl_serverlink.h"

// The line break goes in before each reason but the first, so "a" and "b" give "a\nb" with no
// break at the end.
std::string DRX_JoinServerReasons(DRX_CorvantileInterface* client, u32 mark) {
  std::string joined;
  for (const std::string& reason : DRX_GetServerReasons(client, mark)) {
    if (!joined.empty()) joined.push_back('\n');
    joined.append(reason);
  }
  return joined;
}

void DRX_ShowSaveRefused(QWidget* dialog, const QString& what, const std::string& reasons) {
  KRL_RefusalBox(dialog, what, reasons);
}

// The sentence about the kept changes holds only while the caller leaves its dialog open after
// this box.
void DRX_ShowSaveUnreachable(QWidget* dialog, KRL_ServerLink* link, const QString& what) {
  KRL_RequestFailedBox(dialog, link, what + QStringLiteral("\nYour changes are kept."));
}
