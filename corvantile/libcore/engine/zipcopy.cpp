// Zip destinations: a source file written as a one-entry zip archive at the destination.

#include "libbase/drx_errors.h"
#include "libcore/engine/copymodes.h"

int DRX_CompressFileToZip(DRX_CopyEnv* env, DRX_CopyJob* job) {
  job->error = DRX_ERR_NOT_SUPPORTED;
  env->ReportError("Cannot Create ZIP File", job->dest.c_str(), job->error);
  return 0;
}
