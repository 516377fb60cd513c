// The installer program.
#include "platform/log.h"

int main(int argc, char** argv) {
    (void)argv;
    plat::logPrintf("Zanth Setup: no setup.inf given\n");
    return argc > 1 ? 0 : 1;
}
