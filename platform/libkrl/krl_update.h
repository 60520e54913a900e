// The software update check: KRL_Update, the descriptor of the newest release that the update
// address serves, and KRL_UpdateManager, which fetches and reads that descriptor over HTTPS on
// its own thread and compares it with the running version. It never downloads or runs a
// package: offering the update is the caller's business. Format: docs/platform.md.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_thread.h"
#include "libbase/drx_types.h"

class KRL_Config;
class KRL_ConfigUser;

// A version text "major.minor.build" (1 to 3 numbers) as one comparable number
// (major * 1000000 + minor * 1000 + build); 0 for a text that is no such version or has a
// minor or build number above 999.
u32 DRX_GetAbsVersion(const char* version);

// Operation codes of a descriptor after a check.
inline constexpr u32 KRL_UPDATE_OP_NONE = 0;          // not checked yet
inline constexpr u32 KRL_UPDATE_OP_CURRENT = 1;       // the running version is the newest
inline constexpr u32 KRL_UPDATE_OP_CANNOT_CHECK = 2;  // no address, no answer or a bad answer
inline constexpr u32 KRL_UPDATE_OP_UPDATE = 3;        // a newer release, as an update package
inline constexpr u32 KRL_UPDATE_OP_SETUP = 4;         // a newer release, as a full setup

// Package types.
inline constexpr u32 KRL_UPDATE_PACKAGE_UPDATE = 0;
inline constexpr u32 KRL_UPDATE_PACKAGE_SETUP = 1;

// Largest descriptor the check accepts, in bytes.
inline constexpr u32 KRL_UPDATE_MAX_DESCRIPTOR = 64 * 1024;

class KRL_Update : public DRX_Object {
 public:
  KRL_Update() = default;
  KRL_Update(const KRL_Update& other) : DRX_Object(), d_(other.d_) { SetValid(other.IsValid()); }
  KRL_Update& operator=(const KRL_Update& other) {
    d_ = other.d_;
    SetValid(other.IsValid());
    return *this;
  }
  ~KRL_Update() override = default;

  u32 GetPackageType() const { return d_.package_type_; }
  void SetPackageType(u32 type) { d_.package_type_ = type; }
  // "Update" (0), "Setup" (1), "INV" for any other type.
  const char* GetPackageTypeName() const;
  const char* GetPlatformName() const { return d_.platform_name_.c_str(); }
  void SetPlatformName(const char* text) { d_.platform_name_ = text != nullptr ? text : ""; }
  const char* GetProductName() const { return d_.product_name_.c_str(); }
  void SetProductName(const char* text) { d_.product_name_ = text != nullptr ? text : ""; }
  u32 GetProductType() const { return d_.product_type_; }
  void SetProductType(u32 type) { d_.product_type_ = type; }
  const char* GetVersion() const { return d_.version_.c_str(); }
  void SetVersion(const char* text) { d_.version_ = text != nullptr ? text : ""; }
  u32 GetAbsVersion() const { return d_.abs_version_; }
  void SetAbsVersion(u32 version) { d_.abs_version_ = version; }
  const char* GetDate() const { return d_.date_.c_str(); }
  void SetDate(const char* text) { d_.date_ = text != nullptr ? text : ""; }
  const char* GetServerName() const { return d_.server_name_.c_str(); }
  void SetServerName(const char* text) { d_.server_name_ = text != nullptr ? text : ""; }
  u16 GetPortNumber() const { return d_.port_number_; }
  void SetPortNumber(u16 port) { d_.port_number_ = port; }
  const char* GetUrl() const { return d_.url_.c_str(); }
  void SetUrl(const char* text) { d_.url_ = text != nullptr ? text : ""; }
  const char* GetReleaseNotesUrl() const { return d_.release_notes_url_.c_str(); }
  void SetReleaseNotesUrl(const char* text) { d_.release_notes_url_ = text != nullptr ? text : ""; }
  const char* GetSHA256() const { return d_.sha256_.c_str(); }
  void SetSHA256(const char* text) { d_.sha256_ = text != nullptr ? text : ""; }
  u64 GetFileSize() const { return d_.file_size_; }
  void SetFileSize(u64 size) { d_.file_size_ = size; }
  const char* GetLocalFileName() const { return d_.local_file_name_.c_str(); }
  void SetLocalFileName(const char* text) { d_.local_file_name_ = text != nullptr ? text : ""; }
  const char* GetRemoteFileName() const { return d_.remote_file_name_.c_str(); }
  void SetRemoteFileName(const char* text) { d_.remote_file_name_ = text != nullptr ? text : ""; }
  const char* GetRemoteDir() const { return d_.remote_dir_.c_str(); }
  void SetRemoteDir(const char* text) { d_.remote_dir_ = text != nullptr ? text : ""; }
  const char* GetFtpServer() const { return d_.ftp_server_.c_str(); }
  void SetFtpServer(const char* text) { d_.ftp_server_ = text != nullptr ? text : ""; }
  const char* GetFtpUser() const { return d_.ftp_user_.c_str(); }
  void SetFtpUser(const char* text) { d_.ftp_user_ = text != nullptr ? text : ""; }
  const char* GetFtpPassword() const { return d_.ftp_password_.c_str(); }
  void SetFtpPassword(const char* text) { d_.ftp_password_ = text != nullptr ? text : ""; }
  u32 GetOpCode() const { return d_.op_code_; }
  void SetOpCode(u32 code) { d_.op_code_ = code; }
  u32 GetRefId() const { return d_.ref_id_; }
  void SetRefId(u32 id) { d_.ref_id_ = id; }

