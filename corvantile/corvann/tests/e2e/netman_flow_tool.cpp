// Helper of the network manager's end-to-end flow:
//   netman_flow_tool -store_hosts HOST PORT USER PASSWORD [HOST PORT USER PASSWORD ...]
//       writes the manager's host list into its own user configuration (profile "_network"
//       of the product configuration "corvan", which must be installed), through the
//       manager's own host list and record
// Exit code 0 on success, 1 with the reason on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvann/hosts/drx_syncnetconfig.h"
#include "corvann/hosts/drx_syncnetmanager.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"

namespace netman_flow_tool {

int Fail(const char* what) {
  std::fprintf(stderr, "netman_flow_tool: %s\n", what);
  return 1;
}

int StoreHosts(int count, char** fields) {
  KRL_Config product(KRL_PRODUCT_SERVER);
  u32 error = 0;
  if (!product.Init("corvan", &error) || !product.LoadConfig(&error)) return Fail("the product configuration does not load");
  DRX_SyncConfigUser user(&product, nullptr);
  int reset = 0;
  if (!user.Init(&product, "_network") || !user.LoadOrResetConfig(&product, &reset)) {
    return Fail("the manager's user configuration does not load");
  }
  // No poller runs: the host list is this thread's.
  DRX_SyncNetManager manager(&product, &user, nullptr);
  if (!manager.LoadHostList(&user)) return Fail("the stored host list does not load");
  for (int i = 0; i + 3 < count; i += 4) {
    char* end = nullptr;
    const unsigned long port = std::strtoul(fields[i + 1], &end, 10);
    if (*fields[i + 1] == '\0' || *end != '\0' || port == 0 || port > 65535) return Fail("invalid port");
    if (!manager.GetNetConfig()->AddHost(fields[i], static_cast<u16>(port), fields[i + 2], fields[i + 3])) {
      return Fail("a host is refused");
    }
  }
  if (!manager.SaveHostList(&user) || !user.SaveConfig(&error)) return Fail("the host list is not saved");
  return 0;
}

}  // namespace netman_flow_tool

int main(int argc, char** argv) {
  DRX_SetReportConsole(1, DRX_LEVEL_WARNING);
  if (argc >= 6 && (argc - 2) % 4 == 0 && std::strcmp(argv[1], "-store_hosts") == 0) {
    return netman_flow_tool::StoreHosts(argc - 2, argv + 2);
  }
  return netman_flow_tool::Fail("usage: -store_hosts HOST PORT USER PASSWORD [HOST PORT USER PASSWORD ...]");
}
