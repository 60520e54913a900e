// The one table of the scalar user options (name, type, width, default, group, part bit,
// secret) and the table-driven storage behind KRL_ConfigUser's accessors, defaults and
// records. docs/user-options.md is generated from these rows (a test compares them).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "libbase/drx_types.h"

class DRX_ConfigObj;

// ---- Part bits of KRL_ConfigUser::Deserialize (0xFFFFFFFF selects everything) ----
inline constexpr u32 KRL_PART_OPTIONS = 0x1;       // scalar options, log and notification records
inline constexpr u32 KRL_PART_SHORTCUTS = 0x2;     // "Shortcuts"
inline constexpr u32 KRL_PART_RULES = 0x8;         // "Rules" and "ExcludeDirs"
inline constexpr u32 KRL_PART_PLUGINS = 0x10;      // "PluginList" and "ExifTags"
inline constexpr u32 KRL_PART_ADVANCED = 0x20;     // "AdvancedOptions"
inline constexpr u32 KRL_PART_INPUT_STATS = 0x100; // "InputStats"
inline constexpr u32 KRL_PART_NET_DISKS = 0x200;   // "NetDisks"
inline constexpr u32 KRL_PART_USERS = 0x400;       // "UserList"
// Bits 0x4, 0x40, 0x80, 0x800, 0x1000 and 0x2000 belong to the sync user configuration.
inline constexpr u32 KRL_PART_ALL = 0xFFFFFFFFu;

enum class KRL_OptionType : u8 {
  Flag,    // int used as 0/1
  U16,
  U32,
  U64,
  Double,
  Text,    // display text: a longer value is cut on a whole UTF-8 character
  Name,    // host, account, address, identifier: a longer value is refused
  Path,    // directory or file path (4096): a longer value is refused
};

struct KRL_OptionDef {
  const char* name;   // accessor stem and record key
  KRL_OptionType type;
  u32 width;          // text buffer size including the terminator; 0 for numbers
  u64 number;         // default of Flag, U16, U32, U64
  double real;        // default of Double
  const char* text;   // default of Text, Name, Path
  const char* group;  // heading in docs/user-options.md
  u32 part;           // part bit that selects the option in Deserialize
  bool secret;        // sealed in files, never reported
  const char* meaning;
};

