// KRL_Config: the product configuration (product type, where the product keeps its files,
// ports, addresses and branding), and the one product table behind every product name,
// default port and edition test. The file that holds it is written by the install step
// (corvantile-setup); programs only load it. User options are in KRL_ConfigUser.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

// ---- The product table ----

// Product types. 112 is the server edition and the default of every program; 138 is the
// same server edition; 101 and 102 are desktop editions; 111 is the workstation edition,
// accepted where a program accepts it.
inline constexpr u32 KRL_PRODUCT_DESKTOP = 101;
inline constexpr u32 KRL_PRODUCT_DESKTOP_PRO = 102;
inline constexpr u32 KRL_PRODUCT_WORKSTATION = 111;
inline constexpr u32 KRL_PRODUCT_SERVER = 112;
inline constexpr u32 KRL_PRODUCT_SERVER_2 = 138;

// The running product version.
inline constexpr const char* KRL_PRODUCT_VERSION = "18.4.16";
// Defaults of the product configuration.
inline constexpr u16 KRL_DEFAULT_CONTROL_PORT = 9121;
inline constexpr u16 KRL_DEFAULT_WEB_ACCESS_PORT = 8080;  // 80 needs privileges on Linux
// The configuration name used when a program is given none (-conf_name).
inline constexpr const char* KRL_DEFAULT_CONF_NAME = "corvan";
// Record file type of the product configuration file.
inline constexpr u32 KRL_CONFIG_FILE_TYPE = 1010;

// The product's name for a product type ("Corvantile Server" for 112 and 138); the short
// name "Corvantile" for a type that is not in the table. Never null.
const char* KRL_GetProductName(u32 productType);
// The short product name: "Corvantile" (file names, window titles of the tools).
const char* KRL_GetProductSName(u32 productType);
// The name of the product family a product type belongs to ("Corvantile" for every
// edition): the part of report and export file names that names the product. Never null.
const char* KRL_GetFamilyNameEx(u32 productType);
// The default TCP control port of a product type (9121).
u16 KRL_GetControlPort(u32 productType);
// 1 for the server editions (112 and 138), else 0.
int KRL_IsServer(u32 productType);
// 1 when the product type is in the product table.
int KRL_IsKnownProduct(u32 productType);

// The command server's limits on its connections (docs/protocol.md, "Limits"): numbers of
// the product configuration, so that an administrator can tune them.
struct KRL_ConnectionLimits {
  u32 preLoginMaxBody = 64 * 1024;  // bytes of a frame body before login
  u32 loginDeadline = 30;           // seconds from the accept to the login
  u32 frameDeadline = 60;           // seconds from a frame's first byte to its last
  u32 preLoginPerGroup = 16;        // connections not yet logged in, per peer group
  u32 preLoginConnections = 64;     // connections not yet logged in, in all
  u32 loginsPerAccount = 32;        // logged-in connections per account
  u32 loginsPerGroup = 64;          // logged-in connections per peer group
  u32 loginReserve = 8;             // connections kept for administrators' logins
  u32 keepAliveIdle = 60;           // TCP keepalive: seconds of silence before the first probe,
  u32 keepAliveInterval = 10;       // seconds between probes,
  u32 keepAliveCount = 6;           // probes
};

class KRL_Config : public DRX_Object {
 public:
  explicit KRL_Config(u32 productType = KRL_PRODUCT_SERVER);
  // Copies every member in table order; the signatures record is copied as a record.
  KRL_Config(const KRL_Config& other);
  KRL_Config& operator=(const KRL_Config& other);
  ~KRL_Config() override;

