// Session files: loaded through the engine's interface into records with guard
// words around them, so a count of the file that indexed past a view, a mask or a
// path buffer shows as a changed guard (besides the sanitizers' reports).
#include <cstring>

#include "engine/frame/kxreng.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

namespace {

template <typename T>
struct Guarded {
    uint32_t before[16];
    T value;
    uint32_t after[16];
};

constexpr uint32_t kGuard = 0xA5A5A5A5u;

template <typename T>
void arm(Guarded<T>& g) {
    std::memset(&g, 0xA5, sizeof g);
}

template <typename T>
bool intact(const Guarded<T>& g) {
    for (int i = 0; i < 16; ++i)
        if (g.before[i] != kGuard || g.after[i] != kGuard) return false;
    return true;
}

struct PathBuffer {
    wchar_t text[1025];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::wstring path = kxr::fuzz::writeFile("s.ses", kxr::fuzz::bytesOf(data, size));
    Guarded<PathBuffer> paths[4];
    Guarded<SessionToolConfig> tools;
    Guarded<ProjectionImageData> views[2];
    Guarded<kxr::ClassificationMask256> masks[2];
    for (auto& p : paths) arm(p);
    for (auto& v : views) arm(v);
    for (auto& m : masks) arm(m);
    arm(tools);
    const bool loaded = kxrLoadSession(paths[0].value.text, paths[1].value.text, paths[2].value.text,
                                       paths[3].value.text, &tools.value, &views[0].value, &views[1].value,
                                       &masks[0].value, &masks[1].value, path.c_str());
    for (const auto& p : paths) KXR_FUZZ_CHECK(intact(p));
    for (const auto& v : views) KXR_FUZZ_CHECK(intact(v));
    for (const auto& m : masks) KXR_FUZZ_CHECK(intact(m));
    KXR_FUZZ_CHECK(intact(tools));
    if (loaded) {
        for (const auto& m : masks) KXR_FUZZ_CHECK(m.value.count <= 8);
        int ids[10];
        double frequencies[10];
        KXR_FUZZ_CHECK(kxrGetScanners(ids, frequencies) <= 10);
    }
    return 0;
}
