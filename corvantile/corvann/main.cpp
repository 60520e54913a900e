/*
 * Passes the command line unchanged to DRX_SyncNetMain, whose return value becomes the exit code.
 */
#include "corvann/drx_syncnetmain.h"

int main(int argc, char** argv) { return DRX_SyncNetMain(argc, argv); }