  // Chooses the configuration by name (-conf_name; null or empty: "corvan"): the data root is
  // found (and created 0700), the file name becomes "<data root>/<name>.tdx" and the root,
  // web-server and plug-in directories are set under the data root. A name that cannot be
  // a plain file name (a "/", a leading ".", control characters, 260 bytes or more) is
  // refused. 1 on success; 0 with *error set otherwise.
  int Init(const char* confName, u32* error);
  // Loads the file chosen by Init. A missing or damaged file, or a file of another type,
  // gives 0 with *error set; the members are then unchanged.
  int LoadConfig(u32* error);
  // Saves into the file chosen by Init (atomically, keeping the previous file as ".bak");
  // records the save time and the running version. 0 with *error set on failure.
  int SaveConfig(u32* error);

  // The product configuration as a record; keys are the member names ("ProductType",
  // "ControlPort", ...). The directories are written for information but never read back:
  // where this process keeps its files follows from Init, never from a record. Deserialize
  // keeps a member's value for every absent key and changes nothing when a value is refused.
  int Serialize(DRX_ConfigObj* record);
  int Deserialize(DRX_ConfigObj* record);

  // ---- names from the product table (the OEM texts replace them when set) ----
  const char* GetProductName() const;       // "Corvantile"
  const char* GetProductUrl() const;        // the product's web address
  const char* GetReportFilePrefix() const;  // "corvantile"
  const char* GetReportVendorInfo() const;  // vendor line of report footers

  int IsCorvantile() const;  // product type 101, 102, 112 or 138
  int IsVennacord() const;   // product type 107, 108, 109, 110 or 137

  // ---- members ----
  u32 GetProductType() const { return product_type_; }
  void SetProductType(u32 type) { product_type_ = type; }
  int GetCommandMode() const { return command_mode_; }
  void SetCommandMode(int mode) { command_mode_ = mode; }
  u64 GetSaveTime() const { return save_time_; }
  void SetSaveTime(u64 time) { save_time_ = time; }

  // The configuration name given to Init ("corvan" by default).
  const char* GetConfName() const { return conf_name_.c_str(); }
  // Text setters refuse (report, return 0, keep the value) a text that does not fit:
  // paths below 4096 bytes, names and addresses below 260. Branding texts (the OEM
  // texts) are display texts and are cut on a UTF-8 character instead (result 0 when cut).
  const char* GetConfigFileName() const { return config_file_name_.c_str(); }
  int SetConfigFileName(const char* name);
  const char* GetSavedProductVersion() const { return saved_product_version_.c_str(); }
  int GetSavedProductVersion(const char* version);  // stores the text
  const char* GetRootDir() const { return root_dir_.c_str(); }
  int SetRootDir(const char* dir);
  const char* GetHttpdDir() const { return httpd_dir_.c_str(); }
  int SetHttpdDir(const char* dir);
  const char* GetPluginsDir() const { return plugins_dir_.c_str(); }
  int SetPluginsDir(const char* dir);
  const char* GetWebServerName() const { return web_server_name_.c_str(); }
  int SetWebServerName(const char* name);
  const char* GetWebDirectory() const { return web_directory_.c_str(); }
  int SetWebDirectory(const char* dir);
  u16 GetWebPortNumber() const { return web_port_number_; }
  void SetWebPortNumber(u16 port) { web_port_number_ = port; }
  const char* GetUpdateServerName() const { return update_server_name_.c_str(); }
  int SetUpdateServerName(const char* name);
  const char* GetUpdateResourceName() const { return update_resource_name_.c_str(); }
  int SetUpdateResourceName(const char* name);
  u16 GetUpdatePortNumber() const { return update_port_number_; }
  void SetUpdatePortNumber(u16 port) { update_port_number_ = port; }
  // The CA certificates (a PEM file) that the update check trusts; empty: the system's.
  const char* GetUpdateCaFile() const { return update_ca_file_.c_str(); }
  int SetUpdateCaFile(const char* path);
  // The directories a server's sync commands may reach, separated by ':' ("" anywhere).
  const char* GetAllowedRoots() const { return allowed_roots_.c_str(); }
  int SetAllowedRoots(const char* roots);
  const char* GetOnlineHelpUrl() const { return online_help_url_.c_str(); }
  int SetOnlineHelpUrl(const char* url);
  const char* GetReleaseNotesUrl() const { return release_notes_url_.c_str(); }
  int SetReleaseNotesUrl(const char* url);
  const char* GetProductPageUrl() const { return product_page_url_.c_str(); }
  int SetProductPageUrl(const char* url);
  u16 GetControlPort() const { return control_port_; }
  void SetControlPort(u16 port) { control_port_ = port; }
  u16 GetWebAccessPort() const { return web_access_port_; }
  void SetWebAccessPort(u16 port) { web_access_port_ = port; }
  const char* GetOemProductName() const { return oem_product_name_.c_str(); }
  int SetOemProductName(const char* name);
  const char* GetOemProductUrl() const { return oem_product_url_.c_str(); }
  int SetOemProductUrl(const char* url);
  const char* GetOemVendorName() const { return oem_vendor_name_.c_str(); }
  int SetOemVendorName(const char* name);
  const char* GetOemVendorUrl() const { return oem_vendor_url_.c_str(); }
  int SetOemVendorUrl(const char* url);
  DRX_ConfigObj* GetSignatures() { return &signatures_; }
  const KRL_ConnectionLimits& GetConnectionLimits() const { return connection_limits_; }
  void SetConnectionLimits(const KRL_ConnectionLimits& limits) { connection_limits_ = limits; }