namespace krl_options_rows {
inline constexpr const char* kBook = "Bookkeeping";
inline constexpr const char* kEngine = "Engine limits and checks";
inline constexpr const char* kConn = "Connection and fonts";
inline constexpr const char* kMail = "Mail server";
inline constexpr const char* kReports = "Database and reports";
inline constexpr const char* kTotals = "Totals";
inline constexpr const char* kDisk = "Disk space thresholds";
inline constexpr const char* kLogs = "Logs";
inline constexpr const char* kNotify = "Notifications";
inline constexpr const char* kGui = "GUI state";
inline constexpr const char* kServer = "Server access";
inline constexpr const char* kClient = "Client connection";

constexpr KRL_OptionDef Num(const char* n, KRL_OptionType t, u64 d, const char* g, const char* m) {
  return {n, t, 0, d, 0.0, nullptr, g, KRL_PART_OPTIONS, false, m};
}
constexpr KRL_OptionDef Flag(const char* n, u64 d, const char* g, const char* m) { return Num(n, KRL_OptionType::Flag, d, g, m); }
constexpr KRL_OptionDef U16(const char* n, u64 d, const char* g, const char* m) { return Num(n, KRL_OptionType::U16, d, g, m); }
constexpr KRL_OptionDef U32(const char* n, u64 d, const char* g, const char* m) { return Num(n, KRL_OptionType::U32, d, g, m); }
constexpr KRL_OptionDef U64(const char* n, u64 d, const char* g, const char* m) { return Num(n, KRL_OptionType::U64, d, g, m); }
constexpr KRL_OptionDef Txt(const char* n, KRL_OptionType t, u32 w, const char* d, const char* g, const char* m,
                            bool secret = false) {
  return {n, t, w, 0, 0.0, d, g, KRL_PART_OPTIONS, secret, m};
}
constexpr KRL_OptionDef Text(const char* n, const char* d, const char* g, const char* m) {
  return Txt(n, KRL_OptionType::Text, DRX_MAX_NAME, d, g, m);
}
constexpr KRL_OptionDef Name(const char* n, const char* d, const char* g, const char* m) {
  return Txt(n, KRL_OptionType::Name, DRX_MAX_NAME, d, g, m);
}
constexpr KRL_OptionDef Secret(const char* n, const char* d, const char* g, const char* m) {
  return Txt(n, KRL_OptionType::Name, DRX_MAX_NAME, d, g, m, true);
}
constexpr KRL_OptionDef Path(const char* n, const char* d, const char* g, const char* m) {
  return Txt(n, KRL_OptionType::Path, DRX_MAX_PATH, d, g, m);
}

// THE table. Row order is the record order and the order of docs/user-options.md.
inline constexpr KRL_OptionDef kTable[] = {
    // clang-format off
    Flag("FirstStart", 1, kBook, "1 until the program has started once with this configuration"),
    U32("StartCount", 0, kBook, "number of program starts"),
    U64("SaveTime", 0, kBook, "time stamp of the last save (100-ns units since 1601)"),

    U32("MaxLogMessage", 1000, kEngine, "messages kept by a message log (message console limit)"),
    U32("ErrorMode", 0, kEngine, "how processing reacts to errors"),
    U32("DebugLevel", 0, kEngine, "level of debug reporting (0 none)"),
    Flag("CheckFreeMemory", 0, kEngine, "test free memory while processing"),
    U32("MinFreeMemory", 64, kEngine, "free-memory threshold of that test, in MB"),
    Flag("CheckDiskSpace", 0, kEngine, "test free disk space of the destination before a run"),
    U32("MinDiskSpace", 5, kEngine, "free-space threshold of that test, in percent of the disk"),
    U32("MaxTotalErrors", 1000, kEngine, "a run stops when its failed actions exceed this number"),
    U32("MaxConsErrors", 100, kEngine, "a run stops when its consecutive failed actions exceed this number"),
    U32("MaxBatchTasks", 4, kEngine, "tasks started together in a batch"),
    U32("MaxActiveTasks", 4, kEngine, "tasks allowed to run at once; further starts wait as pending"),

    U32("ConnectMode", 0, kConn, "connection mode of outgoing connections"),
    Name("ProxyServer", "", kConn, "proxy host (empty: no proxy)"),
    U16("ProxyPort", 8080, kConn, "proxy port"),
    Text("DefaultFont", "Helvetica", kConn, "default font of PDF documents"),
    Text("CaptionFont", "Helvetica-Bold", kConn, "caption font of PDF documents"),

    Flag("EnableEmail", 0, kMail, "mail enabled; with 0 notifications succeed without sending"),
    Name("EmailServer", "", kMail, "SMTP server host"),
    U16("EmailServerPort", 25, kMail, "SMTP port"),
    Name("EmailAccount", "", kMail, "SMTP login account"),
    Secret("EmailPassword", "", kMail, "SMTP login password"),
    Name("EmailAddress", "", kMail, "sender address"),
    U32("EmailConnectMode", 0, kMail,
        "with EmailSecureConnect: 2 SSL (implicit TLS), any other TLS (STARTTLS); without: 0 (if available)"),
    Flag("EmailSecureConnect", 0, kMail, "TLS required; 0: STARTTLS when the server offers it, else plain text"),
    Flag("EmailLogin", 1, kMail, "authenticate with account and password"),
    Path("EmailCaFile", "", kMail, "certificates (PEM) that verify the SMTP server; empty: the system's"),

    Flag("EnableOdbc", 0, kReports, "database output enabled"),
    Name("OdbcDataSource", "", kReports, "database data source"),
    Name("OdbcUser", "", kReports, "database login"),
    Secret("OdbcPassword", "", kReports, "database password"),
    U32("MaxReportFiles", 500, kReports, "saved reports the report index keeps (oldest deleted beyond)"),
    U32("MaxReportsInDatabase", 1000, kReports, "reports kept in the database"),
    U32("MaxExcelLevels", 10, kReports, "depth limit of spreadsheet reports"),
    U32("MaxExcelLevelItems", 1000, kReports, "items per level in spreadsheet reports"),
    U32("CsvReportsDelimiter", 0, kReports, "delimiter choice of CSV reports (0 comma)"),
    U32("ReportsDateFormat", 0, kReports, "date format choice of reports"),

    U32("TotalTasks", 0, kTotals, "finished runs (AddTotalTasks adds 1)"),
    U32("TotalFiles", 0, kTotals, "files of finished runs (AddTotalFiles adds n)"),
    U64("TotalSpace", 0, kTotals, "bytes of finished runs (AddTotalSpace adds n)"),

    U32("DiskSpaceError", 5, kDisk, "free space below this percent is an error"),
    U32("DiskSpaceWarning", 10, kDisk, "free space below this percent is a warning"),

    Flag("SaveErrorLog", 0, kLogs, "keep an errors log for every command"),
    Path("ErrorLogDirectory", "", kLogs, "directory of the errors logs"),
    Flag("SaveTaskLog", 0, kLogs, "keep a tasks log for every command"),
    Path("TaskLogDirectory", "", kLogs, "directory of the tasks logs"),
    Flag("SaveMessageLog", 0, kLogs, "keep the message log in files"),
    Path("MessageLogDirectory", "", kLogs, "directory of the message log files"),

    Flag("SendErrorNotifications", 0, kNotify, "send error notifications"),
    Name("ErrorNotificationsAddress", "", kNotify, "their address"),
    Flag("SendStatusNotifications", 0, kNotify, "send status notifications"),
    Name("StatusNotificationsAddress", "", kNotify, "their address"),
    Flag("SendStatusReports", 0, kNotify, "send periodic status reports"),
    Name("StatusReportsAddress", "", kNotify, "their address"),
    U32("StatusReportsInterval", 24, kNotify, "hours between status reports"),

    Name("GuiGeometry", "", kGui, "saved window geometry"),
    U32("LayoutId", 0, kGui, "chosen window layout"),
    U32("LastCatMode", 0, kGui, "last preview category chosen"),
    U32("LastRepFormat", 0, kGui, "last report format chosen"),
    U32("LastRepMode", 0, kGui, "last report mode chosen"),
    U32("ChartTextColor", 0x000000, kGui, "chart text colour (0xRRGGBB)"),
    U32("ChartLineColor", 0x1F77B4, kGui, "chart line colour"),
    U32("ChartFillColor", 0xAEC7E8, kGui, "chart fill colour"),
    U32("ChartGridColor", 0xD0D0D0, kGui, "chart grid colour"),
    U32("ChartBorderColor", 0x808080, kGui, "chart border colour"),
    U32("ChartBackgroundColor", 0xFFFFFF, kGui, "chart background colour"),
    U32("SearchColumns", 0xFFFFFFFF, kGui, "column mask of the result views (all)"),
    U32("CurrentCommandId", 0xFFFFFFFF, kGui, "id of the command selected last (none)"),

    Name("ServerUserName", "tulmo", kServer, "account that clients log in with"),
    Secret("ServerPassword", "tulmo", kServer, "its password (the built-in default)"),
    U16("ServerControlPort", 9121, kServer, "TCP control port; a stored 0 means the product's port"),
    U32("ServerLogonMode", 2, kServer, "0 client logon, 1 server OS account, 2 signature"),
    Flag("EnableOsLogon", 0, kServer, "OS accounts may log in (else the mode is 2)"),
    U16("WebAccessPort", 8080, kServer, "port of the web interface; a stored 0 means 80"),
    Flag("EnableWebServer", 0, kServer, "web interface enabled"),

    Name("ConnectHostName", "localhost", kClient, "server a client connects to"),
    Name("ConnectUserName", "tulmo", kClient, "its account"),
    Secret("ConnectPassword", "tulmo", kClient, "its password (the built-in default)"),
    U16("ConnectControlPort", 9121, kClient, "its control port; a stored 0 means the product's port"),
    // clang-format on
};
}  // namespace krl_options_rows
inline constexpr const auto& KRL_OPTIONS = krl_options_rows::kTable;

