/*
 * Builds the process's one engine record on the first call of engine() and serves the rest of the
 * engine through small accessors. The record sits in raw static storage, so its destructor runs
 * only when the lifetime object decides so. Plain and atomic settings are read and written
 * directly, while the header summary and the image number list each have a mutex of their own,
 * independent of the API lock. A caller may touch lock-protected state only after apiLock returned
 * true, and pairs each such success with one apiUnlock.
 */
#include "engine/base/engine_state.h"

#include <new>

#include "engine/base/engine_log.h"

namespace kxr {

void fillInitialColourTables(uint32_t classColors[256], uint32_t classColorIndex[256]) {
    static constexpr uint32_t kFirstColours[16] = {
        0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFF00, 0xFF00FF, 0xFF7F00, 0x00FFFF,
        0x404040, 0xC0C0C0, 0xFE0060, 0xA0E000, 0x00FEA0, 0x8000A0, 0xB0B0B0, 0x00F0F0,
    };
    auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; };
    for (int i = 0; i < 16; ++i) classColors[i] = kFirstColours[i];
    // Fifteen darker rounds of the eight base hues, each round twice over.
    for (uint32_t k = 0; k < 15; ++k) {
        // Both levels stay positive, so the unsigned arithmetic cannot wrap: round 0 has l = 240
        // and o = 122, round 14 has l = 30 and o = 52.
        const uint32_t l = 240 - 15 * k, o = 122 - 5 * k;
        const uint32_t hues[8] = {rgb(l, l, l), rgb(0, 0, l), rgb(0, l, 0), rgb(l, 0, 0),
                                  rgb(l, l, 0), rgb(l, 0, l), rgb(l, o, 0), rgb(0, l, l)};
        for (uint32_t j = 0; j < 16; ++j) classColors[16 + 16 * k + j] = hues[j % 8];
        // Replaces the round's sixteenth entry, a repeat of the eighth hue, with the next round's
        // darker level: for k = 0 entry 31 becomes rgb(0, 225, 225).
        classColors[31 + 16 * k] = rgb(0, l - 15, l - 15);
    }
    // Must follow the loop, whose last round fills entries 240 to 255.
    classColors[254] = 0xC0C0C0;
    classColors[255] = 0x85FFFB;

    static constexpr uint32_t kFirstIndexes[12] = {0, 0, 6, 114, 50, 2, 3, 5, 43, 41, 0, 0};
    for (int i = 0; i < 256; ++i) classColorIndex[i] = 0;
    for (int i = 0; i < 12; ++i) classColorIndex[i] = kFirstIndexes[i];
    // Entries 12 to 31 become 8 to 27.
    for (uint32_t i = 12; i < 32; ++i) classColorIndex[i] = i - 4;
}

EngineGlobals::EngineGlobals() {
    fillInitialColourTables(classColors, classColorIndex);
    for (int i = 0; i < kProgressLevelCount; ++i) progressLevels[i].reset(i);
}

namespace {

// The record lives in static storage. At unload it is destroyed only when no
// render worker runs any more: a host that ends without kxrFree leaves its
// workers polling their mailboxes until the process is gone, and they must
// neither find the record destroyed nor be waited for (they never end by
// themselves).
alignas(EngineGlobals) unsigned char globalsStorage[sizeof(EngineGlobals)];

// Placement new builds the record in the static bytes, so leaving this destructor early keeps the
// record intact for workers still polling it.
struct GlobalsLifetime {
    EngineGlobals* globals = new (globalsStorage) EngineGlobals;
    ~GlobalsLifetime() {
        for (const plat::Thread& worker : globals->workerThreads)
            if (worker.started() && !worker.finished()) return;
        globals->~EngineGlobals();
    }
};

}  // namespace

// The first call constructs the record; threads calling at the same moment wait until it is
// complete.
EngineGlobals& engine() {
    static GlobalsLifetime lifetime;
    return *lifetime.globals;
}

// Any result other than Acquired gives false, but only a time-out is logged.
bool apiLock() {
    const plat::WaitResult result = engine().apiMutex.wait(5000);
    if (result == plat::WaitResult::Acquired) return true;
    if (result == plat::WaitResult::Timeout) logPrintf("Lock wait failed\n");
    return false;
}

void apiUnlock() {
    if (!engine().apiMutex.release()) logPrintf("Lock release failed!\n");
}

ChannelEngineState& channelEngineState() { return engine().channels; }

int rgbInputWidth() { return int(engine().rgbInputWidth); }
void setRgbInputWidth(int bits) { engine().rgbInputWidth = uint32_t(bits); }
int lasColourWidth() { return int(engine().lasColourWidth); }
void setLasColourWidth(int bits) { engine().lasColourWidth = uint32_t(bits); }

uint32_t maxChannelWidth() { return engine().channelWidthLimit.load(); }
void setMaxChannelWidth(uint32_t bytes) { engine().channelWidthLimit.store(bytes); }
uint64_t cpuMemoryLimitMB() { return engine().cpuMemoryLimitMB; }
void setCpuMemoryLimitMB(uint64_t megabytes) { engine().cpuMemoryLimitMB = megabytes; }

// The copy is made before the lock is released, so a concurrent setHeaderSummary cannot mix two
// frames in it.
PointCloudSummary headerSummary() {
    EngineGlobals& e = engine();
    std::lock_guard<std::mutex> lock(e.sourceSummaryMutex);
    return e.sourceSummary;
}

void setHeaderSummary(const PointCloudSummary& summary) {
    EngineGlobals& e = engine();
    std::lock_guard<std::mutex> lock(e.sourceSummaryMutex);
    e.sourceSummary = summary;
}

bool lasAdoptFlag() { return engine().lasAdoptsFrame.load(); }
void setLasAdoptFlag(bool adopt) { engine().lasAdoptsFrame.store(adopt); }

std::shared_ptr<const std::vector<uint64_t>> attachedImageNumbers() {
    EngineGlobals& e = engine();
    std::lock_guard<std::mutex> lock(e.imageNumbersMutex);
    return e.imageNumbers;
}

// Swaps the pointer only: a reader that took the previous list keeps it alive until it drops its
// copy.
void setAttachedImageNumbers(std::shared_ptr<const std::vector<uint64_t>> numbers) {
    EngineGlobals& e = engine();
    std::lock_guard<std::mutex> lock(e.imageNumbersMutex);
    e.imageNumbers = std::move(numbers);
}

}  // namespace kxr
