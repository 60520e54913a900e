// Date and time texts of absolute times, in a fixed time zone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "libbase/drx_time.h"
#include "libkrl/krl_datetext.h"
#include "libbase/testing/local_zone.h"

namespace {

class DateTextTest : public ::testing::Test {
 protected:
  drx_test::LocalZone zone_{"UTC"};
};

TEST_F(DateTextTest, FormatsTheLocalDateAndTimeOfAnAbsoluteTime) {
  tagDRX_DATE date{2024, 7, 5, 0};
  tagDRX_TIME time{9, 8, 7, 0};
  const u64 abs = DRX_CalcAbsTime(&date, &time);
  char text[64];
  ASSERT_EQ(KRL_BuildDateString(abs, DRX_DATE_FORMAT_YMD, "-", text, sizeof text), 1);
  EXPECT_STREQ(text, "2024-07-05");
  ASSERT_EQ(KRL_BuildDateString(abs, DRX_DATE_FORMAT_DMONY, "/", text, sizeof text), 1);
  EXPECT_STREQ(text, "05/Jul/2024");
  ASSERT_EQ(KRL_BuildTimeString(abs, text, sizeof text), 1);
  EXPECT_STREQ(text, "09:08:07");
}

TEST_F(DateTextTest, RefusesTooSmallBuffers) {
  char text[4];
  EXPECT_EQ(KRL_BuildTimeString(DRX_GetAbsTime(), text, sizeof text), 0);
  EXPECT_EQ(KRL_BuildDateString(DRX_GetAbsTime(), 0, "/", nullptr, 10), 0);
}

}  // namespace
