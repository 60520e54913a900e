// The server program's option table and its command-line parse (see corvansoptions.h).

#include "corvans/corvansoptions.h"

#include <string_view>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

using K = DRX_ServerOptionKind;

// clang-format off
constexpr tagDRX_SERVER_OPTION kServerOptions[] = {
    {"console", K::kFlag, nullptr, "run in this terminal (only as the first argument; else service mode)"},
    {"conf_name", K::kText, "NAME", "the product configuration <data root>/NAME.tdx (default corvan)"},
    {"control_port", K::kPort, "PORT", "the TCP control port and UDP discovery port (default: the user option)"},
    {"web_access_port", K::kPort, "PORT", "turns the web interface on for this run, on this port"},
    {"help", K::kFlag, nullptr, "print these options and exit"},
};
// clang-format on

const tagDRX_SERVER_OPTION* FindOption(std::string_view word) {
  for (const tagDRX_SERVER_OPTION& row : kServerOptions) {
    // Whole words are compared: "help" finds its row, "Help" does not. A lone "-" arrives as an
    // empty word, matches no row and is refused as unknown.
    if (word == row.word) return &row;
  }
  return nullptr;
}

// The value's check of its option; 1 when it holds, else 0 with *message.
int CheckValue(const tagDRX_SERVER_OPTION& row, const std::string& value, std::string* message) {
  // Every kind returns inside the switch, so the 0 after it is reached only by a value outside the
  // enum.
  switch (row.kind) {
    case K::kFlag:
      if (value.empty()) return 1;
      *message = "The option -" + std::string(row.word) + " takes no value.";
      return 0;
    case K::kText:
      // An empty text passes too, as with -conf_name and no word after it.
      return 1;
    case K::kPort: {
      u32 port = 0;
      if (DRX_ParseU32(value, &port) && port >= 1 && port <= 0xFFFF) return 1;
      *message = "Invalid port number for -" + std::string(row.word) + " - " + value + " (1 to 65535)";
      return 0;
    }
  }
  return 0;
}

}  // namespace

std::span<const tagDRX_SERVER_OPTION> DRX_GetServerOptions() { return kServerOptions; }

int DRX_ParseServerCommandLine(int argc, char** argv, DRX_ConfigObj* params, std::string* message) {
  DRX_Field* option = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i] != nullptr ? argv[i] : "";
    // A value can therefore not start with a dash: in "-control_port -5" the "-5" is looked up as
    // an option and refused.
    if (word[0] == '-') {
      if (FindOption(word + 1) == nullptr) {
        *message = std::string("Unknown option - ") + word;
        return 0;
      }
      // A repeated option finds its old field and goes on filling it. A new one starts with an
      // empty value, which is how a flag such as -help is recorded.
      if (!params->GetFieldByName(word + 1, &option)) {
        params->AddField(word + 1, "");
        if (!params->GetFieldByName(word + 1, &option)) {
          *message = "Internal error 1123.";
          return 0;
        }
      }
      continue;
    }
    if (option == nullptr) {
      *message = std::string("Unexpected command line argument - ") + word;
      return 0;
    }
    // For "-conf_name my conf" the value is first "my", then "my conf". A word after a flag is
    // stored here as well and refused by the check below.
    const std::string value =
        option->GetValueLength() == 0 ? std::string(word) : std::string(option->GetValue()) + " " + word;
    option->SetValue(value.c_str());
  }
  // Every option's whole value is checked once it is complete.
  for (const tagDRX_SERVER_OPTION& row : kServerOptions) {
    std::string value;
    if (params->GetField(row.word, &value) && !CheckValue(row, value, message)) return 0;
  }
  return 1;
}

std::string DRX_ServerUsageLine() {
  std::string line = "Usage: corvans";
  for (const tagDRX_SERVER_OPTION& row : kServerOptions) {
    // Gives " [-console]" for a flag and " [-control_port PORT]" for an option with a value.
    line += std::string(" [-") + row.word + (row.value != nullptr ? std::string(" ") + row.value : "") + "]";
  }
  return line;
}

std::string DRX_ServerHelpText() {
  std::string text = DRX_ServerUsageLine() + "\n\n";
  for (const tagDRX_SERVER_OPTION& row : kServerOptions) {
    const std::string left = std::string("-") + row.word + (row.value != nullptr ? std::string(" ") + row.value : "");
    // The left column is padded to 22 characters. The longest entry, "-web_access_port PORT", has
    // 21; one longer than 22 would push its help text out of line.
    text += DRX_Format("  %-22s %s\n", left.c_str(), row.help);
  }
  return text;
}
