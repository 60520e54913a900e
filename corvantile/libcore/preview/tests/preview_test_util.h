// Test helper of the preview tests: appends an action to a preview list on the side its type
// uses (source for 1, 3, 5, 7; destination for 2, 4, 6, 8).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libcore/config/syncconfiguser.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_defaultplugin.h"
#include "libkrl/krl_rulekinds.h"

namespace drx_test {

struct PreviewAct {
  i32 type;
  std::string dir;
  const char* name;  // null for directory actions
  u64 size;
  u64 time;
  i32 exists = 0;
};

inline void AppendPreviewAction(DRX_SyncActionList* list, const PreviewAct& spec) {
  tagDRX_SYNC_ACTION* action = list->GetMemPool()->AllocAction();
  ASSERT_NE(action, nullptr);
  action->type = spec.type;
  action->selected = 1;
  action->dstExists = spec.exists;
  const bool source = spec.type == 1 || spec.type == 3 || spec.type == 5 || spec.type == 7;
  const u32 dir = list->AddDirPath(spec.dir.c_str());
  (source ? action->srcDirId : action->dstDirId) = dir;
  (source ? action->srcSize : action->dstSize) = spec.size;
  (source ? action->srcTime : action->dstTime) = spec.time;
  if (spec.name != nullptr) {
    action->name = list->GetMemPool()->AllocName(spec.name, static_cast<u32>(std::strlen(spec.name)));
  }
  ASSERT_EQ(list->AppendAction(action), 1);
}

// The classifier's and the category filters' ground: the product configuration initialised in
// the test's data root, the shipped plug-in installed there and listed in the user
// configuration, and the rules' clock fixed at `now`.
inline void PreparePluginRoot(KRL_Config* config, DRX_SyncConfigUser* user, u64 now) {
  u32 error = 0;
  ASSERT_EQ(config->Init(nullptr, &error), 1) << error;
  int created = 0;
  ASSERT_EQ(KRL_InstallDefaultPlugin(config, &created, &error), 1) << error;
  ASSERT_EQ(KRL_AddDefaultPlugin(user->GetPluginList()), 1);
  DRX_SetRuleClock(now);
}

}  // namespace drx_test
