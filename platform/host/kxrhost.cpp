// Stand-in host: loads the engine, brings it up as a CAD host does and reports
// what it runs on. KXR_SIMULATED_GPU selects the simulated GPU device.
#include "engine/core/kxreng.h"
#include "platform/log.h"

int main() {
    kxrDllInit();
    kxrSetTelemetrySession(0, 0, 0, 0, 0);
    wchar_t folder[] = L"";
    uint32_t* frame = kxrInit(480, 640, 1024, false, folder);
    if (!frame) {
        plat::logPrintf("kxrhost: the engine did not start\n");
        return 1;
    }
    if (kxrGetCpuMode()) {
        plat::logPrintf("kxrhost: engine loaded, rendering on the CPU (no usable GPU)\n");
    } else {
        plat::logPrintf("kxrhost: engine loaded, rendering on the GPU (%llu MB)\n",
                        (unsigned long long)kxrGetGPUDetectedMemory());
    }
    kxrFree();
    return 0;
}
