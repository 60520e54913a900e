// Text helpers: formatters, escaping, bounded copies, tokens, UTF-8 and number parsing.
// Every output form is independent of the process locale (std::to_chars / from_chars).

#include "libbase/drx_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "libbase/drx_errors.h"

namespace {

// Checks, converts, escapes, cuts and formats text, and parses numbers from it. Validation,
// counting, conversion and escaping all rest on DecodeUtf8, so they agree on which bytes are
// malformed. The escapers are templates over a writer, so one body serves both a growing string
// and a fixed buffer. The buffer forms of the size, count and percent formatters build a string
// first and let CopyBounded cut it on a character, while the escapers' buffer forms stop before
// the first piece that does not fit. No function keeps state between calls; the token readers
// continue from a position the caller holds.
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 character at the start of text (1 to 4), or 0 when the
// bytes there do not form one. *codePoint receives its value.
size_t DecodeUtf8(std::string_view text, u32* codePoint) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) {
    *codePoint = b0;
    return 1;
  }
  size_t length;
  u32 value;
  u32 minimum;
  // The first byte gives the length and the top bits of the value. 0xC0, 0xC1 and bytes above 0xF4
  // cannot start a well-formed character, nor can a continuation byte, so they all give 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1Fu, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0Fu, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop, so a character cut off at the end of the view is malformed and not
  // read past the end.
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. E2 82 AC starts as 0x2, becomes 0x82 and then 0x20AC,
    // the euro sign.
    value = (value << 6) | (b & 0x3Fu);
  }
  // The minimum refuses overlong forms: E0 80 80 has the shape of three bytes but the value 0,
  // below 0x800. Surrogates and values past 0x10FFFF are refused too, so the UTF-16 conversion can
  // rely on its input.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Writes whole pieces into a bounded buffer; once a piece does not fit, nothing more is
// written and the text counts as cut.
class BoundedWriter {
 public:
  // One byte is held back for the terminator. With size 0 the buffer is never touched and the text
  // counts as cut from the start, which is why callers with a null buffer pass size 0.
  BoundedWriter(char* buffer, u32 size) : buffer_(buffer), capacity_(size > 0 ? size - 1 : 0) {
    if (size > 0) buffer_[0] = '\0';
    cut_ = size == 0;
  }
  void Append(std::string_view piece) {
    // Once cut, a later and shorter piece must not slip in behind the gap. With size 6, "a&b"
    // leaves "a": "&amp;" needs five bytes where four are left, and the "b" is then dropped as
    // well.
    if (cut_) return;
    // used_ never exceeds capacity_, so the subtraction cannot wrap.
    if (piece.size() > capacity_ - used_) {
      cut_ = true;
      return;
    }
    std::memcpy(buffer_ + used_, piece.data(), piece.size());
    used_ += piece.size();
    buffer_[used_] = '\0';
  }
  int Result() const { return cut_ ? 0 : 1; }

 private:
  char* buffer_;
  size_t capacity_;
  size_t used_ = 0;
  bool cut_;
};

// The unbounded counterpart of BoundedWriter, with the same Append, so the escapers can take
// either.
class StringWriter {
 public:
  explicit StringWriter(std::string* out) : out_(out) {}
  void Append(std::string_view piece) { out_->append(piece); }

 private:
  std::string* out_;
};

// Walks the text one character at a time; each well-formed character is handed to
// `character` (its bytes and value), each malformed byte to `malformed`.
template <typename OnCharacter, typename OnMalformed>
void ForEachCharacter(std::string_view text, OnCharacter character, OnMalformed malformed) {
  size_t i = 0;
  while (i < text.size()) {
    u32 codePoint = 0;
    size_t length = DecodeUtf8(text.substr(i), &codePoint);
    if (length == 0) {
      malformed();
      // Only one byte is skipped, so decoding picks up again at the next possible start. E2 82
      // followed by "a" gives two malformed calls and then the "a".
      ++i;
    } else {
      character(text.substr(i, length), codePoint);
      i += length;
    }
  }
}

