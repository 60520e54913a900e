// DRX_SyncDirModes: the directories whose permission bits would shut the running user out of
// a run. A run that is not root's (no CAP_DAC_OVERRIDE) cannot write into a directory of its
// own whose owner bits lack write or search, nor list one without read: a directory the run
// makes keeps the bits it was made with (0700) until the run ends, when its final bits
// would shut the user out, and a directory of the user's own that the run writes into (or,
// on a destination, lists) whose bits shut it out is opened for the owner (u+rwx) meanwhile.
// When the run ends, however it ends, each gets its bits (the final ones, or those it had),
// deepest first. Each is written to a record in the state directory before its bits change,
// so that what a killed run left held gets its bits from the next run (Recover). For a run
// that passes over permission bits nothing is ever held.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "libbase/drx_intentfile.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_types.h"

class DRX_LinkLimit;
class DRX_RootedTree;
class DRX_SyncPair;
struct tagDRX_FILE_INFO;

// Begin and Release on the run's thread while no other thread of the run works; Hold and the
// getters from the run's threads at once (the held list under mutex_).
class DRX_SyncDirModes {
 public:
  DRX_SyncDirModes() = default;
  DRX_SyncDirModes(const DRX_SyncDirModes&) = delete;
  DRX_SyncDirModes& operator=(const DRX_SyncDirModes&) = delete;

  // A run starts on the calling thread, which decides what shuts the run out (its effective
  // uid and capabilities). The record goes into `stateDirectory` (made on the first Hold;
  // empty: none is kept). Nothing is held.
  void Begin(const std::string& stateDirectory);
  // 0 for a run that passes over permission bits: nothing can shut it out.
  int MayShutOut() const { return identity_.overridesModes == 0 ? 1 : 0; }
  // 1 when the bits of the entry `info` describes shut this run out of it.
  int IsShutOut(const tagDRX_FILE_INFO& info) const;

  // Gives the directory `path` of `pair`, reached through `tree`, the permission bits `now`,
  // and keeps `final` for the end of the run. A directory held already stays as it is (it
  // keeps the bits held first). 1 when held; 0 with *error when the record could not be
  // written or the bits not changed (nothing changed then).
  int Hold(const DRX_SyncPair* pair, DRX_RootedTree* tree, const std::string& path, u32 now, u32 final, u32* error);
  // The end of the run: every held directory gets its bits, deepest first, through the tree
  // `find` gives for it; one that is gone meanwhile is passed over, any other failure goes to
  // `failed` (path, error). The record is removed and nothing is held afterwards.
  void Release(const std::function<DRX_RootedTree*(const DRX_SyncPair*, const std::string&)>& find,
               const std::function<void(const std::string&, u32)>& failed);
  u32 GetHeldCount() const;

  // Before a run writes: every directory that a run killed on the way left held (a record in
  // `stateDirectory` that no running process holds) gets its bits, reached below its root
  // (under `limit`), and the record goes. The number of directories given their bits.
  static u32 Recover(const char* stateDirectory, const DRX_LinkLimit* limit);

 private:
  struct Held {
    const DRX_SyncPair* pair = nullptr;
    u32 mode = 0;  // the bits it gets at the end
  };
  tagDRX_MODE_IDENTITY identity_;     // set by Begin; read-only while the run goes
  std::string state_directory_;      // as identity_
  mutable std::mutex mutex_;         // guards held_ and the order of record and change
  std::map<std::string, Held> held_;  // guarded by mutex_; by path
  DRX_IntentFile record_{"dirmodes"};  // has its own lock; opened by the first Hold
};
