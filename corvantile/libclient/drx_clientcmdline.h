// The command line of the desktop programs: "-name value ..." options collected into the
// window's options record.
#pragma once

class DRX_ConfigObj;

// Walks argv from the second argument: "-name" makes `name` the current option (a text field
// of the record, added empty when missing); any other argument is a value of the current
// option, joined to an earlier value with one blank. 1 on success; 0 for a value before any
// option (parsing stops there).
int DRX_ParseClientCommandLine(int argc, char** argv, DRX_ConfigObj* options);
