// Helper of the console's end-to-end flow, in the data root of CORVANTILE_ROOT:
//   console_flow_tool -free_port                              prints a free loopback port
//   console_flow_tool -no_update_address                      empties the update server name of
//       the installed product configuration "corvan", so no update check leaves the machine
//   console_flow_tool -iconify WINDOW                         iconifies the X window (decimal id)
//       as a window manager does: WM_STATE Iconic, then unmapped (no window manager runs on
//       the flow's private X server)
//   console_flow_tool -store_connection HOST PORT USER PASSWORD
//       stores the console's connection in its own user configuration (profile "_client" of
//       the product configuration "corvan", which must be installed)
// Exit code 0 on success, 1 with the reason on standard error.
#include <xcb/xcb.h>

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

int Iconify(const char* windowText) {
  char* end = nullptr;
  const unsigned long window = std::strtoul(windowText, &end, 10);
  if (*windowText == '\0' || *end != '\0' || window == 0) return Fail("invalid window id");
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (connection == nullptr || xcb_connection_has_error(connection)) {
    if (connection != nullptr) xcb_disconnect(connection);
    return Fail("no X display");
  }
  const char kName[] = "WM_STATE";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
  int result = 1;
  if (atom == nullptr) {
    Fail("the atom WM_STATE is missing");
  } else {
    const uint32_t state[2] = {3, 0};  // IconicState, no icon window
    const xcb_window_t id = static_cast<xcb_window_t>(window);
    xcb_void_cookie_t changed =
        xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, id, atom->atom, atom->atom, 32, 2, state);
    xcb_void_cookie_t unmapped = xcb_unmap_window_checked(connection, id);
    xcb_generic_error_t* error1 = xcb_request_check(connection, changed);
    xcb_generic_error_t* error2 = xcb_request_check(connection, unmapped);
    result = error1 == nullptr && error2 == nullptr ? 0 : Fail("the window cannot be iconified");
    std::free(error1);
    std::free(error2);
    std::free(atom);
  }
  xcb_disconnect(connection);
  return result;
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
  if (argc == 3 && std::strcmp(argv[1], "-iconify") == 0) return Iconify(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "-store_connection") == 0) {
    return StoreConnection(argv[2], argv[3], argv[4], argv[5]);
  }
  return Fail("usage: -free_port | -no_update_address | -iconify WINDOW | -store_connection HOST PORT USER PASSWORD");
}
