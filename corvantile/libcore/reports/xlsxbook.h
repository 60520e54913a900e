// DRX_XlsxWorkbook: an XLSX workbook (libxlsxwriter) that appears under its real name only
// when complete - it is written beside the target under a temporary name and renamed over
// the target by Commit; a workbook dropped without Commit removes its temporary and leaves
// an existing target untouched. Sheet names are made valid and unique on the way in.
// Shared by every XLSX writer of reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libbase/drx_types.h"

struct lxw_workbook;
struct lxw_worksheet;

// A valid sheet name for `name`: the characters []:*?/\ become "_", a leading or trailing
// apostrophe becomes "_", an empty name becomes "Sheet", and the name is cut to 31 characters
// on a UTF-8 character; a name already in `used` (compared ignoring ASCII case, as
// spreadsheet programs do) gets " (2)", " (3)", ... within the same 31 characters.
std::string DRX_MakeXlsxSheetName(std::string_view name, const std::vector<std::string>& used);

class DRX_XlsxWorkbook {
 public:
  // Starts a workbook for `path`; IsOpen() tells whether it could be started.
  explicit DRX_XlsxWorkbook(const char* path);
  ~DRX_XlsxWorkbook();
  DRX_XlsxWorkbook(const DRX_XlsxWorkbook&) = delete;
  DRX_XlsxWorkbook& operator=(const DRX_XlsxWorkbook&) = delete;

  int IsOpen() const { return workbook_ != nullptr; }
  lxw_workbook* Get() const { return workbook_; }
  // Adds a worksheet under DRX_MakeXlsxSheetName(name); null when it cannot be added.
  lxw_worksheet* AddWorksheet(const char* name);

  // Writes the workbook, flushes it to disk and renames it over the target. 0 on failure,
  // with *error (the libxlsxwriter error code, or errno of a file step) and *message;
  // the temporary is then removed and the target is untouched. The workbook is finished
  // either way.
  int Commit(u32* error, std::string* message);

 private:
  void Discard();

  std::string path_;
  std::string temp_path_;
  lxw_workbook* workbook_ = nullptr;
  std::vector<std::string> sheet_names_;
};
