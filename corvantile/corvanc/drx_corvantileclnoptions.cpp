#include "corvanc/drx_corvantilecln.h"

#include "libcore/protocol/corvantileinterface.h"

void DRX_CorvantileCln::AdvancedOptions() {}
