// PCRE2 behind DRX_RegEx: compile with UTF and invalid-UTF matching, match with limits.
// No JIT: the interpreter honours the depth limit, and rule patterns are short.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "libkrl/krl_regex.h"

#include <pcre2.h>

#include <cctype>

#include "libbase/drx_report.h"

namespace {

// Turns rule patterns into PCRE2 code and runs them against subjects. Compile passes a regular
// expression on as it is, while CompileWildcard first rewrites its alternatives as one regular
// expression; both end in CompileRaw, which also builds the match context with the three limits.
// Match needs an earlier successful compile and creates its own match data for the call, so the
// object itself does not change while matching. A failed compile leaves no compiled code behind,
// because the old one is released before the new one is built.
pcre2_code* Code(void* code) { return static_cast<pcre2_code*>(code); }

// A negative result means an unknown code or a message longer than the buffer; the number is then
// given instead.
std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof(buffer)) < 0) return DRX_Format("PCRE2 error %d", code);
  return std::string(reinterpret_cast<const char*>(buffer));
}

// Appends one wildcard alternative as a regular expression.
void AppendWildcard(std::string_view wildcard, std::string* regex) {
  // Bytes of 0x80 and above are copied unescaped, which keeps UTF-8 sequences whole, so "?" stands
  // for one character and not one byte.
  for (char c : wildcard) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '*') {
      regex->append(".*");
    } else if (c == '?') {
      regex->push_back('.');
    } else if (byte < 0x80 && !std::isalnum(byte)) {
      regex->push_back('\\');  // any escaped non-alphanumeric ASCII character is literal
      regex->push_back(c);
    } else {
      regex->push_back(c);
    }
  }
}

}  // namespace

DRX_RegEx::~DRX_RegEx() { Release(); }

void DRX_RegEx::Release() {
  if (code_ != nullptr) pcre2_code_free(Code(code_));
  if (match_context_ != nullptr) pcre2_match_context_free(static_cast<pcre2_match_context*>(match_context_));
  code_ = nullptr;
  match_context_ = nullptr;
}

int DRX_RegEx::CompileRaw(std::string_view regex, u32 options, std::string* message) {
  Release();
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(),
                                   options | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code == nullptr) {
    if (message != nullptr) *message = DRX_Format("%s at offset %zu", ErrorText(error).c_str(), static_cast<size_t>(offset));
    return 0;
  }
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (context == nullptr) {
    pcre2_code_free(code);
    if (message != nullptr) *message = "cannot create a match context";
    return 0;
  }
  // Without these limits a pattern that backtracks heavily could run very long; reaching one makes
  // pcre2_match return an error, which Match gives as -1.
  pcre2_set_match_limit(context, kMatchLimit);
  pcre2_set_depth_limit(context, kDepthLimit);
  pcre2_set_heap_limit(context, kHeapLimitKiB);
  code_ = code;
  match_context_ = context;
  return 1;
}

int DRX_RegEx::Compile(std::string_view pattern, std::string* message) {
  if (!CompileRaw(pattern, 0, message)) return 0;
  pattern_.assign(pattern);
  return 1;
}

int DRX_RegEx::CompileWildcard(std::string_view wildcard, std::string* message) {
  std::string regex;
  size_t start = 0;
  int alternatives = 0;
  // "*.txt;;a?" becomes "(?:.*\.txt|a.)": the empty part is skipped, and "<=" lets a trailing ";"
  // end in one more empty part.
  while (start <= wildcard.size()) {
    size_t end = wildcard.find(';', start);
    if (end == std::string_view::npos) end = wildcard.size();
    std::string_view part = wildcard.substr(start, end - start);
    if (!part.empty()) {
      regex.append(alternatives == 0 ? "(?:" : "|");
      AppendWildcard(part, &regex);
      ++alternatives;
    }
    start = end + 1;
  }
  if (alternatives == 0) {
    if (message != nullptr) *message = "empty wildcard";
    Release();
    return 0;
  }
  regex.push_back(')');
  // DOTALL lets "*" and "?" also match a line feed, which a file name may hold.
  if (!CompileRaw(regex, PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DOTALL, message)) return 0;
  pattern_.assign(wildcard);
  return 1;
}

int DRX_RegEx::Match(std::string_view subject, std::string* message) const {
  if (code_ == nullptr) {
    if (message != nullptr) *message = "pattern not compiled";
    return -1;
  }
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  if (data == nullptr) {
    if (message != nullptr) *message = "cannot create match data";
    return -1;
  }
  int rc = pcre2_match(Code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data,
                       static_cast<pcre2_match_context*>(match_context_));
  pcre2_match_data_free(data);
  // Zero is a match too: it says that the pattern has more groups than the single offset pair
  // provided.
  if (rc >= 0) return 1;
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  if (message != nullptr) *message = ErrorText(rc);
  return -1;
}
