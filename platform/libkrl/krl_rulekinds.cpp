// The concrete rule kinds: what each family reads of a file task, how its value text is
// parsed and written, its record keys and how its operators compare (docs/rules.md).
#include "libkrl/krl_rulekinds.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_fileattr.h"
#include "libkrl/krl_filetask.h"
#include "libkrl/krl_regex.h"
#include "libkrl/krl_rulefactory.h"

namespace {

// ---- clock and plug-in matcher ----

std::atomic<u64> g_rule_clock{0};

// Held only while the pointer is copied or replaced. The matcher itself is called outside the
// lock, so a slow classification does not hold up other threads.
std::mutex g_matcher_mutex;
std::shared_ptr<KRL_ClassMatcher> g_matcher;  // guarded by g_matcher_mutex

// Returns a counted reference, so a matcher that is in use stays alive when KRL_SetClassMatcher
// replaces it during the call.
std::shared_ptr<KRL_ClassMatcher> GetMatcher() {
  std::lock_guard<std::mutex> lock(g_matcher_mutex);
  return g_matcher;
}

// ---- reports of failed matches: the first ones, then one in a thousand ----

std::atomic<u32> g_match_problems{0};

// One counter serves all rules and threads. Reports 1 to 20 are written, then number 1000, 2000
// and so on, so that a pattern failing on every file of a scan does not flood the log.
void ReportMatchProblem(const char* method, const std::string& pattern, const std::string& reason) {
  // The incremented value is taken once; reading the counter again could give the number of
  // another thread's report.
  u32 count = ++g_match_problems;
  if (count <= 20 || count % 1000 == 0) {
    DRX_Report()(DRX_LEVEL_WARNING, "%s: pattern not matched (%s) - %s", method, reason.c_str(), pattern.c_str());
  }
}

// 1 match, 0 no match; a failed match (limit reached) counts as no match and is reported.
int MatchPattern(const DRX_RegEx& regex, const std::string& value, const char* method) {
  std::string reason;
  int rc = regex.Match(value, &reason);
  if (rc < 0) {
    ReportMatchProblem(method, regex.GetPattern(), reason);
    return 0;
  }
  return rc;
}

// ---- texts ----

std::vector<std::string> Tokens(const char* text, const char* separators = " \t") {
  // Runs of separators count as one and no empty token is made: "/srv//data/" split at "/" gives
  // "srv" and "data". A null text gives no tokens.
  std::vector<std::string> tokens;
  if (text == nullptr) return tokens;
  const char* p = text;
  while (*p != '\0') {
    while (*p != '\0' && std::strchr(separators, *p) != nullptr) ++p;
    const char* start = p;
    while (*p != '\0' && std::strchr(separators, *p) == nullptr) ++p;
    // p equals start when only separators were left at the end of the text.
    if (p > start) tokens.emplace_back(start, p - start);
  }
  return tokens;
}

// An empty prefix matches every value; DRX_SearchRuleText::IsValid refuses rules with an empty
// text for that family.
int StartsWith(const std::string& value, const std::string& prefix) {
  return value.size() >= prefix.size() && value.compare(0, prefix.size(), prefix) == 0;
}

// The size must be tested first, since the unsigned subtraction would wrap for a suffix longer
// than the value.
int EndsWith(const std::string& value, const std::string& suffix) {
  return value.size() >= suffix.size() && value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "/srv/a//" becomes "/srv/a", but a lone "/" is kept so that the root directory does not turn
// into an empty path.
std::string TrimSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "/srv/data/" gives "data", a name without a slash is returned whole, and "/" gives an empty
// text.
std::string LastName(const std::string& path) {
  std::string trimmed = TrimSlashes(path);
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The full name held by the task wins; otherwise the path is joined from directory and file name.
// A slash is added only when missing, so "/" and "a" give "/a" and not "//a".
std::string FullPathOf(DRX_FileTask* task) {
  if (*task->GetFullName() != '\0') return task->GetFullName();
  std::string dir = task->GetDirName();
  if (dir.empty()) return task->GetFileName();
  if (dir.back() != '/') dir += '/';
  return dir + task->GetFileName();
}

// Without a directory name it is cut from the full name: "/srv/a" gives "/srv", "/a" gives "/" and
// a bare "a" gives an empty text.
std::string DirOf(DRX_FileTask* task) {
  if (*task->GetDirName() != '\0') return task->GetDirName();
  std::string full = task->GetFullName();
  size_t slash = full.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : full.substr(0, slash);
}

// Falls back to the last part of the full name, so a task filled with either form gives the same
// name.
std::string NameOf(DRX_FileTask* task) {
  if (*task->GetFileName() != '\0') return task->GetFileName();
  return LastName(task->GetFullName());
}

// ---- numbers ----

// A decimal number, optionally followed by K, M, G or T (1024-based).
int ParseSize(const std::string& text, u64* value) {
  // "2K" is read as 2 * 1024 = 2048. *value is written only when the whole text is accepted.
  if (text.empty()) return 0;
  u64 multiplier = 1;
  std::string digits = text;
  switch (text.back()) {
    case 'K': case 'k': multiplier = 1ull << 10; break;
    case 'M': case 'm': multiplier = 1ull << 20; break;
    case 'G': case 'g': multiplier = 1ull << 30; break;
    case 'T': case 't': multiplier = 1ull << 40; break;
    default: break;
  }
  // A multiplier of 1 means that no suffix was found, so the last character is a digit or an error
  // for DRX_ParseU64 to judge.
  if (multiplier != 1) digits.pop_back();
  u64 number = 0;
  // Dividing the maximum tests for overflow before the product is formed; the multiplication
  // itself would wrap unnoticed.
  if (!DRX_ParseU64(digits, &number) || number > UINT64_MAX / multiplier) return 0;
  *value = number * multiplier;
  return 1;
}

// Reads the one or two numbers an operator needs from the value text.
template <typename T, typename Parse>
int ReadValues(const DRX_SearchRule& rule, u32 op, const char* text, T* first, T* second, Parse parse,
               const char* method) {
  // For an operator without a value the text is ignored and both numbers stay, so they are still
  // there when the user changes back to a comparing operator.
  if (!rule.OperatorTakesValue(op)) return 1;
  std::vector<std::string> tokens = Tokens(text);
  u32 needed = (op == DRX_OP_IN || op == DRX_OP_NI) ? 2 : 1;
  // A second value is also accepted for an operator that needs one, and is then stored: "10 20"
  // with EQ sets both, though EQ compares with 10 only.
  if (tokens.size() < needed || tokens.size() > 2) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: %s needs %" PRIu32 " value(s) - %s", method, GetOpDescriptorEx(op), needed,
                 text != nullptr ? text : "");
    return 0;
  }
  // Parsing goes into copies, so an invalid second value does not leave the first one changed.
  // With a single token the second value keeps what it had.
  T a = *first;
  T b = *second;
  if (!parse(tokens[0], &a) || (tokens.size() > 1 && !parse(tokens[1], &b))) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: invalid value - %s", method, text);
    return 0;
  }
  *first = a;
  *second = b;
  return 1;
}

// A value of a rule as the span it stands for: a number, an age or a time of day stands for
// itself, a date for every day of its day, month or year.
template <typename T>
struct Span {
  // Both ends belong to the span; a value that stands for itself has low equal to high.
  T low;
  T high;
};

// The ordered comparisons of the kinds with one value or a range of two - numbers, ages,
// dates and times (the positive operators): "equal" is inside the first span, "less" below
// it, "greater" above it, "in range" from the first span's start to the second span's end.
template <typename T>
int CompareOrdered(u32 op, T value, Span<T> first, Span<T> second) {
  // With May 2024 as the first span, 10 May is equal, LT begins at 30 April and GT at 1 June,
  // while LE still accepts 31 May and GE accepts 1 May. Negative operators must be turned into
  // their positive form by the caller, as they end in the default.
  switch (op) {
    case DRX_OP_EQ: return first.low <= value && value <= first.high;
    case DRX_OP_LT: return value < first.low;
    case DRX_OP_GT: return value > first.high;
    case DRX_OP_LE: return value <= first.high;
    case DRX_OP_GE: return value >= first.low;
    // The second span is read only here. From March to April therefore runs from 1 March to 30
    // April, and a range that ends before it starts matches nothing.
    case DRX_OP_IN: return first.low <= value && value <= second.high;
    default: return 0;
  }
}

