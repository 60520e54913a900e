// The program entry of the desktop programs: the platform library, the application (unless one
// exists: tests run the programs in-process), the window's run, the exit code.
#pragma once

#include <functional>

class QApplication;

// "Unable to initialize DRX platform library." and 1 when the platform does not start; else
// `run` makes the window and runs it (1 after a normal end; the window is gone before the
// application), and the exit code is 0 for that, 1 otherwise.
int DRX_RunClientProgram(int argc, char** argv, const std::function<int(QApplication*)>& run);
