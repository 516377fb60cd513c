// A small point file converted end to end, as a host converts a project of one
// block: the project file names the input as its block (LAS when it starts with
// "LASF", 1.4 when its header says so; PLY when it starts with "ply"; else fast
// binary), the conversion builds the block's tree, writes its channels (the
// density among them, counted on the block's tree), the shape
// file and the com tree, and the converted store is loaded and then given up with
// an engine restart. The engine runs in CPU mode with one render worker.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/frame/kxreng.h"
#include "engine/jobs/conversion.h"
#include "engine/store/point_channel.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"
#include "platform/threads.h"

using namespace kxr;

namespace {

constexpr uint64_t kChannels = (1ull << kChannelRgb) | (1ull << kChannelIntensity) |
                               (1ull << kChannelClassification) | (1ull << kChannelTimestamp) | (1ull << kChannelDensity);

bool startEngine() {
    plat::setProcessorCountOverride(1);
    kxrDllInit();
    kxrSetCpuMode(true);
    kxrSetCpuMemoryUsageLimit(48);
    wchar_t folder[] = L"";
    if (!kxrInit(32, 32, 64, false, folder)) return false;
    // The engine ends with the process, so that the leak check at its exit sees
    // only what the conversions left behind.
    std::atexit([] { kxrFree(); });
    return true;
}

// The storage line and the block's extension for the input's kind.
struct Kind {
    const char* storage;
    const char* extension;
};
Kind kindOf(std::string_view bytes) {
    if (bytes.substr(0, 4) == "LASF")
        return bytes.size() > 25 && bytes[25] >= 4 ? Kind{"LAS1.4", ".las"} : Kind{"LAS1.2", ".las"};
    if (bytes.substr(0, 3) == "ply") return {"PlyBinary", ".ply"};
    return {"FastBinary", ".fbi"};
}

void waitForTheJob() {
    while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
    waitForConversion();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    static const bool started = startEngine();
    KXR_FUZZ_CHECK(started);
    const std::string_view bytes = fuzz::bytesOf(data, size);
    const Kind kind = kindOf(bytes);
    std::filesystem::remove_all(fuzz::folder() + "/octree");
    for (const char* extension : {".las", ".ply", ".fbi"}) fuzz::removeFile(std::string("b0") + extension);
    fuzz::writeFile(std::string("b0") + kind.extension, bytes);
    const std::wstring project = fuzz::writeFile(
        "p.prj", std::string("[Pelvado project]\r\nStorage=") + kind.storage + "\r\n\r\nBlock b0\r\n");

    if (kxrConvertPelvadoProject(project.c_str(), kChannels, nullptr, 0, false, false) == 1) waitForTheJob();
    if (kxrIsProjectConverted(project.c_str()) == 1) {
        const int loaded = kxrConvertPelvadoProject(project.c_str(), 0, nullptr, 0, false, false);
        if (loaded == 1) waitForTheJob();
    }
    KXR_FUZZ_CHECK(kxrReInit() != nullptr);
    return 0;
}
