// The Surfels as Gaussians of a scan drawn as splats on the simulated device cover
// the ground its points show: autzen_trim converted with surfels and channel 25,
// seen from above at the default quality, once fitted and once close up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/view_testutil.h"
#include "engine/frame/kxreng.h"
#include "engine/render/frame_testutil.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;

// The scan is drawn nearly black (colours of at most 3 of 255): on a white
// background a pixel that the drawing covers at least half is darker than 128 in
// every component. (Splats blend in: a pixel lit to 1 of 255 shows nothing.)
size_t coveredPixels(const std::vector<uint32_t>& frame) {
    return size_t(std::count_if(frame.begin(), frame.end(), [](uint32_t c) {
        return ((c >> 16) & 255u) < 128 && ((c >> 8) & 255u) < 128 && (c & 255u) < 128;
    }));
}

// The settled frame of the project in `channel`, seen from above at the default
// quality and point size, fitted and then zoomed by `zoom`.
std::vector<uint32_t> frameFromAbove(int channel, float zoom) {
    kxrSetProjectChannel(channel, nullptr);
    kxr::testutil::waitForJobProgress(300);
    kxr::test::finishesWithin(120, [] {
        while (!kxrIsProjectLoaded()) plat::sleepMs(1);
    });
    ProjectionImageData view;
    kxrSetDefaultView(&view);
    view.width = kWidth;
    view.height = kHeight;
    view.channel = channel;
    view.viewFlags |= kViewParallel;
    view.backgroundColour = 0xFFFFFF;
    kxr::testutil::lookFromAbove(view);
    kxrSetMatrixAndPLD(&view);
    kxrFitView(&view);
    view.zoom *= zoom;
    return kxr::testutil::settledFrameOf(view, 3);
}

TEST(SurfelGaussianFrame, SplatsCoverAtLeastWhatThePointsCover) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data && *data) << "KXR_TEST_DATA is not set";
    plat::test::TempDir dir;
    // autzen_trim with each colour component replaced by its high byte: 8-bit
    // colours of 0 to 3, nearly black.
    std::string las = plat::test::readBytes((std::filesystem::path(data) / "las" / "autzen_trim.las").string());
    ASSERT_GT(las.size(), 227u);
    ASSERT_EQ(las[104], 3) << "autzen_trim is no longer of point format 3";
    const auto u32At = [&las](size_t at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = v << 8 | uint8_t(las[at + size_t(k)]);
        return v;
    };
    const size_t first = u32At(96), length = u32At(105) & 0xFFFF;
    for (size_t at = first; at + length <= las.size(); at += length)
        for (size_t k = 0; k < 3; ++k) las[at + 28 + 2 * k] = las[at + 29 + 2 * k], las[at + 29 + 2 * k] = 0;
    plat::test::writeBytes(dir.file("autzen_trim.las"), las);
    {
        std::ofstream out(dir.file("autzen.prj"), std::ios::binary);
        out << "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock autzen_trim\r\n";
    }
    const std::wstring prj = dir.wideFile("autzen.prj");
    setenv("KXR_SIMULATED_GPU", "memory_mb=2000,threads=4", 1);
    kxrDllInit();
    kxrSetCpuMode(false);
    kxrSetImageMem(200);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(kHeight, kWidth, 256, false, folder), nullptr);
    ASSERT_FALSE(kxrGetCpuMode());
    kxrSetMaxChannelWidth(24);
    // RGB, Intensity, Classification, Surfel, Density and Surfels as Gaussians.
    const uint64_t channels = (1ull << 1) | (1ull << 5) | (1ull << 7) | (1ull << 21) | (1ull << 28) | (1ull << 25);
    if (kxrConvertPelvadoProject(prj.c_str(), channels, nullptr, 0, false, false) == 1)
        kxr::testutil::waitForJobProgress(300);
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), channels, nullptr, 0, false, false), 2);
    wchar_t error[1024] = L"";
    EXPECT_FALSE(kxrGetError(error));

    for (const float zoom : {1.0f, 6.0f}) {
        SCOPED_TRACE(testing::Message() << "zoom x " << zoom);
        const size_t points = coveredPixels(frameFromAbove(1, zoom));
        const size_t splats = coveredPixels(frameFromAbove(25, zoom));
        EXPECT_GT(points, size_t(kWidth * kHeight / 20));
        EXPECT_GE(splats, points);
    }
    kxrFree();
    unsetenv("KXR_SIMULATED_GPU");
}

}  // namespace