// Makes a one-point span of each plain value, which turns LE and GE into the usual comparisons.
template <typename T>
int CompareOrdered(u32 op, T value, T first, T second) {
  return CompareOrdered(op, value, Span<T>{first, first}, Span<T>{second, second});
}

// The callers join with a space for text that SetCondition can read back, and with " - " for text
// to be shown.
std::string ValuesText(u32 op, const std::string& first, const std::string& second, const char* joiner) {
  if (op == DRX_OP_IN || op == DRX_OP_NI) return first + joiner + second;
  return first;
}

// ---- calendar (local time) ----

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
i64 DaysFromCivil(i64 year, u32 month, u32 day) {
  // January and February are counted to the year before, so that a leap day comes last in the
  // shifted year and moves no other month.
  year -= month <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years too.
  const i64 era = (year >= 0 ? year : year - 399) / 400;
  const i64 yoe = year - era * 400;
  // Days since 1 March: April, one month on, gives (153 + 2) / 5 = 31 and May gives (306 + 2) / 5
  // = 61, plus the day less one.
  const i64 doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 1 March of year 0 to 1970-01-01, so that date itself gives
  // 0.
  return era * 146097 + doe - 719468;
}

// The month must be 1 to 12, as it indexes the table; ParseDate and DatePeriod deal with a month
// of 0 before calling.
u32 DaysInMonth(u32 year, u32 month) {
  static constexpr u32 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when 400 divides them: 2000 has a 29 February, 1900 does
  // not.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// The local civil day of an absolute time, with its date and time of day.
int LocalDay(u64 absTime, i64* day, tagDRX_DATE* date = nullptr, tagDRX_TIME* time = nullptr) {
  // The conversion fills local copies, so nothing is written to the caller's variables when it
  // fails. Differences between two results count calendar days, whatever the times of day are.
  tagDRX_DATE d{};
  tagDRX_TIME t{};
  if (!DRX_ConvertAbsTime(absTime, &d, &t)) return 0;
  *day = DaysFromCivil(d.Year, d.Month, d.Day);
  if (date != nullptr) *date = d;
  if (time != nullptr) *time = t;
  return 1;
}

// TODAY, WEEK (Monday to Sunday), MONTH, YEAR: the local date of the file lies in the
// current period.
int InCurrentPeriod(u32 op, u64 fileTime) {
  i64 fileDay = 0;
  i64 today = 0;
  tagDRX_DATE fileDate{};
  tagDRX_DATE todayDate{};
  // Both times go through the same local conversion. If either cannot be converted, the file lies
  // in no period.
  if (!LocalDay(fileTime, &fileDay, &fileDate) || !LocalDay(DRX_GetRuleClock(), &today, &todayDate)) return 0;
  switch (op) {
    case DRX_OP_TODAY:
      return fileDay == today;
    case DRX_OP_WEEK: {
      // Counts from Monday as 0, so day 0, a Thursday, gives 3 and day 4, a Monday, gives 0. The
      // added 7 keeps the index from being negative for days before 1970.
      i64 mondayIndex = ((today + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
      i64 monday = today - mondayIndex;
      // The week runs to its Sunday, so a file dated later in the current week matches as well;
      // month and year work the same way.
      return fileDay >= monday && fileDay <= monday + 6;
    }
    case DRX_OP_MONTH:
      return fileDate.Year == todayDate.Year && fileDate.Month == todayDate.Month;
    case DRX_OP_YEAR:
      return fileDate.Year == todayDate.Year;
    default:
      return 0;
  }
}

// The age, date and time kinds of one timestamp share a case; a type not named here reads the
// modification time.
u64 TimeOfType(DRX_FileTask* task, u32 type) {
  const tagDRX_FILE_DATE* dates = task->GetFileDate();
  switch (type) {
    case DRX_RULE_CREATION_AGE:
    case DRX_RULE_CREATION_DATE:
    case DRX_RULE_CREATION_TIME:
      return dates->creationTime;
    case DRX_RULE_ACCESS_AGE:
    case DRX_RULE_ACCESS_DATE:
    case DRX_RULE_ACCESS_TIME:
      return dates->accessTime;
    default:
      return dates->modificationTime;
  }
}

// ---- dates and times of day ----

int ParseDate(const std::string& text, tagDRX_RULE_DATE* date) {
  std::vector<std::string> parts = Tokens(text.c_str(), "/-");
  // The character test is needed besides the count, since Tokens would pass signs, spaces or
  // letters on inside a part.
  if (parts.size() != 3 || text.find_first_not_of("0123456789/-") != std::string::npos) return 0;
  u32 year = 0, month = 0, day = 0;
  if (!DRX_ParseU32(parts[0], &year) || !DRX_ParseU32(parts[1], &month) || !DRX_ParseU32(parts[2], &day)) return 0;
  if (year < 1601 || year > 9999 || month > 12) return 0;
  // A zero leaves that part open: "2024/0/0" is the whole year and "2024/5/0" the whole of May. A
  // day without a month is refused, and so is "2024/2/30", as that February has 29 days.
  if (month == 0 ? day != 0 : day > DaysInMonth(year, month)) return 0;
  *date = {year, month, day};
  return 1;
}

// A year of 0 marks a date that is not set and is written as an empty text, which
// DRX_SearchRuleDate::DeserializeValues turns back into an unset date. An open part is written as
// "00", which ParseDate accepts.
std::string DateText(const tagDRX_RULE_DATE& date) {
  if (date.year == 0) return std::string();
  return DRX_Format("%.4" PRIu32 "/%.2" PRIu32 "/%.2" PRIu32, date.year, date.month, date.day);
}

// The first and last civil day a date names (a day, a whole month or a whole year).
void DatePeriod(const tagDRX_RULE_DATE& date, i64* first, i64* last) {
  // The date must be set, as a year of 0 would be taken literally. 2024/02/00 gives 1 to 29
  // February; for a full date both ends are the same day.
  if (date.month == 0) {
    *first = DaysFromCivil(date.year, 1, 1);
    *last = DaysFromCivil(date.year, 12, 31);
  } else if (date.day == 0) {
    *first = DaysFromCivil(date.year, date.month, 1);
    *last = DaysFromCivil(date.year, date.month, DaysInMonth(date.year, date.month));
  } else {
    *first = *last = DaysFromCivil(date.year, date.month, date.day);
  }
}

// *seconds is written only when the whole text is valid, and the callers rely on this to keep
// their old value.
int ParseTimeOfDay(const std::string& text, u32* seconds) {
  std::vector<std::string> parts = Tokens(text.c_str(), ":");
  if (parts.size() < 2 || parts.size() > 3 || text.find_first_not_of("0123456789:") != std::string::npos) return 0;
  // Seconds may be left out and then stay 0: "8:30" gives 8 * 3600 + 30 * 60 = 30600.
  u32 values[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!DRX_ParseU32(parts[i], &values[i])) return 0;
  }
  if (values[0] > 23 || values[1] > 59 || values[2] > 59) return 0;
  *seconds = values[0] * 3600 + values[1] * 60 + values[2];
  return 1;
}

// The reverse of ParseTimeOfDay: 30600 gives "08:30:00".
std::string TimeText(u32 seconds) {
  return DRX_Format("%.2" PRIu32 ":%.2" PRIu32 ":%.2" PRIu32, seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// ---- attributes ----

int ParseAttributes(const char* text, u32* attributes) {
  // An empty or null text is accepted as 0 attributes; DRX_SearchRuleAttr::IsValid reports that
  // later.
  u32 bits = 0;
  for (const std::string& token : Tokens(text, " \t,;|")) {
    u32 value = 0;
    // Tried before the decimal reading. This is the form that DRX_SearchRuleAttr::GetValueText
    // writes when some bit has no name.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
      char* end = nullptr;
      unsigned long parsed = std::strtoul(token.c_str() + 2, &end, 16);
      // The whole token must be hexadecimal and fit 32 bits; otherwise the cast below would drop
      // bits.
      if (end == nullptr || *end != '\0' || parsed > 0xFFFFFFFFul) return 0;
      value = static_cast<u32>(parsed);
    } else if (!DRX_ParseU32(token, &value)) {
      // What is not a number is looked up as a name; all bits set is the answer for an unknown
      // name.
      value = KRL_GetFileAttrubute(token.c_str());
      if (value == 0xFFFFFFFFu) return 0;
    }
    // Bits are combined with OR, so neither order nor repetition of the tokens matters.
    bits |= value;
  }
  *attributes = bits;
  return 1;
}

// The setters call this before they store anything, so a refused operator leaves the rule as it
// was.
int CheckOperator(const DRX_SearchRule& rule, u32 op, const char* method) {
  if (rule.IsOperatorAccepted(op)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: operator %" PRIu32 " is not valid for rule type %" PRIu32, method, op,
               rule.GetRuleType());
  return 0;
}

// SetCondition of the kinds with one value or a range of two: the operator checked, then the
// values it needs read with the kind's parser (both kept as they were when the text is refused).
template <typename T, typename Parse>
int ReadCondition(const DRX_SearchRule& rule, u32 op, const char* text, T* first, T* second, Parse parse,
                  const char* method) {
  // The operator is checked first, because how many values the text must hold depends on it. The
  // caller sets the operator only after this returns 1.
  return CheckOperator(rule, op, method) && ReadValues(rule, op, text, first, second, parse, method);
}

// IsValid's text for the same kinds: a range that ends before it starts.
std::string InvalidRange(const DRX_SearchRule& rule) {
  return DRX_Format("The range of the rule is invalid: %s", rule.GetRuleTypeName());
}

// The limit counts the terminator, so a text of limit - 1 bytes is the longest accepted. An empty
// text passes; null does not.
int CheckLength(const char* text, u32 limit, const char* method) {
  if (text != nullptr && std::strlen(text) < limit) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: value missing or too long (limit %" PRIu32 " bytes)", method, limit - 1);
  return 0;
}

// For these kinds case is ignored by comparing both sides in upper case. Prepare and Compare must
// use the same answer, or an upper-case wildcard would meet a value in its own case.
int IsUpperCaseType(u32 type) {
  return type == DRX_RULE_OWNER || type == DRX_RULE_DIR_OWNER || type == DRX_RULE_TOP_DIR;
}

// The kinds work out the positive operator only, and the negation is applied here in one place:
// for NE, a positive result of 0 becomes a match.
void SetResult(tagDRX_SEARCH_RESULT* result, u32 op, int positive) {
  if (result == nullptr) return;
  result->evaluated = 1;
  result->matched = IsNotOperator(op) ? !positive : (positive != 0);
  result->matches = result->matched;
}

const u32 kReadFileLimit = 1024 * 1024;  // bytes of a REGEX_FILE
// A file beyond either limit is refused as a whole and not read in part, since missing patterns
// would change what the rule matches.
const u32 kReadFileLines = 10000;        // patterns of a REGEX_FILE

}  // namespace

// Fixes the time that TODAY, FUTURE and the ages are measured against; 0 goes back to the running
// clock.
void DRX_SetRuleClock(u64 absTime) { g_rule_clock = absTime; }

u64 DRX_GetRuleClock() {
  // Loaded once, so the value tested is also the value returned when another thread sets the clock
  // in between.
  u64 fixed = g_rule_clock.load();
  return fixed != 0 ? fixed : DRX_GetAbsTime();
}

// An empty function is stored as null, which makes Init of the plug-in rules fail and their
// DoProcess report a missing plug-in.
void KRL_SetClassMatcher(KRL_ClassMatcher matcher) {
  std::lock_guard<std::mutex> lock(g_matcher_mutex);
  g_matcher = matcher ? std::make_shared<KRL_ClassMatcher>(std::move(matcher)) : nullptr;
}

// Levels count from 1: for "/srv/data/x", level 2 gives "data". name is a valid empty text after a
// failure, provided that it has room for one byte.
int KRL_GetTopDirName(const char* path, u32 level, char* name, u32 size) {
  if (name == nullptr || size == 0) return 0;
  name[0] = '\0';
  if (path == nullptr || level == 0) return 0;
  std::vector<std::string> parts = Tokens(path, "/");
  if (parts.size() < level) return 0;
  // A name that does not copy is cleared, so that no cut name is compared as if it were the
  // directory's own.
  if (!DRX_StrnCpy(name, parts[level - 1].c_str(), size)) {
    name[0] = '\0';
    return 0;
  }
  return 1;
}

// ---- DRX_SearchRuleText ----

DRX_SearchRuleText::DRX_SearchRuleText(u32 ruleType) : DRX_SearchRule(ruleType) {}

DRX_SearchRuleText::~DRX_SearchRuleText() = default;

int DRX_SearchRuleText::IsUpperCase() const { return IsUpperCaseType(GetRuleType()); }

// Compiles the pattern of a condition without changing the rule, so the callers can still refuse.
// The type is a parameter because SetRuleType needs the pattern for a type the rule does not have
// yet. Operators without a pattern of their own succeed with *regex null.
int DRX_SearchRuleText::Prepare(u32 type, u32 op, const std::string& text, std::unique_ptr<DRX_RegEx>* regex) {
  regex->reset();
  u32 positive = GetPositiveOperator(op);
  if (positive != DRX_OP_REGEX && positive != DRX_OP_WILDCARD) return 1;
  auto compiled = std::make_unique<DRX_RegEx>();
  std::string message;
  // A regular expression is never put in upper case, as that would change escapes: "\d" would
  // become "\D".
  int ok = positive == DRX_OP_REGEX
               ? compiled->Compile(text, &message)
               : compiled->CompileWildcard(IsUpperCaseType(type) ? DRX_StrToUpper(text) : text, &message);
  if (!ok) {
    if (positive == DRX_OP_WILDCARD && text.empty()) return 1;  // IsValid reports the missing value
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleText::SetCondition: invalid %s - %s (%s)",
                 positive == DRX_OP_REGEX ? "regular expression" : "wildcard", message.c_str(), text.c_str());
    return 0;
  }
  *regex = std::move(compiled);
  return 1;
}

// Everything that can fail comes first; the members change together afterwards, so text, pattern
// and operator always belong to each other. The text must not be null, even for an operator that
// ignores it.
int DRX_SearchRuleText::SetCondition(u32 op, const char* valueText) {
  if (!CheckOperator(*this, op, "DRX_SearchRuleText::SetCondition")) return 0;
  if (!CheckLength(valueText, DRX_RULE_MAX_TEXT, "DRX_SearchRuleText::SetCondition")) return 0;
  // An own copy is needed: SetOperator passes text_ itself as valueText, and text_ is replaced
  // below.
  std::string text(valueText);
  std::unique_ptr<DRX_RegEx> regex;
  if (!Prepare(GetRuleType(), op, text, &regex)) return 0;
  text_ = std::move(text);
  upper_text_ = DRX_StrToUpper(text_);
  regex_ = std::move(regex);
  SetOperatorRaw(op);
  // The text may now name another pattern file, so the cached list is dropped and the next Init or
  // Compare loads it again.
  std::lock_guard<std::mutex> lock(file_mutex_);
  file_patterns_.clear();
  file_loaded_ = 0;
  return 1;
}

int DRX_SearchRuleText::SetText(const char* text) { return SetCondition(GetOperator(), text); }

int DRX_SearchRuleText::SetOperator(u32 op) { return SetCondition(op, text_.c_str()); }

// The wildcard is compiled again because its case depends on the type. The new pattern is taken
// over only after the base class has accepted the type; upper_text_ is kept for every type and
// needs no update.
int DRX_SearchRuleText::SetRuleType(u32 type) {
  std::unique_ptr<DRX_RegEx> regex;
  if (!Prepare(type, GetOperator(), text_, &regex)) return 0;
  if (!DRX_SearchRule::SetRuleType(type)) return 0;
  regex_ = std::move(regex);
  return 1;
}

// file_loaded_ is 0 before loading, 1 with a complete list and -1 after a failure. The failure is
// remembered so that a missing file is not read and reported again for every task; only a reload
// or a new condition tries again.
int DRX_SearchRuleText::LoadPatternFile(int reload) {
  // The path of every later comparison, without the lock. The acquire load pairs with the release
  // store at the end, so a thread that sees 1 also sees the finished list.
  if (!reload && file_loaded_.load(std::memory_order_acquire) != 0) return file_loaded_ > 0;
  std::lock_guard<std::mutex> lock(file_mutex_);
  // Tested again under the lock, because another thread may have loaded the file while this one
  // waited.
  if (!reload && file_loaded_ != 0) return file_loaded_ > 0;
  file_loaded_ = 0;  // evaluating threads wait for the lock while the list changes
  file_patterns_.clear();
  std::string content;
  u32 error = 0;
  if (!DRX_ReadWholeFile(text_.c_str(), &content, kReadFileLimit, &error)) {
    if (error == DRX_ERR_BUFFER_TOO_SMALL) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleText::Init: pattern file too large - %s", text_.c_str());
    } else {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleText::Init: cannot read the pattern file - %s (%s)", text_.c_str(),
                   DRX_GetErrorText(error).c_str());
    }
    file_loaded_.store(-1, std::memory_order_release);
    return 0;
  }
  u32 lineNumber = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    // Files with CR LF line ends would otherwise keep a CR in each pattern, which would then have
    // to occur in the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Empty lines and lines that start with "#" are skipped but still counted, so a reported line
    // number fits the file.
    if (line.empty() || line[0] == '#') continue;
    auto regex = std::make_unique<DRX_RegEx>();
    std::string message;
    // The count is tested first, so message stays empty when the limit is the cause and the report
    // can tell the two cases apart.
    if (file_patterns_.size() >= kReadFileLines || !regex->Compile(line, &message)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleText::Init: invalid regular expression in %s line %" PRIu32 " - %s",
                   text_.c_str(), lineNumber, message.empty() ? "too many patterns" : message.c_str());
      // One invalid line fails the whole file; a part of the list would match fewer files without
      // anyone noticing.
      file_patterns_.clear();
      file_loaded_.store(-1, std::memory_order_release);
      return 0;
    }
    file_patterns_.push_back(std::move(regex));
  }
  // Must come after the last pattern is added, as other threads read the list without the lock
  // once they see 1.
  file_loaded_.store(1, std::memory_order_release);
  return 1;
}

