// Text helpers: size, count and percent formatters, XML and JSON escaping, bounded copies
// that never split a UTF-8 character, ASCII case helpers, the two token readers, UTF-8
// checks and conversion, and number parsing that never depends on the locale.
// Nothing here reports; the results say what happened. Output forms: docs/formatting.md.
#pragma once

#include <string>
#include <string_view>

#include "libbase/drx_types.h"

// Bounded buffers. Every function that writes into (buffer, size) always terminates the
// buffer when size > 0. Display texts that do not fit are cut on a whole UTF-8 character
// (escaped texts on a whole escape) and the function returns 0; a size of 0 writes nothing
// and returns 0.

// ---- UTF-8 ----

// 1 when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
int DRX_IsValidUtf8(std::string_view text);
// The largest length <= maxBytes at which the text can be cut without splitting a
// character (the whole length when it fits).
size_t DRX_Utf8CutLength(std::string_view text, size_t maxBytes);
// The number of characters; a byte that does not start a valid character counts as one.
size_t DRX_Utf8CharCount(std::string_view text);

// UTF-8 to UTF-16. Refuses malformed UTF-8 (DRX_ERR_INVALID_ARGUMENT) and a result that
// does not fit in size-1 units (DRX_ERR_BUFFER_TOO_SMALL); the buffer is then empty.
// *length (optional) receives the units written, without the terminator.
int DRX_UtfToUcs(const char* text, char16_t* buffer, u32 size, u32* length = nullptr, u32* error = nullptr);
int DRX_UtfToUcs(std::string_view text, std::u16string* out);
// UTF-8 to UTF-32 (one unit per character); refuses malformed UTF-8.
int DRX_UtfToUcs(std::string_view text, std::u32string* out);

// ---- Bounded copies and ASCII case ----

// Copies at most size-1 bytes, cut on a UTF-8 character boundary. 1 when the whole text
// was copied, 0 when it was cut (or size is 0).
int DRX_StrnCpy(char* buffer, const char* text, u32 size);
// Copies the text with ASCII a-z upper-cased, bounded like DRX_StrnCpy. Bytes from 0x80 up
// (every byte of a non-ASCII character) are copied unchanged.
int DRX_StrCopyToUpper(const char* text, char* buffer, u32 size);
// Upper-cases ASCII a-z in place and returns the text; other bytes stay as they are.
char* DRX_StrToUpper(char* text);
std::string DRX_StrToUpper(std::string_view text);
// Compares like strcmp with ASCII letters compared as capitals: <0, 0 or >0.
// A null text sorts before every other text.
int DRX_StrCompareNoCase(const char* a, const char* b);

// ---- Tokens ----

// Reads the next blank-separated word (blanks: space, tab, CR, LF) starting at *position,
// an index into text. On success the word is in token, *position is just after the word
// (the blanks after it are not skipped) and the result is 1. The result is 0, with
// *position unchanged and token empty, when no word is left or the word does not fit
// in size-1 bytes.
int DRX_GetToken1(const char* text, u32* position, char* token, u32 size);
// Reads the text from *position up to the separator character or the end of the text.
// On success *position is past the separator (or at the end) and the result is 1; two
// separators in a row give an empty token. The result is 0, with *position unchanged and
// token empty, when *position is at the end of the text or the token does not fit.
int DRX_GetToken2(const char* text, u32* position, char* token, u32 size, char separator);
// The same readers on string views, without a size limit.
int DRX_GetToken1(std::string_view text, size_t* position, std::string* token);
int DRX_GetToken2(std::string_view text, size_t* position, std::string* token, char separator);

// ---- Formatters (locale-independent) ----

// "N Bytes" below 1024, else "%.2f KB", "MB", "GB" or "TB" (1024-based; a value that rounds
// to 1024.00 of a unit is shown in the next unit). The decimal mark is always ".".
int DRX_FormatSize(u64 bytes, char* buffer, u32 size);
std::string DRX_FormatSize(u64 bytes);
// Decimal digits in groups of three joined by the separator ("," by default): "12,345".
// An empty separator gives the plain number.
int DRX_FormatCount(u64 value, char* buffer, u32 size, const char* separator = ",");
std::string DRX_FormatCount(u64 value, const char* separator = ",");
// A percentage with one decimal and the percent sign: 12.5 -> "12.5%". A value that is not
// finite prints as "0.0%".
int DRX_FormatPercent(double percent, char* buffer, u32 size);
std::string DRX_FormatPercent(double percent);
// A fixed-point number with the given decimals (0 to 9), "." as the decimal mark.
std::string DRX_FormatFixed(double value, int decimals);

// XML text and attribute escaping: & < > " ' become &amp; &lt; &gt; &quot; &apos;; tab, LF
// and CR become &#9; &#10; &#13;; other control characters and malformed UTF-8 bytes, which
// XML cannot carry, become U+FFFD. Valid UTF-8 passes unchanged.
int DRX_FormatXmlString(const char* text, char* buffer, u32 size);
std::string DRX_FormatXmlString(std::string_view text);
// JSON string escaping (without the quotes): " and \ are escaped, \b \f \n \r \t use their
// short forms, other control characters become \u00XX, malformed UTF-8 bytes become \uFFFD.
// Valid UTF-8 passes unchanged; "/" is not escaped.
int DRX_FormatJsonValue(const char* text, char* buffer, u32 size);
std::string DRX_FormatJsonValue(std::string_view text);
// Member names are escaped exactly like values.
int DRX_FormatJsonName(const char* text, char* buffer, u32 size);

// Display text for every plain-text output (the console, the logs, text and CSV reports,
// spreadsheet cells): C0 controls, DEL, C1 controls (U+0080-U+009F, U+009B being a one-character
// CSI) and the bidirectional controls (U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) become
// "?", and malformed UTF-8 bytes become U+FFFD, so that the result is always valid UTF-8 that
// can neither steer a terminal nor reorder what a reader sees.
std::string DRX_FormatPrintable(std::string_view text);
// 1 for a code point that DRX_FormatPrintable shows as "?".
int DRX_IsHiddenControl(u32 codePoint);
// A CSV field: the printable form of the text, in double quotes with each '"' doubled when it
// holds "," or '"'. A text that comes from outside (outsideText, the default) and starts with
// "=", "+", "-", "@", a tab or a carriage return gets a leading "'", so that a spreadsheet never
// reads it as a formula; the system's own values (numbers, sizes, times) pass outsideText 0
// and keep their sign.
std::string DRX_FormatCsvField(std::string_view text, int outsideText = 1);

// ---- Numbers (locale-independent, std::from_chars) ----

// Strict parsers: the whole text must be a decimal number in range (an optional leading
// "-" for the signed forms, no blanks, no "+"). On failure the output is untouched.
int DRX_ParseU64(std::string_view text, u64* value);
int DRX_ParseU32(std::string_view text, u32* value);
int DRX_ParseI64(std::string_view text, i64* value);
int DRX_ParseI32(std::string_view text, i32* value);
int DRX_ParseDouble(std::string_view text, double* value);
// Lenient readers in the manner of atol: leading blanks are skipped, then an optional sign
// and the digits up to the first other character. No digits, or a "-" before an unsigned
// number, give 0; values out of range saturate at the type's limits.
u64 DRX_AtoUint64(const char* text);
i32 DRX_AtoInt32(const char* text);
