// Date and time texts of absolute times.

#include "libkrl/krl_datetext.h"

#include "libbase/drx_text.h"
#include "libbase/drx_time.h"

// Turns an absolute time into text in two steps: conversion to date and time parts, then
// formatting of the part wanted. Both functions empty the buffer first, so a time that cannot be
// converted leaves an empty string.
int KRL_BuildDateString(u64 absTime, u32 format, const char* separator, char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (absTime == 0) return DRX_StrnCpy(buffer, DRX_UNKNOWN_TIME_TEXT, size);
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  if (!DRX_ConvertAbsTime(absTime, &date, &time)) return 0;
  return DRX_FormatDateString(&date, format, separator, buffer, size);
}

int KRL_BuildTimeString(u64 absTime, char* buffer, u32 size) {
  // A size of 0 has no room even for the terminator, so nothing is written.
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (absTime == 0) return DRX_StrnCpy(buffer, DRX_UNKNOWN_TIME_TEXT, size);
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  if (!DRX_ConvertAbsTime(absTime, &date, &time)) return 0;
  return DRX_FormatTimeString(&time, buffer, size);
}
