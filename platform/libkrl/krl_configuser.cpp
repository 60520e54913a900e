// KRL_ConfigUser: construction, the record form (scalar options from the option table, child
// records from KRL_OPTION_RECORDS), advanced options, image tags and keyboard shortcuts.

#include "libkrl/krl_configuser.h"

#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libkrl/krl_clsmodule.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_crashlog.h"
#include "libkrl/krl_inputstats.h"
#include "libkrl/krl_keycommand.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_netdisk.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_rules.h"
#include "libkrl/krl_users.h"

namespace {

// Advanced options every program shows: the GUI options and the crash log. The sync user
// configuration replaces this table with its desktop and server tables.
constexpr tagKRL_ADVANCED_OPTION kBaseAdvancedOptions[] = {
    {"Show Main Toolbar", 1},
    {"Save Last GUI Layout", 0},
    {"Minimize To System Tray", 0},
    {"Start Minimized", 0},
    {"Enable Crash Log File", 0},
};

// The text settings of the advanced-options record: the web interface's address and the more
// host names its requests may name (docs/web.md).
constexpr const char* kAdvancedTextSettings[] = {"WebBindAddress", "WebAllowedHosts"};

// Image tags the classifier and the image-tag rules offer (EXIF tag numbers).
struct ExifTagRow {
  // The constructor stores this text as the field name in exif_tags_ and the tag as that field's
  // value, so GetExifTagDescription can search by value and return the name.
  const char* description;
  u32 tag;
};
// The rows seed exif_tags_ in the constructor. Loading a stored "ExifTags" record later copies
// that record over the member, so a row added here does not reach a user whose file already holds
// such a record.
constexpr ExifTagRow kExifTags[] = {
    {"Image Description", 270},   {"Camera Make", 271},          {"Camera Model", 272},
    {"Orientation", 274},         {"X Resolution", 282},         {"Y Resolution", 283},
    {"Software", 305},            {"Date Time", 306},            {"Artist", 315},
    {"Copyright", 33432},         {"Exposure Time", 33434},      {"F Number", 33437},
    {"Exposure Program", 34850},  {"ISO Speed", 34855},          {"Date Time Original", 36867},
    {"Date Time Digitized", 36868}, {"Shutter Speed", 37377},    {"Aperture", 37378},
    {"Exposure Bias", 37380},     {"Metering Mode", 37383},      {"Flash", 37385},
    {"Focal Length", 37386},      {"User Comment", 37510},       {"Color Space", 40961},
    {"Image Width", 40962},       {"Image Height", 40963},       {"White Balance", 41987},
    {"Focal Length In 35mm Film", 41989}, {"Body Serial Number", 42033}, {"Lens Model", 42036},
};

// ---- child records: how each entry of KRL_OPTION_RECORDS is written and read ----

// Adds the child record `key` to parent and lets `fill` write into it.
template <typename Fill>
int SaveInChild(DRX_ConfigObj* parent, const char* key, Fill fill) {
  // fill runs only if the child could be added. A fill that fails is not rolled back: the child
  // stays in parent, and KRL_ConfigUser::Serialize stops there with 0, so its caller must not use
  // the record then.
  DRX_ConfigObj* child = parent->AddConfigObj(key);
  return child != nullptr && fill(child);
}

// Lets `load` read the child record `key` of parent; 0 when that child is not a record.
template <typename Load>
int LoadFromChild(DRX_ConfigObj* parent, const char* key, Load load) {
  DRX_ConfigObj* child = nullptr;
  // The order of the tests matters: load may dereference its argument, so it runs only after the
  // lookup succeeded and gave a non-null child.
  return parent->GetField(key, &child) && child != nullptr && load(child);
}

// Serves both directions. When saving, `to` is the new child of the user record; when loading,
// `to` is the member itself.
int CopyRecord(DRX_ConfigObj* to, DRX_ConfigObj* from) {
  if (to == nullptr || from == nullptr) return 0;
  // The name is held in a string of its own because CopyFrom may replace the text that GetName
  // points to.
  std::string name = to->GetName() != nullptr ? to->GetName() : "";
  if (!to->CopyFrom(from)) return 0;
  return to->SetName(name.c_str());  // the member keeps its own name
}

// 1 when `text` is a decimal integer ("-" and digits), what a switch holds.
bool IsDecimalText(const char* text) {
  if (text == nullptr) return false;
  // One leading minus is allowed and must be followed by a digit: "-5" and "007" pass, while "",
  // "-", "+5", " 5" and "1.5" do not. The size of the number is not checked.
  if (*text == '-') ++text;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// Advanced options from a record: options the product's table has but this object lacks
// are added with their defaults, then each stored option is set (added when unknown, so a
// record's options survive the next save). The text settings keep their text whatever it
// looks like; the table's options are flags and read as integers; another option is read as
// an integer when its value is one and kept as its text otherwise.
int LoadAdvancedOptions(KRL_ConfigUser* user, DRX_ConfigObj* stored, u32 productType) {
  DRX_ConfigObj* mine = user->GetAdvancedOptions();
  tagKRL_ADVANCED_OPTION rows[KRL_MAX_ADVANCED_OPTIONS];
  u32 count = 0;
  // The table comes from a virtual method, so a derived class supplies its own rows. Without a
  // table the load still goes on: no defaults are added and just the stored options are taken
  // over.
  if (!user->GetDefaultAdvancedOptions(productType, rows, KRL_MAX_ADVANCED_OPTIONS, &count)) count = 0;
  // Captures count by value, so it must be defined after the table is fetched. It is first called
  // after the loop below has terminated each name, which strcmp relies on.
  const auto inTable = [&rows, count](const char* name) {
    for (u32 i = 0; i < count && i < KRL_MAX_ADVANCED_OPTIONS; ++i) {
      if (std::strcmp(rows[i].name, name) == 0) return true;
    }
    return false;
  };
  for (u32 i = 0; i < count && i < KRL_MAX_ADVANCED_OPTIONS; ++i) {
    rows[i].name[sizeof(rows[i].name) - 1] = '\0';
    // Values already set in this object are left alone here. The defaults go in before the stored
    // options are read, so a stored value wins over a default.
    if (rows[i].name[0] != '\0' && !mine->IsFieldExists(rows[i].name)) mine->AddField(rows[i].name, rows[i].value);
  }
  for (DRX_Field* field = stored->GetHead(); field != nullptr; field = field->GetNext()) {
    const char* name = field->GetName();
    // Child records and nameless fields are passed over, as an option is a plain name with a
    // value.
    if (name == nullptr || *name == '\0' || field->IsRecord()) continue;
    const char* text = field->GetValue() != nullptr ? field->GetValue() : "";
    // "WebBindAddress" = "0" stays text; an unknown option "X" = "12" becomes the integer 12, and
    // "X" = "a1" stays text. "Start Minimized" is read as an integer even when its text is not
    // decimal, if the product's table lists it.
    const bool number = !KRL_IsAdvancedTextSetting(name) && (IsDecimalText(text) || inTable(name));
    const int value = DRX_AtoInt32(text);
    DRX_Field* existing = nullptr;
    // Options missing from the stored record keep their present value, so this merges rather than
    // replaces. A failure returns at once and leaves the options set so far in place.
    if (mine->GetFieldByName(name, &existing) && existing != nullptr) {
      if (!(number ? existing->SetValue(value) : existing->SetValue(text))) return 0;
    } else if (!(number ? mine->AddField(name, value) : mine->AddField(name, text))) {
      return 0;
    }
  }
  return 1;
}

// The advanced option `name` when it is a flag (no text setting, its value a decimal integer).
// A text setting is never one, whatever it holds: writing a number over the bind address
// would change what it means ("0" binds every address).
DRX_Field* FindFlag(DRX_ConfigObj* options, const char* name) {
  if (name == nullptr || *name == '\0' || KRL_IsAdvancedTextSetting(name)) return nullptr;
  DRX_Field* field = nullptr;
  // The name may also belong to a child record, which has no value to read or set as a flag.
  if (!options->GetFieldByName(name, &field) || field == nullptr || field->IsRecord()) return nullptr;
  return IsDecimalText(field->GetValue()) ? field : nullptr;
}

using SaveFn = int (*)(KRL_ConfigUser* user, DRX_ConfigObj* parent, const char* key, u32 secretsMode);
using LoadFn = int (*)(KRL_ConfigUser* user, DRX_ConfigObj* parent, const char* key, u32 secretsMode,
                       u32 productType);
// Gives the child records one calling form, so that Serialize and Deserialize can loop over them.
// Entries ignore the arguments they do not need: secretsMode matters to "NetDisks" and "UserList",
// productType to "AdvancedOptions". The outer lambdas capture nothing, which lets them convert to
// plain function pointers in a constexpr table.
struct ChildIo {
  const char* key;
  SaveFn save;
  LoadFn load;
};

// Same keys, same order as KRL_OPTION_RECORDS (checked below).
constexpr ChildIo kChildIo[] = {
    {"ErrorLogOptions",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) { return u->GetErrorLogOptions()->Serialize(p, k); },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) { return u->GetErrorLogOptions()->Deserialize(p, k); }},
    {"TaskLogOptions",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) { return u->GetTaskLogOptions()->Serialize(p, k); },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) { return u->GetTaskLogOptions()->Deserialize(p, k); }},
    {"MessageLogOptions",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) { return u->GetMessageLogOptions()->Serialize(p, k); },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) { return u->GetMessageLogOptions()->Deserialize(p, k); }},
    {"ErrorNotificationsOptions",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) { return u->GetErrorNotificationsOptions()->Serialize(p, k); },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) { return u->GetErrorNotificationsOptions()->Deserialize(p, k); }},
    {"StatusNotificationsOptions",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) { return u->GetStatusNotificationsOptions()->Serialize(p, k); },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) { return u->GetStatusNotificationsOptions()->Deserialize(p, k); }},
    {"StatusReportsOptions",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) { return u->GetStatusReportsOptions()->Serialize(p, k); },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) { return u->GetStatusReportsOptions()->Deserialize(p, k); }},
    {"Shortcuts",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) {
       // Shortcuts are kept as a list of objects, not as a record, so they are written one by one
       // into the new child.
       return SaveInChild(p, k, [u](DRX_ConfigObj* c) { return u->SerializeShortcuts(c); });
     },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) {
       return LoadFromChild(p, k, [&](DRX_ConfigObj* c) { return u->DeserializeShortcuts(c); });
     }},
    {"Rules",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) {
       return SaveInChild(p, k, [u](DRX_ConfigObj* c) { return u->GetRules()->Serialize(c); });
     },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) {
       return LoadFromChild(p, k, [&](DRX_ConfigObj* c) { return u->GetRules()->Deserialize(c); });
     }},
    {"ExcludeDirs",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) {
       // Saving copies from the member into the new child; the load below passes the same two
       // records the other way round.
       return SaveInChild(p, k, [u](DRX_ConfigObj* c) { return CopyRecord(c, u->GetExcludeDirs()); });
     },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) {
       return LoadFromChild(p, k, [&](DRX_ConfigObj* c) { return CopyRecord(u->GetExcludeDirs(), c); });
     }},
    {"PluginList",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) {
       return SaveInChild(p, k, [u](DRX_ConfigObj* c) { return u->GetPluginList()->Serialize(c); });
     },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) {
       return LoadFromChild(p, k, [&](DRX_ConfigObj* c) { return u->GetPluginList()->Deserialize(c); });
     }},
    {"ExifTags",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) {
       return SaveInChild(p, k, [u](DRX_ConfigObj* c) { return CopyRecord(c, u->GetExifTags()); });
     },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) {
       return LoadFromChild(p, k, [&](DRX_ConfigObj* c) { return CopyRecord(u->GetExifTags(), c); });
     }},
    {"AdvancedOptions",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) {
       return SaveInChild(p, k, [u](DRX_ConfigObj* c) { return CopyRecord(c, u->GetAdvancedOptions()); });
     },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32 type) {
       // Merged instead of copied like "ExcludeDirs" and "ExifTags": a record saved before an
       // option joined the product's table would otherwise drop that option from the object.
       return LoadFromChild(p, k, [&](DRX_ConfigObj* c) { return LoadAdvancedOptions(u, c, type); });
     }},
    {"InputStats",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32) {
       return SaveInChild(p, k, [u](DRX_ConfigObj* c) { return u->GetInputStats()->Serialize(c); });
     },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32, u32) {
       return LoadFromChild(p, k, [&](DRX_ConfigObj* c) { return u->GetInputStats()->Deserialize(c); });
     }},
    {"NetDisks",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32 mode) {
       // The mode has to reach the list, since its entries hold share passwords whose stored form
       // depends on it. The same holds for the account passwords in "UserList".
       return SaveInChild(p, k, [u, mode](DRX_ConfigObj* c) { return u->GetNetDisks()->Serialize(c, mode); });
     },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32 mode, u32) {
       return LoadFromChild(p, k, [&](DRX_ConfigObj* c) { return u->GetNetDisks()->Deserialize(c, mode); });
     }},
    {"UserList",
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32 mode) {
       return SaveInChild(p, k, [u, mode](DRX_ConfigObj* c) { return u->GetUserList()->Serialize(c, mode); });
     },
     [](KRL_ConfigUser* u, DRX_ConfigObj* p, const char* k, u32 mode, u32) {
       return LoadFromChild(p, k, [&](DRX_ConfigObj* c) { return u->GetUserList()->Deserialize(c, mode); });
     }},
};

