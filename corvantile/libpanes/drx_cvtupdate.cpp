// The update-check entry.
#include "libpanes/drx_cvtupdate.h"

#include "libbase/drx_report.h"
#include "libkrlui/drx_updatedlg.h"

// Reports a missing descriptor and returns 0, answers 1 when the operation code offers no update,
// and otherwise passes the platform's own result on to the caller.
int DRX_CvtCheckProductUpdate(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, KRL_Update* update,
                              DRX_CorvantileInterface* /*client*/) {
  if (update == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CvtCheckProductUpdate: no update descriptor");
    return 0;
  }
  if (!KRL_IsUpdateOffered(update->GetOpCode())) return 1;
  return KRL_CheckProductUpdate(parent, config, user, update);
}