 private:
  u32 product_type_;
  int command_mode_ = 0;
  u64 save_time_ = 0;
  std::string config_file_name_;
  std::string saved_product_version_;
  std::string root_dir_;
  std::string httpd_dir_;
  std::string plugins_dir_;
  std::string web_server_name_;
  std::string web_directory_;
  u16 web_port_number_ = 443;
  std::string update_server_name_;
  std::string update_resource_name_;
  u16 update_port_number_ = 443;
  std::string update_ca_file_;
  std::string allowed_roots_;
  std::string online_help_url_;
  std::string release_notes_url_;
  std::string product_page_url_;
  u16 control_port_;
  u16 web_access_port_ = KRL_DEFAULT_WEB_ACCESS_PORT;
  std::string oem_product_name_;
  std::string oem_product_url_;
  std::string oem_vendor_name_;
  std::string oem_vendor_url_;
  std::string oem_text1_;  // further branding texts, carried by copies and records
  std::string oem_text2_;
  KRL_ConnectionLimits connection_limits_;
  DRX_ConfigObj signatures_;
  std::string conf_name_;
  std::string vendor_info_;  // rebuilt by every change of the OEM vendor texts

  friend struct KRL_ConfigKeys;  // the record key table (krl_config.cpp)
  void UpdateVendorInfo();
};

// The install step: with the data root chosen as KRL_GetDataRoot says, writes the default
// product configuration for confName (null: "corvan") when its file is missing (an existing
// file is never changed) and creates the configuration's state and reports directories (0700;
// KRL_GetStateDir, KRL_GetReportsDir). *created (optional) is 1
// when the file was written now. 0 with *error set on failure.
int KRL_InstallProductConfig(const char* confName, int* created, u32* error);

// A configuration's own directory of a kind (KRL_CONF_DIR_*) below its root directory (the
// data root while none is set): "<root>/<KRL_GetConfDirName(conf name, kind)>", so that
// "corvan" keeps "<root>/config" and another configuration has "<root>/<name>_config"; a null
// configuration is the default one in the data root. "" when no root can be had. Not created.
std::string KRL_GetOwnDir(const KRL_Config* config, const char* kind);

// Why LoadConfig failed with `error` where a damaged file was moved aside (each load that
// finds the file damaged moves it aside, so it is missing afterwards). This load found it
// damaged: "The product configuration <file> is damaged; it was moved aside as <name>." A
// later load finds it missing: "The product configuration <file> is missing; the last
// damaged copy was moved aside as <name>." (the newest moved-aside copy). Empty for any
// other cause (a missing file that was never moved aside, no access, ...).
std::string KRL_DamagedConfigText(const KRL_Config& config, u32 error);
