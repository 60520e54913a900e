// Stands in for reporter_pdf.cpp while the build has no PDF layer: the PDF form of the report
// index reports that it is not available and writes nothing. The build uses exactly one of
// the two files (see the libcore CMakeLists).

#include "libbase/drx_report.h"
#include "libcore/reports/reporter.h"

int DRX_SyncReporter::SaveReportPdf(const IndexData& /*index*/, const char* /*title*/, const char* path) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReportPdf: PDF reports are not available in this build - %s",
               path != nullptr ? path : "");
  return 0;
}
