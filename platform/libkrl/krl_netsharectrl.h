// DRX_NetShareCtrl: mounts the network shares of a share list that are marked for automatic
// connection when the server starts, and unmounts what it mounted when the server stops.
// Each share becomes a network drive (krl_netdrive.h); each failure is reported and shown in
// the share's status, never counted as connected.
#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

#include "libbase/drx_object.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_types.h"

class DRX_NetShareList;

// Share statuses the controller sets.
inline constexpr u32 DRX_NETSHARE_STATUS_ERROR = 0;      // mounting failed
inline constexpr u32 DRX_NETSHARE_STATUS_CONNECTED = 1;  // mounted by the controller
inline constexpr u32 DRX_NETSHARE_STATUS_IDLE = 10;      // not mounted by the controller

// Locking: the share list belongs to its owner (the user configuration), whose lock the
// calls take when it is given: shared while the settings are read, exclusive for the short
// moment the statuses are written. Mounting runs without it. The controller's own record of
// what it mounted is guarded by mutex_.
class DRX_NetShareCtrl : public DRX_Object {
 public:
  DRX_NetShareCtrl() = default;
  // Unmounts what is still mounted by the controller.
  ~DRX_NetShareCtrl() override;
  DRX_NetShareCtrl(const DRX_NetShareCtrl&) = delete;
  DRX_NetShareCtrl& operator=(const DRX_NetShareCtrl&) = delete;

  // The number of shares marked for automatic connection.
  static u32 GetAutoConnectShareCount(const DRX_NetShareList* list, std::shared_mutex* lock = nullptr);
  // Sets the status of every share of the list.
  static void SetSharesStatus(DRX_NetShareList* list, u32 status, std::shared_mutex* lock = nullptr);
  // The local name a share is mounted under: its drive letter when it assigns one, else
  // "share<id>".
  static std::string GetShareLocalName(u32 shareId, int assignDriveLetter, const char* driveLetter);

  // Mounts the shares marked for automatic connection (all: every share), each with its own
  // login when it has one. The status of each becomes 1 or 0; a failure is reported with the
  // share and the reason. 1 when every share was mounted, 0 when one failed.
  int ConnectNetworkShares(DRX_NetShareList* list, int all, std::shared_mutex* lock = nullptr);
  // Unmounts every share the controller mounted (forced) and forgets them; their statuses
  // become 10 when the list is given. 1 when all were unmounted.
  int StopAll(DRX_NetShareList* list = nullptr, std::shared_mutex* lock = nullptr);
  // The mount names the controller holds now.
  std::vector<std::string> GetConnected();

 private:
  DRX_Mutex mutex_;
  std::vector<std::pair<u32, std::string>> mounted_;  // guarded by mutex_: share id, local name
};
