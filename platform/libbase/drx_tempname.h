// The one rule for the names of temporary files that the file services write beside a file
// before renaming them over it (copies, zip staging, previous versions, record files): one
// function makes such a name, one recognises it, so writers and the scanner never disagree.
#pragma once

#include <string>
#include <string_view>

#include "libbase/drx_types.h"

// The suffix every temporary name ends with.
inline constexpr char DRX_TEMP_SUFFIX[] = ".corvantile";

// ".cv~<12 hex digits>~<name>.corvantile": hidden, random, and short enough that a writer's
// suffix (below) still keeps it within NAME_MAX (255 bytes); a long name is shortened in the
// temporary name only, on a UTF-8 boundary. The random part comes from a per-thread
// generator seeded from the system's random source, so making a name costs no system call.
std::string DRX_MakeTempName(std::string_view name);

// The length of the suffix a library writer adds to the name it is handed when it writes
// through a temporary of its own (libzip: "." and six letters or digits, made beside the
// staged archive and renamed over it).
inline constexpr size_t DRX_TEMP_WRITER_SUFFIX = 7;

// 1 when `name` (a file name, not a path) has the form DRX_MakeTempName gives, alone or
// followed by a writer's suffix ("." and six ASCII letters or digits). A user's file that
// merely ends in ".corvantile" is not a temporary name.
int DRX_IsTempName(std::string_view name);
