// The "Default File Classification Plugin" that ships with the product: its text (compiled
// in from data/default-classification.xml), its entry in a plug-in list, and its install
// into the plug-ins directory. Reading a plug-in file is the preview's (clsmodule.h).
#pragma once

#include <string>

#include "libbase/drx_types.h"

class DRX_ClsModuleList;
class KRL_Config;

inline constexpr const char* KRL_DEFAULT_PLUGIN_NAME = "Default File Classification Plugin";
// The file name inside the plug-ins directory (KRL_Config::GetPluginsDir).
inline constexpr const char* KRL_DEFAULT_PLUGIN_FILE = "default-classification.xml";

// The plug-in file's text as shipped.
const char* KRL_GetDefaultPluginText();
// "<plug-ins directory>/<file name>" of a plug-in list entry's file name; "" (with a level-5
// report) when the name is absolute or climbs out of the directory.
std::string KRL_GetPluginPath(const KRL_Config* product, const char* fileName);
// Adds the default plug-in's entry to the list unless an entry of that name is there.
int KRL_AddDefaultPlugin(DRX_ClsModuleList* list);
// Writes the shipped plug-in into the plug-ins directory (made 0700 when missing) when no
// file of that name is there; an existing file is never changed. *created says which.
int KRL_InstallDefaultPlugin(const KRL_Config* product, int* created, u32* error);
