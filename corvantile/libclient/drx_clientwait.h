// Work that may wait on the network, run from the GUI thread without freezing it: the work
// runs on a thread of its own while the GUI thread's event loop goes on (timers, painting,
// posted events); user input waits until the work ends. Not for work that touches widgets.
#pragma once

#include <functional>

// Runs `work` beside the event loop and returns its result. The caller keeps whatever the work
// uses from being used elsewhere meanwhile (a tick that comes during the wait must not start
// the same work again).
int DRX_RunBesideEventLoop(const std::function<int()>& work);