// Runs at compile time. The sizes are compared first, so that one index is valid in both tables in
// the loop that follows.
constexpr bool ChildTablesAgree() {
  if (std::size(kChildIo) != std::size(KRL_OPTION_RECORDS)) return false;
  for (size_t i = 0; i < std::size(kChildIo); ++i) {
    // Comparing through string_view compares the characters; comparing the two pointers would not
    // tell whether the texts are equal.
    if (std::string_view(kChildIo[i].key) != KRL_OPTION_RECORDS[i].key) return false;
  }
  return true;
}
// Deserialize takes the part bits and the key from KRL_OPTION_RECORDS[i] but the loader from
// kChildIo[i]. If the orders differed, a record would be handed to another record's loader. To add
// a child record, add it at the same position in both tables.
static_assert(ChildTablesAgree(), "kChildIo must list the keys of KRL_OPTION_RECORDS in the same order");

// Creates an embedded object without throwing on lack of memory. *ok is only ever lowered to 0, so
// one flag can be shared by a row of calls and tested once at the end. The result may be null or
// invalid when *ok is 0.
template <typename T, typename... Args>
std::unique_ptr<T> MakeMember(int* ok, Args&&... args) {
  std::unique_ptr<T> member(new (std::nothrow) T(std::forward<Args>(args)...));
  if (!member || !member->IsValid()) *ok = 0;
  return member;
}


}  // namespace