inline constexpr u32 KRL_OPTION_COUNT = static_cast<u32>(std::size(KRL_OPTIONS));

// The child records of the user options outside the scalar table (docs and record layout).
struct KRL_OptionRecordDef {
  const char* key;  // child record name
  u32 part;
  const char* content;
};

inline constexpr KRL_OptionRecordDef KRL_OPTION_RECORDS[] = {
    {"ErrorLogOptions", KRL_PART_OPTIONS, "log options of the errors log (DRX_LogOptions)"},
    {"TaskLogOptions", KRL_PART_OPTIONS, "log options of the tasks log (DRX_LogOptions)"},
    {"MessageLogOptions", KRL_PART_OPTIONS, "log options of the message log (DRX_LogOptions)"},
    {"ErrorNotificationsOptions", KRL_PART_OPTIONS, "message options of error notifications (DRX_EmailOptions)"},
    {"StatusNotificationsOptions", KRL_PART_OPTIONS, "message options of status notifications (DRX_EmailOptions)"},
    {"StatusReportsOptions", KRL_PART_OPTIONS, "message options of status reports (DRX_EmailOptions)"},
    {"Shortcuts", KRL_PART_SHORTCUTS, "keyboard shortcuts: a child \"Shortcut\" per entry with \"CmdId\" and \"Key\""},
    {"Rules", KRL_PART_RULES, "global file-matching rules (DRX_SearchRuleList)"},
    {"ExcludeDirs", KRL_PART_RULES, "global excluded directories: one empty field per directory"},
    {"PluginList", KRL_PART_PLUGINS, "classification plug-ins (DRX_ClsModuleList)"},
    {"ExifTags", KRL_PART_PLUGINS, "image tag names: one field per tag, named by its description, value the tag number"},
    {"AdvancedOptions", KRL_PART_ADVANCED,
     "advanced options: one field per option, a flag's value a decimal integer; the text settings "
     "\"WebBindAddress\" and \"WebAllowedHosts\" hold text (`docs/web.md`)"},
    {"InputStats", KRL_PART_INPUT_STATS, "input statistics (DRX_InputStats)"},
    {"NetDisks", KRL_PART_NET_DISKS, "network disks (DRX_NetDiskList; passwords sealed)"},
    {"UserList", KRL_PART_USERS, "user accounts (DRX_KrlUserList; passwords sealed)"},
};

