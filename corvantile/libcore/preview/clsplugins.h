// Classification plug-ins by the name the user options list them under: loading one into a
// module, and the matcher through which file-matching rules of the plug-in kind (rule type
// 14) ask a plug-in whether a file falls into one of its classes. The plug-in file and its
// classification are clsmodule.h.
#pragma once

class DRX_ClsModule;
class KRL_Config;
class KRL_ConfigUser;

// Clears `module` and loads the plug-in that the user options' plug-in list names exactly
// `name`, from the product's plug-ins directory. 0 with a level-5 report "<caller>: Invalid
// plugin name - <name>" when the list has no such entry, or with the loader's report when
// the file cannot be read.
int DRX_LoadClsPlugin(KRL_Config* product, KRL_ConfigUser* user, const char* name, DRX_ClsModule* module,
                      const char* caller);

// Installs the matcher of plug-in rules for these configurations (they must outlive the
// installation). Each plug-in is loaded on first use and kept; a plug-in that cannot be
// loaded is reported once and matches nothing. Installing again starts an empty cache.
// The plug-in list is read when a plug-in is first used: change it only while no rule runs.
void DRX_InstallClassMatcher(KRL_Config* product, KRL_ConfigUser* user);
// Removes the matcher: plug-in rules then fail to initialise and match nothing.
void DRX_RemoveClassMatcher();
