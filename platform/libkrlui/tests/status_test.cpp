// The status tables: banner codes, list icons and texts.
#include <gtest/gtest.h>

#include <string>

#include "libbase/drx_progress.h"
#include "libkrlui/krl_status.h"

namespace {

// Checks the three status lookups against fixed tables: process status to banner code, and process
// status to list icon and list text. Both tables include codes without an entry of their own, to
// pin the fallbacks.
TEST(StatusTables, BannerCodeOfProcessStatus) {
  // 5 is also the fallback: 2, 14 and the largest u32 get it just as 0 and 24 do.
  const struct {
    u32 status;
    u32 banner;
  } cases[] = {{1, 1}, {10, 7}, {11, 4}, {12, 4}, {17, 4}, {22, 4}, {0, 5}, {2, 5}, {14, 5}, {24, 5}, {0xFFFFFFFFu, 5}};
  for (const auto& c : cases) EXPECT_EQ(DRX_GetRepStatus(c.status), c.banner) << "status " << c.status;
}

TEST(StatusTables, ListIconAndText) {
  // Unlike the banner, the list separates failures from unknown codes: 0 gives "Failed", 2 gives
  // "INV" with the idle icon.
  const struct {
    u32 status;
    const char* icon;
    const char* text;
  } cases[] = {
      {0, "error", "Failed"},      {24, "error", "Failed"}, {1, "ready", "Completed"},
      {10, "idle", "Idle"},        {11, "idle", "Active"},  {12, "idle", "Paused"},
      {17, "warning", "Canceled"}, {22, "warning", "Completed With Errors"},
      {2, "idle", "INV"},          {14, "idle", "INV"},     {999, "idle", "INV"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(DRX_GetListStatusIcon(c.status)), std::string(":/images/") + c.icon + "_16px.png")
        << "status " << c.status;
    EXPECT_STREQ(DRX_GetListStatusText(c.status), c.text) << "status " << c.status;
  }
}

}  // namespace
