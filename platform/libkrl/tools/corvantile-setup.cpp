// corvantile-setup: the install step. Writes the default product configuration into the
// data root when it is missing (an existing one is never changed), creates state/ and
// reports/, and puts the shipped classification plug-in into the plug-ins directory when it
// is not there; with -web_dir it copies the web interface's resource files from that
// directory (built or installed) into the data root's web directory, replacing older copies.
// `make run`, `make install` and the test fixture run it before any program.
//
//   corvantile-setup [-conf_name NAME] [-web_dir DIR]
//   corvantile-setup [-conf_name NAME] -reset_server_password
//   corvantile-setup -help
//
// Exit codes: 0 done (and for -help), 1 a refused command line (an unknown option, a missing
// value, -web_dir with -reset_server_password) or a failed step.
//
// The second form is the offline reset of the server password (krl_secretreset.h), run as root
// with the server stopped after the machine key was lost: it reads the new password from
// standard input (one line), makes a new machine key when needed, seals again what it can and
// lists the secrets it had to blank.
//
// Neither form changes anything while a server runs on the configuration (it holds the run
// lock, krl_paths.h), nor when the lock cannot be taken for another reason (not a regular
// file, no permission, a read-only root): the install step says why and ends with exit code
// 1, and it holds the lock itself while it writes.
//
// The data root is chosen as every program chooses it (CORVANTILE_ROOT, else
// /var/lib/corvantile for root, else $XDG_DATA_HOME/corvantile).
#include <termios.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_filelock.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_defaultplugin.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_secretreset.h"
#include "libkrl/krl_webresources.h"

namespace {

constexpr const char* kUsage =
    "Usage: corvantile-setup [-conf_name NAME] [-web_dir DIR]\n"
    "       corvantile-setup [-conf_name NAME] -reset_server_password\n"
    "       corvantile-setup -help\n";

// What the command line asks for.
struct SetupRequest {
  std::string confName = KRL_DEFAULT_CONF_NAME;
  std::string webDir;
  bool resetPassword = false;
  bool help = false;
};

// The options: a flag takes nothing, the others the next argument (not empty).
struct SetupOption {
  const char* word;   // with its dash
  const char* value;  // the value's name, or null for a flag
  void (*apply)(SetupRequest* request, const char* value);
  const char* help;
};
// clang-format off
constexpr SetupOption kOptions[] = {
    {"-conf_name", "NAME", [](SetupRequest* r, const char* v) { r->confName = v; },
     "the product configuration <data root>/NAME.tdx (default corvan)"},
    {"-web_dir", "DIR", [](SetupRequest* r, const char* v) { r->webDir = v; },
     "copy the web interface's files from DIR into the data root"},
    {"-reset_server_password", nullptr, [](SetupRequest* r, const char*) { r->resetPassword = true; },
     "set a new server password read from standard input (server stopped)"},
    {"-help", nullptr, [](SetupRequest* r, const char*) { r->help = true; }, "print these options and exit"},
};
// clang-format on

const SetupOption* FindOption(const char* word) {
  for (const SetupOption& row : kOptions) {
    if (std::strcmp(row.word, word) == 0) return &row;
  }
  return nullptr;
}

// A refused command line: the reason and the usage on standard error; exit code 1.
int Refuse(const std::string& reason) {
  std::fprintf(stderr, "corvantile-setup: %s\n%s", reason.c_str(), kUsage);
  return 1;
}

// One line of standard input without its line break, not echoed when it is a terminal.
bool ReadPassword(std::string* password) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios before {};
  if (terminal && tcgetattr(STDIN_FILENO, &before) == 0) {
    std::fprintf(stderr, "New server password: ");
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  char buffer[1024];
  const bool read = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    std::fprintf(stderr, "\n");
  }
  if (read) password->assign(buffer);
  DRX_Cleanse(buffer, sizeof buffer);
  while (!password->empty() && (password->back() == '\n' || password->back() == '\r')) password->pop_back();
  return read;
}

