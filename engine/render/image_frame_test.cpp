// A GPU frame on the simulated device of a small project with one photo whose
// camera looks straight down on it: the points of the image number channel take
// the photo's colours where the camera projects them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/kxreng.h"
#include "engine/core/projection.h"
#include "engine/core/view_testutil.h"
#include "engine/core/watchdog_testutil.h"
#include "engine/render/image_list_testutil.h"
#include "engine/store/conversion_testutil.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr uint32_t kRed = 0xFF0000u, kGreen = 0x00FF00u;

void waitForJob() {
    test::finishesWithin(120, [] {
        while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
    });
}

TEST(ImageFrame, PointsTakeThePhotosColoursWhereItsCameraSeesThem) {
    plat::test::TempDir dir;
    const std::wstring prj = testutil::writeLasProject(dir, "photo", {20000});
    setenv("KXR_SIMULATED_GPU", "memory_mb=2000", 1);
    kxrDllInit();
    kxrSetCpuMode(false);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(kHeight, kWidth, 256, false, folder), nullptr);
    ASSERT_FALSE(kxrGetCpuMode());
    if (kxrConvertPelvadoProject(prj.c_str(), 1ull << 7, nullptr, 0, false, false) == 1) waitForJob();
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 7, nullptr, 0, false, false), 2);
    kxrSetProjectChannel(40, nullptr);
    waitForJob();

    ProjectionImageData view;
    kxrSetDefaultView(&view);
    view.width = kWidth;
    view.height = kHeight;
    view.channel = 40;
    view.viewFlags |= kViewParallel;
    view.renderFlags = 0x11;
    view.renderingQuality = 50.0f;
    view.backgroundColour = 0x000000;
    testutil::lookFromAbove(view);
    kxrSetMatrixAndPLD(&view);
    kxrFitView(&view);
    ASSERT_EQ(kxrSetView(&view), 1);
    kxrReleasePageLockPri(0);

    // The photo: red on its left half, green on its right, taken by a camera above
    // the middle of the project looking straight down (identity attitude, no mount).
    const PointCloudSummary& s = view.summary;
    const double cx = (s.minX + s.maxX) / 2, cy = (s.minY + s.maxY) / 2, cz = s.maxZ + 20;
    ASSERT_TRUE(testutil::writeTiffPhoto(dir.file("shot.tif"), 64, 48, [](int x, int) {
        return x < 32 ? testutil::Rgb{255, 0, 0} : testutil::Rgb{0, 255, 0};
    }));
    testutil::writeUpfFile(dir.file("cam.cal"), "[Fotrane calibration]",
                           testutil::calibrationText("FRONT", 64, 48, 0.5));
    testutil::writeUpfFile(dir.file("mission.txt"), "[Fotrane mission v2]",
                           "CameraCount=1\r\nCalFile0=" + dir.file("cam.cal") +
                               "\r\nDirectoryCount0=1\r\nDirectory0_0=" + dir.path() + "/\r\n");
    wchar_t xyz[200];
    std::swprintf(xyz, 200, L"Xyz=%.6f %.6f %.6f\n", cx, cy, cz);
    testutil::writeUtf16File(dir.file("list.txt"),
                             std::wstring(L"images\nImage=shot.tif\n") + xyz + L"Hrp=0 0 0\nCamera=0\n");
    kxrSetImageMem(100);
    ASSERT_EQ(kxrAttachImageList(dir.wideFile("mission.txt").c_str(), dir.wideFile("list.txt").c_str()), 1);
    kxrSetCameraEnable(0, true);

    // A pick gives the loader the coarse depths it ranks photos by; then the photo
    // is loaded, uploaded and drawn.
    std::vector<uint32_t> frame;
    test::finishesWithin(120, [&] {
        for (int round = 0;; ++round) {
            if (round % 10 == 0) {
                SnapMouse mouse{};
                mouse.x = kWidth / 2;
                mouse.y = kHeight / 2;
                kxrFindPoint(&view, &mouse);
            }
            ASSERT_EQ(kxrSetView(&view), 1);
            frame.assign(view.frameSlice, view.frameSlice + kWidth * kHeight);
            kxrReleasePageLockPri(0);
            size_t red = 0, green = 0;
            for (const uint32_t c : frame) red += (c & 0xFFFFFFu) == kRed, green += (c & 0xFFFFFFu) == kGreen;
            if (red > 100 && green > 100) break;
            plat::sleepMs(20);
        }
    });

    // The camera's own column splits the frame: world x above the camera's lands on
    // the photo's left half (mirrored: its right, green), below it on red.
    double left = 0, right = 0, row = 0, depth = 0, size = 0;
    ASSERT_EQ(projectWorldPointD(&left, &right, &row, &depth, &size, glm::dvec3(cx, cy, s.minZ), view), 1);
    const int split = int(left);
    size_t drawn = 0, wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t c = frame[size_t(y) * kWidth + size_t(x)] & 0xFFFFFFu;
            if (c != kRed && c != kGreen) continue;
            if (std::abs(x - split) <= 2) continue;
            ++drawn;
            wrong += (x > split) != (c == kGreen);
        }
    EXPECT_GT(drawn, 1000u);
    EXPECT_EQ(wrong, 0u) << "split at column " << split;
    int limit = 0, count = 0, indices[4];
    ASSERT_TRUE(kxrGetImageLimit(&limit, &count, indices, 4, nullptr));
    EXPECT_EQ(limit, 500);
    EXPECT_LE(count, 1);  // the photo counts when it sees the view well (score above 0.1)

    // The camera disabled and the photo flushed: the next frame frees its device
    // copy, and the points no photo covers are white.
    kxrSetCameraEnable(0, false);
    kxrFlushImageMemory(true);
    ASSERT_EQ(kxrSetView(&view), 1);
    frame.assign(view.frameSlice, view.frameSlice + kWidth * kHeight);
    kxrReleasePageLockPri(0);
    size_t white = 0, photo = 0;
    for (const uint32_t c : frame)
        white += (c & 0xFFFFFFu) == 0xFFFFFFu, photo += (c & 0xFFFFFFu) == kRed || (c & 0xFFFFFFu) == kGreen;
    EXPECT_EQ(photo, 0u);
    EXPECT_GT(white, 1000u);
    kxrDetachImageList();
    EXPECT_FALSE(kxrIsImageListAttached());
    kxrFree();
    unsetenv("KXR_SIMULATED_GPU");
}

}  // namespace
}  // namespace kxr
