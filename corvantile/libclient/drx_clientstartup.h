// Start-up steps both desktop programs take: loading their own user configuration (an
// unreadable one is kept aside, never overwritten) and removing the file a finished update
// names with -update. Boxes and exit codes stay with the programs.
#pragma once

#include <string>

class DRX_SyncConfigUser;
class KRL_Config;

// How the program's own user configuration came to be in memory.
enum class DRX_ClientConfigLoad {
  kLoaded,       // read from its file
  kDefaults,     // no file yet (a first start): the defaults were written
  kReset,        // unreadable: the file was kept aside and the defaults were written
  kResetFailed,  // unreadable, and the defaults could not be written (or the file not kept aside)
  kFailed,       // not loaded for another reason (reported); nothing was written
};

// Loads `user` (already Init'ed on its file) with `config`. A file that cannot be used is
// renamed to "<file>.corrupt-<time>" (mode 0600, named in a level-4 report) before the
// defaults are written, so the only copy is never overwritten; *keptAs (optional) receives
// that name when it is known. A sealed secret this machine cannot open is no damage: the
// configuration loads and holds that secret unopened (KRL_ConfigUser::IsSecretOptionUnopened).
// Every configuration it loads or writes holds the four GUI options (DRX_AddClientGuiOptions).
DRX_ClientConfigLoad DRX_LoadClientUserConfig(DRX_SyncConfigUser* user, KRL_Config* config, std::string* keptAs);

// The desktop programs' own profiles are made from the server's product type, whose option
// table lacks some GUI options: adds "Show Main Toolbar", "Save Last GUI Layout", "Minimize To
// System Tray" and "Start Minimized" with their defaults where the record lacks them (a stored
// value stays). 1.
int DRX_AddClientGuiOptions(DRX_SyncConfigUser* user);

// The update file of -update: deleted only when the path itself (never a link's target) is a
// regular file; a directory, a link or another kind of entry is kept with a level-4 report. 1
// when nothing is left to do (deleted, or nothing there); 0 after the report otherwise.
int DRX_DeleteUpdateFile(const char* path);
