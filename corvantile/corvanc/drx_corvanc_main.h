// The console's program entry, in the library so tests can run it in-process: starts the
// platform library, builds the application and the main window, runs it and returns the exit
// code (0 after a normal end, 1 when the start failed or another console was running).
#pragma once

int DRX_CorvancMain(int argc, char** argv);
