// The self tests empty the directories they are given. A directory may be emptied only when
// it is empty or absent the first time a self test uses it, or when an earlier self test
// recorded it as its own (by device and inode, in the data root's "selftest-dirs" file), so
// that a mistyped path can never wipe a user's tree. Nothing is written inside the trees.
#pragma once

#include <string>

// Claims `path` for a self test before its first clearing: 1 when the directory is recorded,
// empty, or absent (then it is created); an empty or created directory is recorded. 0 with
// *message set (a full sentence) when the directory holds entries and is not recorded, is
// not a directory, or cannot be created or recorded; nothing is changed then.
int DRX_ClaimSelfTestDirectory(const std::string& path, std::string* message);

// 1 when `path` is a directory recorded as a self test's own.
int DRX_IsSelfTestDirectory(const std::string& path);
