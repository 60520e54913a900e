// KRL_Config and the product table: product names, default ports and edition tests come
// from the one table below; the configuration file is a record file in the data root.
#include "libkrl/krl_config.h"


#include <cerrno>
#include <cstring>
#include <string_view>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_paths.h"

namespace {

// ---- the product table ----

struct ProductRow {
  u32 type;
  const char* name;  // KRL_GetProductName
  int server;        // KRL_IsServer
  u16 control_port;  // KRL_GetControlPort
};

// Two rows share one name and one server flag, so a product name does not identify its type. Types
// without a row get the fallbacks of the lookup functions below.
constexpr ProductRow kProducts[] = {
    {KRL_PRODUCT_DESKTOP, "Corvantile Desktop", 0, KRL_DEFAULT_CONTROL_PORT},
    {KRL_PRODUCT_DESKTOP_PRO, "Corvantile Desktop Pro", 0, KRL_DEFAULT_CONTROL_PORT},
    {KRL_PRODUCT_WORKSTATION, "Corvantile Workstation", 0, KRL_DEFAULT_CONTROL_PORT},
    {KRL_PRODUCT_SERVER, "Corvantile Server", 1, KRL_DEFAULT_CONTROL_PORT},
    {KRL_PRODUCT_SERVER_2, "Corvantile Server", 1, KRL_DEFAULT_CONTROL_PORT},
};

// Product-wide names (one edition family).
constexpr const char* kShortName = "Corvantile";
constexpr const char* kReportFilePrefix = "corvantile";
constexpr const char* kVendorName = "Corvantile";
constexpr const char* kProductUrl = "https://www.corvantile.example/";
constexpr const char* kHelpUrl = "https://www.corvantile.example/help/";
constexpr const char* kReleaseNotesUrl = "https://www.corvantile.example/release-notes/";
constexpr const char* kWebServerName = "www.corvantile.example";
constexpr const char* kUpdateServerName = "updates.corvantile.example";
constexpr const char* kUpdateResourceName = "/corvantile/version.xml";

// Returns null for a type without a row. The callers turn that into their own fallback: the short
// name, the default control port, or 0 for the yes/no tests.
const ProductRow* FindProduct(u32 type) {
  for (const ProductRow& row : kProducts) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// The error pointer is optional throughout this code, so results go through here and not through a
// direct store.
void SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
}

}  // namespace

// ---- bounded text members and the record keys ----

struct KRL_ConfigKeys {
  // The kind sets both the size limit and what happens to a text that is too long: paths are
  // bounded by DRX_MAX_PATH, the other two by DRX_MAX_NAME, and display texts are the ones that
  // are cut instead of refused.
  enum class Kind { kPath, kName, kDisplay };

  // One text member as a record key.
  struct Text {
    const char* key;
    Kind kind;
    // A pointer to member is not tied to one object, so the same table serves Serialize on this
    // object and Deserialize on its working copy.
    std::string KRL_Config::*member;
    int read;  // 0: written for information only, never taken from a record
  };

  // Stores text into member when it fits the kind's size (terminator included). Paths and
  // names that do not fit are refused (the member keeps its value); display texts are cut
  // on a UTF-8 character. 1 when the whole text was stored.
  static int Set(std::string* member, const char* text, Kind kind, const char* what) {
    // Null counts as an empty text, so passing null to a setter clears the member and returns 1.
    const char* value = text != nullptr ? text : "";
    size_t length = std::strlen(value);
    // One byte is kept for the terminator: a name may have DRX_MAX_NAME - 1 bytes, and one of
    // DRX_MAX_NAME bytes is already too long.
    size_t limit = (kind == Kind::kPath ? DRX_MAX_PATH : DRX_MAX_NAME) - 1;
    if (length <= limit) {
      member->assign(value, length);
      return 1;
    }
    if (kind == Kind::kDisplay) {
      // The 0 returned here differs from the refusal below: the member has changed and holds the
      // cut text. Callers that treat 0 as a failure must make an exception for display texts.
      member->assign(value, DRX_Utf8CutLength(std::string_view(value, length), limit));
      return 0;
    }
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Config: %s is too long (%zu bytes)", what, length);
    return 0;
  }

