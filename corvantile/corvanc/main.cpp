// corvanc: the client console of one Corvantile server.
#include "corvanc/drx_corvanc_main.h"

int main(int argc, char** argv) { return DRX_CorvancMain(argc, argv); }
