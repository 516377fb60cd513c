// Stand-in host: loads the engine, brings it up as a CAD host does, reports what it
// renders on and reads the headers of the point files named on the command line.
// KXR_SIMULATED_GPU selects the simulated GPU device.
#include "engine/core/kxreng.h"
#include "platform/files.h"
#include "platform/log.h"

namespace {

// Prints one point file's summary; false when the engine cannot read it.
bool describePointFile(const char* path) {
    const std::wstring widePath = plat::widePath(path);
    PointCloudSummary summary{};
    if (!kxrReadPointCloudFileHdr(&summary, widePath.c_str())) {
        plat::logPrintf("kxrhost: %s: not a point file the engine can read\n", path);
        return false;
    }
    plat::logPrintf("kxrhost: %s: %llu points, x %.3f..%.3f, y %.3f..%.3f, z %.3f..%.3f, scale %g %g %g\n", path,
                    (unsigned long long)summary.count, summary.minX, summary.maxX, summary.minY, summary.maxY,
                    summary.minZ, summary.maxZ, summary.scaleX, summary.scaleY, summary.scaleZ);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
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
    bool allRead = true;
    for (int i = 1; i < argc; ++i) allRead = describePointFile(argv[i]) && allRead;
    kxrFree();
    return allRead ? 0 : 1;
}
