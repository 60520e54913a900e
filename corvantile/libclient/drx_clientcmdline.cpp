// The desktop programs' command line, for drx_clientcmdline.h.
#include "libclient/drx_clientcmdline.h"

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"

// Fills the options record in one pass over argv, carrying the current option's field from its
// name to the values after it. The leading '-' alone decides what is a name, so a negative number
// such as -5 opens an option called 5.
int DRX_ParseClientCommandLine(int argc, char** argv, DRX_ConfigObj* options) {
  if (argc < 2 || argv == nullptr || options == nullptr) return 1;
  DRX_Field* current = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    if (argument[0] == '-') {
      const char* name = argument + 1;
      DRX_Field* field = nullptr;
      if (!options->GetFieldByName(name, &field)) {
        options->AddField(name, "");
        options->GetFieldByName(name, &field);
      }
      if (field == nullptr) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_ParseClientCommandLine: Internal error 1123.");
        return 0;
      }
      current = field;
      continue;
    }
    if (current == nullptr) return 0;  // a value before any option
    const char* earlier = current->GetValue();
    // A new option starts empty, so its first value gets no leading blank; a value already in the
    // record is extended, not replaced.
    const std::string value =
        earlier != nullptr && earlier[0] != '\0' ? std::string(earlier) + " " + argument : std::string(argument);
    current->SetValue(value.c_str());
  }
  return 1;
}
