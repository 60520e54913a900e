// The network manager's host list and its record "NetConfig".
#include "corvann/hosts/drx_syncnetconfig.h"

#include <cinttypes>
#include <memory>
#include <new>
#include <string>

#include "corvann/hosts/drx_syncnethost.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"

DRX_SyncNetConfig::DRX_SyncNetConfig() = default;

// The list's items hold plain pointers and removing an item does not free its host, so the hosts
// are deleted here through Clear.
DRX_SyncNetConfig::~DRX_SyncNetConfig() { Clear(); }

// Returns 1 when the name is in the list afterwards, 0 when nothing was added. The host is built
// completely before it enters the list, so a refused text leaves both list and id counter
// unchanged.
int DRX_SyncNetConfig::AddHost(const char* hostName, u16 port, const char* userName, const char* password) {
  if (hostName == nullptr || *hostName == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetConfig::AddHost: host name is missing");
    return 0;
  }
  // A name already listed counts as success: the existing host keeps its port, user name and
  // password, and the ones passed in are ignored.
  if (hosts_.GetListItem(hostName) != nullptr) return 1;
  std::unique_ptr<DRX_SyncNetHost> host(new (std::nothrow) DRX_SyncNetHost());
  if (host == nullptr || !host->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetConfig::AddHost: Cannot create host object");
    return 0;
  }
  // The setters refuse (and report) a text the record cannot hold: nothing is added then.
  if (!host->SetHostName(hostName) || !host->SetUserName(userName) || !host->SetPassword(password)) return 0;
  // The same id goes into the host and its list item, so a lookup by id and GetHostId agree.
  host->SetHostId(next_host_id_);
  host->SetPortNumber(port);
  if (!hosts_.AddItemToTail(host.get(), hostName, next_host_id_)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetConfig::AddHost: Cannot add host to the host list");
    return 0;
  }
  // From here the list owns the host; before this, every early return frees it through the
  // unique_ptr. The counter moves only now, so a failed add uses up no id.
  host.release();
  ++next_host_id_;
  return 1;
}

int DRX_SyncNetConfig::DeleteHost(u32 hostId) {
  auto* item = hosts_.GetListItem(hostId);
  if (item == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetConfig::DeleteHost: Invalid host ID - %" PRIu32, hostId);
    return 0;
  }
  // The host pointer is read first because the item is gone after DeleteListItem.
  DRX_SyncNetHost* host = item->GetData();
  hosts_.DeleteListItem(item);
  delete host;
  return 1;
}

// Removes from the head until the list is empty, so no deleted item is ever stepped from. The id
// counter stays, and hosts added later do not reuse old ids.
int DRX_SyncNetConfig::Clear() {
  while (auto* item = hosts_.GetHead()) {
    DRX_SyncNetHost* host = item->GetData();
    hosts_.DeleteListItem(item);
    delete host;
  }
  return 1;
}

// The host handed out still belongs to the list: the caller must not delete it, and DeleteHost or
// Clear ends its life.
int DRX_SyncNetConfig::GetHost(u32 hostId, DRX_SyncNetHost** host) const {
  return host != nullptr && hosts_.GetItem(hostId, host) ? 1 : 0;
}

int DRX_SyncNetConfig::GetHost(const char* hostName, DRX_SyncNetHost** host) const {
  return host != nullptr && hostName != nullptr && hosts_.GetItem(hostName, host) ? 1 : 0;
}

// Returns 0 only for an unknown id; a host already at the top stays there and still gives 1.
int DRX_SyncNetConfig::MoveHostUp(u32 hostId) {
  auto* item = hosts_.GetListItem(hostId);
  if (item == nullptr) return 0;
  if (item != hosts_.GetHead()) hosts_.MoveItemUp(item);
  return 1;
}

int DRX_SyncNetConfig::MoveHostDown(u32 hostId) {
  auto* item = hosts_.GetListItem(hostId);
  if (item == nullptr) return 0;
  if (item != hosts_.GetTail()) hosts_.MoveItemDown(hostId);
  return 1;
}