  // Serialize and Deserialize both walk this table, so a new row adds its key to both directions.
  // RootDir, HttpdDir and PluginsDir have read set to 0: they are written to the record, but their
  // values come from Init or the setters and a loaded file does not replace them.
  static const Text* Texts(size_t* count) {
    static const Text keys[] = {
        {"SavedProductVersion", Kind::kName, &KRL_Config::saved_product_version_, 1},
        {"RootDir", Kind::kPath, &KRL_Config::root_dir_, 0},
        {"HttpdDir", Kind::kPath, &KRL_Config::httpd_dir_, 0},
        {"PluginsDir", Kind::kPath, &KRL_Config::plugins_dir_, 0},
        {"WebServerName", Kind::kName, &KRL_Config::web_server_name_, 1},
        {"WebDirectory", Kind::kName, &KRL_Config::web_directory_, 1},
        {"UpdateServerName", Kind::kName, &KRL_Config::update_server_name_, 1},
        {"UpdateResourceName", Kind::kName, &KRL_Config::update_resource_name_, 1},
        {"UpdateCaFile", Kind::kPath, &KRL_Config::update_ca_file_, 1},
        {"AllowedRoots", Kind::kPath, &KRL_Config::allowed_roots_, 1},
        {"OnlineHelpUrl", Kind::kName, &KRL_Config::online_help_url_, 1},
        {"ReleaseNotesUrl", Kind::kName, &KRL_Config::release_notes_url_, 1},
        {"ProductPageUrl", Kind::kName, &KRL_Config::product_page_url_, 1},
        {"OemProductName", Kind::kDisplay, &KRL_Config::oem_product_name_, 1},
        {"OemProductUrl", Kind::kName, &KRL_Config::oem_product_url_, 1},
        {"OemVendorName", Kind::kDisplay, &KRL_Config::oem_vendor_name_, 1},
        {"OemVendorUrl", Kind::kName, &KRL_Config::oem_vendor_url_, 1},
        {"OemText1", Kind::kDisplay, &KRL_Config::oem_text1_, 1},
        {"OemText2", Kind::kDisplay, &KRL_Config::oem_text2_, 1},
    };
    *count = sizeof(keys) / sizeof(keys[0]);
    return keys;
  }

  // The connection limits: a key, its member and the values it may take.
  struct Limit {
    const char* key;
    u32 KRL_ConnectionLimits::*member;
    // Both bounds are allowed values. Deserialize tests them; Serialize writes the current values
    // without a test.
    u32 least, most;
  };
  // LoginReserve is the one limit that may be 0; the others must be at least 1, and
  // PreLoginMaxBody at least 1024. The upper bound of PreLoginMaxBody is computed in unsigned
  // arithmetic and comes to 67108864.
  static const Limit* Limits(size_t* count) {
    static const Limit keys[] = {
        {"PreLoginMaxBody", &KRL_ConnectionLimits::preLoginMaxBody, 1024, 64u * 1024 * 1024},
        {"LoginDeadline", &KRL_ConnectionLimits::loginDeadline, 1, 3600},
        {"FrameDeadline", &KRL_ConnectionLimits::frameDeadline, 1, 3600},
        {"PreLoginPerGroup", &KRL_ConnectionLimits::preLoginPerGroup, 1, 4096},
        {"PreLoginConnections", &KRL_ConnectionLimits::preLoginConnections, 1, 4096},
        {"LoginsPerAccount", &KRL_ConnectionLimits::loginsPerAccount, 1, 4096},
        {"LoginsPerGroup", &KRL_ConnectionLimits::loginsPerGroup, 1, 4096},
        {"LoginReserve", &KRL_ConnectionLimits::loginReserve, 0, 4096},
        {"KeepAliveIdle", &KRL_ConnectionLimits::keepAliveIdle, 1, 32767},
        {"KeepAliveInterval", &KRL_ConnectionLimits::keepAliveInterval, 1, 32767},
        {"KeepAliveCount", &KRL_ConnectionLimits::keepAliveCount, 1, 127},
    };
    *count = sizeof(keys) / sizeof(keys[0]);
    return keys;
  }

