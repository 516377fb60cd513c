/*
 * Stores the values behind the accessors, some in the engine state and some in globals private to
 * this file. The width and the flag are atomics, so single loads and stores need no lock. The
 * summary is copied in and out under a mutex instead.
 */
#include "engine/store/points_engine_seam.h"

#include <atomic>
#include <mutex>

#include "engine/base/engine_state.h"

namespace kxr {
namespace {

std::atomic<uint32_t> gMaxChannelWidth{4};

std::mutex gSummaryMutex;
PointCloudSummary gHeaderSummary{};
std::atomic<bool> gLasAdopt{false};

}  // namespace

int rgbInputWidth() { return int(engine().rgbInputWidth); }
void setRgbInputWidth(int bits) { engine().rgbInputWidth = uint32_t(bits); }

uint32_t maxChannelWidth() { return gMaxChannelWidth.load(); }
void setMaxChannelWidth(uint32_t bytes) { gMaxChannelWidth.store(bytes); }
uint64_t cpuMemoryLimitMB() { return engine().cpuMemoryLimitMB; }
void setCpuMemoryLimitMB(uint64_t megabytes) { engine().cpuMemoryLimitMB = megabytes; }

// The returned copy is made before the lock is released.
PointCloudSummary headerSummary() {
    std::lock_guard<std::mutex> lock(gSummaryMutex);
    return gHeaderSummary;
}

void setHeaderSummary(const PointCloudSummary& summary) {
    std::lock_guard<std::mutex> lock(gSummaryMutex);
    gHeaderSummary = summary;
}

bool lasAdoptFlag() { return gLasAdopt.load(); }
void setLasAdoptFlag(bool adopt) { gLasAdopt.store(adopt); }

}  // namespace kxr
