// What the history reports share in their public declarations: the spreadsheet formats both history classes keep while an XLSX report is written.
// The report code itself is in historyreport_*.cpp.
#pragma once

#include "libbase/drx_types.h"
#include "libkrl/krl_logoptions.h"  // the report format codes

// libxlsxwriter's types, declared here so that the history headers need not include it.
struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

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
