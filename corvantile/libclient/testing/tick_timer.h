// Test support of the desktop programs: a window's refresh timer as the program runs it, for
// tests that wait on what the timer brings (a lost connection found and connected again
// behind a dialog) while their event loop runs.
#pragma once

#include <QObject>
#include <QTimer>

#include "libbase/drx_types.h"
#include "libclient/drx_clientwindow.h"

namespace drx_test {

// A tick of the window (DRX_ClientWindow::Tick) every 500 ms, counted, while the test's event
// loop runs; stopped when it goes.
class TickTimer {
 public:
  explicit TickTimer(DRX_ClientWindow* window) {
    QObject::connect(&timer_, &QTimer::timeout, window, [this, window] {
      ++ticks_;
      window->Tick();
    });
    timer_.start(500);
  }
  u32 Ticks() const { return ticks_; }

 private:
  QTimer timer_;
  u32 ticks_ = 0;
};

}  // namespace drx_test
