// What the server words of the run, status, configuration and copy groups share: the run
// states of a command's status, the lookup of the word being run in a group's table, and
// the owner of a record an operation hands over.
#pragma once

#include <cstring>
#include <memory>

#include "commandtable.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

// Run status values of a command status record.
inline constexpr u32 DRX_RUN_STATUS_IDLE = 10;
inline constexpr u32 DRX_RUN_STATUS_ACTIVE = 11;
inline constexpr u32 DRX_RUN_STATUS_PAUSED = 12;

// A run that has not ended: active or paused.
inline bool DRX_IsRunStatusRunning(u32 status) {
  return status == DRX_RUN_STATUS_ACTIVE || status == DRX_RUN_STATUS_PAUSED;
}

// A record an operation handed over; the caller owns it.
using DRX_RecordPtr = std::unique_ptr<DRX_ConfigObj>;

// The row of a word table (rows with a `word` member) for the word being run; null when the
// table has none.
template <class Row, size_t N>
const Row* DRX_FindWordRow(const Row (&rows)[N], const tagDRX_COMMAND_WORD* word) {
  if (word == nullptr) return nullptr;
  for (const Row& row : rows) {
    if (std::strcmp(row.word, word->word) == 0) return &row;
  }
  return nullptr;
}
