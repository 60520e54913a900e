// What the history reports share in their public declarations: the report format codes and
// the spreadsheet formats both history classes keep while an XLSX report is written.
// The report code itself is in historyreport_*.cpp.
#pragma once

#include "libbase/drx_types.h"

// libxlsxwriter's types, declared here so that the history headers need not include it.
struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// Report formats of the history reports.
inline constexpr u32 DRX_HISTORY_FORMAT_HTML = 0;
inline constexpr u32 DRX_HISTORY_FORMAT_TEXT = 1;
inline constexpr u32 DRX_HISTORY_FORMAT_CSV = 2;
inline constexpr u32 DRX_HISTORY_FORMAT_XML = 5;
inline constexpr u32 DRX_HISTORY_FORMAT_PDF = 6;
inline constexpr u32 DRX_HISTORY_FORMAT_XLSX = 9;
inline constexpr u32 DRX_HISTORY_FORMAT_JSON = 14;

// The cell formats of one XLSX report; they belong to the workbook they were made for.
struct DRX_HistoryXlsFormats {
  lxw_format* Title = nullptr;
  lxw_format* Caption = nullptr;
  lxw_format* Header = nullptr;
  lxw_format* Cell = nullptr;
  lxw_format* LastCell = nullptr;
  lxw_format* Count = nullptr;
  lxw_format* LastCount = nullptr;
  lxw_format* Decimal = nullptr;
  lxw_format* LastDecimal = nullptr;
  lxw_format* Date = nullptr;
  lxw_format* LastDate = nullptr;
};