  // The 16-bit port members.
  struct Port {
    const char* key;
    u16 KRL_Config::*member;
  };
  // Ports have no bounds of their own here: Deserialize accepts what GetField can store in a u16,
  // 0 included if the record holds it.
  static const Port* Ports(size_t* count) {
    static const Port keys[] = {
        {"WebPortNumber", &KRL_Config::web_port_number_},
        {"UpdatePortNumber", &KRL_Config::update_port_number_},
        {"ControlPort", &KRL_Config::control_port_},
        {"WebAccessPort", &KRL_Config::web_access_port_},
    };
    *count = sizeof(keys) / sizeof(keys[0]);
    return keys;
  }
};

using Kind = KRL_ConfigKeys::Kind;

// The result is not null for an unknown type either, so it can be printed directly. OEM names play
// no part here; KRL_Config::GetProductName handles those.
const char* KRL_GetProductName(u32 productType) {
  const ProductRow* row = FindProduct(productType);
  return row != nullptr ? row->name : kShortName;
}

const char* KRL_GetProductSName(u32 /*productType*/) { return kShortName; }

// Every edition of the table belongs to the one family.
const char* KRL_GetFamilyNameEx(u32 /*productType*/) { return kShortName; }

// The rows and the fallback currently hold the same port. A row with a different port would take
// effect here and, through the constructor, as the initial control port of a new KRL_Config.
u16 KRL_GetControlPort(u32 productType) {
  const ProductRow* row = FindProduct(productType);
  return row != nullptr ? row->control_port : KRL_DEFAULT_CONTROL_PORT;
}

// An unknown type counts as not being a server.
int KRL_IsServer(u32 productType) {
  const ProductRow* row = FindProduct(productType);
  return row != nullptr ? row->server : 0;
}

// This is how a caller can tell an unknown type from a known one, since the other lookups hide the
// difference behind their fallbacks.
int KRL_IsKnownProduct(u32 productType) { return FindProduct(productType) != nullptr ? 1 : 0; }

// ---- KRL_Config ----

KRL_Config::KRL_Config(u32 productType)
    : product_type_(productType),
      saved_product_version_(KRL_PRODUCT_VERSION),
      web_server_name_(kWebServerName),
      web_directory_("/"),
      update_server_name_(kUpdateServerName),
      update_resource_name_(kUpdateResourceName),
      online_help_url_(kHelpUrl),
      release_notes_url_(kReleaseNotesUrl),
      product_page_url_(kProductUrl),
      control_port_(KRL_GetControlPort(productType)),
      signatures_("Signatures"),
      conf_name_(KRL_DEFAULT_CONF_NAME) {
  // The vendor text is derived from other members, so it is built after the initializer list has
  // set the product page URL.
  UpdateVendorInfo();
}

// The base is constructed afresh, so no DRX_Object state is taken from other. The assignment then
// fills the members, which until then hold their initial values.
KRL_Config::KRL_Config(const KRL_Config& other) : DRX_Object(), signatures_(other.signatures_) {
  *this = other;
}

