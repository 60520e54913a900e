// Test helper of the preview tests: appends an action to a preview list on the side its type
// uses (source for 1, 3, 5, 7; destination for 2, 4, 6, 8).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libcore/preview/syncactionlist.h"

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

}  // namespace drx_test
