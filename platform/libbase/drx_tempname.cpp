// The temporary-name rule of the file services (see drx_tempname.h).

#include "libbase/drx_tempname.h"

#include <cstring>

#include "libbase/drx_crypto.h"

namespace {

constexpr char kPrefix[] = ".cv~";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr size_t kRandomDigits = 12;
constexpr size_t kSuffixLength = sizeof(DRX_TEMP_SUFFIX) - 1;
constexpr size_t kNameMax = 255;
// What the name may keep: NAME_MAX less the prefix, the random part, its "~", the suffix and
// room for a writer's suffix.
constexpr size_t kKeptName = kNameMax - kPrefixLength - kRandomDigits - 1 - kSuffixLength - DRX_TEMP_WRITER_SUFFIX;

// xorshift64*: fast, seeded once per thread from the system's random source.
u64 NextRandom() {
  thread_local u64 state = [] {
    u64 seed = 0;
    DRX_RandomBytes(&seed, sizeof(seed));
    return seed != 0 ? seed : 0x9E3779B97F4A7C15ull;
  }();
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1Dull;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The name without a writer's suffix (".XXXXXX" of letters and digits), when it has one.
std::string_view WithoutWriterSuffix(std::string_view name) {
  if (name.size() <= DRX_TEMP_WRITER_SUFFIX) return name;
  const std::string_view tail = name.substr(name.size() - DRX_TEMP_WRITER_SUFFIX);
  if (tail[0] != '.') return name;
  for (size_t i = 1; i < tail.size(); ++i) {
    if (!IsAsciiAlnum(tail[i])) return name;
  }
  return name.substr(0, name.size() - DRX_TEMP_WRITER_SUFFIX);
}

}  // namespace

std::string DRX_MakeTempName(std::string_view name) {
  size_t keep = name.size() < kKeptName ? name.size() : kKeptName;
  // Never cut a UTF-8 sequence: back up over continuation bytes.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  static constexpr char kHex[] = "0123456789abcdef";
  u64 random = NextRandom();
  std::string out;
  out.reserve(kPrefixLength + kRandomDigits + 1 + keep + kSuffixLength);
  out.append(kPrefix);
  for (size_t i = 0; i < kRandomDigits; ++i, random >>= 4) out.push_back(kHex[random & 0xF]);
  out.push_back('~');
  out.append(name.substr(0, keep));
  out.append(DRX_TEMP_SUFFIX);
  return out;
}

int DRX_IsTempName(std::string_view whole) {
  const std::string_view name = WithoutWriterSuffix(whole);
  if (name.size() < kPrefixLength + kRandomDigits + 1 + kSuffixLength || name.size() > kNameMax) return 0;
  if (name.substr(0, kPrefixLength) != kPrefix || name[kPrefixLength + kRandomDigits] != '~') return 0;
  for (size_t i = kPrefixLength; i < kPrefixLength + kRandomDigits; ++i) {
    if (!IsHexDigit(name[i])) return 0;
  }
  return name.substr(name.size() - kSuffixLength) == DRX_TEMP_SUFFIX ? 1 : 0;
}