// A failed member does not throw; it marks the whole object invalid, so callers must check IsValid
// before using it. The advanced options start empty here: their table comes from a virtual method,
// which during construction would resolve to this class's version. InitDefaultAdvancedOptions or a
// load fills them later.
KRL_ConfigUser::KRL_ConfigUser(KRL_Config* config, DRX_ConfigObj* params)
    : config_(config),
      params_(params),
      advanced_options_("AdvancedOptions"),
      exif_tags_("ExifTags"),
      exclude_dirs_("ExcludeDirs") {
  int ok = 1;
  plugins_ = MakeMember<DRX_ClsModuleList>(&ok);
  // The rule list receives this object while it is still being built: the members assigned further
  // down are not set yet, so the list's constructor must not use them.
  rules_ = MakeMember<DRX_SearchRuleList>(&ok, this);
  input_stats_ = MakeMember<DRX_InputStats>(&ok);
  users_ = MakeMember<DRX_KrlUserList>(&ok);
  net_disks_ = MakeMember<DRX_NetDiskList>(&ok);
  error_log_options_ = MakeMember<DRX_LogOptions>(&ok);
  task_log_options_ = MakeMember<DRX_LogOptions>(&ok);
  message_log_options_ = MakeMember<DRX_LogOptions>(&ok);
  error_notifications_options_ = MakeMember<DRX_EmailOptions>(&ok, 3u, 3u, 0u);
  status_notifications_options_ = MakeMember<DRX_EmailOptions>(&ok, 5u, 3u, 0u);
  // Status reports: summary and details; HTML, text or PDF.
  status_reports_options_ = MakeMember<DRX_EmailOptions>(&ok, 5u, 0x43u, 0u);
  crash_log_ = MakeMember<DRX_CrashLog>(&ok);
  for (const ExifTagRow& row : kExifTags) {
    // The tag number becomes the field's value, which GetExifTagDescription reads back as a
    // number.
    if (!exif_tags_.AddField(row.description, row.tag)) ok = 0;
  }
  if (!ok) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::KRL_ConfigUser: Cannot create embedded options");
    SetValid(0);
  }
}

