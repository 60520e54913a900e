// DRX_NetUse and DRX_NetUseList: the network file systems mounted on this machine, as the
// server lists them for its clients (GetNetUseList) and the utility shows them. Listing
// reads the mount table; nothing here mounts or unmounts. Mapping: docs/linux.md.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_recordtext.h"

// Kinds of network file system (DRX_NetUse type).
inline constexpr u32 DRX_NETUSE_TYPE_SMB = 1;
inline constexpr u32 DRX_NETUSE_TYPE_NFS = 2;
inline constexpr u32 DRX_NETUSE_TYPE_SSHFS = 3;
inline constexpr u32 DRX_NETUSE_TYPE_WEBDAV = 4;
inline constexpr u32 DRX_NETUSE_TYPE_FUSE = 5;  // another network file system in user space

// Connection status (DRX_NetUse status).
inline constexpr u32 DRX_NETUSE_STATUS_OK = 0;         // mounted read-write
inline constexpr u32 DRX_NETUSE_STATUS_READ_ONLY = 1;  // mounted read-only

// The mount table Update reads by default.
inline constexpr const char* DRX_MOUNTINFO_PATH = "/proc/self/mountinfo";

// The name of a type ("SMB", "NFS", "SSHFS", "WebDAV", "FUSE"); "INV" for any other value.
const char* DRX_GetNetUseTypeName(u32 type);

class DRX_NetUse : public DRX_Object {
 public:
  DRX_NetUse() = default;
  DRX_NetUse(const DRX_NetUse& other) : DRX_Object(), d_(other.d_) {}
  DRX_NetUse& operator=(const DRX_NetUse& other) {
    d_ = other.d_;
    return *this;
  }
  ~DRX_NetUse() override = default;

  u32 GetUseId() const { return d_.use_id_; }
  void SetUseId(u32 id) { d_.use_id_ = id; }
  // Texts are cut to 259 bytes on a UTF-8 character (display texts).
  const char* GetLocalName() const { return d_.local_name_.c_str(); }
  void SetLocalName(const char* text);
  // The local name, or "NA" when it is empty.
  const char* GetLocalNameEx() const { return d_.local_name_.empty() ? "NA" : d_.local_name_.c_str(); }
  const char* GetRemoteName() const { return d_.remote_name_.c_str(); }
  void SetRemoteName(const char* text);
  const char* GetUserName() const { return d_.user_name_.c_str(); }
  void SetUserName(const char* text);
  const char* GetDomainName() const { return d_.domain_name_.c_str(); }
  void SetDomainName(const char* text);
  u32 GetStatus() const { return d_.status_; }
  void SetStatus(u32 status) { d_.status_ = status; }
  u32 GetType() const { return d_.type_; }
  void SetType(u32 type) { d_.type_ = type; }
  u32 GetRefCount() const { return d_.ref_count_; }
  void SetRefCount(u32 count) { d_.ref_count_ = count; }
  u32 GetUseCount() const { return d_.use_count_; }
  void SetUseCount(u32 count) { d_.use_count_ = count; }

  // Fields "UseId", "LocalName", "RemoteName", "UserName", "DomainName", "Status", "Type",
  // "RefCount", "UseCount".
  int Serialize(DRX_ConfigObj* record) const;
  // Reads what is present (absent keys keep their value). 1.
  int Deserialize(DRX_ConfigObj* record);

 private:
  struct Data {
    u32 use_id_ = 0;
    std::string local_name_;
    std::string remote_name_;
    std::string user_name_;
    std::string domain_name_;
    u32 status_ = DRX_NETUSE_STATUS_OK;
    u32 type_ = 0;
    u32 ref_count_ = 0;
    u32 use_count_ = 0;
  };
  Data d_;
};

class DRX_NetUseList : public DRX_OwningList<DRX_NetUse> {
 public:
  DRX_NetUseList() = default;

  // Replaces the list by the network file systems of the mount table (mountinfo format;
  // null: DRX_MOUNTINFO_PATH), in the table's order. 0 with *error set when the table
  // cannot be read (the list is then unchanged); a line that cannot be parsed is skipped.
  int Update(u32* error, const char* mountinfoPath = nullptr);
  // Prints the list to standard output: per mount its remote name, then its local name,
  // type, status, user and domain; "No network shares are connected.\n" when empty.
  void Show() const;

  // One child record "NetUse" per entry, in order.
  int Serialize(DRX_ConfigObj* record) const;
  // Replaces the list by the "NetUse" children (other children are passed over).
  int Deserialize(DRX_ConfigObj* record);
};