// Escapes for both element text and attribute values. Each character reaches the writer as one
// piece, so a bounded buffer never ends inside an entity or a UTF-8 sequence.
template <typename Writer>
void EscapeXml(std::string_view text, Writer& out) {
  ForEachCharacter(
      text,
      [&](std::string_view bytes, u32 c) {
        switch (c) {
          case '&': out.Append("&amp;"); break;
          case '<': out.Append("&lt;"); break;
          case '>': out.Append("&gt;"); break;
          case '"': out.Append("&quot;"); break;
          case '\'': out.Append("&apos;"); break;
          // Written as character references because an XML parser turns a literal tab or line
          // break in an attribute value into a space, and a literal carriage return into a line
          // feed in text.
          case '\t': out.Append("&#9;"); break;
          case '\n': out.Append("&#10;"); break;
          case '\r': out.Append("&#13;"); break;
          default:
            // XML 1.0 cannot carry the other C0 controls, U+FFFE or U+FFFF at all.
            if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
              out.Append(kReplacementUtf8);
            } else {
              out.Append(bytes);
            }
        }
      },
      [&] { out.Append(kReplacementUtf8); });
}

// Gives the inside of a JSON string; the surrounding quotes are left to the caller. Malformed
// bytes become an escaped U+FFFD, so the output is always valid UTF-8.
template <typename Writer>
void EscapeJson(std::string_view text, Writer& out) {
  ForEachCharacter(
      text,
      [&](std::string_view bytes, u32 c) {
        switch (c) {
          case '"': out.Append("\\\""); break;
          case '\\': out.Append("\\\\"); break;
          case '\b': out.Append("\\b"); break;
          case '\f': out.Append("\\f"); break;
          case '\n': out.Append("\\n"); break;
          case '\r': out.Append("\\r"); break;
          case '\t': out.Append("\\t"); break;
          default:
            if (c < 0x20 || c == 0x7F) {
              static constexpr char kHex[] = "0123456789ABCDEF";
              char escape[7] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF], '\0'};
              out.Append(escape);
            } else {
              out.Append(bytes);
            }
        }
      },
      [&] { out.Append("\\uFFFD"); });
}

// Copies a whole text, or its longest prefix that ends on a character, into the buffer.
int CopyBounded(std::string_view text, char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  // One byte is kept for the terminator. The result is 1 only when the whole text fits, but a cut
  // prefix is still written and terminated, so callers may show it after a 0.
  size_t n = DRX_Utf8CutLength(text, size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n == text.size() ? 1 : 0;
}

// Lets the functions taking a C string treat null as empty text, since a string view must not be
// built from a null pointer.
std::string_view View(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Strict parsing: the whole text must be the number. Blanks, a leading "+", trailing characters
// and values out of range are refused, as is a "-" for the unsigned types. *value is written only
// on success.
template <typename T>
int ParseInteger(std::string_view text, T* value) {
  if (value == nullptr || text.empty()) return 0;
  T parsed{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  *value = parsed;
  return 1;
}

// Reads digits after blanks and a sign; *negative tells whether a "-" was seen and
// *overflow whether the magnitude passed `limit`.
u64 ReadMagnitude(const char* text, u64 limit, bool* negative, bool* overflow) {
  *negative = false;
  *overflow = false;
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '\v' || *text == '\f') ++text;
  if (*text == '+' || *text == '-') {
    *negative = *text == '-';
    ++text;
  }
  u64 value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    u64 digit = static_cast<u64>(*text - '0');
    // Tests whether value * 10 + digit would pass the limit without computing it, as that could
    // wrap. With limit 2147483648 and value 214748364, a digit 8 still fits, but for 9 the bound
    // is 214748363 and the result sticks at the limit.
    if (value > (limit - digit) / 10) {
      *overflow = true;
      value = limit;
    } else if (!*overflow) {
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

// ---- UTF-8 ----

int DRX_IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    u32 codePoint = 0;
    size_t length = DecodeUtf8(text.substr(i), &codePoint);
    if (length == 0) return 0;
    i += length;
  }
  return 1;
}

size_t DRX_Utf8CutLength(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  // Step back over continuation bytes to the start of the character that straddles the
  // cut; a run of more than three continuation bytes is malformed and is cut where it is.
  size_t cut = maxBytes;
  // A character has at most three continuation bytes, so its first byte is found within three
  // steps. For "aé" (3 bytes) and maxBytes 2, byte 2 is a continuation and byte 1 is not, so the
  // cut is 1 and the half character is dropped.
  for (int step = 0; step < 3 && cut > 0; ++step) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) return cut;
    --cut;
  }
  return (static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80 ? cut : maxBytes;
}

size_t DRX_Utf8CharCount(std::string_view text) {
  size_t count = 0;
  // A malformed byte counts as one character, which matches the single replacement character the
  // escapers write for it.
  ForEachCharacter(text, [&](std::string_view, u32) { ++count; }, [&] { ++count; });
  return count;
}

int DRX_UtfToUcs(std::string_view text, std::u32string* out) {
  if (out == nullptr) return 0;
  std::u32string result;
  bool valid = true;
  ForEachCharacter(
      text, [&](std::string_view, u32 c) { result.push_back(static_cast<char32_t>(c)); }, [&] { valid = false; });
  // Nothing is written to *out until the whole text has proved valid, so a failed call leaves the
  // caller's string as it was.
  if (!valid) return 0;
  *out = std::move(result);
  return 1;
}

int DRX_UtfToUcs(std::string_view text, std::u16string* out) {
  if (out == nullptr) return 0;
  std::u32string wide;
  if (!DRX_UtfToUcs(text, &wide)) return 0;
  std::u16string result;
  result.reserve(wide.size());
  for (char32_t c : wide) {
    if (c >= 0x10000) {
      // Values past 0xFFFF need a surrogate pair: the upper ten bits of the offset go into the
      // first unit, the lower ten into the second. U+1F600 has the offset 0xF600 and becomes D83D
      // DE00.
      char32_t v = c - 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(c));
    }
  }
  *out = std::move(result);
  return 1;
}

