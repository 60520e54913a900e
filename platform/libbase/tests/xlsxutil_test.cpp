// Worksheet names made from any text: valid for the spreadsheet format and unique.

#include "libbase/drx_xlsxutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbase/drx_text.h"

namespace {

// Runs a table of wanted names, each with the names already used, through DRX_MakeSheetName and
// compares the exact result, then checks the length and the encoding of what came back.
TEST(MakeSheetName, MakesValidUniqueNames) {
  const std::string longUtf8 = "Übersicht der Synchronisierung öäü";  // 34 characters, more bytes
  struct Case {
    std::string name;
    // Taken names match without regard to case, and after replacement: "a:b" first becomes "a_b",
    // which is taken, so it ends as "a_b (2)".
    std::vector<std::string> used;
    std::string expected;
  } cases[] = {
      {"Statistics", {}, "Statistics"},
      {"a/b:c*?", {}, "a_b_c__"},
      {"[x]\\y", {}, "_x__y"},
      {"", {}, "Sheet"},
      {"'quoted'", {}, "_quoted_"},
      {"tab\there", {}, "tab_here"},
      {"Beta", {"beta"}, "Beta (2)"},
      {"Beta", {"Beta", "Beta (2)"}, "Beta (3)"},
      {"History", {}, "History (2)"},
      {"a:b", {"a_b"}, "a_b (2)"},
      {"0123456789012345678901234567890123", {}, "0123456789012345678901234567890"},
      {"0123456789012345678901234567890123", {"0123456789012345678901234567890"}, "012345678901234567890123456 (2)"},
      {longUtf8, {}, "Übersicht der Synchronisierung "},
      {"bad\xff", {}, "bad_"},
  };
  for (const Case& c : cases) {
    const std::string made = DRX_MakeSheetName(c.name, c.used);
    EXPECT_EQ(made, c.expected) << c.name;
    // The limit counts characters, not bytes, and includes the suffix: 27 digits and the four
    // characters of " (2)" make 31.
    EXPECT_LE(DRX_Utf8CharCount(made), DRX_XLSX_SHEET_NAME_MAX);
    EXPECT_TRUE(DRX_IsValidUtf8(made));
  }
}

}  // namespace