// Defined here, where the member types are complete, because unique_ptr needs the full type to
// delete what it holds.
KRL_ConfigUser::~KRL_ConfigUser() = default;

// ---- virtual slots ----

int KRL_ConfigUser::GetCommandByKey(const char*, KRL_Command** command) {
  // This class knows no commands, so the answer is always 0; the output is nulled so that a caller
  // does not go on with an old pointer.
  if (command != nullptr) *command = nullptr;
  return 0;
}

// The product type is ignored at this level. A table too small for the rows is no error: with max
// 3, the first three rows are copied, *count is 3 and the result is 1.
int KRL_ConfigUser::GetDefaultAdvancedOptions(u32, tagKRL_ADVANCED_OPTION* table, u32 max, u32* count) {
  if (table == nullptr || count == nullptr) return 0;
  u32 copied = 0;
  for (const tagKRL_ADVANCED_OPTION& row : kBaseAdvancedOptions) {
    if (copied >= max) break;
    table[copied++] = row;
  }
  *count = copied;
  return 1;
}

const char* KRL_ConfigUser::GetKeyDescription(u32) { return ""; }

// ---- identity ----

u32 KRL_ConfigUser::GetProductType() const { return config_ != nullptr ? config_->GetProductType() : DRX_INVALID_ID; }