// The sizes here count char16_t units, not bytes, and size includes the terminator. A null text
// converts as an empty one. Unlike the UTF-8 copies, a text that does not fit is refused whole and
// leaves an empty buffer.
int DRX_UtfToUcs(const char* text, char16_t* buffer, u32 size, u32* length, u32* error) {
  auto fail = [&](u32 code) {
    if (buffer != nullptr && size > 0) buffer[0] = u'\0';
    if (length) *length = 0;
    if (error) *error = code;
    return 0;
  };
  if (buffer == nullptr || size == 0) return fail(DRX_ERR_INVALID_ARGUMENT);
  std::u16string wide;
  if (!DRX_UtfToUcs(View(text), &wide)) return fail(DRX_ERR_INVALID_ARGUMENT);
  if (wide.size() >= size) return fail(DRX_ERR_BUFFER_TOO_SMALL);
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
  buffer[wide.size()] = u'\0';
  if (length) *length = static_cast<u32>(wide.size());
  if (error) *error = DRX_ERR_NONE;
  return 1;
}

// ---- Bounded copies and ASCII case ----

int DRX_StrnCpy(char* buffer, const char* text, u32 size) { return CopyBounded(View(text), buffer, size); }

int DRX_StrCopyToUpper(const char* text, char* buffer, u32 size) {
  int result = CopyBounded(View(text), buffer, size);
  // Runs after a cut as well, so the prefix that fitted is also in upper case. CopyBounded has
  // terminated the buffer by then, which the in-place loop needs.
  if (buffer != nullptr && size > 0) DRX_StrToUpper(buffer);
  return result;
}

char* DRX_StrToUpper(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) {
    // Only ASCII letters change. The bytes of a longer UTF-8 character are all 0x80 or above, so
    // they are never altered.
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}

std::string DRX_StrToUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

int DRX_StrCompareNoCase(const char* a, const char* b) {
  // Null sorts before any text, the empty one included, and two nulls are equal.
  if (a == nullptr || b == nullptr) return (a == nullptr ? 0 : 1) - (b == nullptr ? 0 : 1);
  auto upper = [](char c) {
    // Comparing as unsigned char puts bytes of 0x80 and above after ASCII, whether or not plain
    // char is signed.
    auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u;
  };
  for (;; ++a, ++b) {
    int diff = upper(*a) - upper(*b);
    // Equal characters that are both the terminator end the loop with 0. If only one text has
    // ended, the difference is already nonzero.
    if (diff != 0 || *a == '\0') return diff;
  }
}

// ---- Tokens ----

int DRX_GetToken1(std::string_view text, size_t* position, std::string* token) {
  if (position == nullptr || token == nullptr || *position > text.size()) return 0;
  size_t start = *position;
  while (start < text.size() && IsBlank(text[start])) ++start;
  // With only blanks left there is no token, and neither *position nor *token changes.
  if (start >= text.size()) return 0;
  size_t end = start;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  // The position stops on the blank after the token; the next call skips it together with the
  // others.
  token->assign(text.substr(start, end - start));
  *position = end;
  return 1;
}

