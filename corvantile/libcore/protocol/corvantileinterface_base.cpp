// The interface object itself; its login and wrappers live in their own files.
#include "libcore/protocol/corvantileinterface.h"

DRX_CorvantileInterface::DRX_CorvantileInterface() = default;
DRX_CorvantileInterface::~DRX_CorvantileInterface() = default;
