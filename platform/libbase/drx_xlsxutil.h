// Helpers for writing XLSX workbooks: worksheet names that the spreadsheet format accepts.
// Pure text work; the workbooks themselves are written with libxlsxwriter by the reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libbase/drx_types.h"

// Most characters of a worksheet name.
inline constexpr u32 DRX_XLSX_SHEET_NAME_MAX = 31;

// A worksheet name made from any text: the characters [ ] : * ? / \ (and control or
// malformed UTF-8 bytes) become "_", a leading or trailing apostrophe becomes "_", an empty
// name becomes "Sheet", and the name is cut to 31 characters on a character boundary.
// A name already in usedNames (compared ignoring ASCII case, as spreadsheets do) or the
// reserved "History" gets " (2)", " (3)", ... with the name cut so that the whole stays
// within 31 characters.
std::string DRX_MakeSheetName(std::string_view name, const std::vector<std::string>& usedNames);
