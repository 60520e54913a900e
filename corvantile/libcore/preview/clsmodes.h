// The classification modes of a preview: how the classifier sorts actions into categories
// and how the display feeder filters them.
#pragma once

#include "libbase/drx_types.h"

// Classification modes. Any other value classifies nothing (actions are still counted).
inline constexpr u32 DRX_CLS_BY_EXTENSION = 100;
inline constexpr u32 DRX_CLS_BY_PLUGIN = 101;
inline constexpr u32 DRX_CLS_BY_SIZE = 102;
inline constexpr u32 DRX_CLS_BY_OWNER = 103;
inline constexpr u32 DRX_CLS_BY_AGE = 105;
inline constexpr u32 DRX_CLS_BY_DATE = 108;
inline constexpr u32 DRX_CLS_BY_ATTRIBUTES = 115;
inline constexpr u32 DRX_CLS_BY_DIRECTORY = 116;
inline constexpr u32 DRX_CLS_BY_ACTION_TYPE = 120;
inline constexpr u32 DRX_CLS_BY_HOUR = 122;
inline constexpr u32 DRX_CLS_BY_MONTH = 128;
