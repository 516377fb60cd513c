// Text trajectories ("x y z time" lines) as kxrCreateTrajectory reads them without a
// project: the positions handed out, one for each line of the file, then released.
#include <string>

#include "engine/store/kxreng_trajectory.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::wstring path = kxr::fuzz::writeFile("trajectory.txt", kxr::fuzz::bytesOf(data, size));
    KxrTrajPos* positions = nullptr;
    uint32_t count = 0;
    if (!kxrCreateTrajectory(&positions, &count, plat::nativePath(path).c_str())) return 0;
    // Every position takes a line (or 1023 characters of one).
    KXR_FUZZ_CHECK(uint64_t(count) <= size + 1);
    double sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += positions[i].time;
    (void)sum;
    kxrFreeTrajectory(positions);
    return 0;
}
