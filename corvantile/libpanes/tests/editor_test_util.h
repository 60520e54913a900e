// What the editor's tests share: the page of a given name, as its class.
#pragma once

#include <gtest/gtest.h>

#include "libpanes/drx_synccommanddlg.h"
#include "libpanes/drx_synccommandtab.h"

namespace editor_test {

// The dialog's page of that name (a test failure and null when it has none or it is another
// class).
template <class Page>
Page* PageOf(DRX_SyncCommandDlg& dialog, const char* name) {
  DRX_SyncCommandTab* tab = nullptr;
  EXPECT_EQ(dialog.GetTab(name, &tab), 1) << name;
  auto* page = dynamic_cast<Page*>(tab);
  EXPECT_NE(page, nullptr) << name;
  return page;
}

}  // namespace editor_test
