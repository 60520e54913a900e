// Helpers of the tests of previous versions: today's stamp as a daily version carries it.
#pragma once

#include <cstdio>
#include <string>

#include "libbase/drx_time.h"

namespace drx_test {

// "_YYYYMMDD" of today's local date.
inline std::string TodaysStamp() {
  tagDRX_DATE today{};
  DRX_GetCurrentDate(&today);
  char text[32];
  std::snprintf(text, sizeof(text), "_%.4u%.2u%.2u", static_cast<unsigned>(today.Year),
                static_cast<unsigned>(today.Month), static_cast<unsigned>(today.Day));
  return text;
}

}  // namespace drx_test
