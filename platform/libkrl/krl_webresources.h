// The web interface's resource files (style sheet, page scripts, icons, chart scripts): the
// rule for a resource's name and the install step's copy of a built or installed resource
// directory into the product's web directory. Serving them is the web interface's job.
#pragma once

#include "libbase/drx_types.h"

class KRL_Config;

// 1 when `name` can name a file of a web directory: one plain name of [A-Za-z0-9._-], at most
// 255 bytes, not "." or "..". Anything else (a path, an encoded or empty name) is not one.
int KRL_IsWebResourceName(const char* name);

// Copies every regular file with a resource name from `fromDir` into the product's web
// directory (KRL_Config::GetHttpdDir, made 0700 when missing); each replaces the file of its
// name atomically (mode 0644), other files there are kept. Links, subdirectories and other
// names in `fromDir` are passed over with a warning. *copied counts the files written.
// 0 with *error (and a level-5 report naming the file) when `fromDir` cannot be listed or a
// file cannot be read or written; files copied before stay.
int KRL_InstallWebResources(const KRL_Config* product, const char* fromDir, u32* copied, u32* error);
