// XLSX workbooks written under a temporary name and renamed when complete, and the rule for
// valid, unique sheet names.

#include "libcore/reports/xlsxbook.h"

#include <xlsxwriter.h>

#include <cstring>

#include "libbase/drx_path.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_text.h"

namespace {

// Turns arbitrary text into usable sheet names and carries a libxlsxwriter workbook from its start
// to its commit or its removal. The constructor opens the workbook beside the target, AddWorksheet
// checks each name against those already added, and Commit closes the workbook before the rename.
// workbook_ and temp_path_ record what is still to be cleaned up: a finished step clears its
// member, so Discard, which failures and the destructor share, handles only what remains.
constexpr size_t kMaxSheetChars = 31;  // what spreadsheet programs accept

// The byte length of the first `chars` characters of a UTF-8 text.
size_t BytesOfChars(std::string_view text, size_t chars) {
  size_t bytes = 0;
  for (size_t n = 0; n < chars && bytes < text.size(); ++n) {
    // Steps over the lead byte; the inner loop then takes its continuation bytes (10xxxxxx), so a
    // two-byte "é" counts as one character.
    ++bytes;
    while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) ++bytes;
  }
  return bytes;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return DRX_StrCompareNoCase(a.c_str(), b.c_str()) == 0;
}

bool IsUsed(const std::string& name, const std::vector<std::string>& used) {
  for (const std::string& other : used) {
    if (SameNameIgnoringCase(name, other)) return true;
  }
  return false;
}

}  // namespace

std::string DRX_MakeXlsxSheetName(std::string_view name, const std::vector<std::string>& used) {
  std::string base(name);
  for (char& c : base) {
    // strchr also finds the terminating NUL of its list, so a NUL in the name needs the second
    // test to stay as it is.
    if (std::strchr("[]:*?/\\", c) != nullptr && c != '\0') c = '_';
  }
  if (!base.empty() && base.front() == '\'') base.front() = '_';
  if (!base.empty() && base.back() == '\'') base.back() = '_';
  if (base.empty()) base = "Sheet";
  std::string candidate = base.substr(0, BytesOfChars(base, kMaxSheetChars));
  for (unsigned n = 2; IsUsed(candidate, used); ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    // The base is cut anew for each number: " (2)" takes 4 characters and leaves 27, " (10)"
    // leaves 26.
    candidate = base.substr(0, BytesOfChars(base, kMaxSheetChars - suffix.size())) + suffix;
  }
  // A cut may leave an apostrophe at the end.
  if (candidate.back() == '\'') candidate.back() = '_';
  return candidate;
}

DRX_XlsxWorkbook::DRX_XlsxWorkbook(const char* path) : path_(path != nullptr ? path : "") {
  if (path_.empty()) return;
  temp_path_ = DRX_JoinPath(DRX_SplitFileName(path_).directory, DRX_MakeTempName(DRX_GetFileName(path_.c_str())));
  lxw_workbook_options options = {};
  options.constant_memory = LXW_FALSE;
  workbook_ = workbook_new_opt(temp_path_.c_str(), &options);
}

DRX_XlsxWorkbook::~DRX_XlsxWorkbook() { Discard(); }

void DRX_XlsxWorkbook::Discard() {
  if (workbook_ != nullptr) {
    // Closing is what frees the workbook, but it also writes the file, so the deletion has to come
    // after it.
    workbook_close(workbook_);
    workbook_ = nullptr;
  }
  if (!temp_path_.empty()) DRX_DeleteFile(temp_path_.c_str());
  temp_path_.clear();
}

lxw_worksheet* DRX_XlsxWorkbook::AddWorksheet(const char* name) {
  if (workbook_ == nullptr) return nullptr;
  std::string sheetName = DRX_MakeXlsxSheetName(name != nullptr ? name : "", sheet_names_);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook_, sheetName.c_str());
  if (sheet != nullptr) sheet_names_.push_back(std::move(sheetName));
  return sheet;
}

int DRX_XlsxWorkbook::Commit(u32* error, std::string* message) {
  auto fail = [&](u32 code, const char* text) {
    if (error != nullptr) *error = code;
    if (message != nullptr) *message = text;
    Discard();
    return 0;
  };
  if (workbook_ == nullptr) return fail(LXW_ERROR_CREATING_XLSX_FILE, "the workbook was not started");
  const lxw_error closed = workbook_close(workbook_);
  // workbook_close frees the workbook even when it fails; the pointer must be null before fail()
  // reaches Discard, or it would be closed twice.
  workbook_ = nullptr;
  if (closed != LXW_NO_ERROR) return fail(closed, lxw_strerror(closed));
  u32 code = 0;
  if (!DRX_CommitTempFile(temp_path_.c_str(), path_.c_str(), &code)) {
    return fail(code, std::strerror(static_cast<int>(code)));
  }
  // The temporary now bears the target's name, so the destructor has nothing left to delete.
  temp_path_.clear();
  return 1;
}