// The members are copied by hand, so a new member must be added here too. If it is left out,
// copies lose it, and so does loading: Deserialize reads into a copy and ends by assigning that
// copy to this object.
KRL_Config& KRL_Config::operator=(const KRL_Config& other) {
  if (this == &other) return *this;
  product_type_ = other.product_type_;
  command_mode_ = other.command_mode_;
  save_time_ = other.save_time_;
  config_file_name_ = other.config_file_name_;
  saved_product_version_ = other.saved_product_version_;
  root_dir_ = other.root_dir_;
  httpd_dir_ = other.httpd_dir_;
  plugins_dir_ = other.plugins_dir_;
  web_server_name_ = other.web_server_name_;
  web_directory_ = other.web_directory_;
  web_port_number_ = other.web_port_number_;
  update_server_name_ = other.update_server_name_;
  update_resource_name_ = other.update_resource_name_;
  update_port_number_ = other.update_port_number_;
  update_ca_file_ = other.update_ca_file_;
  allowed_roots_ = other.allowed_roots_;
  online_help_url_ = other.online_help_url_;
  release_notes_url_ = other.release_notes_url_;
  product_page_url_ = other.product_page_url_;
  control_port_ = other.control_port_;
  web_access_port_ = other.web_access_port_;
  oem_product_name_ = other.oem_product_name_;
  oem_product_url_ = other.oem_product_url_;
  oem_vendor_name_ = other.oem_vendor_name_;
  oem_vendor_url_ = other.oem_vendor_url_;
  oem_text1_ = other.oem_text1_;
  oem_text2_ = other.oem_text2_;
  connection_limits_ = other.connection_limits_;
  if (&signatures_ != &other.signatures_) {
    // The source is const, so CopyFrom is given a local copy that it can access as non-const.
    DRX_ConfigObj copy(other.signatures_);
    signatures_.CopyFrom(&copy);
  }
  conf_name_ = other.conf_name_;
  vendor_info_ = other.vendor_info_;
  return *this;
}

KRL_Config::~KRL_Config() = default;

// Replaces the path that Init chose. LoadConfig and SaveConfig work on whatever path is set at the
// time of the call, and both refuse to run while it is empty.
int KRL_Config::SetConfigFileName(const char* name) {
  return KRL_ConfigKeys::Set(&config_file_name_, name, Kind::kPath, "ConfigFileName");
}
// This stores the given version, whatever the first word of its name suggests. The next successful
// SaveConfig replaces it with KRL_PRODUCT_VERSION.
int KRL_Config::GetSavedProductVersion(const char* version) {
  return KRL_ConfigKeys::Set(&saved_product_version_, version, Kind::kName, "SavedProductVersion");
}
// Init sets this directory and the two below from the data root, so values of one's own must be
// set after Init. LoadConfig leaves them alone.
int KRL_Config::SetRootDir(const char* dir) { return KRL_ConfigKeys::Set(&root_dir_, dir, Kind::kPath, "RootDir"); }
int KRL_Config::SetHttpdDir(const char* dir) { return KRL_ConfigKeys::Set(&httpd_dir_, dir, Kind::kPath, "HttpdDir"); }
int KRL_Config::SetPluginsDir(const char* dir) {
  return KRL_ConfigKeys::Set(&plugins_dir_, dir, Kind::kPath, "PluginsDir");
}
int KRL_Config::SetWebServerName(const char* name) {
  return KRL_ConfigKeys::Set(&web_server_name_, name, Kind::kName, "WebServerName");
}
int KRL_Config::SetWebDirectory(const char* dir) {
  return KRL_ConfigKeys::Set(&web_directory_, dir, Kind::kName, "WebDirectory");
}
int KRL_Config::SetUpdateServerName(const char* name) {
  return KRL_ConfigKeys::Set(&update_server_name_, name, Kind::kName, "UpdateServerName");
}
int KRL_Config::SetUpdateResourceName(const char* name) {
  return KRL_ConfigKeys::Set(&update_resource_name_, name, Kind::kName, "UpdateResourceName");
}
int KRL_Config::SetUpdateCaFile(const char* path) {
  return KRL_ConfigKeys::Set(&update_ca_file_, path, Kind::kPath, "UpdateCaFile");
}

