// Date and time texts of absolute times, in a fixed time zone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ctime>
#include <string>

#include "libbase/drx_time.h"
#include "libkrl/krl_datetext.h"
#include "libkrl/krl_debuglog.h"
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

// A time of 0 is not known: every formatter of absolute times shows "NA" for it, never a
// date of 1601 (or of 1600 west of Greenwich), while any other time is shown.
TEST(UnknownTime, ZeroShowsAsNaInEveryFormatter) {
  drx_test::LocalZone zone("America/New_York");
  using Format = std::function<std::string(u64)>;
  // A formatter that writes into a buffer, as a text.
  using Write = void (*)(u64, char*, u32);
  auto buffered = [](Write write) -> Format {
    return [write](u64 t) {
      char text[64] = "?";
      write(t, text, sizeof text);
      return std::string(text);
    };
  };
  const struct {
    const char* name;
    Format format;
  } formatters[] = {
      {"DRX_FormatAbsTime", [](u64 t) { return DRX_FormatAbsTime(t); }},
      {"DRX_FormatAbsTime into a buffer", buffered([](u64 t, char* b, u32 n) { DRX_FormatAbsTime(t, b, n); })},
      {"KRL_BuildDateString",
       buffered([](u64 t, char* b, u32 n) { KRL_BuildDateString(t, DRX_DATE_FORMAT_YMD, "/", b, n); })},
      {"KRL_BuildTimeString", buffered([](u64 t, char* b, u32 n) { KRL_BuildTimeString(t, b, n); })},
      {"DRX_GetMessageDateTime",
       [](u64 t) {
         std::string date, time;
         DRX_GetMessageDateTime(t, &date, &time);
         return date + " " + time;
       }},
  };
  tagDRX_DATE date{2024, 7, 5, 0};
  tagDRX_TIME time{9, 8, 7, 0};
  const u64 known = DRX_CalcAbsTime(&date, &time);
  for (const auto& f : formatters) {
    SCOPED_TRACE(f.name);
    const std::string zero = f.format(0);
    EXPECT_TRUE(zero == "NA" || zero == "NA NA") << zero;
    const std::string shown = f.format(known);
    EXPECT_TRUE(shown.find("2024") != std::string::npos || shown.find("09:08:07") != std::string::npos) << shown;
  }
}

TEST_F(DateTextTest, RefusesTooSmallBuffers) {
  char text[4];
  EXPECT_EQ(KRL_BuildTimeString(DRX_GetAbsTime(), text, sizeof text), 0);
  EXPECT_EQ(KRL_BuildDateString(DRX_GetAbsTime(), 0, "/", nullptr, 10), 0);
}

}  // namespace