// Null counts as empty and clears the name. A refused name leaves the old one in place.
int KRL_ConfigUser::SetConfigFileName(const char* name) {
  if (name == nullptr) name = "";
  // The limit includes the terminating zero, so the longest accepted name has DRX_MAX_PATH - 1
  // bytes.
  if (std::strlen(name) >= DRX_MAX_PATH) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::SetConfigFileName: file name too long - refused");
    return 0;
  }
  config_file_name_ = name;
  return 1;
}

// Stores the version in spite of its name. Deserialize calls it with the version found in the
// record, so this tells which program version wrote the options, not which one is running.
int KRL_ConfigUser::GetSavedProductVersion(const char* version) {
  if (version == nullptr) version = "";
  if (std::strlen(version) >= DRX_MAX_NAME) {
    DRX_Report()(DRX_LEVEL_WARNING, "KRL_ConfigUser::GetSavedProductVersion: version text too long - refused");
    return 0;
  }
  saved_product_version_ = version;
  return 1;
}

int KRL_ConfigUser::Init(KRL_Config* config, const char* name) {
  // A null config keeps the one given to the constructor.
  if (config != nullptr) config_ = config;
  const char* confName = config_ != nullptr ? config_->GetConfName() : nullptr;
  std::string profile = (confName != nullptr && *confName != '\0') ? confName : KRL_DEFAULT_CONF_NAME;
  // The name is appended with no separator: configuration "corvan" with name "_x" gives the
  // profile "corvan_x". Without a name the profile is the configuration name alone.
  if (name != nullptr) profile += name;
  std::string path;
  if (!KRL_GetUserConfigPath(profile.c_str(), &path)) return 0;
  // The file name changes only here, so a path that cannot be found or is too long leaves the
  // previous one set.
  return SetConfigFileName(path.c_str());
}

// ---- records ----

