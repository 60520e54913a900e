// The command line of the desktop programs: "-name value ..." options collected into the
// window's options record. What the options mean is the program's business.
#pragma once

class DRX_ConfigObj;

// Walks argv from the second argument: "-name" makes `name` the current option (a text field
// of the record, added empty when missing); any other argument is a value of the current
// option, joined to an earlier value with one blank, so "-conf_name my config" and
// "-conf_name my -conf_name config" both give "my config". 1 on success; 0 for a value before
// any option (parsing stops there, the options read so far stay) and, after the report
// "Internal error 1123.", for an option the record cannot take.
int DRX_ParseClientCommandLine(int argc, char** argv, DRX_ConfigObj* options);
