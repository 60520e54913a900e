// The one-letter status record of a command (GetCommandStatus): one row per letter names the
// member it carries, so the server's writer and the client's reader walk the same table.
// Not for the named-field status records (GetCommandStatusEx, GetCommandStatusFull).
#pragma once

#include <string>
#include <variant>

#include "libbase/drx_types.h"

class DRX_ConfigObj;

// The status of one command as the letters of its status record carry it.
struct tagDRX_SYNC_COMMAND_STATUS {
  u32 S = 0;  // session id (a new run is a new session)
  u32 A = 0;  // task state
  u32 B = 0;  // process mode
  u32 F = 0;  // action count
  u32 C = 0;  // total files
  u64 H = 0;  // total space
  u32 D = 0;  // synchronized files
  u64 I = 0;  // synchronized space
  u64 R = 0;  // free space
  u32 G = 0;  // errors
  u32 L = 0;  // performance mode
  double K = 0;  // files per second
  double O = 0;  // MB per second
  i32 M = 0;     // 1 when the progress is reported
  u32 N = 0;     // progress
  std::string E;  // status text
  std::string P;  // current file
};

// One letter: its field name, the member it carries (the member's type is the field's type
// on the wire), whether only the full record (mode 1) holds it, and for texts the buffer
// size a reader keeps (a longer text is cut on a character boundary).
struct DRX_CommandStatusLetter {
  using Status = tagDRX_SYNC_COMMAND_STATUS;
  const char* letter;
  std::variant<u32 Status::*, u64 Status::*, i32 Status::*, double Status::*, std::string Status::*> member;
  bool full_only;
  u32 text_size;
};

// The letters in the order the record carries them: the brief record's six, then the full
// record's eleven.
extern const DRX_CommandStatusLetter kDRX_CommandStatusLetters[17];

// Adds the letters of `mode` (0: brief, 1: full) to the record in table order. 0 when a
// field cannot be added.
int DRX_WriteCommandStatus(const tagDRX_SYNC_COMMAND_STATUS& status, u32 mode, DRX_ConfigObj* record);
// Reads every letter the record holds into *status; a missing letter leaves the member as it
// was. `where` names the caller in the reports of a text that was cut. 0 for a null argument.
int DRX_ReadCommandStatus(DRX_ConfigObj* record, tagDRX_SYNC_COMMAND_STATUS* status, const char* where);