// The whole text is bounded as one path. If it is too long it is refused as a whole and the
// previous value stays in force, so no shortened path can end up in the member.
int KRL_Config::SetAllowedRoots(const char* roots) {
  return KRL_ConfigKeys::Set(&allowed_roots_, roots, Kind::kPath, "AllowedRoots");
}
int KRL_Config::SetOnlineHelpUrl(const char* url) {
  return KRL_ConfigKeys::Set(&online_help_url_, url, Kind::kName, "OnlineHelpUrl");
}
int KRL_Config::SetReleaseNotesUrl(const char* url) {
  return KRL_ConfigKeys::Set(&release_notes_url_, url, Kind::kName, "ReleaseNotesUrl");
}
int KRL_Config::SetProductPageUrl(const char* url) {
  return KRL_ConfigKeys::Set(&product_page_url_, url, Kind::kName, "ProductPageUrl");
}
// A name that is too long is cut and stored, with 0 as the result. A caller that sees 0 must not
// assume that the old name is still there.
int KRL_Config::SetOemProductName(const char* name) {
  return KRL_ConfigKeys::Set(&oem_product_name_, name, Kind::kDisplay, "OemProductName");
}
int KRL_Config::SetOemProductUrl(const char* url) {
  return KRL_ConfigKeys::Set(&oem_product_url_, url, Kind::kName, "OemProductUrl");
}
// The vendor text is rebuilt whatever the result is, because 0 can mean that a shortened name was
// stored.
int KRL_Config::SetOemVendorName(const char* name) {
  int result = KRL_ConfigKeys::Set(&oem_vendor_name_, name, Kind::kDisplay, "OemVendorName");
  UpdateVendorInfo();
  return result;
}
// A URL that is too long is refused, and the rebuild then works from the old one.
int KRL_Config::SetOemVendorUrl(const char* url) {
  int result = KRL_ConfigKeys::Set(&oem_vendor_url_, url, Kind::kName, "OemVendorUrl");
  UpdateVendorInfo();
  return result;
}

// The vendor name decides: without it the built-in vendor and the product page URL are used, even
// if a vendor URL is set. A name "A" alone gives "A", and with a URL "u" it gives "A - u".
void KRL_Config::UpdateVendorInfo() {
  if (oem_vendor_name_.empty()) {
    vendor_info_ = std::string(kVendorName) + " - " + product_page_url_;
  } else if (oem_vendor_url_.empty()) {
    vendor_info_ = oem_vendor_name_;
  } else {
    vendor_info_ = oem_vendor_name_ + " - " + oem_vendor_url_;
  }
}

// An OEM name takes precedence. The fallback is the short family name and does not depend on the
// product type. The pointer may refer to a member's text, so it is valid only until that member
// changes.
const char* KRL_Config::GetProductName() const {
  return oem_product_name_.empty() ? kShortName : oem_product_name_.c_str();
}

// The OEM URL takes precedence, whether or not an OEM product name is set.
const char* KRL_Config::GetProductUrl() const {
  return oem_product_url_.empty() ? product_page_url_.c_str() : oem_product_url_.c_str();
}

const char* KRL_Config::GetReportFilePrefix() const { return kReportFilePrefix; }

// The pointer refers to the stored vendor text. Setting the OEM vendor name or URL, or loading a
// configuration, can invalidate it.
const char* KRL_Config::GetReportVendorInfo() const { return vendor_info_.c_str(); }

// Goes by literal type codes and not by the product table, so adding a row to the table does not
// change the answer.
int KRL_Config::IsCorvantile() const {
  switch (product_type_) {
    case 101: case 102: case 112: case 138: return 1;
    default: return 0;
  }
}

// These codes do not overlap with those of the test above, so at most one of the two returns 1.
// For other types both return 0.
int KRL_Config::IsVennacord() const {
  switch (product_type_) {
    case 107: case 108: case 109: case 110: case 137: return 1;
    default: return 0;
  }
}