int DRX_SearchRuleText::Init(KRL_Config*, KRL_ConfigUser*, DRX_ConfigObj*) {
  if (GetOperator() != DRX_OP_REGEX_FILE) return 1;
  // Forces a reload, so a pattern file edited since the last run is read again when the rule is
  // prepared.
  return LoadPatternFile(1);
}

// Gives the text that the rule type looks at, built from whatever names the task holds. An owner
// that cannot be found is returned as an empty text with result 1, so EMPTY can match it.
int DRX_SearchRuleText::GetFileValue(DRX_FileTask* task, u32 flags, std::string* value) {
  if (task == nullptr || value == nullptr) return 0;
  switch (GetRuleType()) {
    case DRX_RULE_FILE_NAME:
      *value = NameOf(task);
      return 1;
    case DRX_RULE_FILE_PATH:
      *value = FullPathOf(task);
      return 1;
    case DRX_RULE_DIR_PATH:
      *value = DirOf(task);
      return 1;
    case DRX_RULE_RELATIVE_PATH: {
      std::string full = FullPathOf(task);
      std::string root = TrimSlashes(task->GetScanRoot());
      // With root "/srv/a", "/srv/a/b/c.txt" gives "b/c.txt". Testing the character after the root
      // keeps "/srv/ab/c.txt" from being taken as part of it; a path outside the root is used in
      // full.
      if (!root.empty() && root != "/" && full.size() > root.size() + 1 && StartsWith(full, root) &&
          full[root.size()] == '/') {
        *value = full.substr(root.size() + 1);
      } else if (root == "/" && full.size() > 1 && full[0] == '/') {
        *value = full.substr(1);
      } else {
        *value = full;
      }
      return 1;
    }
    case DRX_RULE_DIR_NAME:
      *value = LastName(DirOf(task));
      return 1;
    case DRX_RULE_OWNER:
      // The owner is looked up once and stored in the task, so further owner rules on the same
      // file need no new lookup. DRX_RULE_EVAL_NO_LOOKUP keeps the evaluation to what the task
      // already has.
      if (*task->GetUserName() == '\0' && !(flags & DRX_RULE_EVAL_NO_LOOKUP)) {
        std::string owner;
        if (KRL_GetFileOwner(FullPathOf(task).c_str(), &owner)) task->SetUserName(owner.c_str());
      }
      *value = task->GetUserName();
      return 1;
    case DRX_RULE_DIR_OWNER:
      if (*task->GetDirUserName() == '\0' && !(flags & DRX_RULE_EVAL_NO_LOOKUP)) {
        std::string owner;
        if (KRL_GetFileOwner(DirOf(task).c_str(), &owner)) task->SetDirUserName(owner.c_str());
      }
      *value = task->GetDirUserName();
      return 1;
    case DRX_RULE_TOP_DIR: {
      char name[DRX_MAX_PATH];
      // The result can be ignored because name is empty on failure: for "/srv" there is no second
      // level and the value is empty.
      KRL_GetTopDirName(DirOf(task).c_str(), 2, name, sizeof(name));
      *value = name;
      return 1;
    }
    default:
      return 0;
  }
}