// ---- the record "NetConfig" ----

int DRX_SyncNetConfig::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr || !record->AddField("NextHostId", next_host_id_)) return 0;
  // A null result of AddConfigObj is caught and reported by SerializeHostList.
  return SerializeHostList(record->AddConfigObj("HostList"));
}

int DRX_SyncNetConfig::SerializeHostList(DRX_ConfigObj* record) const {
  if (record == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetConfig::SerializeHostList: invalid config object");
    return 0;
  }
  for (auto* item = hosts_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncNetHost* host = item->GetData();
    // Each host becomes a child record named by its id in decimal, so id 7 is stored under "7".
    DRX_ConfigObj* child = record->AddConfigObj(std::to_string(host->GetHostId()).c_str());
    if (child == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetConfig::SerializeHostList: Cannot create host config object");
      return 0;
    }
    // The first failure ends the writing, and the children already added stay in the record.
    if (!host->Serialize(child)) return 0;
  }
  return 1;
}

int DRX_SyncNetConfig::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  record->GetField("NextHostId", &next_host_id_);
  DRX_ConfigObj* list = nullptr;
  int result = 1;
  // Without a "HostList" the present hosts stay and the result is 1, since only
  // DeserializeHostList clears them.
  if (record->GetField("HostList", &list) && list != nullptr) result = DeserializeHostList(list);
  // Ids stay unique: a stored counter at or below a loaded id moves above every one.
  for (auto* item = hosts_.GetHead(); item != nullptr; item = item->GetNext()) {
    const u32 id = item->GetData()->GetHostId();
    // With a stored counter of 3 and loaded ids 2 and 7, id 2 changes nothing and id 7 raises it
    // to 8. This also runs after a failed load, covering the hosts that did get in.
    if (id != DRX_INVALID_ID && id >= next_host_id_) next_host_id_ = id + 1;
  }
  return result;
}

int DRX_SyncNetConfig::DeserializeHostList(DRX_ConfigObj* record) {
  Clear();
  // A bad entry (a name too long) is passed over with its report; the others load.
  u32 entry = 0;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    if (!field->IsRecord()) continue;
    // Counts records only, from 1, so the number in the report ignores plain fields in between.
    ++entry;
    std::unique_ptr<DRX_SyncNetHost> host(new (std::nothrow) DRX_SyncNetHost());
    if (host == nullptr || !host->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetConfig::DeserializeHostList: Cannot create host object");
      // Unlike a bad entry, this ends the load; hosts added so far remain in the list.
      return 0;
    }
    if (!host->Deserialize(static_cast<DRX_ConfigObj*>(field))) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetConfig::DeserializeHostList: host entry %u cannot be read: skipped",
                   entry);
      continue;
    }
    const u32 id = host->GetHostId();
    // Ids come from the record, not the counter. A host without a name, which AddHost would
    // refuse, is listed by id alone.
    const int added = host->GetHostName().empty() ? hosts_.AddItemToTail(host.get(), id)
                                                  : hosts_.AddItemToTail(host.get(), host->GetHostName().c_str(), id);
    if (!added) {
      DRX_Report()(DRX_LEVEL_ERROR,
                   "DRX_SyncNetConfig::DeserializeHostList: Cannot add host to the host list - %s: skipped",
                   host->GetHostName().c_str());
      continue;
    }
    host.release();
  }
  return 1;
}

int DRX_SyncNetConfig::RenameHost(u32 hostId, const char* hostName) {
  auto* item = hosts_.GetListItem(hostId);
  if (item == nullptr || hostName == nullptr || *hostName == '\0') return 0;
  // The host's own name is set first because its setter can refuse the text; the list's name is
  // then untouched and the two still match.
  if (!item->GetData()->SetHostName(hostName)) return 0;
  return item->SetName(hostName);
}
