// Loading a saved configuration into the running server: the whole configuration or only the
// commands it adds, each command checked by the caller's check (the command service's: the
// allowed roots and the fields the caller may not change). Not for changes of single
// commands.
#pragma once

#include "libcore/config/configlist.h"

class DRX_SyncConfigUser;
class DRX_SyncTaskManager;
class KRL_Config;

// The loads of a saved configuration (the controller's LoadConfiguration and LoadCommands,
// which agents and the cluster manager call). Neither holds a configuration lock when called.
//
// LoadConfiguration: an unknown name, or a snapshot that cannot be read or holds a command
// that `check` refuses (given the running command of its id), fails before anything stops
// ("DRX_CorvantileCtrl::LoadConfiguration: Invalid configuration name - <name>" for the
// first). Then every task is
// stopped through a request block (10000 ms; "...: Cannot stop running tasks"), the command
// monitors stop, the snapshot becomes the current configuration (saved, state files
// restored), the priorities option is read again, and the monitors start again (also after
// a failed load).
int DRX_LoadSavedConfiguration(KRL_Config* config, DRX_SyncConfigUser* user, DRX_SyncConfigList* list,
                               DRX_SyncTaskManager* tasks, const char* name, const DRX_ConfigCommandCheck& check);
// LoadCommands: the snapshot's commands that the current configuration lacks are added with
// their state files, and the configuration is saved; running tasks go on, the command
// monitors stop and start again around it.
int DRX_LoadSavedCommands(DRX_SyncConfigList* list, DRX_SyncTaskManager* tasks, const char* name,
                          const DRX_ConfigCommandCheck& check);
// One level-4 report when an account of the loaded configuration has the server user name
// (a configuration stored so before such names were refused): the server account wins its
// logins.
void DRX_ReportAccountNamedAsServer(DRX_SyncConfigUser* user);
