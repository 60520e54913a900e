// Stands in for the login exchange until it is built: every login fails with a report, so
// no connection can pass for logged in. Remove this file when the real exchange is added.
#include "libbase/drx_report.h"
#include "libcore/protocol/corvantileinterface.h"

int DRX_CorvantileInterface::Login(const char*, const char*, u32*, u32*, u32*) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileInterface::Login: the login exchange is not available");
  return 0;
}