// Unlike DRX_GetToken1, neighbouring separators give empty tokens: "a,,b" reads as "a", "" and
// "b". Reading ends once the position reaches the end of the text, so "a," gives just "a".
int DRX_GetToken2(std::string_view text, size_t* position, std::string* token, char separator) {
  if (position == nullptr || token == nullptr || *position >= text.size()) return 0;
  size_t start = *position;
  size_t end = text.find(separator, start);
  if (end == std::string_view::npos) {
    token->assign(text.substr(start));
    *position = text.size();
  } else {
    token->assign(text.substr(start, end - start));
    *position = end + 1;
  }
  return 1;
}

namespace {

// Runs a string-view token reader and copies its token into a bounded buffer; a token that
// does not fit is refused and the position stays where it was.
template <typename Reader>
int ReadTokenBounded(const char* text, u32* position, char* token, u32 size, Reader read) {
  if (token != nullptr && size > 0) token[0] = '\0';
  if (text == nullptr || position == nullptr || token == nullptr || size == 0) return 0;
  // The reader works on a local copy of the position, and the caller's is updated only after the
  // token has been copied. After a token that was too long, the caller can try again with a larger
  // buffer.
  size_t at = *position;
  std::string word;
  if (!read(std::string_view(text), &at, &word)) return 0;
  if (word.size() >= size) return 0;
  std::memcpy(token, word.data(), word.size());
  token[word.size()] = '\0';
  *position = static_cast<u32>(at);
  return 1;
}

}  // namespace

int DRX_GetToken1(const char* text, u32* position, char* token, u32 size) {
  return ReadTokenBounded(text, position, token, size, [](std::string_view t, size_t* p, std::string* w) {
    return DRX_GetToken1(t, p, w);
  });
}

int DRX_GetToken2(const char* text, u32* position, char* token, u32 size, char separator) {
  return ReadTokenBounded(text, position, token, size, [separator](std::string_view t, size_t* p, std::string* w) {
    return DRX_GetToken2(t, p, w, separator);
  });
}

// ---- Formatters ----

std::string DRX_FormatFixed(double value, int decimals) {
  // Decimals are kept within 0 to 9 and infinities and NaN are shown as 0. The largest double has
  // 309 digits before the point, so even with a sign, the point and nine decimals it fits in the
  // 400 bytes.
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  if (!std::isfinite(value)) value = 0.0;
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(text, end);
}

std::string DRX_FormatSize(u64 bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " Bytes";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  constexpr size_t kLast = sizeof kUnits / sizeof kUnits[0] - 1;
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  value /= 1024.0;
  // Stops at TB, so larger sizes show as a number of TB above 1024. For example, 1536 bytes give
  // "1.50 KB".
  while (unit < kLast && value >= 1024.0) {
    value /= 1024.0;
    ++unit;
  }
  std::string number = DRX_FormatFixed(value, 2);
  // The comparison is made on the rounded text because the rounding is what causes the problem:
  // 1048575 bytes are 1023.999 KB, which prints as "1024.00", and so becomes "1.00 MB".
  if (number == "1024.00" && unit < kLast) {
    // 1023.995 and up round to 1024.00: show the next unit instead.
    value /= 1024.0;
    ++unit;
    number = DRX_FormatFixed(value, 2);
  }
  return number + " " + kUnits[unit];
}

int DRX_FormatSize(u64 bytes, char* buffer, u32 size) { return CopyBounded(DRX_FormatSize(bytes), buffer, size); }

std::string DRX_FormatCount(u64 value, const char* separator) {
  std::string digits = std::to_string(value);
  std::string_view sep = View(separator);
  if (sep.empty()) return digits;
  std::string result;
  // The first group takes the digits left over from groups of three, or a full three when none
  // are. 1234567 has a lead of 1 and gives "1,234,567" with a comma, while 123456 has a lead of 3
  // and gets no separator in front.
  size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  result.append(digits, 0, lead);
  for (size_t i = lead; i < digits.size(); i += 3) {
    result.append(sep);
    result.append(digits, i, 3);
  }
  return result;
}

int DRX_FormatCount(u64 value, char* buffer, u32 size, const char* separator) {
  return CopyBounded(DRX_FormatCount(value, separator), buffer, size);
}

std::string DRX_FormatPercent(double percent) { return DRX_FormatFixed(percent, 1) + "%"; }

int DRX_FormatPercent(double percent, char* buffer, u32 size) {
  return CopyBounded(DRX_FormatPercent(percent), buffer, size);
}