int KRL_ConfigUser::Serialize(DRX_ConfigObj* record, u32 secretsMode) {
  if (record == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::Serialize: no record");
    return 0;
  }
  // The running version is written, not the saved one, so saving marks the record as written by
  // this program.
  if (!record->AddField("FileType", KRL_USER_CONFIG_FILE_TYPE) || !record->AddField("ProductVersion", KRL_PRODUCT_VERSION)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::Serialize: Cannot add field - %s", "ProductVersion");
    return 0;
  }
  if (!opts_.Serialize(record, secretsMode)) return 0;
  for (const ChildIo& child : kChildIo) {
    // Saving stops at the first child that fails, since an incomplete record must not pass as a
    // full one; the fields already added remain in it. Deserialize, in contrast, carries on after
    // a failure.
    if (!child.save(this, record, child.key, secretsMode)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::Serialize: Cannot serialize %s", child.key);
      return 0;
    }
  }
  return 1;
}

int KRL_ConfigUser::Deserialize(KRL_Config* config, DRX_ConfigObj* record, u32 flags, u32 secretsMode) {
  if (record == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::Deserialize: no record");
    return 0;
  }
  // The config argument supplies the product type for this load and is not kept. With neither it
  // nor a stored configuration, the type is DRX_INVALID_ID.
  u32 productType = config != nullptr ? config->GetProductType() : GetProductType();
  if (flags & KRL_PART_OPTIONS) {
    std::string version;
    // A version text that is too long is refused with a warning and does not fail the load.
    if (record->GetField("ProductVersion", &version)) GetSavedProductVersion(version.c_str());
    opts_.Deserialize(record, secretsMode, flags);
  }
  int result = 1;
  for (size_t i = 0; i < std::size(kChildIo); ++i) {
    const KRL_OptionRecordDef& def = KRL_OPTION_RECORDS[i];
    // A child is read when its part bit is among the requested flags, so a caller can load one
    // part of a record and leave the others as they are.
    if ((def.part & flags) == 0 || !record->IsFieldExists(def.key)) continue;  // absent: keep
    if (!kChildIo[i].load(this, record, def.key, secretsMode, productType)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::Deserialize: Cannot deserialize %s", def.key);
      // The remaining children are still read, so 0 means that at least one failed while others
      // may already have changed this object.
      result = 0;
    }
  }
  return result;
}

int KRL_ConfigUser::SerializeShortcuts(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  for (auto* item = shortcuts_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_KeyCommand* shortcut = item->GetData();
    if (shortcut == nullptr) continue;
    // The children share one name, which is why DeserializeShortcuts walks the fields instead of
    // looking a child up by its key.
    DRX_ConfigObj* child = record->AddConfigObj("Shortcut");
    if (child == nullptr || !shortcut->Serialize(child)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::SerializeShortcuts: Cannot add shortcut record");
      return 0;
    }
  }
  return 1;
}

int KRL_ConfigUser::DeserializeShortcuts(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // The stored list replaces the present one. The clearing follows the null test, so a call
  // without a record loses nothing; it also has to precede the loop, whose duplicate test looks at
  // the shortcuts already in the list.
  ClearShortcuts();
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    if (!field->IsRecord() || field->GetName() == nullptr || std::strcmp(field->GetName(), "Shortcut") != 0) continue;
    // The cast relies on the IsRecord test above.
    auto* child = static_cast<DRX_ConfigObj*>(field);
    DRX_KeyCommand read;
    // A bad entry costs just itself. Of two entries for the same command the first is kept: with
    // command 7 stored as "F5" and again as "F6", "F5" remains.
    if (!child->IsFieldExists("CmdId") || !read.Deserialize(child) || IsKeyboardShortcutExists(read.GetCmdId())) {
      DRX_Report()(DRX_LEVEL_WARNING,
                   "KRL_ConfigUser::DeserializeShortcuts: shortcut without a command id, repeated or unreadable - skipped");
      continue;
    }
    if (!AddShortcut(read.GetCmdId(), read.GetKey())) return 0;
  }
  return 1;
}

// ---- secrets that could not be opened ----

int KRL_ConfigUser::IsSecretOptionUnopened(const char* name) const {
  const u32 row = KRL_FindOption(name);
  // The row is tested before it is used as an index, because an unknown name gives DRX_INVALID_ID.
  // An option that is not a secret gives 0.
  return row != DRX_INVALID_ID && KRL_OPTIONS[row].secret ? opts_.IsUnopened(row) : 0;
}