// ---- Compile-time lookup used by the typed accessors ----

consteval u32 KRL_OptionIndex(std::string_view name) {
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    if (name == KRL_OPTIONS[i].name) return i;
  }
  throw "no such user option";  // a compile error: the accessor names an option the table lacks
}

constexpr bool KRL_IsTextOption(KRL_OptionType type) {
  return type == KRL_OptionType::Text || type == KRL_OptionType::Name || type == KRL_OptionType::Path;
}

// The C++ type that each option type is read and written as.
template <typename T>
consteval bool KRL_OptionHolds(KRL_OptionType type) {
  if constexpr (std::is_same_v<T, int>) return type == KRL_OptionType::Flag;
  if constexpr (std::is_same_v<T, u16>) return type == KRL_OptionType::U16;
  if constexpr (std::is_same_v<T, u32>) return type == KRL_OptionType::U32;
  if constexpr (std::is_same_v<T, u64>) return type == KRL_OptionType::U64;
  if constexpr (std::is_same_v<T, double>) return type == KRL_OptionType::Double;
  if constexpr (std::is_same_v<T, const char*>) return KRL_IsTextOption(type);
  return false;
}

// An option name as a template argument: KRL_OptionValues::Get<u32, "MaxLogMessage">().
template <size_t N>
struct KRL_OptionKey {
  char text[N]{};
  consteval KRL_OptionKey(const char (&name)[N]) {  // NOLINT: implicit on purpose
    for (size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

// Offsets of the text options in the value buffer, and its size.
inline constexpr std::array<u32, KRL_OPTION_COUNT> KRL_OPTION_TEXT_OFFSETS = [] {
  std::array<u32, KRL_OPTION_COUNT> offsets{};
  u32 at = 0;
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    offsets[i] = at;
    if (KRL_IsTextOption(KRL_OPTIONS[i].type)) at += KRL_OPTIONS[i].width;
  }
  return offsets;
}();
inline constexpr u32 KRL_OPTION_TEXT_BYTES = [] {
  u32 total = 0;
  for (const KRL_OptionDef& row : KRL_OPTIONS) {
    if (KRL_IsTextOption(row.type)) total += row.width;
  }
  return total;
}();

// Run-time lookup: the row index, or DRX_INVALID_ID.
u32 KRL_FindOption(const char* name);
// "flag", "u16", "u32", "u64", "double", "text(260)", "name(260)", "path(4096)".
std::string KRL_GetOptionTypeName(const KRL_OptionDef& row);
// The default as docs show it: texts in quotes, numbers above 0xFFFF in hex, others decimal.
std::string KRL_GetOptionDefaultText(const KRL_OptionDef& row);
// The markdown tables of docs/user-options.md (scalar options, then child records).
std::string KRL_FormatOptionsTable();

// The values of every option of the table, with their defaults after construction.
// Texts live in one buffer of fixed slots, so a getter's pointer stays valid while the
// object lives. Not locked: the owner serialises access.
class KRL_OptionValues {
 public:
  KRL_OptionValues();
  KRL_OptionValues(const KRL_OptionValues&) = delete;
  KRL_OptionValues& operator=(const KRL_OptionValues&) = delete;

  // Every option back to its default.
  void ResetDefaults();

  template <typename T, KRL_OptionKey key>
  T Get() const {
    constexpr u32 index = KRL_OptionIndex(key.text);
    static_assert(KRL_OptionHolds<T>(KRL_OPTIONS[index].type), "accessor type differs from the option table");
    if constexpr (std::is_same_v<T, const char*>) {
      return GetText(index);
    } else if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<double>(numbers_[index]);
    } else {
      return static_cast<T>(numbers_[index]);
    }
  }

  // Numbers always store; a flag stores 0 or 1. Texts: see SetText.
  template <typename T, KRL_OptionKey key>
  int Set(T value) {
    constexpr u32 index = KRL_OptionIndex(key.text);
    static_assert(KRL_OptionHolds<T>(KRL_OPTIONS[index].type), "accessor type differs from the option table");
    if constexpr (std::is_same_v<T, const char*>) {
      return SetText(index, value);
    } else if constexpr (std::is_same_v<T, double>) {
      numbers_[index] = std::bit_cast<u64>(value);
      return 1;
    } else if constexpr (std::is_same_v<T, int>) {
      numbers_[index] = value != 0 ? 1 : 0;
      return 1;
    } else {
      numbers_[index] = value;
      return 1;
    }
  }

  template <typename T, KRL_OptionKey key>
  void Add(T amount) {
    constexpr u32 index = KRL_OptionIndex(key.text);
    static_assert(KRL_OptionHolds<T>(KRL_OPTIONS[index].type), "accessor type differs from the option table");
    numbers_[index] = static_cast<T>(static_cast<T>(numbers_[index]) + amount);
  }

  // By row index (table-driven code and tests). A text option's value as a pointer into
  // the buffer; "" for a number option or an index out of range.
  const char* GetText(u32 index) const;
  // Text options: a display text (Text) that does not fit is cut on a whole UTF-8
  // character and stored (result 0); a Name or Path that does not fit is refused with a
  // warning naming the option (result 0, value unchanged). Null stores "". 1 when the whole
  // text was stored.
  int SetText(u32 index, const char* value);
  // The raw number of a number option (a double's bits for Double).
  u64 GetNumber(u32 index) const { return index < KRL_OPTION_COUNT ? numbers_[index] : 0; }
  // Stores a number after checking it fits the option's type; 0 when it does not.
  int SetNumber(u32 index, u64 value);

  // Writes the options of the table whose part bit is in `parts` as fields named by the
  // options; secrets go through KRL_WriteSecret with secretsMode (one held unopened as its
  // sealed text).
  int Serialize(DRX_ConfigObj* record, u32 secretsMode, u32 parts = KRL_PART_ALL) const;
  // Reads the options selected by `parts` from the record; an absent field keeps its
  // value; a field that does not read as its type (or is out of range) keeps the value
  // and is reported at level 4. A secret that does not open (KRL_SECRET_UNOPENED) is held
  // as "" with its sealed text kept. Always 1 unless the record is null.
  int Deserialize(DRX_ConfigObj* record, u32 secretsMode, u32 parts = KRL_PART_ALL);

  // 1 when the secret option `index` holds a sealed text it could not open (its value is "").
  // SetText of the option drops that text.
  int IsUnopened(u32 index) const { return index < KRL_OPTION_COUNT && !unopened_[index].empty() ? 1 : 0; }
  // Every secret option to "" (nothing sealed kept): a fresh object that is to receive a copy.
  void ClearSecrets();

 private:
  std::array<u64, KRL_OPTION_COUNT> numbers_{};
  std::array<char, KRL_OPTION_TEXT_BYTES> texts_{};
  std::array<std::string, KRL_OPTION_COUNT> unopened_{};  // secret options only: sealed text read, not opened
};
