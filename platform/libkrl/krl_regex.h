// DRX_RegEx: one compiled PCRE2 pattern of a rule (a regular expression, or a wildcard
// translated to one), matched with a match limit and a depth limit so that a pattern
// with catastrophic backtracking ends instead of hanging a scan. Compiled patterns are
// read-only while matching, so one object may be matched from several threads.
#pragma once

#include <string>
#include <string_view>

#include "libbase/drx_types.h"

class DRX_RegEx {
 public:
  // Limits of one match (PCRE2 match limit, backtracking depth, heap in KiB).
  static constexpr u32 kMatchLimit = 1000000;
  static constexpr u32 kDepthLimit = 10000;
  static constexpr u32 kHeapLimitKiB = 65536;

  DRX_RegEx() = default;
  ~DRX_RegEx();
  DRX_RegEx(const DRX_RegEx&) = delete;
  DRX_RegEx& operator=(const DRX_RegEx&) = delete;

  // Compiles a regular expression (UTF-8; subjects that are not valid UTF-8 still match
  // where they can). 0 with the PCRE2 message and offset in *message on failure.
  int Compile(std::string_view pattern, std::string* message);
  // Compiles a wildcard: "*" any run of characters, "?" one character, alternatives
  // separated by ";", anchored at both ends. 0 when no alternative is left.
  int CompileWildcard(std::string_view wildcard, std::string* message);
  // 1 when the pattern matches (somewhere, for a regular expression), 0 when not,
  // -1 when a limit was reached or the match failed (the reason in *message).
  int Match(std::string_view subject, std::string* message = nullptr) const;
  // The text that was compiled (the regular expression, or the wildcard as given).
  const std::string& GetPattern() const { return pattern_; }
  int IsCompiled() const { return code_ != nullptr; }

 private:
  int CompileRaw(std::string_view regex, u32 options, std::string* message);
  void Release();

  void* code_ = nullptr;           // pcre2_code_8
  void* match_context_ = nullptr;  // pcre2_match_context_8 with the limits
  std::string pattern_;
};