// Takes a positive operator only. Regular expressions see the value in its own case; the other
// comparisons use upper case on both sides for owner and top directory kinds.
int DRX_SearchRuleText::Compare(u32 op, const std::string& raw) {
  if (op == DRX_OP_REGEX) return regex_ && MatchPattern(*regex_, raw, "DRX_SearchRuleText::DoProcess");
  if (op == DRX_OP_REGEX_FILE) {
    // A pattern file that cannot be loaded matches nothing.
    if (!LoadPatternFile(0)) return 0;
    for (const std::unique_ptr<DRX_RegEx>& regex : file_patterns_) {
      if (MatchPattern(*regex, raw, "DRX_SearchRuleText::DoProcess")) return 1;
    }
    return 0;
  }
  const int upper = IsUpperCase();
  const std::string value = upper ? DRX_StrToUpper(raw) : raw;
  const std::string& text = upper ? upper_text_ : text_;
  switch (op) {
    case DRX_OP_EQ: return value == text;
    case DRX_OP_BW: return StartsWith(value, text);
    case DRX_OP_CS: return value.find(text) != std::string::npos;
    case DRX_OP_EW: return EndsWith(value, text);
    case DRX_OP_EMPTY: return value.empty();
    case DRX_OP_NOTEMPTY: return !value.empty();
    // Prepare compiled the wildcard in upper case for the kinds whose value was put in upper case
    // above.
    case DRX_OP_WILDCARD: return regex_ && MatchPattern(*regex_, value, "DRX_SearchRuleText::DoProcess");
    default: return 0;
  }
}

// The result carries the match; the return value 1 says only that the rule was evaluated.
int DRX_SearchRuleText::DoProcess(DRX_FileTask* task, DRX_Event*, u32 flags, tagDRX_SEARCH_RESULT* result, u32*) {
  std::string value;
  if (!GetFileValue(task, flags, &value)) value.clear();
  SetResult(result, GetOperator(), Compare(GetPositiveOperator(GetOperator()), value));
  return 1;
}

