// The utility's words about the machine's network: the mounted network file systems, the
// software update check and the connection test. The work is the platform's; these words
// read their options, call it and print what it gives.

#include <cinttypes>
#include <cstdio>
#include <string>

#include "corvantile.h"
#include "libbase/drx_console.h"
#include "libbase/drx_system.h"
#include "libbase/drx_testconnect.h"
#include "libkrl/krl_netuse.h"
#include "libkrl/krl_update.h"

namespace {

// How often -check_updates looks at the running check and at the keyboard.
constexpr u32 kUpdatePollMs = 200;

}  // namespace

int DRX_Corvantile::ShowConnectedSharesWord() {
  DRX_NetUseList shares;
  u32 error = 0;
  if (!shares.Update(&error)) {
    std::printf("Cannot update list of connected shares (ERR:%" PRIu32 ")\n", error);
    return 0;
  }
  shares.Show();
  return 1;
}

int DRX_Corvantile::CheckUpdatesWord() {
  KRL_UpdateManager manager(GetConfig(), GetUserConfig(), GetOptions());
  u32 error = 0;
  // The check's thread prints the banner before its outcome.
  if (!manager.CheckUpdates(&error, "\nUpdate Manager Started ... \n\n")) {
    std::printf("Cannot start update manager (ERR:%" PRIu32 ")\n", error);
    return 0;
  }
  DRX_ConsoleKeys keys;
  while (manager.GetProcessStatus() == KRL_UPDATE_STATUS_ACTIVE && !keys.IsEscPressed()) DRX_Sleep(kUpdatePollMs);
  manager.StopAll();
  return 1;
}

int DRX_Corvantile::TestConnectWord() {
  std::string host;
  GetOptionText("host", &host, DRX_MAX_NAME);
  if (host.empty()) {
    std::printf("Please specify a host name to connect to.\n");
    return 0;
  }
  u16 port = 0;
  if (!GetOption("port", &port) || port == 0) {
    std::printf("Please specify a port number to connect to.\n");
    return 0;
  }
  u32 family = 0;
  u32 stopAtFirst = 1;
  int delay = 0;
  u32 timeout = 1000;
  GetOption("hf", &family);
  GetOption("hs", &stopAtFirst);
  GetOption("dc", &delay);
  GetOption("ct", &timeout);
  DRX_ConfigObj results("Results");
  u32 error = 0;
  if (!DRX_TestConnect(host.c_str(), port, family, stopAtFirst, delay, timeout, &results, &error)) {
    std::printf("Cannot test network connection (ERR:%" PRIu32 ").", error);
    return 0;
  }
  if (results.GetFieldCount() == 0) {
    std::printf("No network addresses to display.\n");
    return 0;
  }
  for (DRX_Field* entry = results.GetHead(); entry != nullptr; entry = entry->GetNext()) {
    std::printf("\n%s\n\n", entry->GetName());
    auto* record = dynamic_cast<DRX_ConfigObj*>(entry);
    if (record == nullptr) continue;
    for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
      std::printf("%-20s - %s\n", field->GetName(), field->GetValue() != nullptr ? field->GetValue() : "");
    }
  }
  return 1;
}
