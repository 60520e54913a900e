#include "corvanc/drx_corvantilecln.h"

#include "libcore/protocol/corvantileinterface.h"

int DRX_CorvantileCln::Connect(const char*, u16, const char*, const char*, int, u32) { return 0; }
int DRX_CorvantileCln::Disconnect() { return 1; }
void DRX_CorvantileCln::DisconnectNow() {}
void DRX_CorvantileCln::LeaveSlot() { --slot_depth_; }
int DRX_CorvantileCln::CheckConnection(int) { return IsConnected(); }
int DRX_CorvantileCln::ShowServiceAccountWarning() { return 1; }
void DRX_CorvantileCln::DefaultConnect() {}
void DRX_CorvantileCln::ConnectToServer() {}