// Adds the bits of the kind's table row to those already collected, so that the flags of several
// rules can be gathered in one variable.
void DRX_SearchRuleText::GetFileInfoFlags(u32* flags) {
  const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKind(GetRuleType());
  if (flags != nullptr && kind != nullptr) *flags |= kind->infoFlags;
}

// An empty text is accepted by SetCondition, so a rule may be half edited; it is refused here
// before use.
int DRX_SearchRuleText::IsValid(char* message, u32 size) {
  u32 op = GetPositiveOperator(GetOperator());
  if (op != DRX_OP_EMPTY && op != DRX_OP_NOTEMPTY && text_.empty()) {
    return Fail(message, size, DRX_Format("The value of the rule is missing: %s", GetRuleTypeName()).c_str());
  }
  if ((op == DRX_OP_REGEX || op == DRX_OP_WILDCARD) && !regex_) {
    return Fail(message, size, DRX_Format("The pattern of the rule is invalid: %s", GetRuleTypeName()).c_str());
  }
  return 1;
}

int DRX_SearchRuleText::IsForDirsOnly() {
  const tagDRX_SEARCH_RULE_FACTORY* kind = DRX_GetSearchRuleKind(GetRuleType());
  return kind != nullptr && kind->dirsOnly;
}

int DRX_SearchRuleText::SerializeValues(DRX_ConfigObj* record) {
  // Deletes every field of this name, as a record may hold several and AddField would add one
  // more.
  while (record->DeleteField("Text")) {
  }
  return record->AddField("Text", text_);
}

int DRX_SearchRuleText::DeserializeValues(DRX_ConfigObj* record, u32 op) {
  // Starts from the current text, so a record without the field keeps it. SetCondition then checks
  // it together with the new operator and compiles the pattern.
  std::string text = text_;
  record->GetField("Text", &text);
  return SetCondition(op, text.c_str());
}

// ---- DRX_SearchRuleExt ----

DRX_SearchRuleExt::DRX_SearchRuleExt() : DRX_SearchRule(DRX_RULE_EXTENSION) {}

DRX_SearchRuleExt::~DRX_SearchRuleExt() = default;

const char* DRX_SearchRuleExt::GetExt(u32 index) const {
  return index < extensions_.size() ? extensions_[index].c_str() : nullptr;
}

// Splits the text into extensions in upper case, compiles them for WILDCARD and only then replaces
// the members, so an invalid word leaves the rule unchanged.
int DRX_SearchRuleExt::Build(u32 op, const char* valueText) {
  std::string text = DRX_StrToUpper(valueText);
  static constexpr const char* kSeparators = " \t,;";
  std::vector<std::string> extensions;
  size_t pos = 0;
  while (extensions.size() < kMaxExtensions) {
    pos = text.find_first_not_of(kSeparators, pos);
    if (pos == std::string::npos) break;
    // The last free place takes all the remaining text, separators included, instead of dropping
    // it.
    size_t end = extensions.size() + 1 == kMaxExtensions ? text.size() : text.find_first_of(kSeparators, pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    // "*.txt", ".txt" and "txt" all become "TXT".
    if (StartsWith(word, "*.")) {
      word.erase(0, 2);
    } else if (StartsWith(word, ".")) {
      word.erase(0, 1);
    }
    extensions.push_back(word);
    pos = end;
  }
  std::vector<std::unique_ptr<DRX_RegEx>> patterns;
  if (GetPositiveOperator(op) == DRX_OP_WILDCARD) {
    for (const std::string& word : extensions) {
      auto regex = std::make_unique<DRX_RegEx>();
      std::string message;
      if (!regex->CompileWildcard(word, &message)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleExt::SetExtData: invalid wildcard - %s (%s)", message.c_str(),
                     word.c_str());
        return 0;
      }
      patterns.push_back(std::move(regex));
    }
  }
  text_ = std::move(text);
  extensions_ = std::move(extensions);
  patterns_ = std::move(patterns);
  SetOperatorRaw(op);
  return 1;
}

int DRX_SearchRuleExt::SetCondition(u32 op, const char* valueText) {
  if (!CheckOperator(*this, op, "DRX_SearchRuleExt::SetCondition")) return 0;
  if (!CheckLength(valueText, DRX_RULE_MAX_TEXT, "DRX_SearchRuleExt::SetExtData")) return 0;
  return Build(op, valueText);
}

int DRX_SearchRuleExt::SetExtData(const char* text) { return SetCondition(GetOperator(), text); }

int DRX_SearchRuleExt::SetOperator(u32 op) { return SetCondition(op, text_.c_str()); }

int DRX_SearchRuleExt::DoProcess(DRX_FileTask* task, DRX_Event*, u32, tagDRX_SEARCH_RESULT* result, u32*) {
  // The stored extensions are in upper case, so case is ignored.
  const std::string extension = DRX_StrToUpper(task->GetFileExt());
  u32 op = GetPositiveOperator(GetOperator());
  int positive = 0;
  switch (op) {
    case DRX_OP_EQ:
      // With no extension listed, EQ stands for files that have none.
      positive = extensions_.empty() ? extension.empty() : 0;
      for (const std::string& one : extensions_) positive = positive || one == extension;
      break;
    case DRX_OP_WILDCARD:
      positive = patterns_.empty() ? extension.empty() : 0;
      for (const std::unique_ptr<DRX_RegEx>& regex : patterns_) {
        if (positive) break;
        positive = MatchPattern(*regex, extension, "DRX_SearchRuleExt::DoProcess");
      }
      break;
    case DRX_OP_EMPTY:
      positive = extension.empty();
      break;
    case DRX_OP_NOTEMPTY:
      positive = !extension.empty();
      break;
    default:
      break;
  }
  SetResult(result, GetOperator(), positive);
  return 1;
}

// Asks for nothing, in keeping with the 0 in this kind's table row.
void DRX_SearchRuleExt::GetFileInfoFlags(u32*) {}

int DRX_SearchRuleExt::IsValid(char* message, u32 size) {
  // An empty list is an error for WILDCARD only; for EQ and NE it means files without an
  // extension.
  if (GetPositiveOperator(GetOperator()) == DRX_OP_WILDCARD && patterns_.empty()) {
    return Fail(message, size, "The extensions of the rule are missing: File Extension");
  }
  return 1;
}

int DRX_SearchRuleExt::SerializeValues(DRX_ConfigObj* record) {
  while (record->DeleteField("Extensions")) {
  }
  return record->AddField("Extensions", text_);
}

int DRX_SearchRuleExt::DeserializeValues(DRX_ConfigObj* record, u32 op) {
  std::string text = text_;
  record->GetField("Extensions", &text);
  return SetCondition(op, text.c_str());
}

// ---- DRX_SearchRuleNumber ----

DRX_SearchRuleNumber::DRX_SearchRuleNumber(u32 ruleType) : DRX_SearchRule(ruleType) {}

int DRX_SearchRuleNumber::SetCondition(u32 op, const char* valueText) {
  // The values are changed only when operator and text are both accepted, and the operator follows
  // after that.
  if (!ReadCondition(*this, op, valueText, &value1_, &value2_, ParseSize, "DRX_SearchRuleNumber::SetCondition")) {
    return 0;
  }
  SetOperatorRaw(op);
  return 1;
}

std::string DRX_SearchRuleNumber::GetValueText() const {
  if (!OperatorTakesValue(GetOperator())) return std::string();
  // Sizes come back in plain digits: a rule set with "2K" gives "2048", which SetCondition reads
  // to the same value.
  return ValuesText(GetOperator(), std::to_string(value1_), std::to_string(value2_), " ");
}

std::string DRX_SearchRuleNumber::DescribeValue() const {
  return ValuesText(GetOperator(), std::to_string(value1_), std::to_string(value2_), " - ");
}

