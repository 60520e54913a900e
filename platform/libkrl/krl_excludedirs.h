// DRX_ExcludeDirs: the excluded directories of a run, loaded from the record whose field
// names are the patterns, and the test the scanner makes for every directory it meets.
// Pattern rules are in docs/rules.md ("Excluded directories").
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_configobj.h"

class DRX_ExcludeDirs : public DRX_Object {
 public:
  DRX_ExcludeDirs() = default;
  ~DRX_ExcludeDirs() override = default;

  // Replaces the patterns by the field names of the record (empty names are skipped).
  // Fails (report, 0, no pattern kept) for a null record or a pattern of DRX_MAX_PATH bytes
  // or more.
  int SetExcludeDirs(DRX_ConfigObj* record);
  // 1 when the directory path matches one of the patterns.
  int IsDirExcluded(const char* path) const;
  u32 GetCount() const { return static_cast<u32>(patterns_.size()); }
  void Clear() { patterns_.clear(); }

  // How a pattern matches (docs/rules.md).
  enum Kind : u32 {
    kExactPath = 0,     // absolute path without wildcards
    kPathGlob = 1,      // wildcards and "/", absolute: the full path
    kSuffixGlob = 2,    // wildcards or not, relative with "/": a trailing part of the path
    kNameGlob = 3,      // wildcards, no "/": the directory's name
    kName = 4,          // any other text: the directory's name
  };
  static Kind Classify(const std::string& pattern);

 private:
  struct Pattern {
    Kind kind;
    std::string text;  // without a trailing "/"
  };
  std::vector<Pattern> patterns_;
};

// Matches `text` against a wildcard pattern where "*" is any run of characters and "?" one
// UTF-8 character; with slashStops set neither crosses a "/". Linear in practice: no
// backtracking beyond the last "*".
int DRX_MatchWildcard(const char* pattern, size_t patternLength, const char* text, size_t textLength,
                      int slashStops);