void KRL_ConfigUser::ListUnopenedSecrets(std::vector<std::string>* names) {
  // Names are appended and the vector is not cleared, so a caller can gather several sources in
  // one list.
  if (names == nullptr) return;
  for (u32 i = 0; i < KRL_OPTION_COUNT; ++i) {
    if (opts_.IsUnopened(i)) names->push_back(KRL_OPTIONS[i].name);
  }
  // Accounts and disks get a prefix, which keeps an account "backup" apart from a disk "backup" in
  // the same list.
  for (auto* item = users_->GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->IsPasswordUnopened()) names->push_back(std::string("account ") + item->GetData()->GetUserName());
  }
  for (auto* item = net_disks_->GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->IsPasswordUnopened()) names->push_back(std::string("disk ") + item->GetData()->GetShareName());
  }
}

// ---- advanced options, image tags, shortcuts ----

int KRL_IsAdvancedTextSetting(const char* name) {
  if (name == nullptr) return 0;
  for (const char* setting : kAdvancedTextSettings) {
    // The match is exact, including case, so "webbindaddress" is treated as an ordinary option.
    if (std::strcmp(setting, name) == 0) return 1;
  }
  return 0;
}

int KRL_ConfigUser::GetAdvancedOption(const char* name) {
  if (name == nullptr || *name == '\0' || KRL_IsAdvancedTextSetting(name)) return 0;
  DRX_Field* field = nullptr;
  if (!advanced_options_.GetFieldByName(name, &field) || field == nullptr) return 0;
  // Any non-zero number reads as 1. An absent option gives 0 just like one that is off;
  // IsAdvancedFlag tells the two apart.
  return DRX_AtoInt32(field->GetValue()) != 0 ? 1 : 0;
}

int KRL_ConfigUser::SetAdvancedOption(const char* name, int value) {
  // Changes an existing flag and never creates one: an unknown name, a text setting or an option
  // holding other text gives 0.
  DRX_Field* field = FindFlag(&advanced_options_, name);
  return field != nullptr && field->SetValue(value);
}

int KRL_ConfigUser::ToggleAdvancedOption(const char* name) {
  DRX_Field* field = FindFlag(&advanced_options_, name);
  // A stored 0 becomes 1 and any other number becomes 0, so 5 turns into 0. The result says
  // whether the value was stored, not what it now is.
  return field != nullptr && field->SetValue(DRX_AtoInt32(field->GetValue()) == 0 ? 1 : 0);
}

int KRL_ConfigUser::IsAdvancedFlag(const char* name) { return FindFlag(&advanced_options_, name) != nullptr ? 1 : 0; }

int KRL_ConfigUser::GetAdvancedText(const char* name, std::string* value) {
  // Cleared first, so the caller gets an empty text whenever the result is 0. The pointer itself
  // must not be null.
  value->clear();
  if (!KRL_IsAdvancedTextSetting(name)) return 0;
  DRX_Field* field = nullptr;
  if (!advanced_options_.GetFieldByName(name, &field) || field == nullptr || field->IsRecord()) return 0;
  *value = field->GetValue() != nullptr ? field->GetValue() : "";
  return 1;
}

int KRL_ConfigUser::SetAdvancedText(const char* name, const char* value) {
  if (!KRL_IsAdvancedTextSetting(name)) return 0;
  const char* text = value != nullptr ? value : "";
  DRX_Field* field = nullptr;
  const bool present = advanced_options_.GetFieldByName(name, &field) && field != nullptr;
  // An empty text removes the setting rather than storing an empty field; removing one that is
  // already absent counts as success.
  if (*text == '\0') return present ? advanced_options_.DeleteField(name) : 1;
  if (present && !field->IsRecord()) return field->SetValue(text);
  // A child record that holds this name is deleted first, so that the text can be added as a plain
  // field.
  if (present) advanced_options_.DeleteField(name);
  return advanced_options_.AddField(name, text);
}

