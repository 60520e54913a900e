// corvans: the server program. Started by systemd (corvans.service) or with -console as its
// first argument; everything else is corvansentry.cpp's.

#include "corvans/corvansentry.h"

int main(int argc, char** argv) { return DRX_CorvansMain(argc, argv); }
