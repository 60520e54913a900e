// DRX_SyncSoundList: the default sounds of a sync run.
#include "libcore/config/syncsoundlist.h"

namespace {

struct DefaultSound {
  u32 type;
  int enabled;
  const char* description;
  const char* file;
};

constexpr DefaultSound kDefaultSounds[] = {
    {DRX_SYNC_SOUND_STARTED, 0, "Sync Operation Started", "operation_started.wav"},
    {DRX_SYNC_SOUND_COMPLETED, 0, "Sync Operation Completed", "operation_completed.wav"},
    {DRX_SYNC_SOUND_COMPLETED_WITH_ERRORS, 0, "Sync Operation Completed With Errors",
     "operation_completed_with_errors.wav"},
    {DRX_SYNC_SOUND_FAILED, 1, "Sync Operation Failed", "operation_failed.wav"},
};

}  // namespace

int DRX_SyncSoundList::Init(KRL_Config* config) {
  ClearAll();
  for (const DefaultSound& sound : kDefaultSounds) {
    // The platform's AddSound takes the file before the description.
    if (!AddSound(config, sound.type, sound.enabled, sound.file, sound.description)) return 0;
  }
  return 1;
}
