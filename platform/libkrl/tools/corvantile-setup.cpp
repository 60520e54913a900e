// corvantile-setup: the install step. Writes the default product configuration into the
// data root when it is missing (an existing one is never changed), creates state/ and
// reports/, and puts the shipped classification plug-in into the plug-ins directory when it
// is not there; with -web_dir it copies the web interface's resource files from that
// directory (built or installed) into the data root's web directory, replacing older copies.
// `make run`, `make install` and the test fixture run it before any program.
//
//   corvantile-setup [-conf_name NAME] [-web_dir DIR]
//
// The data root is chosen as every program chooses it (CORVANTILE_ROOT, else
// /var/lib/corvantile for root, else $XDG_DATA_HOME/corvantile).
#include <cstdio>
#include <cstring>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_defaultplugin.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_webresources.h"

namespace {

void Usage() { std::fprintf(stderr, "Usage: corvantile-setup [-conf_name NAME] [-web_dir DIR]\n"); }

}  // namespace

int main(int argc, char** argv) {
  DRX_SetReportConsole(1, DRX_LEVEL_WARNING);
  std::string confName = KRL_DEFAULT_CONF_NAME;
  std::string webDir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-conf_name") == 0 && i + 1 < argc) {
      confName = argv[++i];
    } else if (std::strcmp(argv[i], "-web_dir") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      webDir = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }
  if (!KRL_IsValidConfName(confName.c_str())) {
    std::fprintf(stderr, "corvantile-setup: invalid configuration name\n");
    return 1;
  }
  int created = 0;
  u32 error = 0;
  if (!KRL_InstallProductConfig(confName.c_str(), &created, &error)) {
    std::fprintf(stderr, "corvantile-setup: cannot install the product configuration (ERR:%" PRIu32 ") - %s\n", error,
                 DRX_GetErrorText(error).c_str());
    return 1;
  }
  std::string path;
  KRL_GetProductConfigPath(confName.c_str(), &path);
  std::printf("%s product configuration - %s\n", created ? "Created" : "Kept the existing", path.c_str());

  KRL_Config config(0);
  if (!config.Init(confName.c_str(), &error) || !config.LoadConfig(&error) ||
      !KRL_InstallDefaultPlugin(&config, &created, &error)) {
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
