// The category names of the preview classifier and their parsers. A parser reads the numbers
// out of a name and then makes the name again from them: only a name that comes back byte
// for byte is accepted, so the two cannot disagree.
#include "libcore/preview/clsnames.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "libcore/run/syncaction.h"

namespace drx_clsnames {

// Turns sizes, ages, sync actions, extensions and dates into category names, and such names back
// into values. Fixed names sit in three constant tables that are searched by value one way and by
// exact text the other; the rest are built from a value by a maker function. The parser of a built
// name ends by calling its maker, so a change to a maker's text must go together with its parser's
// scan pattern. Nothing here keeps state between calls, and a parser writes its output only when
// it returns 1.
constexpr DRX_ClsSizeClass kSizeClasses[] = {
    {"Zero-Length Files", 0, 0},
    {"Tiny Files (1 Byte ... 1 KB)", 1, 1023},
    {"Small Files (1 KB ... 100 KB)", 1024, 102399},
    {"Medium-Sized Files (100 KB ... 10 MB)", 102400, 10485759},
    {"Large Files (10 MB ... 100 MB)", 10485760, 104857599},
    {"Very Large Files (100 MB ... 1 GB)", 104857600, 1073741823},
    {"Huge Files (More Than 1 GB)", 1073741824, UINT64_MAX},
};

// In order of age; a month counts 30 days and a year 365, as the period texts say.
constexpr DRX_ClsAgeClass kAgeClasses[] = {
    {"Last Modified Today", 0, 0},
    {"Last Modified Yesterday", 1, 1},
    {"Last Modified 2 - 7 Days Ago", 2, 7},
    {"Last Modified 8 - 14 Days Ago", 8, 14},
    {"Last Modified 15 - 30 Days Ago", 15, 30},
    {"Last Modified 1 - 3 Months Ago", 31, 90},
    {"Last Modified 3 - 6 Months Ago", 91, 180},
    {"Last Modified 6 - 12 Months Ago", 181, 365},
    {"Last Modified 1 - 2 Years Ago", 366, 730},
    {"Last Modified 2 - 3 Years Ago", 731, 1095},
    {"Last Modified 3 - 5 Years Ago", 1096, 1825},
    {"Last Modified More Than 5 Years Ago", 1826, INT64_MAX},
    {"Last Modified in the Future", INT64_MIN, -1},
};

// Each of the two copy kinds needs a pair of rows, one per targetExists value. In rows with
// anyTarget 1 the third column is not compared.
constexpr DRX_ClsActionType kActionTypes[] = {
    {"Cancel Sync Action", DRX_SYNC_ACTION_STOP, 0, 1},
    {"Update Destination File", DRX_SYNC_ACTION_COPY_TO_DST, 1, 0},
    {"Create Destination File", DRX_SYNC_ACTION_COPY_TO_DST, 0, 0},
    {"Update Source File", DRX_SYNC_ACTION_COPY_TO_SRC, 1, 0},
    {"Create Source File", DRX_SYNC_ACTION_COPY_TO_SRC, 0, 0},
    {"Create Source Directory", DRX_SYNC_ACTION_CREATE_SRC_DIR, 0, 1},
    {"Create Destination Directory", DRX_SYNC_ACTION_CREATE_DST_DIR, 0, 1},
    {"Delete Source File", DRX_SYNC_ACTION_DELETE_SRC_FILE, 0, 1},
    {"Delete Destination File", DRX_SYNC_ACTION_DELETE_DST_FILE, 0, 1},
    {"Delete Source Directory", DRX_SYNC_ACTION_DELETE_SRC_DIR, 0, 1},
    {"Delete Destination Directory", DRX_SYNC_ACTION_DELETE_DST_DIR, 0, 1},
    {"Update Destination Attributes", DRX_SYNC_ACTION_UPDATE_DST_ATTR, 0, 1},
};

constexpr const char kNoExtension[] = "NOEXT";
// The leading space is part of the suffix, so cutting these six bytes off "TXT Files" leaves the
// bare word "TXT".
constexpr const char kFilesSuffix[] = " Files";

// The row of `rows` whose name is exactly `name`, or null.
template <typename Row>
const Row* FindByName(std::span<const Row> rows, const std::string& name) {
  for (const Row& row : rows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 127 characters is cut. That is ample for the short templates used here; extension
// names are joined as strings instead, because their length depends on DRX_MAX_NAME.
std::string Format(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace drx_clsnames

using namespace drx_clsnames;

std::span<const DRX_ClsSizeClass> DRX_GetClsSizeClasses() { return kSizeClasses; }

// Compares upper ends only, which works because the rows ascend without gaps: 1024 is above 0 and
// 1023, so the search stops at the third row, "Small Files (1 KB ... 100 KB)". A new row must keep
// that order.
const DRX_ClsSizeClass* DRX_GetClsSizeClass(u64 size) {
  for (const DRX_ClsSizeClass& row : kSizeClasses) {
    if (size <= row.high) return &row;
  }
  return &kSizeClasses[std::size(kSizeClasses) - 1];
}

const DRX_ClsSizeClass* DRX_FindClsSizeClass(const std::string& name) {
  return FindByName(DRX_GetClsSizeClasses(), name);
}

std::span<const DRX_ClsAgeClass> DRX_GetClsAgeClasses() { return kAgeClasses; }

const DRX_ClsAgeClass* DRX_GetClsAgeClass(i64 age) {
  for (const DRX_ClsAgeClass& row : kAgeClasses) {
    // Both ends are compared because the negative range stands last in the table: 45 lands in
    // 31..90, while -1 fails every lower bound before the final row.
    if (age >= row.first && age <= row.last) return &row;
  }
  return nullptr;  // not reached: the rows cover every age
}

const DRX_ClsAgeClass* DRX_FindClsAgeClass(const std::string& name) { return FindByName(DRX_GetClsAgeClasses(), name); }

std::span<const DRX_ClsActionType> DRX_GetClsActionTypes() { return kActionTypes; }

std::string DRX_ClsActionTypeName(i32 kind, i32 targetExists) {
  for (const DRX_ClsActionType& row : kActionTypes) {
    // The caller's flag is reduced to 0 or 1 first, so a copy to the destination with flag 5 still
    // finds "Update Destination File".
    if (row.kind == kind && (row.anyTarget || row.targetExists == (targetExists != 0 ? 1 : 0))) return row.name;
  }
  // The kind is printed as unsigned: -1 gives "Unknown Sync Action 4294967295".
  return Format("Unknown Sync Action %" PRIu32, static_cast<u32>(kind));
}

const DRX_ClsActionType* DRX_FindClsActionType(const std::string& name) {
  return FindByName(DRX_GetClsActionTypes(), name);
}

std::string DRX_ClsExtensionName(const char* extension) {
  std::string name;
  for (size_t i = 0; extension != nullptr && extension[i] != '\0' && i < DRX_MAX_NAME; ++i) {
    const char c = extension[i];
    // Only ASCII a-z changes, whatever the locale; other bytes, such as those of UTF-8 sequences,
    // pass through as they are.
    name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (name.empty()) name = kNoExtension;
  return name + kFilesSuffix;
}

int DRX_ParseClsExtensionName(const std::string& name, std::string* extension) {
  const size_t suffix = std::strlen(kFilesSuffix);
  // The length test comes first so that the subtraction after it cannot wrap; it also refuses "
  // Files" with no word before it.
  if (extension == nullptr || name.size() <= suffix || name.compare(name.size() - suffix, suffix, kFilesSuffix) != 0) {
    return 0;
  }
  std::string word = name.substr(0, name.size() - suffix);
  // An empty word makes "NOEXT Files" again, so this name passes the comparison below and yields
  // "".
  if (word == kNoExtension) word.clear();
  // Refuses "txt Files", which comes back as "TXT Files", and a word longer than DRX_MAX_NAME
  // bytes, which comes back shortened.
  if (DRX_ClsExtensionName(word.c_str()) != name) return 0;
  *extension = word;
  return 1;
}

std::string DRX_ClsDateName(const tagDRX_DATE& date) {
  return Format("Last Modified %.4u-%.2u-%.2u", static_cast<unsigned>(date.Year), static_cast<unsigned>(date.Month),
                static_cast<unsigned>(date.Day));
}

int DRX_ParseClsDateName(const std::string& name, tagDRX_DATE* date) {
  unsigned year = 0, month = 0, day = 0;
  // The age names share this prefix but fail here: in "Last Modified 2 - 7 Days Ago" the scan
  // reads 2, then meets a space where it needs a hyphen. The day is limited to 1..31 whatever the
  // month.
  if (date == nullptr || std::sscanf(name.c_str(), "Last Modified %u-%u-%u", &year, &month, &day) != 3 ||
      year > 0xFFFF || month < 1 || month > 12 || day < 1 || day > 31) {
    return 0;
  }
  tagDRX_DATE parsed{};
  parsed.Year = static_cast<u16>(year);
  parsed.Month = static_cast<u16>(month);
  parsed.Day = static_cast<u16>(day);
  // sscanf accepts missing zeros and ignores trailing text. "Last Modified 2024-1-5" scans as
  // three numbers but is remade as "2024-01-05" and refused.
  if (DRX_ClsDateName(parsed) != name) return 0;
  *date = parsed;
  return 1;
}

std::string DRX_ClsHourName(u32 hour) {
  return Format("Last Modified From %.2" PRIu32 ":00 To %.2" PRIu32 ":59", hour, hour);
}

int DRX_ParseClsHourName(const std::string& name, u32* hour) {
  unsigned parsed = 0;
  // Only the first hour is scanned; the comparison covers the rest. "Last Modified From 07:00 To
  // 08:59" gives 7, is remade with "07:59" at the end and is refused.
  if (hour == nullptr || std::sscanf(name.c_str(), "Last Modified From %u:", &parsed) != 1 || parsed > 23 ||
      DRX_ClsHourName(parsed) != name) {
    return 0;
  }
  *hour = parsed;
  return 1;
}

std::string DRX_ClsMonthName(const tagDRX_DATE& date) {
  return Format("Last Modified %s-%.4u", DRX_GetMonthName(date.Month), static_cast<unsigned>(date.Year));
}

int DRX_ParseClsMonthName(const std::string& name, tagDRX_DATE* date) {
  char month[4] = {};
  unsigned year = 0;
  // The width of 3 leaves room for the terminating zero in month[4]. A full "March" stops after
  // "Mar", where the hyphen is missing, so only one value is read.
  if (date == nullptr || std::sscanf(name.c_str(), "Last Modified %3[A-Za-z]-%u", month, &year) != 2 ||
      year > 0xFFFF) {
    return 0;
  }
  tagDRX_DATE parsed{};
  parsed.Year = static_cast<u16>(year);
  parsed.Month = static_cast<u16>(DRX_GetMonthNumber(month));
  // Month 0 is refused before the maker is asked for its name. Day keeps the 0 from the
  // initialiser, which stands for the whole month.
  if (parsed.Month == 0 || DRX_ClsMonthName(parsed) != name) return 0;
  *date = parsed;
  return 1;
}
