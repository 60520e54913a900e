#include "corvanc/drx_corvantilecln.h"

#include "libcore/protocol/corvantileinterface.h"

void DRX_CorvantileCln::AdvancedOptions() {}
int DRX_CorvantileCln::CopyGuiOptions(KRL_ConfigUser*, KRL_ConfigUser*) { return 1; }