int DRX_SearchRuleNumber::DoProcess(DRX_FileTask* task, DRX_Event*, u32, tagDRX_SEARCH_RESULT* result, u32*) {
  u64 value = GetRuleType() == DRX_RULE_SIZE_ON_DISK ? task->GetSizeOnDisk()
              : GetRuleType() == DRX_RULE_HARD_LINKS ? task->GetHardLinks()
                                                     : task->GetSize();
  u32 op = GetPositiveOperator(GetOperator());
  // For a number, EMPTY means zero: an empty file for the size, for example.
  int positive = op == DRX_OP_EMPTY      ? value == 0
                 : op == DRX_OP_NOTEMPTY ? value != 0
                                         : CompareOrdered(op, value, value1_, value2_);
  SetResult(result, GetOperator(), positive);
  return 1;
}

void DRX_SearchRuleNumber::GetFileInfoFlags(u32* flags) {
  if (flags != nullptr) *flags |= DRX_RULE_INFO_SIZES;
}

int DRX_SearchRuleNumber::IsValid(char* message, u32 size) {
  u32 op = GetPositiveOperator(GetOperator());
  // SetCondition accepts a range such as "20 10"; it is refused here, also for NI, whose positive
  // form is IN.
  const bool reversed = op == DRX_OP_IN && value1_ > value2_;
  return reversed ? Fail(message, size, InvalidRange(*this).c_str()) : 1;
}

int DRX_SearchRuleNumber::SerializeValues(DRX_ConfigObj* record) {
  while (record->DeleteField("Value1")) {
  }
  while (record->DeleteField("Value2")) {
  }
  return record->AddField("Value1", value1_) && record->AddField("Value2", value2_);
}

int DRX_SearchRuleNumber::DeserializeValues(DRX_ConfigObj* record, u32 op) {
  // A missing field leaves its number as it is.
  record->GetField("Value1", &value1_);
  record->GetField("Value2", &value2_);
  SetOperatorRaw(op);
  return 1;
}

// ---- DRX_SearchRuleAge ----

DRX_SearchRuleAge::DRX_SearchRuleAge(u32 ruleType) : DRX_SearchRule(ruleType) {}

int DRX_SearchRuleAge::SetCondition(u32 op, const char* valueText) {
  auto parse = [](const std::string& text, u32* value) { return DRX_ParseU32(text, value); };
  if (!ReadCondition(*this, op, valueText, &days_[0], &days_[1], parse, "DRX_SearchRuleAge::SetCondition")) return 0;
  SetOperatorRaw(op);
  return 1;
}

std::string DRX_SearchRuleAge::GetValueText() const {
  if (!OperatorTakesValue(GetOperator())) return std::string();
  return ValuesText(GetOperator(), std::to_string(days_[0]), std::to_string(days_[1]), " ");
}

std::string DRX_SearchRuleAge::DescribeValue() const {
  // A range reads "3 - 7 Days".
  return ValuesText(GetOperator(), std::to_string(days_[0]), std::to_string(days_[1]), " - ") + " Days";
}

int DRX_SearchRuleAge::DoProcess(DRX_FileTask* task, DRX_Event*, u32, tagDRX_SEARCH_RESULT* result, u32*) {
  u64 time = TimeOfType(task, GetRuleType());
  u32 op = GetPositiveOperator(GetOperator());
  int positive = 0;
  // Ages count local calendar days, as TODAY and WEEK below and the preview's age categories
  // do: a file changed late yesterday evening is one day old in every zone.
  i64 today = 0;
  i64 fileDay = 0;
  // A time of 0 or one that cannot be converted leaves positive at 0, so a negative operator such
  // as NE then matches.
  if (time != 0 && LocalDay(DRX_GetRuleClock(), &today) && LocalDay(time, &fileDay)) {
    // Signed on purpose: a file dated tomorrow has age -1 and must not wrap to a huge age. The
    // days of the rule are widened to the same type in the comparison.
    i64 age = today - fileDay;
    switch (op) {
      case DRX_OP_TODAY:
      case DRX_OP_WEEK:
      case DRX_OP_MONTH:
      case DRX_OP_YEAR:
        positive = InCurrentPeriod(op, time);
        break;
      case DRX_OP_FUTURE:
        // Compares days, so a time later today is not yet in the future.
        positive = fileDay > today;
        break;
      default:
        positive = CompareOrdered<i64>(op, age, days_[0], days_[1]);
        break;
    }
  }
  SetResult(result, GetOperator(), positive);
  return 1;
}

void DRX_SearchRuleAge::GetFileInfoFlags(u32* flags) {
  if (flags != nullptr) *flags |= DRX_RULE_INFO_TIMES;
}

int DRX_SearchRuleAge::IsValid(char* message, u32 size) {
  const bool reversed = GetPositiveOperator(GetOperator()) == DRX_OP_IN && days_[0] > days_[1];
  return reversed ? Fail(message, size, InvalidRange(*this).c_str()) : 1;
}

int DRX_SearchRuleAge::SerializeValues(DRX_ConfigObj* record) {
  static constexpr const char* kKeys[] = {"Days1", "Days2", "Days3"};
  for (u32 i = 0; i < 3; ++i) {
    // Removes old fields before adding, so saving twice into one record leaves one field of each
    // name.
    while (record->DeleteField(kKeys[i])) {
    }
    if (!record->AddField(kKeys[i], days_[i])) return 0;
  }
  return 1;
}

int DRX_SearchRuleAge::DeserializeValues(DRX_ConfigObj* record, u32 op) {
  record->GetField("Days1", &days_[0]);
  record->GetField("Days2", &days_[1]);
  record->GetField("Days3", &days_[2]);
  SetOperatorRaw(op);
  return 1;
}

// ---- DRX_SearchRuleDate ----

DRX_SearchRuleDate::DRX_SearchRuleDate(u32 ruleType) : DRX_SearchRule(ruleType) {}

// Parsed into a local date first, so a refused text leaves the old date in place. SetDate2 works
// the same way.
int DRX_SearchRuleDate::SetDate1(const char* text) {
  tagDRX_RULE_DATE date;
  if (text == nullptr || !ParseDate(text, &date)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleDate::SetDate: invalid date - %s", text != nullptr ? text : "");
    return 0;
  }
  date1_ = date;
  return 1;
}

int DRX_SearchRuleDate::SetDate2(const char* text) {
  tagDRX_RULE_DATE date;
  if (text == nullptr || !ParseDate(text, &date)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleDate::SetDate: invalid date - %s", text != nullptr ? text : "");
    return 0;
  }
  date2_ = date;
  return 1;
}

std::string DRX_SearchRuleDate::GetDate1() const { return DateText(date1_); }
std::string DRX_SearchRuleDate::GetDate2() const { return DateText(date2_); }

int DRX_SearchRuleDate::SetCondition(u32 op, const char* valueText) {
  if (!ReadCondition(*this, op, valueText, &date1_, &date2_, ParseDate, "DRX_SearchRuleDate::SetCondition")) return 0;
  SetOperatorRaw(op);
  return 1;
}

std::string DRX_SearchRuleDate::GetValueText() const {
  if (!OperatorTakesValue(GetOperator())) return std::string();
  return ValuesText(GetOperator(), DateText(date1_), DateText(date2_), " ");
}

std::string DRX_SearchRuleDate::DescribeValue() const {
  return ValuesText(GetOperator(), DateText(date1_), DateText(date2_), " - ");
}

