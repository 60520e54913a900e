// The configuration loading every program does at its start: the product configuration
// chosen by -conf_name, its product type, then the user configuration (reset to the defaults,
// with the damaged file kept aside, when it cannot be read) and the classification plug-ins.
#pragma once

#include "libbase/drx_types.h"

class DRX_SyncConfigUser;
class KRL_Config;

// Product types a program accepts besides the two server types.
enum : u32 {
  DRX_ACCEPT_SERVER_ONLY = 0,
  DRX_ACCEPT_WORKSTATION = 1,
};

// Loads both configurations; 0 after a level-5 report ("Unable to load product
// configuration." followed by the way out: "To install it, run: corvantile-setup -conf_name
// <name> (<file>: <cause>)", for a file found damaged "The product configuration <file> is
// damaged; it was moved aside as <name>. To install a new one, run: corvantile-setup
// -conf_name <name>", or "Invalid configuration name - <name>"; "Product configuration
// file is invalid."; "Unable to load user configuration file." or the reset's own). Takes the
// user configuration's lock itself.
int DRX_LoadProgramConfigs(KRL_Config* config, DRX_SyncConfigUser* userConfig, const char* confName, u32 accept);
