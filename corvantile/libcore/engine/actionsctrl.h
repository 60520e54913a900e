// DRX_SyncActionsCtrl as the sync engine reaches it: the engine calls ExecuteActions at the
// end of a run with errors; the controller itself (its thread, queue and e-mail) lives in
// the notifications module.
#pragma once

#include "libcore/notify/syncactionsctrl.h"
