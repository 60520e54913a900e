// Network disks (DRX_NetDisk, DRX_NetDiskList: disks a client maps, with their state) and
// network shares (DRX_NetShareInfo, DRX_NetShareList: shares the server connects). Only the
// records and lists live here; connecting and mounting is done by the share controllers.
// Passwords are secrets: files carry them sealed and nothing here reports them.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_progress.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_recordtext.h"
#include "libkrl/krl_secret.h"

// The connection settings network disks and shares have in common: the remote name, the
// local name it is mapped to and the optional login. The password is wiped from memory when
// it is replaced and when the settings go. Copyable (records are copied by value).
struct KRL_ShareLogin {
  KRL_ShareLogin() = default;
  KRL_ShareLogin(const KRL_ShareLogin&) = default;
  KRL_ShareLogin& operator=(const KRL_ShareLogin& other);
  ~KRL_ShareLogin();

  // Bounded setters: the drive letter below 64 bytes, the others below 260; a refused text
  // is reported (never a password) under "<owner>::Set..." and leaves the value as it was.
  int SetDriveLetter(const char* text, const char* owner);
  int SetShareName(const char* name, const char* owner);
  int SetUserName(const char* name, const char* owner);
  int SetPassword(const char* password, const char* owner);
  // "AssignDriveLetter", "DriveLetter", "ShareName", "UseCustomLogin", "UserName" and
  // "Password" (by secretsMode).
  int Write(DRX_ConfigObj* record, u32 secretsMode) const;
  // Reads what is present; an empty or refused password keeps the current one, a sealed one
  // that does not open is held unopened (password "", the sealed text kept for the next
  // save). 0 when a name, drive or user name is too long (callers read into a copy, so
  // nothing changes).
  int Read(DRX_ConfigObj* record, u32 secretsMode, const char* where);

  int assign_drive_letter = 0;
  std::string drive_letter;
  std::string share_name;
  int use_custom_login = 0;
  std::string user_name;
  std::string password;
  std::string sealed_password;  // the sealed text read and not opened ("" when none)
};

class DRX_NetDisk : public DRX_Object {
 public:
  // Status 10 (idle), everything else empty or 0.
  DRX_NetDisk();
  ~DRX_NetDisk() override;

  u32 GetDiskId() const { return d_.disk_id; }
  void SetDiskId(u32 id) { d_.disk_id = id; }
  u32 GetStatus() const { return d_.status; }
  void SetStatus(u32 status) { d_.status = status; }
  u32 GetStatusCode() const { return d_.status_code; }
  void SetStatusCode(u32 code) { d_.status_code = code; }
  u64 GetTotalDiskSpace() const { return d_.total_disk_space; }
  void SetTotalDiskSpace(u64 bytes) { d_.total_disk_space = bytes; }
  u64 GetFreeDiskSpace() const { return d_.free_disk_space; }
  void SetFreeDiskSpace(u64 bytes) { d_.free_disk_space = bytes; }
  u64 GetLastConnectTime() const { return d_.last_connect_time; }
  void SetLastConnectTime(u64 time) { d_.last_connect_time = time; }
  const char* GetStatusString() const { return d_.status_string.c_str(); }
  // A display text, cut at 63 bytes. 1.
  int SetStatusString(const char* text);
  int GetAssignDriveLetter() const { return d_.login.assign_drive_letter; }
  void SetAssignDriveLetter(int value) { d_.login.assign_drive_letter = value != 0; }
  // The local name the disk is mapped to (a drive letter or a mount point).
  const char* GetDriveLetter() const { return d_.login.drive_letter.c_str(); }
  // Refused (report, 0) at 64 bytes or more.
  int SetDriveLetter(const char* text);
  // The remote name; also the disk's name in the list. Refused at 260 bytes or more.
  const char* GetShareName() const { return d_.login.share_name.c_str(); }
  int SetShareName(const char* name);
  int GetUseCustomLogin() const { return d_.login.use_custom_login; }
  void SetUseCustomLogin(int value) { d_.login.use_custom_login = value != 0; }
  const char* GetUserName() const { return d_.login.user_name.c_str(); }
  // User names and passwords of 260 bytes or more are refused (report without the text, 0).
  int SetUserName(const char* name);
  const char* GetPassword() const { return d_.login.password.c_str(); }
  int SetPassword(const char* password);
  // 1 while the stored password is a sealed text this machine cannot open (krl_secret.h).
  int IsPasswordUnopened() const { return d_.login.sealed_password.empty() ? 0 : 1; }
  // Progress of the running connect or disconnect (thread-safe object).
  DRX_ProgressObjEx* GetProgressObj() { return &progress_; }

  // 1 when the status is 11 (running) or 14 (pending).
  int IsBusy() const { return d_.status == 11 || d_.status == 14; }
  // The icon of the status: 0 error, 1 and 26 ready, 10 and 27 idle, 11 bar, any other ask.
  const char* GetStatusIcon() const { return GetStatusIcon(d_.status); }
  static const char* GetStatusIcon(u32 status);