// Must run before LoadConfig and SaveConfig unless SetConfigFileName has supplied a path. It
// settles the paths and does not read the configuration file.
int KRL_Config::Init(const char* confName, u32* error) {
  const char* name = (confName == nullptr || confName[0] == '\0') ? KRL_DEFAULT_CONF_NAME : confName;
  std::string path;
  if (!KRL_GetProductConfigPath(name, &path, error)) return 0;
  std::string root;
  if (!KRL_GetDataRoot(&root, error)) return 0;
  // Both lookups have succeeded by now, so a failed Init leaves the members untouched. With a data
  // root of "/data" the directories become "/data/httpd" and "/data/plugins".
  conf_name_ = name;
  config_file_name_ = path;
  root_dir_ = root;
  httpd_dir_ = root + "/httpd";
  plugins_dir_ = root + "/plugins";
  SetError(error, DRX_ERR_NONE);
  return 1;
}

// The file is read into a record, its type is checked, and Deserialize takes the values over.
// Deserialize changes this object only when it succeeds, so after a 0 the configuration in use is
// the one from before the call.
int KRL_Config::LoadConfig(u32* error) {
  if (config_file_name_.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Config::LoadConfig: No configuration file name (Init was not called)");
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  DRX_ConfigObj record("ProductConfig");
  u32 code = 0;
  u32 fileType = 0;
  if (!record.Load(config_file_name_.c_str(), &code, &fileType)) {
    DRX_Report()(DRX_LEVEL_INFO, "KRL_Config::LoadConfig: Error (%" PRIu32 ") loading product configuration file - %s",
                 code, config_file_name_.c_str());
    // Load may fail without giving a code. The general record-file error then stands in, so that a
    // failed load is not reported as error 0.
    SetError(error, code != 0 ? code : DRX_ERR_RECORD_FILE);
    return 0;
  }
  // This test has to come before Deserialize, which accepts absent keys: a record file of another
  // kind that has none of these keys would otherwise load as a configuration without changes.
  if (fileType != KRL_CONFIG_FILE_TYPE) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Config::LoadConfig: Not a product configuration file (type %" PRIu32 ") - %s",
                 fileType, config_file_name_.c_str());
    SetError(error, DRX_ERR_RECORD_FILE);
    return 0;
  }
  if (!Deserialize(&record)) {
    // The file itself was readable, but a value in it was refused. The separate code lets a caller
    // distinguish this from a file that could not be read.
    SetError(error, DRX_ERR_RECORD_FORMAT);
    return 0;
  }
  SetError(error, DRX_ERR_NONE);
  return 1;
}

int KRL_Config::SaveConfig(u32* error) {
  if (config_file_name_.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Config::SaveConfig: No configuration file name (Init was not called)");
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  // Serialize takes the time and version from the members, so both must be set before the record
  // is built. The old values are kept to undo that if the save fails.
  const u64 previousTime = save_time_;
  const std::string previousVersion = saved_product_version_;
  save_time_ = DRX_GetAbsTime();
  saved_product_version_ = KRL_PRODUCT_VERSION;
  DRX_ConfigObj record("ProductConfig");
  u32 code = 0;
  if (!Serialize(&record)) {
    code = DRX_ERR_RECORD_BUILD;
  } else if (!record.Save(config_file_name_.c_str(), KRL_CONFIG_FILE_TYPE, DRX_RECORD_VERSION, &code)) {
    // The test below goes by code alone, so a failed Save that gave no code must still get a
    // nonzero one.
    if (code == 0) code = DRX_ERR_IO;
  }
  if (code != 0) {
    // Nothing new is on disk as far as the caller knows, so the object goes back to the time and
    // version of the previous state.
    save_time_ = previousTime;
    saved_product_version_ = previousVersion;
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Config::SaveConfig: Cannot save product configuration (ERR:%" PRIu32 ") - %s",
                 code, config_file_name_.c_str());
    SetError(error, code);
    return 0;
  }
  SetError(error, DRX_ERR_NONE);
  return 1;
}