  // Reads an update descriptor: an XML element "Update" whose child elements carry the
  // fields by their accessor names (PackageType, PlatformName, ProductName, ProductType,
  // Version, Date, ServerName, PortNumber, Url, ReleaseNotesUrl, SHA256, FileSize,
  // LocalFileName, RemoteFileName, RemoteDir, FtpServer, FtpUser, FtpPassword, RefId).
  // Version is required; the absolute version follows from it; absent fields become empty
  // or 0; the operation code is not read. 0 with the reason in *reason (the descriptor
  // unchanged) for malformed XML, a missing or invalid version, a number that does not
  // read, or a text too long for its field (259 bytes, 4095 for the file and directory
  // names).
  int ParseDescriptor(const char* text, size_t size, std::string* reason);

 private:
  friend struct KRL_UpdateFields;  // the descriptor's field table (krl_update.cpp)

  struct Data {
    u32 package_type_ = KRL_UPDATE_PACKAGE_UPDATE;
    std::string platform_name_;
    std::string product_name_;
    u32 product_type_ = 0;
    std::string version_;
    u32 abs_version_ = 0;
    std::string date_;
    std::string server_name_;
    u16 port_number_ = 0;
    std::string url_;
    std::string release_notes_url_;
    std::string sha256_;
    u64 file_size_ = 0;
    std::string local_file_name_;
    std::string remote_file_name_;
    std::string remote_dir_;
    std::string ftp_server_;
    std::string ftp_user_;
    std::string ftp_password_;
    u32 op_code_ = KRL_UPDATE_OP_NONE;
    u32 ref_id_ = 0;
  };
  Data d_;
};

// Process states of a check.
inline constexpr u32 KRL_UPDATE_STATUS_FAILED = 0;   // it could not check
inline constexpr u32 KRL_UPDATE_STATUS_DONE = 1;     // the descriptor was read and compared
inline constexpr u32 KRL_UPDATE_STATUS_ACTIVE = 11;  // still checking
// A check gives up after this long unless set otherwise.
inline constexpr u32 KRL_UPDATE_DEFAULT_TIMEOUT = 15000;

class KRL_UpdateManager : public DRX_ThreadObj {
 public:
  // Takes the update address (https://<UpdateServerName>[:<UpdatePortNumber>]<UpdateResourceName>,
  // or the resource name alone when it is a whole address), the CA file, the product type and
  // name from the product configuration; the user configuration and the options record are
  // not read. Nothing of them is kept.
  KRL_UpdateManager(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_ConfigObj* params);
  ~KRL_UpdateManager() override;
  KRL_UpdateManager(const KRL_UpdateManager&) = delete;
  KRL_UpdateManager& operator=(const KRL_UpdateManager&) = delete;

  // Starts a check that prints its outcome on standard output when it ends, after `banner`
  // (optional), which its thread prints first so that the two never change places. 0 with
  // *error set when the thread cannot start (a check is running: DRX_ERR_THREAD_RUNNING);
  // nothing is printed then.
  int CheckUpdates(u32* error, const char* banner = nullptr);
  // Starts a check that prints nothing; the address is update->GetUrl() when that is not
  // empty. When the check ends its outcome is copied into *update (optional) before the
  // process status leaves 11: the caller keeps the record alive and reads it only after
  // that (or after StopAll). The outcome is also in GetUpdate.
  int GetUpdateEx(KRL_Update* update, u32* error);
  // KRL_UPDATE_STATUS_ACTIVE while checking; then DONE or FAILED.
  u32 GetProcessStatus() const { return status_.load(); }
  // A copy of the descriptor the last check read (operation code set), or of an empty one
  // with KRL_UPDATE_OP_CANNOT_CHECK after a failure.
  KRL_Update GetUpdate() const;
  // One line on the outcome (why it could not check, or what it found).
  std::string GetStatusText() const;
  // Time-out of one check in milliseconds (default KRL_UPDATE_DEFAULT_TIMEOUT).
  void SetTimeout(u32 milliseconds) { timeout_ms_.store(milliseconds); }
  // Ends a running check (within about a second) and waits for its thread. 1.
  int StopAll();

  u32 ThreadFunc() override;

 private:
  int Start(const std::string& url, int print, KRL_Update* target, u32* error);
  // Fetches and reads the descriptor into *update; 0 with *reason when it cannot. *answered:
  // whether the update server was reached and answered (whatever it answered).
  int Check(const std::string& url, KRL_Update* update, std::string* reason, bool* answered);

  // Set by the constructor, read-only afterwards.
  std::string default_url_;
  std::string ca_file_;
  u32 product_type_;
  std::string product_name_;

  // Handed to the thread by Start before it runs; the thread alone reads them then.
  std::string url_;
  int print_ = 0;
  std::string banner_;
  KRL_Update* target_ = nullptr;  // the caller's record, written once before the status changes

  std::atomic<u32> status_{KRL_UPDATE_STATUS_FAILED};  // atomic: the process state
  std::atomic<u32> timeout_ms_{KRL_UPDATE_DEFAULT_TIMEOUT};
  mutable std::mutex result_mutex_;
  KRL_Update result_;        // guarded by result_mutex_
  std::string status_text_;  // guarded by result_mutex_
};
