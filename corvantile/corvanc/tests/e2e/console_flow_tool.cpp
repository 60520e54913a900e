// Helper of the console's end-to-end flow, in the data root of CORVANTILE_ROOT:
//   console_flow_tool -free_port                              prints a free loopback port
//   console_flow_tool -no_update_address                      empties the update server name of
//       the installed product configuration "corvan", so no update check leaves the machine
//   console_flow_tool -store_connection HOST PORT USER PASSWORD
//       stores the console's connection in its own user configuration (profile "_client" of
//       the product configuration "corvan", which must be installed)
// Exit code 0 on success, 1 with the reason on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libbase/drx_report.h"
#include "libbase/testing/net_test_util.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "console_flow_tool: %s\n", what);
  return 1;
}

int LoadProductConfig(KRL_Config* config) {
  u32 error = 0;
  return config->Init("corvan", &error) && config->LoadConfig(&error);
}

int NoUpdateAddress() {
  KRL_Config config(KRL_PRODUCT_SERVER);
  u32 error = 0;
  if (!LoadProductConfig(&config)) return Fail("the product configuration does not load");
  if (!config.SetUpdateServerName("") || !config.SaveConfig(&error)) return Fail("the product configuration is not saved");
  return 0;
}

int StoreConnection(const char* host, const char* portText, const char* user, const char* password) {
  char* end = nullptr;
  const unsigned long port = std::strtoul(portText, &end, 10);
  if (*portText == '\0' || *end != '\0' || port == 0 || port > 65535) return Fail("invalid port");
  KRL_Config config(KRL_PRODUCT_SERVER);
  u32 error = 0;
  if (!LoadProductConfig(&config)) return Fail("the product configuration does not load");
  DRX_SyncConfigUser user_config(&config, nullptr);
  int reset = 0;
  if (!user_config.Init(&config, "_client") || !user_config.LoadOrResetConfig(&config, &reset)) {
    return Fail("the console's user configuration does not load");
  }
  if (!user_config.SetConnectHostName(host) || !user_config.SetConnectUserName(user) ||
      !user_config.SetConnectPassword(password)) {
    return Fail("a connection setting is refused");
  }
  user_config.SetConnectControlPort(static_cast<u16>(port));
  if (!user_config.SaveConfig(&error)) return Fail("the console's user configuration is not saved");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  DRX_SetReportConsole(1, DRX_LEVEL_WARNING);
  if (argc == 2 && std::strcmp(argv[1], "-free_port") == 0) {
    drx_test::LoopbackPort free(false);
    if (free.port() == 0) return Fail("no free port");
    std::printf("%u\n", static_cast<unsigned>(free.port()));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "-no_update_address") == 0) return NoUpdateAddress();
  if (argc == 6 && std::strcmp(argv[1], "-store_connection") == 0) {
    return StoreConnection(argv[2], argv[3], argv[4], argv[5]);
  }
  return Fail("usage: -free_port | -no_update_address | -store_connection HOST PORT USER PASSWORD");
}
