// Worksheet names for XLSX workbooks: invalid characters replaced, length cut on a UTF-8
// character, and a numbered suffix where a name is taken.
#include "libbase/drx_xlsxutil.h"

#include <algorithm>

#include "libbase/drx_text.h"

namespace {

bool IsForbiddenSheetChar(unsigned char c) {
  switch (c) {
    case '[':
    case ']':
    case ':':
    case '*':
    case '?':
    case '/':
    case '\\':
      return true;
    default:
      // c is unsigned, so the bytes of multi-byte UTF-8 characters (0x80 and up) don't pass for
      // control characters.
      return c < 0x20 || c == 0x7F;
  }
}

// The byte length of the first maxChars characters of a valid UTF-8 text.
size_t CharPrefixLength(std::string_view text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx; any other byte starts a character. The returned
    // offset is thus the start of the first character that no longer fits.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == maxChars) return i;
      ++chars;
    }
  }
  return text.size();
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool IsTaken(std::string_view name, const std::vector<std::string>& usedNames) {
  if (SameNameNoCase(name, "History")) return true;  // reserved by spreadsheet programs
  return std::any_of(usedNames.begin(), usedNames.end(),
                     [name](const std::string& used) { return SameNameNoCase(name, used); });
}

}  // namespace

// usedNames is only read, so the caller must add the returned name before asking for the next one.
std::string DRX_MakeSheetName(std::string_view name, const std::vector<std::string>& usedNames) {
  std::string base(name);
  for (char& c : base) {
    if (IsForbiddenSheetChar(static_cast<unsigned char>(c))) c = '_';
  }
  if (!DRX_IsValidUtf8(base)) {
    // One malformed sequence makes every non-ASCII byte "_", since CharPrefixLength needs valid
    // UTF-8.
    for (char& c : base) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
    }
  }
  base.resize(CharPrefixLength(base, DRX_XLSX_SHEET_NAME_MAX));
  if (base.empty()) base = "Sheet";
  // The apostrophes are handled after the cut because cutting can leave one at the end.
  if (base.front() == '\'') base.front() = '_';
  if (base.back() == '\'') base.back() = '_';
  if (!IsTaken(base, usedNames)) return base;
  for (u32 number = 2;; ++number) {
    const std::string suffix = " (" + std::to_string(number) + ")";
    // The suffix is ASCII, so its byte size is its character count: " (2)" leaves 27 characters
    // for the base, " (10)" leaves 26.
    std::string candidate = base.substr(0, CharPrefixLength(base, DRX_XLSX_SHEET_NAME_MAX - suffix.size()));
    candidate += suffix;
    if (!IsTaken(candidate, usedNames)) return candidate;
  }
}
