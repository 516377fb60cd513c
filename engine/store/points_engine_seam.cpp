#include "engine/store/points_engine_seam.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/core/engine_state.h"
#include "platform/files.h"

namespace kxr {
namespace {

std::atomic<uint32_t> gMaxChannelWidth{4};

std::mutex gSummaryMutex;
PointCloudSummary gHeaderSummary{};
std::atomic<bool> gLasAdopt{false};

std::mutex gOverrideMutex;
std::wstring gTrajectoryOverride;
bool gTrajectoryOverrideSet = false;

// The 1376-byte header of a .trj file.
struct TrajectoryFileHeader {
    uint8_t zero0[12];
    uint32_t headerSize;
    uint32_t recordCount;
    uint32_t recordSize;
    uint8_t zero1[80];
    double firstTime;
    double lastTime;
    uint8_t zero2[4];
    uint32_t fileId;
    uint8_t zero3[1248];
};
static_assert(sizeof(TrajectoryFileHeader) == 1376);
static_assert(offsetof(TrajectoryFileHeader, recordCount) == 16);
static_assert(offsetof(TrajectoryFileHeader, firstTime) == 104);
static_assert(offsetof(TrajectoryFileHeader, fileId) == 124);

}  // namespace

int rgbInputWidth() { return int(engine().rgbInputWidth); }
void setRgbInputWidth(int bits) { engine().rgbInputWidth = uint32_t(bits); }

uint32_t maxChannelWidth() { return gMaxChannelWidth.load(); }
void setMaxChannelWidth(uint32_t bytes) { gMaxChannelWidth.store(bytes); }
uint64_t cpuMemoryLimitMB() { return engine().cpuMemoryLimitMB; }
void setCpuMemoryLimitMB(uint64_t megabytes) { engine().cpuMemoryLimitMB = megabytes; }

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

bool trajectoryOverrideFolder(std::wstring& folder) {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    if (gTrajectoryOverrideSet) folder = gTrajectoryOverride;
    return gTrajectoryOverrideSet;
}

void setTrajectoryOverrideFolder(const wchar_t* folder) {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    gTrajectoryOverrideSet = folder && *folder;
    gTrajectoryOverride = gTrajectoryOverrideSet ? folder : L"";
}

bool readTrajectoryFile(TrajectoryRecord& record, const wchar_t* path) {
    constexpr size_t kMaxRecords = size_t(1) << 28;
    FILE* file = plat::openFile(path, "rb");
    if (!file) return false;
    TrajectoryFileHeader header{};
    bool ok = fread(&header, 1, sizeof header, file) == sizeof header;
    const uint32_t count = header.recordCount, size = header.recordSize;
    if (ok) {
        record.firstTime = header.firstTime;
        record.lastTime = header.lastTime;
        const int64_t available = plat::fileSize(path) - int64_t(sizeof header);
        ok = count < kMaxRecords && size > 0 && int64_t(count) * size <= available;
    }
    if (ok) {
        record.positions.assign(count, KxrTrajPos{});
        std::vector<unsigned char> raw(size_t(count) * size);
        ok = fread(raw.data(), 1, raw.size(), file) == raw.size();
        for (uint32_t i = 0; ok && i < count; ++i)
            memcpy(&record.positions[i], raw.data() + size_t(i) * size, size < 64 ? size : 64);
    }
    fclose(file);
    record.path = path;
    return ok;
}

}  // namespace kxr
