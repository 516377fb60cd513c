// Entry point of the Tavrik mini-app.
#include "engine/core/kxreng.h"
#include "plugin/plugin.h"

BRSCA_ENTRY int MiniAppMain() {
    kxrDllInit();
    return 0;
}