int KRL_ConfigUser::InitDefaultAdvancedOptions(u32 productType) {
  tagKRL_ADVANCED_OPTION rows[KRL_MAX_ADVANCED_OPTIONS];
  u32 count = 0;
  if (!GetDefaultAdvancedOptions(productType, rows, KRL_MAX_ADVANCED_OPTIONS, &count)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::InitDefaultAdvancedOptions: Cannot get default advanced options");
    return 0;
  }
  // Cleared only once the table is at hand, so a failed fetch keeps the present options. Unlike a
  // load, this drops options outside the table, the text settings included.
  advanced_options_.Clear();
  for (u32 i = 0; i < count && i < KRL_MAX_ADVANCED_OPTIONS; ++i) {
    // The rows may come from a derived class, so each name is terminated before it is used as a
    // string.
    rows[i].name[sizeof(rows[i].name) - 1] = '\0';
    // If a name occurs twice in the table, the first row's default counts.
    if (rows[i].name[0] == '\0' || advanced_options_.IsFieldExists(rows[i].name)) continue;
    if (!advanced_options_.AddField(rows[i].name, rows[i].value)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::InitDefaultAdvancedOptions: Cannot add advanced option - %s",
                   rows[i].name);
      return 0;
    }
  }
  return 1;
}

const char* KRL_ConfigUser::GetExifTagDescription(u32 tag) {
  for (DRX_Field* field = exif_tags_.GetHead(); field != nullptr; field = field->GetNext()) {
    if (field->IsRecord() || field->GetValue() == nullptr || field->GetName() == nullptr) continue;
    // The comparison is made in 64 bits, so a stored number above the u32 range cannot be cut down
    // to a matching tag. Tag 271 finds "Camera Make" while the built-in list is in use. The
    // returned text belongs to the field and lasts no longer than it.
    if (DRX_AtoUint64(field->GetValue()) == tag) return field->GetName();
  }
  return "Unknown";
}

int KRL_ConfigUser::IsKeyboardShortcutExists(u32 cmdId) { return FindShortcut(cmdId) != nullptr; }

int KRL_ConfigUser::ClearShortcuts() { return shortcuts_.Clear(); }

// Makes sure a command has an entry. Say command 7 has "F5" and its default is "F6": with reset 0
// it keeps "F5"; with reset 1 the entry is replaced by one with "F6", or with no key if another
// command holds "F6".
int KRL_ConfigUser::ValidateShortcut(u32 cmdId, const char* key, int reset) {
  if (key == nullptr) key = "";
  DRX_List<DRX_KeyCommand*>::Item* item = FindShortcut(cmdId);
  if (item != nullptr) {
    // A key that already equals the default needs no new entry, so the shortcut keeps its place in
    // the list.
    if (!reset || std::strcmp(item->GetData()->GetKey(), key) == 0) return 1;
    shortcuts_.DeleteListItem(item);  // deletes the shortcut; a new one takes the default key
  }
  // A key another command already uses is not given twice: the new shortcut gets none.
  if (*key != '\0' && shortcuts_.GetListItem(key) != nullptr) key = "";
  return AddShortcut(cmdId, key);
}

DRX_List<DRX_KeyCommand*>::Item* KRL_ConfigUser::FindShortcut(u32 cmdId) {
  for (auto* item = shortcuts_.GetHead(); item != nullptr; item = item->GetNext()) {
    // Searches by command id, while GetListItem in ValidateShortcut searches by key, the name
    // under which AddShortcut lists an entry.
    if (item->GetData() != nullptr && item->GetData()->GetCmdId() == cmdId) return item;
  }
  return nullptr;
}

int KRL_ConfigUser::AddShortcut(u32 cmdId, const char* key) {
  std::unique_ptr<DRX_KeyCommand> shortcut(new (std::nothrow) DRX_KeyCommand());
  if (!shortcut || !shortcut->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::AddShortcut: Cannot create shortcut");
    return 0;
  }
  shortcut->SetCmdId(cmdId);
  shortcut->SetKey(key);  // a key that is too long is refused: the shortcut has none
  // Read back from the shortcut instead of using the argument, so that after a refused key the
  // list name still matches what the shortcut holds.
  const char* name = shortcut->GetKey();
  // Until the list has accepted it, the shortcut belongs to the unique_ptr, which frees it on this
  // failure path.
  if (!shortcuts_.AddItemToTail(shortcut.get(), name, cmdId)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_ConfigUser::AddShortcut: Cannot add shortcut");
    return 0;
  }
  shortcut.release();  // owned by the list now
  return 1;
}