// Once one step fails, ok ends the loops and skips the signatures, and the result is 0. The record
// then holds just the fields added so far and should not be saved.
int KRL_Config::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  int ok = record->AddField("ProductType", product_type_) && record->AddField("CommandMode", command_mode_) &&
           record->AddField("SaveTime", save_time_);
  size_t count = 0;
  const KRL_ConfigKeys::Text* texts = KRL_ConfigKeys::Texts(&count);
  for (size_t i = 0; ok && i < count; ++i) ok = record->AddField(texts[i].key, (this->*texts[i].member).c_str());
  const KRL_ConfigKeys::Port* ports = KRL_ConfigKeys::Ports(&count);
  for (size_t i = 0; ok && i < count; ++i) ok = record->AddField(ports[i].key, this->*ports[i].member);
  const KRL_ConfigKeys::Limit* limits = KRL_ConfigKeys::Limits(&count);
  for (size_t i = 0; ok && i < count; ++i) ok = record->AddField(limits[i].key, connection_limits_.*limits[i].member);
  if (ok) {
    // The signatures are kept as a child record of their own, filled with a copy, so the record
    // does not refer to this object afterwards.
    DRX_ConfigObj* child = record->AddConfigObj("Signatures");
    ok = child != nullptr && child->CopyFrom(&signatures_);
  }
  if (!ok) DRX_Report()(DRX_LEVEL_ERROR, "KRL_Config::Serialize: Cannot build product configuration record");
  return ok ? 1 : 0;
}

// Reading goes on after a bad value, so one call reports the problems of the whole record. The
// flag ok remembers them, and nothing reaches this object until it has been checked at the end.
int KRL_Config::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // Read into a copy so that a refused value leaves this object unchanged.
  KRL_Config next(*this);
  int ok = 1;
  // An absent key is fine and keeps the current value; a key that exists but cannot be read as
  // this number fails the load. The generic pointer type lets it serve the 16-, 32- and 64-bit
  // members.
  auto readNumber = [&](const char* key, auto* value) {
    if (record->IsFieldExists(key) && !record->GetField(key, value)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_Config::Deserialize: Invalid value of field - %s", key);
      ok = 0;
    }
  };
  readNumber("ProductType", &next.product_type_);
  readNumber("CommandMode", &next.command_mode_);
  readNumber("SaveTime", &next.save_time_);
  size_t count = 0;
  const KRL_ConfigKeys::Port* ports = KRL_ConfigKeys::Ports(&count);
  for (size_t i = 0; i < count; ++i) readNumber(ports[i].key, &(next.*ports[i].member));
  const KRL_ConfigKeys::Limit* limits = KRL_ConfigKeys::Limits(&count);
  for (size_t i = 0; i < count; ++i) {
    u32& value = next.connection_limits_.*limits[i].member;
    readNumber(limits[i].key, &value);
    // The test also runs when the key is absent, and then checks the value already held. For
    // LoginDeadline, 1 and 3600 pass, while 0 and 3601 fail the load.
    if (value < limits[i].least || value > limits[i].most) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_Config::Deserialize: Invalid value of field - %s", limits[i].key);
      ok = 0;
    }
  }
  const KRL_ConfigKeys::Text* texts = KRL_ConfigKeys::Texts(&count);
  for (size_t i = 0; i < count; ++i) {
    std::string value;
    // Keys marked as not readable are skipped, so a configuration file cannot redirect the root,
    // httpd or plugins directory. An absent key keeps the current text.
    if (!texts[i].read || !record->GetField(texts[i].key, &value)) continue;
    // Set takes a C string and would stop at an embedded zero byte: "ab", a zero byte and "cd"
    // would be stored as "ab". Such a value is refused instead of being shortened unnoticed.
    if (value.find('\0') != std::string::npos) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_Config::Deserialize: Invalid value of field - %s", texts[i].key);
      ok = 0;
    } else if (!KRL_ConfigKeys::Set(&(next.*texts[i].member), value.c_str(), texts[i].kind, texts[i].key) &&
               texts[i].kind != Kind::kDisplay) {
      // A path or name was refused, which fails the load. For a display text, 0 from Set means
      // that it was cut, and loading goes on with the shorter text.
      ok = 0;
    }
  }
  DRX_ConfigObj* signatures = nullptr;
  // The signatures go into the working copy as well. Without the key the current ones stay.
  if (record->GetField("Signatures", &signatures) && signatures != nullptr) {
    next.signatures_.CopyFrom(signatures);
  }
  if (!ok) return 0;
  // The vendor text has no key in the record, and the loop above writes the members without going
  // through the setters. It must be rebuilt from the loaded values before the assignment copies
  // it.
  next.UpdateVendorInfo();
  *this = next;
  return 1;
}

