// Text helpers: formatter tables, XML and JSON escaping, UTF-8-safe bounded copies, the
// token readers, UTF-16 conversion and locale-independent number parsing.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_text.h"

// Checks the text helpers by comparing their results with literal expected texts, mostly in tables
// of input and output rows. Where a formatter has both a string-returning form and a
// bounded-buffer form, the rows usually run through both. The buffer form returns 1 when the whole
// text fitted and 0 when it was cut or refused, so small buffers probe that edge. The token
// readers carry a position from call to call, and the parsers write through a pointer, which the
// tests inspect after failures too. Only the locale test changes process-wide state, and it sets
// the locale back.
TEST(FormatTest, SizesUseBytesBelow1024ThenBinaryUnits) {
  // The rows sit on both sides of each unit change. The largest u64 is just under 2^64, and 2^64 /
  // 2^40 is 2^24, which gives 16777216.00 TB after rounding.
  const std::pair<u64, const char*> cases[] = {
      {0, "0 Bytes"},
      {1, "1 Bytes"},
      {1023, "1023 Bytes"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1.00 MB"},  // 1023.999 KB rounds to 1024.00: shown as the next unit
      {1048576, "1.00 MB"},
      {5ull * 1024 * 1024 + 1024 * 512, "5.50 MB"},
      {1073741824ull, "1.00 GB"},
      {1099511627776ull, "1.00 TB"},
      {1125899906842624ull, "1024.00 TB"},  // no unit past TB
      {std::numeric_limits<u64>::max(), "16777216.00 TB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(DRX_FormatSize(bytes), text);
    char buffer[DRX_MAX_NAME];
    EXPECT_EQ(DRX_FormatSize(bytes, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, text);
  }
  char small[5];
  // "1.50 KB" needs eight bytes with its terminator. Five bytes keep the first four characters,
  // and the 0 tells the caller that the unit is missing.
  EXPECT_EQ(DRX_FormatSize(1536, small, sizeof small), 0);
  EXPECT_STREQ(small, "1.50");
}

TEST(FormatTest, SizesAndPercentsIgnoreTheProcessLocale) {
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    // setlocale returns null for a locale that is not installed, so the loop tries several
    // spellings and stops at the first one accepted.
    if ((chosen = std::setlocale(LC_NUMERIC, name)) != nullptr) break;
  }
  if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  // Both texts are made while the comma locale is active and kept as strings. The locale is
  // process-wide, so it goes back to "C" before the checks and later tests do not inherit it.
  std::string size = DRX_FormatSize(1536);
  std::string percent = DRX_FormatPercent(12.5);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(size, "1.50 KB");
  EXPECT_EQ(percent, "12.5%");
}

TEST(FormatTest, CountsGroupThousands) {
  // 999 and 1000 sit on either side of the first separator. The largest u64 has 20 digits and
  // takes six separators, 26 characters in all, the longest text a u64 can give with a
  // one-character separator.
  const std::pair<u64, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {999999, "999,999"},
      {1234567, "1,234,567"},
      {std::numeric_limits<u64>::max(), "18,446,744,073,709,551,615"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(DRX_FormatCount(value), text);
  EXPECT_EQ(DRX_FormatCount(1234567, "."), "1.234.567");
  // An empty separator switches grouping off and leaves the bare digits.
  EXPECT_EQ(DRX_FormatCount(1234567, ""), "1234567");
  EXPECT_EQ(DRX_FormatCount(1234567, " "), "1 234 567");
  char buffer[DRX_MAX_NAME];
  EXPECT_EQ(DRX_FormatCount(12345, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "12,345");
}

TEST(FormatTest, Percents) {
  EXPECT_EQ(DRX_FormatPercent(12.5), "12.5%");
  EXPECT_EQ(DRX_FormatPercent(100.0), "100.0%");
  EXPECT_EQ(DRX_FormatPercent(0.04), "0.0%");
  // NaN has no meaningful percentage and prints as zero, so no "nan" reaches the output.
  EXPECT_EQ(DRX_FormatPercent(std::nan("")), "0.0%");
  // 2.345 lies nearer to 2.3 than to 2.4, so one decimal gives 2.3. Rounding first to 2.35 and
  // then again could end at 2.4.
  EXPECT_EQ(DRX_FormatFixed(2.345, 1), "2.3");
}

TEST(EscapeTest, XmlEscapesMarkupAndReplacesWhatXmlCannotCarry) {
  // Tab, newline and carriage return become character references because an XML parser turns the
  // raw characters into spaces inside an attribute value. A control such as 0x07 is not allowed in
  // XML 1.0 even as a reference, so it becomes U+FFFD, the bytes EF BF BD, just as a malformed
  // byte does.
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"a&b", "a&amp;b"},
      {"<x y='1'>\"", "&lt;x y=&apos;1&apos;&gt;&quot;"},
      {"tab\tnl\ncr\r", "tab&#9;nl&#10;cr&#13;"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // valid UTF-8 passes
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(DRX_FormatXmlString(in), out) << in;
    char buffer[DRX_MAX_NAME];
    EXPECT_EQ(DRX_FormatXmlString(in, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, out);
  }
  // A cut never leaves half an entity behind.
  char small[4];
  // Four bytes leave room for three characters. "a" takes one and "&amp;" needs five, so the copy
  // stops before the entity, and the "b" that would still fit is not appended after the gap.
  EXPECT_EQ(DRX_FormatXmlString("a&b", small, sizeof small), 0);
  EXPECT_STREQ(small, "a");
}

// CSV cells: separators and quotes are quoted, controls hidden, and an outside text that a
// spreadsheet would read as a formula is marked with a leading "'"; the system's own numbers
// keep their sign.
TEST(EscapeTest, CsvFieldsQuoteSeparatorsAndNeverStartAFormula) {
  struct Case {
    const char* in;
    const char* outside;  // the field of an outside text
    const char* own;      // the field of the system's own value
  };
  // The marker depends on the first character of the input, before controls are hidden: "\t=1"
  // gives "'?=1", although the visible cell would start with a harmless "?". Quoting comes last,
  // so the marker stands inside the quotes in the HYPERLINK row. A newline becomes "?", which
  // keeps a record on one line. An outside "-5" is marked too, although it is a plain number.
  const Case cases[] = {
      {"plain name", "plain name", "plain name"},
      {"a,b", "\"a,b\"", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "two?lines", "two?lines"},
      {"=1+2", "'=1+2", "=1+2"},
      {"+1", "'+1", "+1"},
      {"-2+3", "'-2+3", "-2+3"},
      {"@SUM(1)", "'@SUM(1)", "@SUM(1)"},
      {"\t=1", "'?=1", "?=1"},
      {"\r=1", "'?=1", "?=1"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"",
       "\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"=cmd|' -C calc'!A0", "'=cmd|' -C calc'!A0", "=cmd|' -C calc'!A0"},
      {"a=b", "a=b", "a=b"},
      {"/srv/x", "/srv/x", "/srv/x"},
      {"12", "12", "12"},
      {"-5", "'-5", "-5"},
      {"", "", ""},
      {"\xE2\x80\xAE=1", "?=1", "?=1"},  // the override is hidden; the cell starts with "?"
  };
  for (const Case& c : cases) {
    // Without a second argument the text counts as an outside one; passing 0 selects the form for
    // the system's own values.
    EXPECT_EQ(DRX_FormatCsvField(c.in), c.outside) << c.in;
    EXPECT_EQ(DRX_FormatCsvField(c.in, 0), c.own) << c.in;
  }
}

TEST(EscapeTest, JsonEscapesQuotesBackslashesAndControls) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain/path", "plain/path"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"a\nb\tc\rd\be\ff", "a\\nb\\tc\\rd\\be\\ff"},
      {"\x01\x1F\x7F", "\\u0001\\u001F\\u007F"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"cut\xC3", "cut\\uFFFD"},
      {"\xC0\xAF", "\\uFFFD\\uFFFD"},              // overlong "/"
      {"\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"},  // a UTF-16 surrogate
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(DRX_FormatJsonValue(in), out) << in;
    char buffer[DRX_MAX_NAME];
    EXPECT_EQ(DRX_FormatJsonValue(in, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, out);
  }
  char small[4];
  // After "ab" one byte is free before the terminator, but the escape "\n" takes two characters.
  // It is left out whole, since a lone backslash would escape whatever follows it.
  EXPECT_EQ(DRX_FormatJsonValue("ab\n", small, sizeof small), 0);
  EXPECT_STREQ(small, "ab");
  // The escaped name is three characters long and fills the four bytes exactly with its
  // terminator, so this counts as complete.
  EXPECT_EQ(DRX_FormatJsonName("k\"", small, sizeof small), 1);
  EXPECT_STREQ(small, "k\\\"");
}

// The one printable rule of every plain-text output: no byte of the result can steer a
// terminal (C0, DEL, C1 with its one-byte CSI) or turn the text around (direction controls),
// and the result is always valid UTF-8.
TEST(EscapeTest, PrintableHidesControlsAndReplacesMalformedBytes) {
  // A hidden character gives one "?" however many bytes it has, while malformed input gives one
  // U+FFFD for each byte. U+00A0 and U+2065 lie just outside the hidden ranges and pin their
  // borders. Literals such as "\xC2\x9B" "2J" are split because a hex escape would otherwise
  // swallow the following digit.
  const std::pair<const char*, const char*> cases[] = {
      {"plain name", "plain name"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\nb\tc\rd\x7F", "a?b?c?d?"},
      {"\x1B]0;title\x07", "?]0;title?"},                    // a terminal title
      {"\x1B[2Jclear", "?[2Jclear"},                           // clear the screen
      {"\xC2\x9B" "2J", "?2J"},                                // U+009B, the one-character CSI
      {"\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0", "???\xC2\xA0"},  // U+0080..U+009F; U+00A0 stays
      {"\xE2\x80\xAEtxt.exe", "?txt.exe"},                    // U+202E
      {"\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAD", "????"},  // U+200E U+200F U+202A U+202D
      {"\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xA5", "??\xE2\x81\xA5"},    // U+2066, U+2069; U+2065 stays
      {"\xE2\x80\x94", "\xE2\x80\x94"},                       // an em dash stays
      {"bad\xFF\xFE", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut\xC3", "cut\xEF\xBF\xBD"},
      {"\x9B" "2J", "\xEF\xBF\xBD" "2J"},                     // a lone 0x9B byte is no CSI either
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong "/"
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(DRX_FormatPrintable(in), out) << in;
    // The result is checked on its own as well, so rows with malformed input also prove that the
    // output is valid UTF-8.
    EXPECT_EQ(DRX_IsValidUtf8(DRX_FormatPrintable(in)), 1) << in;
  }
}

TEST(CopyTest, BoundedCopiesNeverSplitACharacter) {
  struct Case {
    const char* text;
    u32 size;
    const char* out;
    int result;
  };
  // The size includes the terminator. For "h\xC3\xA9llo" a size of 3 leaves two bytes: "h" fits,
  // the two-byte "é" does not, and the copy ends there. With size 4 it fits exactly. An emoji in
  // four bytes gives an empty text, since only three are usable.
  const Case cases[] = {
      {"hello", 6, "hello", 1},
      {"hello", 5, "hell", 0},
      {"h\xC3\xA9llo", 3, "h", 0},  // "é" does not fit in the two bytes left
      {"h\xC3\xA9llo", 4, "h\xC3\xA9", 0},
      {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC", 0},
      {"\xF0\x9F\x98\x80!", 5, "\xF0\x9F\x98\x80", 0},
      {"\xF0\x9F\x98\x80", 4, "", 0},
      {"", 1, "", 1},
  };
  for (const Case& c : cases) {
    char buffer[16];
    EXPECT_EQ(DRX_StrnCpy(buffer, c.text, c.size), c.result) << c.text;
    EXPECT_STREQ(buffer, c.out);
  }
  char untouched[2] = {'x', '\0'};
  // With size 0 there is no room even for a terminator, so the buffer must stay as it was. The "x"
  // put there beforehand shows this.
  EXPECT_EQ(DRX_StrnCpy(untouched, "abc", 0), 0);
  EXPECT_STREQ(untouched, "x");
}

TEST(CopyTest, UpperCaseTouchesAsciiLettersOnly) {
  char buffer[DRX_MAX_NAME];
  // The bytes of "é" are all above 0x7F and are copied as they are, so the text stays valid UTF-8
  // and keeps its length.
  EXPECT_EQ(DRX_StrCopyToUpper("mirror-\xC3\xA9t\xC3\xA9 9z", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "MIRROR-\xC3\xA9T\xC3\xA9 9Z");
  char small[4];
  EXPECT_EQ(DRX_StrCopyToUpper("abcdef", small, sizeof small), 0);
  EXPECT_STREQ(small, "ABC");
  char host[] = "server-01";
  EXPECT_STREQ(DRX_StrToUpper(host), "SERVER-01");
  EXPECT_EQ(DRX_StrToUpper(std::string_view("mixedCase")), "MIXEDCASE");

  EXPECT_EQ(DRX_StrCompareNoCase("Mirror", "MIRROR"), 0);
  // Only the sign of the result counts. "abc" and "ABD" first differ at c against d, and a text
  // that is a prefix of the other sorts first.
  EXPECT_LT(DRX_StrCompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(DRX_StrCompareNoCase("b", "A"), 0);
  EXPECT_LT(DRX_StrCompareNoCase("ab", "abc"), 0);
  EXPECT_NE(DRX_StrCompareNoCase("\xC3\xA9", "\xC3\x89"), 0);  // é and É differ: ASCII only
  // A null pointer is accepted and sorts before the empty text, so the two are not equal.
  EXPECT_LT(DRX_StrCompareNoCase(nullptr, ""), 0);
}

TEST(TokenTest, BlankSeparatedWords) {
  const char* text = "  12\t-5  999 ";
  u32 position = 0;
  char token[DRX_MAX_NAME];
  ASSERT_EQ(DRX_GetToken1(text, &position, token, sizeof token), 1);
  EXPECT_STREQ(token, "12");
  EXPECT_EQ(position, 4u);  // just after the word
  ASSERT_EQ(DRX_GetToken1(text, &position, token, sizeof token), 1);
  EXPECT_STREQ(token, "-5");
  ASSERT_EQ(DRX_GetToken1(text, &position, token, sizeof token), 1);
  EXPECT_STREQ(token, "999");
  // Only a blank is left, so the reader returns 0 and also empties the token. A caller that
  // ignores the result does not see "999" a second time.
  EXPECT_EQ(DRX_GetToken1(text, &position, token, sizeof token), 0);
  EXPECT_STREQ(token, "");

  // A word longer than the buffer is refused and the position stays.
  position = 0;
  char small[4];
  EXPECT_EQ(DRX_GetToken1("abcd ef", &position, small, sizeof small), 0);
  // Because the position does not move, the same word can be read again with a larger buffer. A
  // loop that merely repeats the call with this buffer would never advance.
  EXPECT_EQ(position, 0u);
  u32 past = 99;
  // A position past the end of the text counts as having nothing left and is not used to read
  // beyond the terminator.
  EXPECT_EQ(DRX_GetToken1("abc", &past, token, sizeof token), 0);
}

TEST(TokenTest, TextUpToASeparator) {
  struct Case {
    const char* text;
    char separator;
    std::vector<std::string> tokens;
  };
  // Two separators in a row enclose an empty token that is still returned with 1, as in "a::b". A
  // separator at the very end adds no empty token after it, and an empty text has no tokens at
  // all.
  const Case cases[] = {
      {"12:30:00", ':', {"12", "30", "00"}},
      {"2024/7", '/', {"2024", "7"}},
      {"a::b", ':', {"a", "", "b"}},
      {"12:30:", ':', {"12", "30"}},
      {"05-Jul-2024", '-', {"05", "Jul", "2024"}},
      {"", ':', {}},
  };
  for (const Case& c : cases) {
    // The position starts at 0 for each text and is moved only by the reader, which ends the loop
    // by returning 0.
    u32 position = 0;
    char token[DRX_MAX_NAME];
    std::vector<std::string> read;
    while (DRX_GetToken2(c.text, &position, token, sizeof token, c.separator)) read.push_back(token);
    EXPECT_EQ(read, c.tokens) << c.text;
  }
  u32 position = 0;
  char small[3];
  // Three bytes hold two characters, so "abc" is refused whole and the position stays, as with the
  // blank-separated reader.
  EXPECT_EQ(DRX_GetToken2("abc:d", &position, small, sizeof small, ':'), 0);
  EXPECT_EQ(position, 0u);

  // These overloads take a view, a size_t position and a std::string, so no buffer size limits the
  // word.
  std::string_view view("x y");
  size_t at = 0;
  std::string word;
  EXPECT_EQ(DRX_GetToken1(view, &at, &word), 1);
  EXPECT_EQ(word, "x");
  EXPECT_EQ(DRX_GetToken1(view, &at, &word), 1);
  EXPECT_EQ(word, "y");
}

TEST(Utf8Test, ValidityCutsAndCounts) {
  EXPECT_EQ(DRX_IsValidUtf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), 1);
  // In order: a lone continuation byte, a sequence cut short, overlong forms of two and three
  // bytes, a surrogate, a value one past U+10FFFF, and a byte that UTF-8 never uses.
  for (const char* bad : {"\x80", "\xC3", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    // Going through unsigned char prints the first byte as 128 to 255 even where char is signed.
    EXPECT_EQ(DRX_IsValidUtf8(bad), 0) << static_cast<int>(static_cast<unsigned char>(bad[0]));
  }
  std::string_view euro3("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_EQ(DRX_Utf8CutLength(euro3, 9), 9u);
  // The text is three characters of three bytes each. A limit of 8 falls inside the third and
  // moves back to 6, a limit of 4 moves back to 3, and 2 leaves nothing.
  EXPECT_EQ(DRX_Utf8CutLength(euro3, 8), 6u);
  EXPECT_EQ(DRX_Utf8CutLength(euro3, 4), 3u);
  EXPECT_EQ(DRX_Utf8CutLength(euro3, 2), 0u);
  EXPECT_EQ(DRX_Utf8CharCount(euro3), 3u);
  // A malformed byte counts as one character, so counting goes on behind it. The literal is split
  // because "b" is also a hex digit.
  EXPECT_EQ(DRX_Utf8CharCount("a\xFF" "b"), 3u);
}

TEST(Utf8Test, ConversionToUtf16) {
  char16_t buffer[16];
  u32 length = 0;
  u32 error = 0;
  ASSERT_EQ(DRX_UtfToUcs("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", buffer, 16, &length, &error), 1);
  // The count is in UTF-16 units and leaves out the terminator: one each for "a", "é" and the euro
  // sign, plus two for the emoji.
  EXPECT_EQ(length, 5u);  // the emoji takes a surrogate pair
  EXPECT_EQ(std::u16string(buffer), u"a\u00E9\u20AC\U0001F600");

  EXPECT_EQ(DRX_UtfToUcs("bad\xFF", buffer, 16, &length, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_INVALID_ARGUMENT));
  // Malformed input is refused as a whole; the valid "bad" before the wrong byte does not stay in
  // the buffer.
  EXPECT_EQ(buffer[0], u'\0');
  // Four characters and the terminator need five units. Unlike the bounded copies, the conversion
  // reports an error here.
  EXPECT_EQ(DRX_UtfToUcs("abcd", buffer, 4, &length, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_BUFFER_TOO_SMALL));

  std::u32string wide;
  // In UTF-32 the emoji is a single unit, so the result has two units.
  ASSERT_EQ(DRX_UtfToUcs(std::string_view("\xF0\x9F\x98\x80x"), &wide), 1);
  EXPECT_EQ(wide, U"\U0001F600x");
}

TEST(NumberTest, StrictParsersRefuseAnythingButTheNumber) {
  u32 u = 7;
  EXPECT_EQ(DRX_ParseU32("4294967295", &u), 1);
  EXPECT_EQ(u, 4294967295u);
  // 4294967296 is 2^32, one past the largest u32. The other rows show that blanks, signs, trailing
  // letters and a hex prefix are refused, not skipped.
  for (const char* bad : {"4294967296", "", " 1", "1 ", "-1", "+1", "1x", "0x10"}) {
    u = 7;
    EXPECT_EQ(DRX_ParseU32(bad, &u), 0) << bad;
    // A failed parse leaves the target alone, so a caller can put its default there first.
    EXPECT_EQ(u, 7u);
  }
  i32 i = 0;
  EXPECT_EQ(DRX_ParseI32("-2147483648", &i), 1);
  EXPECT_EQ(i, std::numeric_limits<i32>::min());
  // The negative side reaches one further than the positive: -2147483648 fits an i32, while
  // 2147483648 does not.
  EXPECT_EQ(DRX_ParseI32("2147483648", &i), 0);
  u64 big = 0;
  EXPECT_EQ(DRX_ParseU64("18446744073709551615", &big), 1);
  EXPECT_EQ(big, std::numeric_limits<u64>::max());
  i64 signedBig = 0;
  EXPECT_EQ(DRX_ParseI64("-9223372036854775808", &signedBig), 1);
  double d = 0;
  EXPECT_EQ(DRX_ParseDouble("1.5", &d), 1);
  EXPECT_EQ(d, 1.5);
  // Only a point is accepted as the decimal sign, and "nan" is refused although it names a double.
  // After both failures d still holds 1.5.
  EXPECT_EQ(DRX_ParseDouble("1,5", &d), 0);
  EXPECT_EQ(DRX_ParseDouble("nan", &d), 0);
  EXPECT_EQ(d, 1.5);
}

TEST(NumberTest, LenientReadersStopAtTheFirstOtherCharacterAndSaturate) {
  EXPECT_EQ(DRX_AtoUint64("  42abc"), 42u);
  EXPECT_EQ(DRX_AtoUint64(""), 0u);
  EXPECT_EQ(DRX_AtoUint64(nullptr), 0u);
  // A negative text gives 0 in the unsigned reader and does not wrap round to a huge value.
  EXPECT_EQ(DRX_AtoUint64("-5"), 0u);
  EXPECT_EQ(DRX_AtoUint64("+5"), 5u);
  // The value is about 10^20, while a u64 ends near 1.8 * 10^19, so the reader stops at the
  // maximum.
  EXPECT_EQ(DRX_AtoUint64("99999999999999999999"), std::numeric_limits<u64>::max());
  EXPECT_EQ(DRX_AtoInt32(" -12:"), -12);
  EXPECT_EQ(DRX_AtoInt32("3000000000"), std::numeric_limits<i32>::max());
  EXPECT_EQ(DRX_AtoInt32("-3000000000"), std::numeric_limits<i32>::min());
  // This is exactly the minimum and no overflow, so the limit check must still let it through.
  EXPECT_EQ(DRX_AtoInt32("-2147483648"), std::numeric_limits<i32>::min());
}
