// A frame of a small project with one photo whose camera looks straight down on
// it, on the simulated device and on the CPU: the points of the image number
// channel take the photo's colours where the camera projects them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/render/photo_frame_testutil.h"

namespace kxr {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr uint32_t kRed = 0xFF0000u, kGreen = 0x00FF00u;

void expectPhotoColours(bool gpu) {
    plat::test::TempDir dir;
    bool ok = false;
    ProjectionImageData view = testutil::photoProjectView(dir, kWidth, kHeight, 40, 1ull << 7, &ok, gpu);
    ASSERT_TRUE(ok);
    const glm::dvec3 camera = testutil::attachDownwardPhoto(dir, view, &ok);
    ASSERT_TRUE(ok);

    auto isRed = [](uint32_t c) { return (c & 0xFFFFFFu) == kRed; };
    auto isGreen = [](uint32_t c) { return (c & 0xFFFFFFu) == kGreen; };
    const std::vector<uint32_t> frame = testutil::frameShowingPhoto(view, isRed, isGreen);
    const testutil::PhotoSplit split = testutil::photoSplit(frame, view, camera, isRed, isGreen, 2);
    EXPECT_GT(split.drawn, 1000u);
    EXPECT_EQ(split.wrong, 0u) << "split at column " << split.column;
    int limit = 0, count = 0, indices[4];
    ASSERT_TRUE(kxrGetImageLimit(&limit, &count, indices, 4, nullptr));
    EXPECT_EQ(limit, 500);
    EXPECT_LE(count, 1);  // the photo counts when it sees the view well (score above 0.1)

    // The camera disabled and the photo flushed: the next frame frees its device
    // copy, and the points no photo covers are white.
    kxrSetCameraEnable(0, false);
    kxrFlushImageMemory(true);
    ASSERT_EQ(kxrSetView(&view), 1);
    const std::vector<uint32_t> after(view.frameSlice, view.frameSlice + kWidth * kHeight);
    kxrReleasePageLockPri(0);
    size_t white = 0, photo = 0;
    for (const uint32_t c : after) white += (c & 0xFFFFFFu) == 0xFFFFFFu, photo += isRed(c) || isGreen(c);
    EXPECT_EQ(photo, 0u);
    EXPECT_GT(white, 1000u);
    kxrDetachImageList();
    EXPECT_FALSE(kxrIsImageListAttached());
    kxrFree();
    unsetenv("KXR_SIMULATED_GPU");
}

TEST(ImageFrame, PointsTakeThePhotosColoursWhereItsCameraSeesThem) { expectPhotoColours(true); }

TEST(ImageFrame, CpuPointsTakeThePhotosColoursWhereItsCameraSeesThem) { expectPhotoColours(false); }

// The host switches the camera on and off while frames draw (the image pass reads
// the switch on the worker); switched on at the end, the photo shows again.
TEST(ImageFrame, ACameraSwitchedWhileFramesDrawShowsItsPhotoWhenOn) {
    plat::test::TempDir dir;
    bool ok = false;
    ProjectionImageData view = testutil::photoProjectView(dir, kWidth, kHeight, 40, 1ull << 7, &ok);
    ASSERT_TRUE(ok);
    testutil::attachDownwardPhoto(dir, view, &ok);
    ASSERT_TRUE(ok);

    std::atomic<bool> stop{false};
    std::thread host([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            kxrSetCameraEnable(0, i % 2 == 0);
            plat::sleepMs(0);
        }
    });
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(kxrSetView(&view), 1);
        kxrReleasePageLockPri(0);
    }
    stop = true;
    host.join();
    kxrSetCameraEnable(0, true);
    auto isRed = [](uint32_t c) { return (c & 0xFFFFFFu) == kRed; };
    auto isGreen = [](uint32_t c) { return (c & 0xFFFFFFu) == kGreen; };
    testutil::frameShowingPhoto(view, isRed, isGreen);
    kxrDetachImageList();
    kxrFree();
    unsetenv("KXR_SIMULATED_GPU");
}

}  // namespace
}  // namespace kxr