// Builds the sentence that tells a user where a damaged configuration went. An empty result means
// that there is nothing to tell. The error is the one LoadConfig gave for this config.
std::string KRL_DamagedConfigText(const KRL_Config& config, u32 error) {
  // DRX_ERR_RECORD_FILE: this load found the file damaged and moved it aside. A missing file
  // beside an older moved-aside copy is only that: missing (deleted since, or never
  // installed again), the copy being the last one found damaged.
  const char* what = error == DRX_ERR_RECORD_FILE ? " is damaged; it was moved aside as "
                     : error == DRX_ERR_NOT_FOUND ? " is missing; the last damaged copy was moved aside as "
                                                  : nullptr;
  // Other errors, such as a refused value (DRX_ERR_RECORD_FORMAT), do not come with a moved-aside
  // file. LoadConfig also gives DRX_ERR_RECORD_FILE for a file of another type; as long as that
  // file is in place, the path test below gives an empty text.
  if (what == nullptr) return std::string();
  const char* file = config.GetConfigFileName();
  std::string moved;
  // A damaged file that could not be moved aside is still there: nothing to name.
  if (DRX_IsPathExists(file) || !DRX_FindMovedAsideRecordFile(file, &moved)) return std::string();
  // For a file F and a moved-aside copy M this reads "The product configuration F is damaged; it
  // was moved aside as M."
  return std::string("The product configuration ") + file + what + moved + ".";
}

// Works without a config, and with one on which Init has not run: an empty root is replaced by the
// data root. An empty result means that the data root could not be determined. A null config
// passes a null configuration name on.
std::string KRL_GetOwnDir(const KRL_Config* config, const char* kind) {
  std::string root = config != nullptr ? config->GetRootDir() : "";
  if (root.empty() && !KRL_GetDataRoot(&root)) return std::string();
  return DRX_JoinPath(root, KRL_GetConfDirName(config != nullptr ? config->GetConfName() : nullptr, kind));
}

int KRL_InstallProductConfig(const char* confName, int* created, u32* error) {
  // Cleared first, so that a failure and an already existing file both leave 0; it becomes 1 after
  // a successful save.
  if (created != nullptr) *created = 0;
  KRL_Config config(KRL_PRODUCT_SERVER);
  if (!config.Init(confName, error)) return 0;
  std::string dir;
  // The paths themselves are not used here. The calls matter for their result: if either directory
  // cannot be obtained, installation ends before the configuration file is looked at.
  if (!KRL_GetStateDir(&dir, error, config.GetConfName()) || !KRL_GetReportsDir(&dir, error, config.GetConfName())) {
    return 0;
  }
  DRX_FILE_INFO info;
  u32 infoError = 0;
  if (DRX_GetFileInfo(config.GetConfigFileName(), 0, &info, &infoError)) {
    // Something else, such as a directory, occupies the path. It is neither accepted as a
    // configuration nor replaced.
    if (!DRX_IsRegularFile(info)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_InstallProductConfig: Not a regular file - %s", config.GetConfigFileName());
      SetError(error, DRX_ERR_ACCESS_DENIED);
      return 0;
    }
    SetError(error, DRX_ERR_NONE);
    return 1;  // an existing configuration is never changed
  }
  // Only a definite "not found" permits writing. After another error it is unknown whether a
  // configuration exists, and saving could overwrite it.
  if (infoError != DRX_ERR_NOT_FOUND) {
    SetError(error, infoError);
    return 0;
  }
  // The new file holds the constructor's defaults for the server product, together with the
  // directories that Init set.
  if (!config.SaveConfig(error)) return 0;
  if (created != nullptr) *created = 1;
  return 1;
}
