// Minimal bring-up: detect the GPU, fall back to CPU mode, own the frame buffer.
#include <cstdlib>
#include <vector>

#include "engine/core/kxreng.h"
#include "engine/core/gpu_probe.h"

namespace {
bool cpuMode = false;
std::vector<uint32_t> frameBuffer;
}  // namespace

void kxrDllInit() {
    cpuMode = false;
    frameBuffer.clear();
}

uint32_t* kxrInit(int rows, int columns, uint64_t pointMemoryMB, bool stereo, wchar_t* folder) {
    cpuMode = kxr::usableDeviceCount() == 0;
    const size_t eyes = stereo ? 2 : 1;
    frameBuffer.assign(size_t(rows > 0 ? rows : 0) * size_t(columns > 0 ? columns : 0) * eyes, 0);
    return frameBuffer.data();
}

void kxrFree() { frameBuffer.clear(); }

bool kxrGetCpuMode() { return cpuMode; }

uint64_t kxrGetTotalCudaMemory_bytes(unsigned device) { return kxr::deviceTotalMemory(device); }
