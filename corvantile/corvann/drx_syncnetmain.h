// The network manager's program: the platform start, the application, the window's run.
#pragma once

// 0 after a normal end, 1 when the start failed.
int DRX_SyncNetMain(int argc, char** argv);