std::string DRX_FormatXmlString(std::string_view text) {
  std::string result;
  StringWriter out(&result);
  EscapeXml(text, out);
  return result;
}

int DRX_FormatXmlString(const char* text, char* buffer, u32 size) {
  // A null buffer is passed on as size 0, so the writer never touches it and the result is 0.
  BoundedWriter out(buffer, buffer ? size : 0);
  EscapeXml(View(text), out);
  return out.Result();
}

std::string DRX_FormatJsonValue(std::string_view text) {
  std::string result;
  StringWriter out(&result);
  EscapeJson(text, out);
  return result;
}

int DRX_FormatJsonValue(const char* text, char* buffer, u32 size) {
  BoundedWriter out(buffer, buffer ? size : 0);
  EscapeJson(View(text), out);
  return out.Result();
}

int DRX_FormatJsonName(const char* text, char* buffer, u32 size) { return DRX_FormatJsonValue(text, buffer, size); }

// Besides the C0 and C1 controls and DEL, this covers the Unicode marks that set text direction.
// They are invisible themselves but can change the order in which the text around them is
// displayed.
int DRX_IsHiddenControl(u32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string DRX_FormatPrintable(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    u32 c = 0;
    const size_t length = DecodeUtf8(text.substr(i), &c);
    if (length == 0) {
      result.append(kReplacementUtf8);
      ++i;
      continue;
    }
    // Tabs and line breaks count as hidden controls too, so the result always stays on one line.
    if (DRX_IsHiddenControl(c)) {
      result.push_back('?');
    } else {
      result.append(text.substr(i, length));
    }
    i += length;
  }
  return result;
}

std::string DRX_FormatCsvField(std::string_view text, int outsideText) {
  std::string shown = DRX_FormatPrintable(text);
  // The first character is taken from the original text, because a leading tab or carriage return
  // is already a "?" in shown. The apostrophe keeps a spreadsheet from reading the field as a
  // formula; a negative number such as "-5" gets one too.
  if (outsideText && !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    shown.insert(0, 1, '\'');
  }
  // Quoting comes last, so an added apostrophe ends up inside the quotes: =1,2 from outside
  // becomes "'=1,2". Quotes within the field are doubled, as CSV requires.
  if (shown.find_first_of(",\"\r\n") == std::string::npos) return shown;
  std::string result = "\"";
  for (char c : shown) {
    if (c == '"') result += '"';
    result += c;
  }
  result += '"';
  return result;
}

// ---- Numbers ----

int DRX_ParseU64(std::string_view text, u64* value) { return ParseInteger(text, value); }
int DRX_ParseU32(std::string_view text, u32* value) { return ParseInteger(text, value); }
int DRX_ParseI64(std::string_view text, i64* value) { return ParseInteger(text, value); }
int DRX_ParseI32(std::string_view text, i32* value) { return ParseInteger(text, value); }

int DRX_ParseDouble(std::string_view text, double* value) {
  if (value == nullptr || text.empty()) return 0;
  double parsed = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars accepts words such as "inf" and "nan", so the finite check is needed to refuse
  // them. A number too large for a double, such as 1e400, already fails through ec.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) return 0;
  *value = parsed;
  return 1;
}

// Lenient, unlike DRX_ParseU64: leading blanks and a sign are skipped and reading stops at the
// first character that is not a digit, so " 12ab" gives 12. Null or no digits gives 0, a negative
// number gives 0, and one too large gives the largest u64.
u64 DRX_AtoUint64(const char* text) {
  bool negative = false;
  bool overflow = false;
  u64 value = ReadMagnitude(text, std::numeric_limits<u64>::max(), &negative, &overflow);
  return negative ? 0 : value;
}

i32 DRX_AtoInt32(const char* text) {
  bool negative = false;
  bool overflow = false;
  // The magnitude of the most negative value is one more than the largest positive one.
  u64 magnitude = ReadMagnitude(text, static_cast<u64>(std::numeric_limits<i32>::max()) + 1, &negative, &overflow);
  // Negated as i64 because the magnitude may be 2147483648, which i32 cannot hold as a positive
  // value. Larger magnitudes were already held at that limit, so "-3000000000" gives -2147483648.
  if (negative) return static_cast<i32>(-static_cast<i64>(magnitude));
  return magnitude > static_cast<u64>(std::numeric_limits<i32>::max()) ? std::numeric_limits<i32>::max()
                                                                       : static_cast<i32>(magnitude);
}
