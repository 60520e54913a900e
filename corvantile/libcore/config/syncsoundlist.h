// DRX_SyncSoundList: the four sounds of a sync run (started, completed, completed with
// errors, failed) that the user configuration keeps under "SoundList". Init fills the
// defaults; playing the sounds is the GUI's business.
#pragma once

#include "libkrl/krl_sound.h"

// Sound types of a sync run.
enum : u32 {
  DRX_SYNC_SOUND_STARTED = 0,
  DRX_SYNC_SOUND_COMPLETED = 1,
  DRX_SYNC_SOUND_COMPLETED_WITH_ERRORS = 2,
  DRX_SYNC_SOUND_FAILED = 3,
};

class DRX_SyncSoundList : public DRX_SoundList {
 public:
  DRX_SyncSoundList() = default;

  // Empties the list and adds the four default sounds in type order (only "failed" is
  // enabled), their files below the product's sounds directory; stops at the first sound
  // that cannot be added. 1 when all four were added.
  int Init(KRL_Config* config) override;
};
