// What the network manager's window shows of the poller's totals: the status bar's counts and
// icon, the tray status and tooltip, and which part of the views a refresh redraws. Pure
// functions of the totals, so that each rule is one place.
#pragma once

#include <string>

#include "corvann/hosts/drx_syncnetmanager.h"
#include "libbase/drx_types.h"

// One count of the status bar: its label's prefix, its minimum width, and the total it shows
// (null: the number of hosts in the list).
struct DRX_NetStatusField {
  const char* prefix;
  int width;
  u32 DRX_SyncNetTotals::*total;
};
inline constexpr DRX_NetStatusField DRX_NET_STATUS_FIELDS[] = {
    {"Hosts: ", 74, nullptr},
    {"Connected: ", 100, &DRX_SyncNetTotals::connectedHosts},
    {"Active: ", 78, &DRX_SyncNetTotals::activeHosts},
    {"Failed: ", 76, &DRX_SyncNetTotals::failedHosts},
    {"Errors: ", 76, &DRX_SyncNetTotals::errorTotal},
};
inline constexpr int DRX_NET_STATUS_FIELD_COUNT = 5;

// The text of the status bar's field `index` (0 to 4): "Hosts: 2".
std::string DRX_NetStatusText(int index, const DRX_SyncNetTotals& totals, u32 hostCount);
// The status icon: error when a host failed, else warning for errors, ready when any host is
// connected, else idle.
const char* DRX_NetStatusIcon(const DRX_SyncNetTotals& totals);
// The tray status (DRX_TRAY_*) and tooltip of the totals: failures before errors before
// connections.
void DRX_NetTrayStatus(const DRX_SyncNetTotals& totals, u32* status, std::string* text);

// What a refresh redraws.
enum class DRX_NetRefresh {
  kHosts,     // a host changed: its rows, the status bar and tray, and the command list rebuilt
  kCommands,  // a server's command list changed: the command list rebuilt
  kInPlace,   // only the command list's values
};
// Compares the totals with the last seen ones and moves those on.
DRX_NetRefresh DRX_NetRefreshOf(const DRX_SyncNetTotals& totals, u32* lastChangeTotal, u32* lastStatusIdTotal);
