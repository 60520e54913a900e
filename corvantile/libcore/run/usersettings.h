// DRX_SyncUserSettings: the user configuration as reports, histories and logs read it - the
// platform's user options (fonts, report and log settings) and the two things of the sync
// configuration they need besides: the reports directory and a command by id. The user
// configuration (config/syncconfiguser.h) derives from it; holding this type lets those
// modules sit below the configuration that owns them.
#pragma once

#include "libkrl/krl_configuser.h"

class DRX_SyncCommand;

class DRX_SyncUserSettings : public KRL_ConfigUser {
 public:
  using KRL_ConfigUser::KRL_ConfigUser;

  // The directory the report files go to.
  virtual const char* GetReportsDirectory() const = 0;
  // The command whose id is `id`: 1 and *out (when not null), 0 when there is none.
  virtual int GetCommand(u32 id, DRX_SyncCommand** out) = 0;
};
