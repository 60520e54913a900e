// DRX_ProbeDirectory: a look at a directory that the caller is about to walk - does it exist,
// is it a directory, can it be listed and entered - so that a walker can tell "absent" from
// "there but unreadable" before it decides anything. Walks themselves are in drx_dir.h.
#pragma once

#include "libbase/drx_fileinfo.h"

// Follows a final symlink (the caller chose to enter the path). 1 when the path is a
// directory that this process may list and enter. 0 otherwise with *error (optional):
// DRX_ERR_NOT_FOUND only when nothing is there; DRX_ERR_NOT_DIRECTORY when the path, or a
// directory on the way to it, is something else; for anything else the code from
// DRX_TranslateFileError (no permission to list or enter it: DRX_ERR_OPEN_REFUSED).
// When the path exists, *info (optional) describes what it leads to, also on failure;
// otherwise it is cleared.
int DRX_ProbeDirectory(const char* path, tagDRX_FILE_INFO* info, u32* error);
