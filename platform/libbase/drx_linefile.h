// Small text files of whole lines that several processes share (lists of identities, one per
// line): a lookup under a shared lock and an append under an exclusive one, each waiting for
// the other processes' turns, so that programs running side by side never lose each other's
// lines. Not for large files (the whole file is read) nor for records (drx_record_file.h).
#pragma once

#include <string>

#include "libbase/drx_types.h"

// Looks for a line that is exactly `line` (without its line break) in the file. 1 when the
// file could be read, or is missing (no lines), with *found 1 or 0; 0 with *error (optional,
// DRX_TranslateFileError) when it cannot be read. A final symbolic link is never followed.
int DRX_FindLine(const char* path, const std::string& line, int* found, u32* error = nullptr);

// Appends `line` and "\n" unless the file already holds that line; a missing file is created
// with mode 0600 (never through a final symbolic link). The data are on the device before 1
// is returned. 0 with *error (optional) otherwise; a line holding "\n" is refused
// (DRX_ERR_INVALID_ARGUMENT).
int DRX_AddLine(const char* path, const std::string& line, u32* error = nullptr);
