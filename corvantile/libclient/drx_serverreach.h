// How a dialog that saves to a server (the options dialog, the command editor) meets a
// connection that is down: it stays open with the user's edits and says so, and the user's
// next OK saves once the server can be reached again. Each program says it in its own words.
#pragma once

#include <functional>

class QWidget;

struct DRX_ServerReach {
  // 1 when requests can reach the server now, without a box. The network manager connects
  // to the host again first when its connection is down; the console, whose timer connects
  // again by itself, only looks (and notes a connection it finds down as lost).
  std::function<int()> connected;
  // The box over the dialog, which stays open: the server is not connected and what the
  // program does about it. Never sends the user to the connect dialog.
  std::function<void(QWidget* dialog)> showUnreachable;
};
