// Entry point that MicroStation calls after loading the plug-in.
#include "engine/core/kxreng.h"
#include "plugin/plugin.h"

BRSCA_ENTRY int MdlMain(int argc, wchar_t** argv) {
    (void)argc;
    (void)argv;
    kxrDllInit();
    return 0;
}
