// The share controller: automatic shares mounted at start and unmounted at stop, with the
// share list read and updated under its owner's lock and the mounts made without it.

#include "libkrl/krl_netsharectrl.h"

#include <mutex>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_netdisk.h"
#include "libkrl/krl_netdrive.h"
#include "libkrl/krl_secret.h"

namespace {

// What mounting one share needs, copied out of the list so no lock is held while it runs.
struct ShareToMount {
  // Spelled out because the user-declared constructors below take away the implicit default one,
  // and ConnectNetworkShares fills the fields one by one.
  ShareToMount() = default;
  // Copying is deleted so that the password is not duplicated by accident; the move constructor
  // below is what lets a vector take the items.
  ShareToMount(const ShareToMount&) = delete;
  ShareToMount(ShareToMount&&) = default;
  // Wipes the password whenever an item ends, on early exits too.
  ~ShareToMount() { KRL_WipeText(&password); }

  // Used to find the share again once mounting is over, since the list may have changed in the
  // meantime.
  u32 id = 0;
  std::string local;
  std::string remote;
  std::string user;
  std::string password;
};

// Runs `work` under the lock when one is given: shared or exclusive.
template <typename Work>
auto Locked(std::shared_mutex* lock, bool exclusive, Work work) {
  // Without a lock the work runs unguarded, so the caller must already keep other threads off the
  // list.
  if (lock == nullptr) return work();
  if (exclusive) {
    std::unique_lock<std::shared_mutex> hold(*lock);
    return work();
  }
  std::shared_lock<std::shared_mutex> hold(*lock);
  return work();
}

// Sets the status of the shares whose ids are listed.
void SetStatusOf(DRX_NetShareList* list, std::shared_mutex* lock, const std::vector<std::pair<u32, u32>>& statuses) {
  if (list == nullptr || statuses.empty()) return;
  Locked(lock, true, [&] {
    for (const auto& [id, status] : statuses) {
      DRX_NetShareInfo* share = nullptr;
      // Looks each share up again by id instead of keeping pointers across the unlocked mounting;
      // a share no longer in the list is skipped.
      if (list->GetShare(id, &share)) share->SetStatus(status);
    }
  });
}

}  // namespace

// Passes no list, so the drives are unmounted but no statuses are written; the list need not be
// alive any more.
DRX_NetShareCtrl::~DRX_NetShareCtrl() { StopAll(); }

u32 DRX_NetShareCtrl::GetAutoConnectShareCount(const DRX_NetShareList* list, std::shared_mutex* lock) {
  if (list == nullptr) return 0;
  return Locked(lock, false, [&] {
    u32 count = 0;
    // The comparison adds 0 or 1, so a flag holding any nonzero value still counts once.
    for (auto* item = list->GetHead(); item != nullptr; item = item->GetNext()) count += item->GetData()->GetAutoConnect() != 0;
    return count;
  });
}

void DRX_NetShareCtrl::SetSharesStatus(DRX_NetShareList* list, u32 status, std::shared_mutex* lock) {
  if (list == nullptr) return;
  Locked(lock, true, [&] {
    for (auto* item = list->GetHead(); item != nullptr; item = item->GetNext()) item->GetData()->SetStatus(status);
  });
}

std::string DRX_NetShareCtrl::GetShareLocalName(u32 shareId, int assignDriveLetter, const char* driveLetter) {
  // The letter is used just when the flag is set and the text is not empty. Share 7 with the flag
  // set but an empty letter becomes "share7".
  if (assignDriveLetter && driveLetter != nullptr && driveLetter[0] != '\0') return driveLetter;
  return "share" + std::to_string(shareId);
}

// Works in three steps: copy the wanted shares under the shared lock, mount them with no list lock
// held, then write the statuses under the exclusive lock. A null list gives 0, while a list with
// nothing to mount gives 1.
int DRX_NetShareCtrl::ConnectNetworkShares(DRX_NetShareList* list, int all, std::shared_mutex* lock) {
  if (list == nullptr) return 0;
  std::vector<ShareToMount> shares = Locked(lock, false, [&] {
    std::vector<ShareToMount> wanted;
    for (auto* item = list->GetHead(); item != nullptr; item = item->GetNext()) {
      const DRX_NetShareInfo* share = item->GetData();
      if (!all && !share->GetAutoConnect()) continue;
      ShareToMount next;
      next.id = share->GetShareId();
      next.local = GetShareLocalName(next.id, share->GetAssignDriveLetter(), share->GetDriveLetter());
      next.remote = share->GetShareName();
      // Without a custom login both texts stay empty and are passed on that way.
      if (share->GetUseCustomLogin()) {
        next.user = share->GetUserName();
        next.password = share->GetPassword();
      }
      wanted.push_back(std::move(next));
    }
    return wanted;
  });

  int allMounted = 1;
  std::vector<std::pair<u32, u32>> statuses;
  for (const ShareToMount& share : shares) {
    u32 error = DRX_ERR_NONE;
    if (DRX_ConnectNetworkDrive(share.local.c_str(), share.remote.c_str(), share.user.c_str(),
                                share.password.c_str(), &error)) {
      // Held just for the append, so GetConnected and StopAll do not wait for a slow mount.
      DRX_MutexLock hold(mutex_);
      mounted_.emplace_back(share.id, share.local);
      statuses.emplace_back(share.id, DRX_NETSHARE_STATUS_CONNECTED);
    } else {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_NetShareCtrl::ConnectNetworkShares: Cannot connect %s on %s (ERR:%lu) - %s",
                   share.remote.c_str(), share.local.c_str(), static_cast<unsigned long>(error),
                   DRX_GetErrorText(error).c_str());
      statuses.emplace_back(share.id, DRX_NETSHARE_STATUS_ERROR);
      // One failure does not end the loop; the remaining shares are still tried.
      allMounted = 0;
    }
  }
  SetStatusOf(list, lock, statuses);
  return allMounted;
}

int DRX_NetShareCtrl::StopAll(DRX_NetShareList* list, std::shared_mutex* lock) {
  std::vector<std::pair<u32, std::string>> mounted;
  {
    DRX_MutexLock hold(mutex_);
    // Takes the whole record in one step, so two overlapping calls cannot both unmount the same
    // entry, and the unmounting runs without mutex_.
    mounted.swap(mounted_);
  }
  int allUnmounted = 1;
  std::vector<std::pair<u32, u32>> statuses;
  for (const auto& [id, local] : mounted) {
    u32 error = DRX_ERR_NONE;
    // A drive that is already gone counts as unmounted, since the wanted state is reached.
    if (!DRX_DisconnectNetworkDrive(local.c_str(), 1, &error) && error != DRX_ERR_NETDRIVE_NOT_MOUNTED) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_NetShareCtrl::StopAll: Cannot disconnect %s (ERR:%lu) - %s", local.c_str(),
                   static_cast<unsigned long>(error), DRX_GetErrorText(error).c_str());
      allUnmounted = 0;
    }
    statuses.emplace_back(id, DRX_NETSHARE_STATUS_IDLE);
  }
  SetStatusOf(list, lock, statuses);
  return allUnmounted;
}

std::vector<std::string> DRX_NetShareCtrl::GetConnected() {
  // The names are copied under the lock, so the result is a snapshot that later mounts and
  // unmounts do not touch.
  DRX_MutexLock hold(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : mounted_) names.push_back(entry.second);
  return names;
}
