// Checks of a sync pair's root directories before a run: whether the place of a root exists
// (its parent directory) and whether a directory holds anything. Listing and walking trees is
// drx_dir.h's; these only look at one or two entries.
#pragma once

#include "libbase/drx_types.h"

// 1 when the directory that holds `path` exists (the path itself need not exist yet: a
// destination root is created by the run). The parent of "/" is "/". A relative path is
// taken from the current directory. 0 for a null or empty path or one of DRX_MAX_PATH bytes
// or more.
int DRX_IsRootPathExists(const char* path);

// 1 when `path` is a directory that can be read and holds at least one entry besides "."
// and ".."; 0 otherwise (missing, unreadable, not a directory, empty).
int DRX_IsDirPopulated(const char* path);