// The file's time is reduced to its local calendar day, and each date of the rule becomes the span
// of days it names, so open months and years need no cases of their own.
int DRX_SearchRuleDate::DoProcess(DRX_FileTask* task, DRX_Event*, u32, tagDRX_SEARCH_RESULT* result, u32*) {
  u64 time = TimeOfType(task, GetRuleType());
  u32 op = GetPositiveOperator(GetOperator());
  int positive = 0;
  i64 fileDay = 0;
  if (time != 0 && LocalDay(time, &fileDay)) {
    i64 first1 = 0, last1 = 0, first2 = 0, last2 = 0;
    if (date1_.year != 0) DatePeriod(date1_, &first1, &last1);
    if (date2_.year != 0) DatePeriod(date2_, &first2, &last2);
    // A comparison needs its date set, and IN needs both. Without them positive stays 0, where the
    // zeros above would otherwise stand for 1970-01-01.
    const int have = date1_.year != 0 && (op != DRX_OP_IN || date2_.year != 0);
    switch (op) {
      case DRX_OP_EQ:
      case DRX_OP_LT:
      case DRX_OP_GT:
      case DRX_OP_LE:
      case DRX_OP_GE:
      case DRX_OP_IN:
        positive = have && CompareOrdered<i64>(op, fileDay, {first1, last1}, {first2, last2});
        break;
      case DRX_OP_FUTURE: {
        i64 today = 0;
        positive = LocalDay(DRX_GetRuleClock(), &today) && fileDay > today;
        break;
      }
      default:
        // TODAY, WEEK, MONTH and YEAR arrive here; they use the rule clock and not the dates of
        // the rule.
        positive = InCurrentPeriod(op, time);
        break;
    }
  }
  SetResult(result, GetOperator(), positive);
  return 1;
}

void DRX_SearchRuleDate::GetFileInfoFlags(u32* flags) {
  if (flags != nullptr) *flags |= DRX_RULE_INFO_TIMES;
}

int DRX_SearchRuleDate::IsValid(char* message, u32 size) {
  u32 op = GetPositiveOperator(GetOperator());
  if (!OperatorTakesValue(op)) return 1;
  if (date1_.year == 0 || (op == DRX_OP_IN && date2_.year == 0)) {
    return Fail(message, size, DRX_Format("The date of the rule is missing: %s", GetRuleTypeName()).c_str());
  }
  if (op == DRX_OP_IN) {
    i64 first1 = 0, last1 = 0, first2 = 0, last2 = 0;
    DatePeriod(date1_, &first1, &last1);
    DatePeriod(date2_, &first2, &last2);
    // Compares the start of the first date with the end of the second: 2024/05/20 to 2024/05/00 is
    // valid, as that May ends on the 31st.
    if (first1 > last2) return Fail(message, size, InvalidRange(*this).c_str());
  }
  return 1;
}

int DRX_SearchRuleDate::SerializeValues(DRX_ConfigObj* record) {
  while (record->DeleteField("Date1")) {
  }
  while (record->DeleteField("Date2")) {
  }
  return record->AddField("Date1", DateText(date1_)) && record->AddField("Date2", DateText(date2_));
}

int DRX_SearchRuleDate::DeserializeValues(DRX_ConfigObj* record, u32 op) {
  // Both dates are read into copies, so an invalid second date does not leave the first one
  // changed.
  tagDRX_RULE_DATE dates[2] = {date1_, date2_};
  static constexpr const char* kKeys[] = {"Date1", "Date2"};
  for (u32 i = 0; i < 2; ++i) {
    std::string text;
    if (!record->GetField(kKeys[i], &text)) continue;
    // SerializeValues writes an unset date as an empty text, which ParseDate would refuse; here it
    // clears the date again. A missing field keeps the date.
    if (text.empty()) {
      dates[i] = tagDRX_RULE_DATE();
    } else if (!ParseDate(text, &dates[i])) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleDate::Deserialize: invalid date - %s", text.c_str());
      return 0;
    }
  }
  date1_ = dates[0];
  date2_ = dates[1];
  SetOperatorRaw(op);
  return 1;
}

// ---- DRX_SearchRuleTime ----

DRX_SearchRuleTime::DRX_SearchRuleTime(u32 ruleType) : DRX_SearchRule(ruleType) {}

// A refused text leaves seconds1_ as it was, because ParseTimeOfDay writes only on success.
int DRX_SearchRuleTime::SetTime1(const char* text) {
  if (text == nullptr || !ParseTimeOfDay(text, &seconds1_)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleTime::SetTime: invalid time - %s", text != nullptr ? text : "");
    return 0;
  }
  return 1;
}

int DRX_SearchRuleTime::SetTime2(const char* text) {
  if (text == nullptr || !ParseTimeOfDay(text, &seconds2_)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleTime::SetTime: invalid time - %s", text != nullptr ? text : "");
    return 0;
  }
  return 1;
}

std::string DRX_SearchRuleTime::GetTime1() const { return TimeText(seconds1_); }
std::string DRX_SearchRuleTime::GetTime2() const { return TimeText(seconds2_); }

int DRX_SearchRuleTime::SetCondition(u32 op, const char* valueText) {
  if (!ReadCondition(*this, op, valueText, &seconds1_, &seconds2_, ParseTimeOfDay,
                     "DRX_SearchRuleTime::SetCondition")) {
    return 0;
  }
  SetOperatorRaw(op);
  return 1;
}

std::string DRX_SearchRuleTime::GetValueText() const {
  return ValuesText(GetOperator(), TimeText(seconds1_), TimeText(seconds2_), " ");
}

std::string DRX_SearchRuleTime::DescribeValue() const {
  return ValuesText(GetOperator(), TimeText(seconds1_), TimeText(seconds2_), " - ");
}

int DRX_SearchRuleTime::DoProcess(DRX_FileTask* task, DRX_Event*, u32, tagDRX_SEARCH_RESULT* result, u32*) {
  u64 time = TimeOfType(task, GetRuleType());
  u32 op = GetPositiveOperator(GetOperator());
  int positive = 0;
  i64 day = 0;
  tagDRX_TIME clock{};
  if (time != 0 && LocalDay(time, &day, nullptr, &clock)) {
    // Seconds since local midnight, the unit of the rule's own times; the day itself is not used.
    u32 seconds = clock.Hour * 3600u + clock.Minute * 60u + clock.Second;
    if (op == DRX_OP_IN && seconds1_ > seconds2_) {
      // From 22:00 (79200) to 06:00 (21600), a file of 23:30 (84600) passes the first test and one
      // of 05:00 (18000) the second. For NI, SetResult negates this.
      positive = seconds >= seconds1_ || seconds <= seconds2_;  // a range over midnight
    } else {
      positive = CompareOrdered(op, seconds, seconds1_, seconds2_);
    }
  }
  SetResult(result, GetOperator(), positive);
  return 1;
}

void DRX_SearchRuleTime::GetFileInfoFlags(u32* flags) {
  if (flags != nullptr) *flags |= DRX_RULE_INFO_TIMES;
}

// A start after the end is no error for this kind, as it means a range over midnight.
int DRX_SearchRuleTime::IsValid(char*, u32) { return 1; }

int DRX_SearchRuleTime::SerializeValues(DRX_ConfigObj* record) {
  while (record->DeleteField("Time1")) {
  }
  while (record->DeleteField("Time2")) {
  }
  return record->AddField("Time1", TimeText(seconds1_)) && record->AddField("Time2", TimeText(seconds2_));
}

int DRX_SearchRuleTime::DeserializeValues(DRX_ConfigObj* record, u32 op) {
  // Read into copies so that both times change or neither does.
  u32 seconds[2] = {seconds1_, seconds2_};
  static constexpr const char* kKeys[] = {"Time1", "Time2"};
  for (u32 i = 0; i < 2; ++i) {
    std::string text;
    if (record->GetField(kKeys[i], &text) && !ParseTimeOfDay(text, &seconds[i])) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleTime::Deserialize: invalid time - %s", text.c_str());
      return 0;
    }
  }
  seconds1_ = seconds[0];
  seconds2_ = seconds[1];
  SetOperatorRaw(op);
  return 1;
}

// ---- DRX_SearchRuleAttr ----

DRX_SearchRuleAttr::DRX_SearchRuleAttr() : DRX_SearchRule(DRX_RULE_ATTRIBUTES) {}

