// Excluded directories: classify each pattern once when the record is loaded, then test
// directory paths against them with a small wildcard matcher ("*" and "?" only, so that
// "[" and "\" in directory names stay literal and no pattern can backtrack badly).
#include "libkrl/krl_excludedirs.h"

#include <cstring>
#include <string_view>

#include "libbase/drx_report.h"

namespace {

int HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

std::string_view TrimSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The length of the UTF-8 character that starts at text[0] (1 for a stray byte).
size_t CharLength(const char* text, size_t remaining) {
  unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (length > remaining) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// Wildcard match of one part without "/" semantics: the classic two-pointer walk that
// backtracks only to the last "*".
int MatchPart(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t += CharLength(text.data() + t, text.size() - t);
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      starT += CharLength(text.data() + starT, text.size() - starT);
      t = starT;
    } else {
      return 0;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Splits at "/" and matches component by component (a wildcard never crosses "/").
int MatchComponents(std::string_view pattern, std::string_view text) {
  while (true) {
    size_t ps = pattern.find('/');
    size_t ts = text.find('/');
    if ((ps == std::string_view::npos) != (ts == std::string_view::npos)) return 0;
    if (ps == std::string_view::npos) return MatchPart(pattern, text);
    if (!MatchPart(pattern.substr(0, ps), text.substr(0, ts))) return 0;
    pattern.remove_prefix(ps + 1);
    text.remove_prefix(ts + 1);
  }
}

std::string_view LastName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int DRX_MatchWildcard(const char* pattern, size_t patternLength, const char* text, size_t textLength, int slashStops) {
  if (pattern == nullptr || text == nullptr) return 0;
  std::string_view p(pattern, patternLength);
  std::string_view t(text, textLength);
  return slashStops ? MatchComponents(p, t) : MatchPart(p, t);
}

DRX_ExcludeDirs::Kind DRX_ExcludeDirs::Classify(const std::string& pattern) {
  const int wildcard = HasWildcard(pattern);
  const int slash = pattern.find('/') != std::string::npos;
  if (!pattern.empty() && pattern[0] == '/') return wildcard ? kPathGlob : kExactPath;
  if (slash) return kSuffixGlob;
  return wildcard ? kNameGlob : kName;
}

int DRX_ExcludeDirs::SetExcludeDirs(DRX_ConfigObj* record) {
  patterns_.clear();
  if (record == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ExcludeDirs::SetExcludeDirs: no excluded-directories record");
    return 0;
  }
  std::vector<Pattern> loaded;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    const char* name = field->GetName();
    if (name == nullptr || *name == '\0') continue;
    if (std::strlen(name) >= DRX_MAX_PATH) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_ExcludeDirs::SetExcludeDirs: excluded directory too long - %.64s...", name);
      return 0;
    }
    std::string text(TrimSlashes(name));
    loaded.push_back({Classify(text), text});
  }
  patterns_ = std::move(loaded);
  return 1;
}

int DRX_ExcludeDirs::IsDirExcluded(const char* path) const {
  if (path == nullptr || *path == '\0' || patterns_.empty()) return 0;
  const std::string_view full = TrimSlashes(path);
  const std::string_view name = LastName(full);
  for (const Pattern& pattern : patterns_) {
    switch (pattern.kind) {
      case kExactPath:
        if (full == pattern.text) return 1;
        break;
      case kPathGlob:
        if (MatchComponents(pattern.text, full)) return 1;
        break;
      case kNameGlob:
        if (MatchPart(pattern.text, name)) return 1;
        break;
      case kName:
        if (name == pattern.text) return 1;
        break;
      case kSuffixGlob: {
        // The path itself when it is relative, then each trailing part after a "/".
        if (full[0] != '/' && MatchComponents(pattern.text, full)) return 1;
        for (size_t slash = full.find('/'); slash != std::string_view::npos; slash = full.find('/', slash + 1)) {
          if (MatchComponents(pattern.text, full.substr(slash + 1))) return 1;
        }
        break;
      }
    }
  }
  return 0;
}
