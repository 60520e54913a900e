// Text reports written as a whole.
#include "libkrl/krl_reportlines.h"

#include <cinttypes>

#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"

// Collects the source's lines in one string and hands the whole to the atomic file write, so a
// source that fails part way never reaches the target file and is reported with code 0.
int KRL_SaveReportLines(const char* fileName, const char* where, const KRL_LineSource& lines, u32* error) {
  u32 ownError = 0;
  u32& code = error != nullptr ? *error : ownError;
  code = 0;
  if (fileName == nullptr || *fileName == '\0') return 0;
  std::string data;
  const int ok = lines([&data](const std::string& line) {
    data += line;
    data += '\n';
    return 1;
  });
  if (ok && DRX_WriteFileAtomic(fileName, data.data(), data.size(), 0, &code, 0644)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot write report file (ERR:%" PRIu32 ") - %s", where, code, fileName);
  return 0;
}