int DRX_SearchRuleAttr::SetCondition(u32 op, const char* valueText) {
  if (!CheckOperator(*this, op, "DRX_SearchRuleAttr::SetCondition")) return 0;
  // Parsed into a local value, so a refused text keeps the old attributes.
  u32 attributes = 0;
  if (!ParseAttributes(valueText, &attributes)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRuleAttr::SetCondition: invalid attributes - %s",
                 valueText != nullptr ? valueText : "");
    return 0;
  }
  attributes_ = attributes;
  SetOperatorRaw(op);
  return 1;
}

std::string DRX_SearchRuleAttr::GetValueText() const {
  std::string names = KRL_BuildAttributeText(attributes_);
  u32 named = 0;
  // Visits all 32 bits; the shift drops the last bit out and ends the loop at 0. A set bit without
  // a name would be lost in the names, so the whole value is then written in hexadecimal, which
  // ParseAttributes reads back.
  for (u32 bit = 1; bit != 0; bit <<= 1) {
    if ((attributes_ & bit) && KRL_GetFileAttributeName(bit) != nullptr) named |= bit;
  }
  return named == attributes_ ? names : DRX_Format("0x%" PRIX32, attributes_);
}

int DRX_SearchRuleAttr::DoProcess(DRX_FileTask* task, DRX_Event*, u32, tagDRX_SEARCH_RESULT* result, u32*) {
  u32 attributes = task->GetAttributes();
  u32 op = GetPositiveOperator(GetOperator());
  // CS needs one common bit, EQ needs all bits of the rule but allows more. With 0x3 in the rule,
  // a file with 0x5 passes CS and fails EQ, and a file with 0x7 passes both.
  int positive = op == DRX_OP_CS ? (attributes & attributes_) != 0 : (attributes & attributes_) == attributes_;
  SetResult(result, GetOperator(), positive);
  return 1;
}

void DRX_SearchRuleAttr::GetFileInfoFlags(u32* flags) {
  if (flags != nullptr) *flags |= DRX_RULE_INFO_ATTRIBUTES;
}

int DRX_SearchRuleAttr::IsValid(char* message, u32 size) {
  // With no attribute set, EQ would match every file and CS none.
  if (attributes_ == 0) return Fail(message, size, "The attributes of the rule are missing: File Attributes");
  return 1;
}

int DRX_SearchRuleAttr::SerializeValues(DRX_ConfigObj* record) {
  while (record->DeleteField("Attributes")) {
  }
  return record->AddField("Attributes", attributes_);
}

int DRX_SearchRuleAttr::DeserializeValues(DRX_ConfigObj* record, u32 op) {
  record->GetField("Attributes", &attributes_);
  SetOperatorRaw(op);
  return 1;
}

// ---- DRX_SearchRulePlugin ----

DRX_SearchRulePlugin::DRX_SearchRulePlugin() : DRX_SearchRule(DRX_RULE_PLUGIN) {}

int DRX_SearchRulePlugin::SetPluginName(const char* name) {
  if (!CheckLength(name, DRX_MAX_NAME, "DRX_SearchRulePlugin::SetPluginName")) return 0;
  plugin_ = name;
  return 1;
}

int DRX_SearchRulePlugin::SetClassName(const char* name) {
  if (!CheckLength(name, DRX_MAX_NAME, "DRX_SearchRulePlugin::SetClassName")) return 0;
  class_ = name;
  return 1;
}

int DRX_SearchRulePlugin::SetClassName2(const char* name) {
  if (!CheckLength(name, DRX_MAX_NAME, "DRX_SearchRulePlugin::SetClassName2")) return 0;
  class2_ = name;
  return 1;
}

// The form that SetCondition splits again; an empty part keeps its place between the bars.
std::string DRX_SearchRulePlugin::GetValueText() const { return plugin_ + "|" + class_ + "|" + class2_; }

int DRX_SearchRulePlugin::SetCondition(u32 op, const char* valueText) {
  if (!CheckOperator(*this, op, "DRX_SearchRulePlugin::SetCondition")) return 0;
  if (!CheckLength(valueText, DRX_RULE_MAX_TEXT, "DRX_SearchRulePlugin::SetCondition")) return 0;
  std::string parts[3];
  std::string text(valueText);
  size_t start = 0;
  for (u32 i = 0; i < 3 && start <= text.size(); ++i) {
    // The third part takes the rest of the text, further bars included. Missing parts stay empty:
    // "a|b" gives "a", "b" and an empty third.
    size_t end = i < 2 ? text.find('|', start) : std::string::npos;
    if (end == std::string::npos) end = text.size();
    parts[i] = text.substr(start, end - start);
    start = end + 1;
  }
  // The length of all three parts is checked before the first member changes.
  for (const std::string& part : parts) {
    if (!CheckLength(part.c_str(), DRX_MAX_NAME, "DRX_SearchRulePlugin::SetCondition")) return 0;
  }
  plugin_ = parts[0];
  class_ = parts[1];
  class2_ = parts[2];
  SetOperatorRaw(op);
  return 1;
}

int DRX_SearchRulePlugin::Init(KRL_Config*, KRL_ConfigUser*, DRX_ConfigObj*) {
  // The matcher must have been set with KRL_SetClassMatcher before the rules are prepared.
  if (GetMatcher()) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SearchRulePlugin::Init: the classification plug-in is not available - %s",
               plugin_.c_str());
  return 0;
}

int DRX_SearchRulePlugin::DoProcess(DRX_FileTask* task, DRX_Event*, u32, tagDRX_SEARCH_RESULT* result, u32*) {
  // This reference keeps the matcher alive until the call below has returned.
  std::shared_ptr<KRL_ClassMatcher> matcher = GetMatcher();
  if (!matcher) {
    ReportMatchProblem("DRX_SearchRulePlugin::DoProcess", plugin_, "no classification plug-in");
    // Written directly and not through SetResult, which would turn the missing plug-in into a
    // match for NE.
    if (result != nullptr) *result = tagDRX_SEARCH_RESULT{0, 1, 0};
    return 1;
  }
  // Only an answer of exactly 1 counts as belonging to the class; any other value is no match
  // before negation.
  SetResult(result, GetOperator(), (*matcher)(plugin_.c_str(), class_.c_str(), task) == 1);
  return 1;
}

void DRX_SearchRulePlugin::GetFileInfoFlags(u32* flags) {
  if (flags != nullptr) *flags |= DRX_RULE_INFO_PLUGIN;
}

int DRX_SearchRulePlugin::IsValid(char* message, u32 size) {
  // The second class name may be empty; plug-in and class are required.
  if (plugin_.empty() || class_.empty()) {
    return Fail(message, size, "The plug-in or class of the rule is missing: File Type");
  }
  return 1;
}

int DRX_SearchRulePlugin::SerializeValues(DRX_ConfigObj* record) {
  static constexpr const char* kKeys[] = {"PluginName", "ClassName", "ClassName2"};
  // In the same order as kKeys, since one index serves both arrays.
  const std::string* values[] = {&plugin_, &class_, &class2_};
  for (u32 i = 0; i < 3; ++i) {
    while (record->DeleteField(kKeys[i])) {
    }
    if (!record->AddField(kKeys[i], *values[i])) return 0;
  }
  return 1;
}

int DRX_SearchRulePlugin::DeserializeValues(DRX_ConfigObj* record, u32 op) {
  // Copies of the current names, so a missing field keeps its value and a name that is too long
  // leaves all three unchanged.
  std::string plugin = plugin_, name = class_, name2 = class2_;
  record->GetField("PluginName", &plugin);
  record->GetField("ClassName", &name);
  record->GetField("ClassName2", &name2);
  if (!CheckLength(plugin.c_str(), DRX_MAX_NAME, "DRX_SearchRulePlugin::Deserialize") ||
      !CheckLength(name.c_str(), DRX_MAX_NAME, "DRX_SearchRulePlugin::Deserialize") ||
      !CheckLength(name2.c_str(), DRX_MAX_NAME, "DRX_SearchRulePlugin::Deserialize")) {
    return 0;
  }
  plugin_ = plugin;
  class_ = name;
  class2_ = name2;
  SetOperatorRaw(op);
  return 1;
}
