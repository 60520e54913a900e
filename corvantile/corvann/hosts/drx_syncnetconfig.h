// DRX_SyncNetConfig: the network manager's host list - the hosts in order and the counter
// that names new ones - and its record "NetConfig" among the user configuration's custom
// records. The manager embeds the one list; while its poller runs, every use of the list
// holds the host lock.
#pragma once

#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_SyncNetHost;

class DRX_SyncNetConfig : public DRX_Object {
 public:
  DRX_SyncNetConfig();
  // Deletes every host.
  ~DRX_SyncNetConfig() override;
  DRX_SyncNetConfig(const DRX_SyncNetConfig&) = delete;
  DRX_SyncNetConfig& operator=(const DRX_SyncNetConfig&) = delete;

  // Appends a host under the next id; a name already listed (same bytes, so another case is
  // another host) adds nothing and returns 1. 0 without a host name or with a text the host
  // refuses (259 UTF-8 bytes at most; reported).
  int AddHost(const char* hostName, u16 port, const char* userName, const char* password);
  // Removes and deletes (so disconnects) the host; 0 for an unknown id.
  int DeleteHost(u32 hostId);
  int Clear();
  // The host of an id or of a name (same bytes); 0 without one.
  int GetHost(u32 hostId, DRX_SyncNetHost** host) const;
  int GetHost(const char* hostName, DRX_SyncNetHost** host) const;
  // Gives the host of an id a new name, the list item's name with it (the connection settings'
  // edit). 0 for an unknown id or a refused name (reported).
  int RenameHost(u32 hostId, const char* hostName);
  // One place up or down by id; 0 for an unknown id (the first does not move up, the last
  // not down, both 1).
  int MoveHostUp(u32 hostId);
  int MoveHostDown(u32 hostId);

  // The record "NetConfig": NextHostId and HostList.
  int Serialize(DRX_ConfigObj* record) const;
  // Reads NextHostId (kept when missing) and, when present, the host list (in record order,
  // no duplicate test); NextHostId then ends above every loaded HostId, so a stored counter
  // that fell behind never gives an id twice. A sealed password that does not open here is
  // kept sealed in its host (DRX_SyncNetHost::IsPasswordUnopened).
  int Deserialize(DRX_ConfigObj* record);

  u32 GetNextHostId() const { return next_host_id_; }
  DRX_List<DRX_SyncNetHost*>* GetHostList() { return &hosts_; }
  const DRX_List<DRX_SyncNetHost*>* GetHostList() const { return &hosts_; }
  u32 GetHostCount() const { return hosts_.Count(); }

 private:
  int SerializeHostList(DRX_ConfigObj* record) const;
  int DeserializeHostList(DRX_ConfigObj* record);

  u32 next_host_id_ = 0;
  DRX_List<DRX_SyncNetHost*> hosts_;  // owns the hosts; item id = HostId, item name = HostName
};
