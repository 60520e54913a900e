// Previous versions: the destination file about to be replaced is kept under the versions
// directory as the command's VersionsMode says.

#include "libbase/drx_errors.h"
#include "libcore/engine/copymodes.h"

int DRX_SavePreviousVersion(DRX_CopyEnv* env, const DRX_CopyJob* job, u32 versionsMode) {
  if (versionsMode == 0) return 1;
  env->ReportError("Cannot Save Previous Version", job->dest.c_str(), DRX_ERR_NOT_SUPPORTED);
  return 0;
}