  // Copies the settings and the state of other (not its progress object); null: 0.
  int SetContent(const DRX_NetDisk* other);
  // Settings: "DiskId", "AssignDriveLetter", "DriveLetter", "ShareName", "UseCustomLogin",
  // "UserName", "Password" (by secretsMode), "LastConnectTime". The state ("Status",
  // "StatusCode", "StatusString", "TotalDiskSpace", "FreeDiskSpace") is written only for
  // peers (secretsMode other than KRL_SECRETS_SEALED): a file never brings back a stale state.
  int Serialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED) const;
  // Reads what is present; absent keys keep the current values, an empty or unreadable
  // password keeps the current one. A too long name, drive or user name fails the read (0,
  // nothing changed).
  int Deserialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED);

 private:
  struct Data {
    u32 disk_id = 0;
    u32 status = 10;
    u32 status_code = 0;
    u64 total_disk_space = 0;
    u64 free_disk_space = 0;
    u64 last_connect_time = 0;
    std::string status_string;
    KRL_ShareLogin login;
  };
  Data d_;
  DRX_ProgressObjEx progress_;
};

// The network disks in order; ids are given by the list (from 1) and unique. The list owns
// its disks and cannot be copied.
class DRX_NetDiskList : public DRX_OwningList<DRX_NetDisk> {
 public:
  DRX_NetDiskList() = default;

  // Appends a disk (the list takes it over, also when the result is 0). A disk id of 0 or
  // one already listed is replaced by the next free id. Refuses a null disk and one without
  // a share name.
  int AddDisk(DRX_NetDisk* disk);
  int GetDisk(u32 id, DRX_NetDisk** disk) const;
  // The first disk whose share name equals the text exactly.
  int GetDisk(const char* name, DRX_NetDisk** disk) const;
  int IsDiskExists(const char* name) const;
  // The first disk whose share name equals the text ignoring the case of ASCII letters.
  int GetDiskNoCase(const char* share, DRX_NetDisk** disk) const;
  int DeleteDisk(u32 id);
  int ClearAll();

  // One child record "Disk" per disk, in order.
  int Serialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED) const;
  // Replaces the list by the "Disk" children; a disk whose id is listed now starts from that
  // disk (so an empty password keeps the current one). Children without a share name and
  // repeated ids are skipped with a level-4 report. On failure the list is unchanged.
  int Deserialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED);
};

class DRX_NetShareInfo : public DRX_Object {
 public:
  // Status 10 (idle), everything else empty or 0.
  DRX_NetShareInfo();
  ~DRX_NetShareInfo() override;

  u32 GetShareId() const { return d_.share_id; }
  void SetShareId(u32 id) { d_.share_id = id; }
  u32 GetStatus() const { return d_.status; }
  void SetStatus(u32 status) { d_.status = status; }
  u64 GetTotalDiskSpace() const { return d_.total_disk_space; }
  void SetTotalDiskSpace(u64 bytes) { d_.total_disk_space = bytes; }
  u64 GetFreeDiskSpace() const { return d_.free_disk_space; }
  void SetFreeDiskSpace(u64 bytes) { d_.free_disk_space = bytes; }
  int GetAutoConnect() const { return d_.auto_connect; }
  void SetAutoConnect(int value) { d_.auto_connect = value != 0; }
  int GetAssignDriveLetter() const { return d_.login.assign_drive_letter; }
  void SetAssignDriveLetter(int value) { d_.login.assign_drive_letter = value != 0; }
  const char* GetDriveLetter() const { return d_.login.drive_letter.c_str(); }
  // Refused (report, 0) at 64 bytes or more.
  int SetDriveLetter(const char* text);
  // The remote path; also the share's name in the list. Refused at 260 bytes or more.
  const char* GetShareName() const { return d_.login.share_name.c_str(); }
  int SetShareName(const char* name);
  int GetUseCustomLogin() const { return d_.login.use_custom_login; }
  void SetUseCustomLogin(int value) { d_.login.use_custom_login = value != 0; }
  const char* GetUserName() const { return d_.login.user_name.c_str(); }
  int SetUserName(const char* name);
  const char* GetPassword() const { return d_.login.password.c_str(); }
  int SetPassword(const char* password);
  // 1 while the stored password is a sealed text this machine cannot open (krl_secret.h).
  int IsPasswordUnopened() const { return d_.login.sealed_password.empty() ? 0 : 1; }

  int SetContent(const DRX_NetShareInfo* other);
  // Settings: "ShareId", "AutoConnect", "AssignDriveLetter", "DriveLetter", "ShareName",
  // "UseCustomLogin", "UserName", "Password" (by secretsMode). The state ("Status",
  // "TotalDiskSpace", "FreeDiskSpace") only for peers, as for network disks.
  int Serialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED) const;
  int Deserialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED);

 private:
  struct Data {
    u32 share_id = 0;
    u32 status = 10;
    u64 total_disk_space = 0;
    u64 free_disk_space = 0;
    int auto_connect = 0;
    KRL_ShareLogin login;
  };
  Data d_;
};

// The network shares in order; ids as for network disks. Owns its shares, cannot be copied.
class DRX_NetShareList : public DRX_OwningList<DRX_NetShareInfo> {
 public:
  DRX_NetShareList() = default;

  int AddShare(DRX_NetShareInfo* share);
  int GetShare(u32 id, DRX_NetShareInfo** share) const;
  int GetShare(const char* name, DRX_NetShareInfo** share) const;
  int IsShareExists(const char* name) const;
  int DeleteShare(u32 id);
  int ClearAll();

  // One child record "Share" per share, in order.
  int Serialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED) const;
  // As DRX_NetDiskList::Deserialize.
  int Deserialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED);
};