int ResetServerPassword(const std::string& confName) {
  std::string password;
  if (!ReadPassword(&password) || password.empty()) {
    std::fprintf(stderr, "corvantile-setup: no new server password on standard input\n");
    return 1;
  }
  KRL_SecretReset reset;
  u32 error = 0;
  const int done = KRL_ResetServerPassword(confName.c_str(), password, &reset, &error);
  KRL_WipeText(&password);
  if (!done) {
    std::fprintf(stderr, "corvantile-setup: the server password was not reset (ERR:%" PRIu32 ") - %s\n", error,
                 DRX_GetErrorText(error).c_str());
    return 1;
  }
  if (reset.newKey) {
    std::printf("Made a new machine key - %s\n", reset.keyFile.c_str());
    if (!reset.keptKey.empty()) std::printf("The old key file was kept as - %s\n", reset.keptKey.c_str());
  }
  for (const std::string& file : reset.files) std::printf("Saved - %s\n", file.c_str());
  std::printf("Sealed again: %" PRIu32 " secrets\n", reset.resealed);
  if (reset.blanked.empty()) {
    std::printf("No secret had to be blanked.\n");
  } else {
    std::printf("These secrets could not be opened and were blanked; enter them again:\n");
    for (const std::string& secret : reset.blanked) std::printf("  %s\n", secret.c_str());
  }
  std::printf("The server password was reset. Start the server and log in with it.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  DRX_SetReportConsole(1, DRX_LEVEL_WARNING);
  SetupRequest request;
  for (int i = 1; i < argc; ++i) {
    const SetupOption* option = FindOption(argv[i]);
    if (option == nullptr) return Refuse(std::string("unknown option - ") + argv[i]);
    const char* value = "";
    if (option->value != nullptr) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Refuse(std::string("the option ") + argv[i] + " needs a value");
      value = argv[++i];
    }
    option->apply(&request, value);
  }
  if (request.help) {
    std::printf("%s\n", kUsage);
    for (const SetupOption& row : kOptions) {
      std::printf("  %-28s %s\n", (std::string(row.word) + (row.value != nullptr ? std::string(" ") + row.value : "")).c_str(), row.help);
    }
    return 0;
  }
  if (request.resetPassword && !request.webDir.empty()) {
    return Refuse("-web_dir and -reset_server_password do not go together");
  }
  const std::string& confName = request.confName;
  const std::string& webDir = request.webDir;
  if (!KRL_IsValidConfName(confName.c_str())) {
    std::fprintf(stderr, "corvantile-setup: invalid configuration name\n");
    return 1;
  }
  if (request.resetPassword) return ResetServerPassword(confName);
  DRX_FileLock running;
  u32 error = 0, holder = 0;
  if (!KRL_LockServerRun(confName.c_str(), &running, &error, &holder)) {
    std::fprintf(stderr, "corvantile-setup: %s Nothing was changed%s.\n",
                 KRL_RunLockRefusalText(confName.c_str(), error, holder).c_str(),
                 error == DRX_ERR_FILE_IN_USE ? "; stop the server first" : "");
    return 1;
  }
  error = 0;
  int created = 0;
  if (!KRL_InstallProductConfig(confName.c_str(), &created, &error)) {
    std::fprintf(stderr, "corvantile-setup: cannot install the product configuration (ERR:%" PRIu32 ") - %s\n", error,
                 DRX_GetErrorText(error).c_str());
    return 1;
  }
  // An existing configuration is kept only when it loads; a damaged one is moved aside by
  // the load and reported as such (a new one is installed by the next run).
  KRL_Config config(0);
  if (!config.Init(confName.c_str(), &error) || !config.LoadConfig(&error)) {
    const std::string damaged = KRL_DamagedConfigText(config, error);
    if (!damaged.empty()) {
      std::fprintf(stderr, "corvantile-setup: %s Run corvantile-setup again to install a new one.\n", damaged.c_str());
    } else {
      std::fprintf(stderr, "corvantile-setup: cannot load the product configuration %s (ERR:%" PRIu32 ") - %s\n",
                   config.GetConfigFileName(), error, DRX_GetErrorText(error).c_str());
    }
    return 1;
  }
  std::printf("%s product configuration - %s\n", created ? "Created" : "Kept the existing", config.GetConfigFileName());

  if (!KRL_InstallDefaultPlugin(&config, &created, &error)) {
    std::fprintf(stderr, "corvantile-setup: cannot install the classification plug-in (ERR:%" PRIu32 ") - %s\n",
                 error, DRX_GetErrorText(error).c_str());
    return 1;
  }
  std::printf("%s classification plug-in - %s/%s\n", created ? "Installed" : "Kept the existing",
              config.GetPluginsDir(), KRL_DEFAULT_PLUGIN_FILE);

  if (!webDir.empty()) {
    u32 copied = 0;
    if (!KRL_InstallWebResources(&config, webDir.c_str(), &copied, &error)) {
      std::fprintf(stderr, "corvantile-setup: cannot install the web resources from %s (ERR:%" PRIu32 ") - %s\n",
                   webDir.c_str(), error, DRX_GetErrorText(error).c_str());
      return 1;
    }
    std::printf("Installed %" PRIu32 " web resource files - %s\n", copied, config.GetHttpdDir());
  }
  return 0;
}
