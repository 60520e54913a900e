// Fixed-width integer types and the small constants every layer shares.
// The system's "unsigned long" is 32-bit everywhere: it is u32 here, printed with PRIu32.
#pragma once

#include <cinttypes>
#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Results of waits and locks.
inline constexpr int DRX_WAIT_SIGNALED = 1;
inline constexpr int DRX_WAIT_TIMEOUT = 15;
// A time-out that never passes.
inline constexpr u32 DRX_INFINITE = 0xFFFFFFFFu;
// "No id" in lists, hash tables and action records.
inline constexpr u32 DRX_INVALID_ID = 0xFFFFFFFFu;

// Report levels.
inline constexpr u32 DRX_LEVEL_DEBUG = 2;
inline constexpr u32 DRX_LEVEL_INFO = 3;
inline constexpr u32 DRX_LEVEL_WARNING = 4;
inline constexpr u32 DRX_LEVEL_ERROR = 5;

// Fixed text sizes of the platform and product classes (including the terminator).
inline constexpr u32 DRX_MAX_NAME = 260;
inline constexpr u32 DRX_MAX_PATH = 4096;
inline constexpr u32 DRX_MAX_SHORT = 64;
