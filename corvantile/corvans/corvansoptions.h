// The server program's command line: one row per option it knows, the parse into the options
// record "Params" that the entry and the controller share, and the usage texts. Not for what
// the options do (the controller reads them).
#pragma once

#include <span>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

// What an option takes after it.
enum class DRX_ServerOptionKind : u8 {
  kFlag,  // nothing
  kText,  // one or more words, joined by one blank
  kPort,  // a port number 1...65535, read whole
};

struct tagDRX_SERVER_OPTION {
  const char* word;  // without its dash; case-sensitive
  DRX_ServerOptionKind kind;
  const char* value;  // the value's name in the usage texts, or null for a flag
  const char* help;   // its line in the text of -help
};

// The options in the order of the usage texts.
std::span<const tagDRX_SERVER_OPTION> DRX_GetServerOptions();

// Parses argv[1..argc-1] into `params` (one text field per option given): an argument that
// starts with "-" names an option, the words after it are its value, joined by one blank (a
// repeated option goes on appending). 1 when every option is one of the table and holds what
// it takes; otherwise 0 with the reason in *message ("Unknown option - -x", "The option
// -console takes no value.", "Invalid port number for -control_port - 99999 (1 to 65535)",
// "Unexpected command line argument - x" for a word before any option); `params` may then
// hold the options before the refused one.
int DRX_ParseServerCommandLine(int argc, char** argv, DRX_ConfigObj* params, std::string* message);

// The one line that follows a refused command line on standard error.
std::string DRX_ServerUsageLine();
// The text of -help: the usage line and one line per option.
std::string DRX_ServerHelpText();
