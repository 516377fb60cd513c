// GPU frames with a photo, for the render tests on the simulated device: a small
// converted project seen from above, one photo taken straight down on it (red on
// its left half, green on its right), frames drawn until the photo shows, and the
// check that the photo's colours fall on the right side of the camera's column.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/base/projection.h"
#include "engine/base/view_testutil.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/render/image_list_testutil.h"
#include "engine/jobs/conversion_testutil.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr::testutil {

inline void waitForPhotoProjectJob() {
    test::finishesWithin(120, [] {
        while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
    });
}

// Starts a GPU engine on the simulated device (or, with gpu false, a CPU engine),
// converts a LAS project of 20000 points with the given channels and returns a
// parallel view of `channel` from above that fits it, drawn once. *ok is false
// when a step failed.
inline ProjectionImageData photoProjectView(const plat::test::TempDir& dir, int width, int height, int channel,
                                            uint64_t channels, bool* ok, bool gpu = true) {
    *ok = false;
    ProjectionImageData view;
    kxrSetDefaultView(&view);
    const std::wstring prj = writeLasProject(dir, "photo", {20000});
    if (gpu) setenv("KXR_SIMULATED_GPU", "memory_mb=2000", 1);
    kxrDllInit();
    kxrSetCpuMode(!gpu);
    wchar_t folder[] = L"";
    if (!kxrInit(height, width, 256, false, folder) || kxrGetCpuMode() == gpu) return view;
    kxrSetMaxChannelWidth(24);
    if (kxrConvertPelvadoProject(prj.c_str(), channels, nullptr, 0, false, false) == 1) waitForPhotoProjectJob();
    if (kxrConvertPelvadoProject(prj.c_str(), channels, nullptr, 0, false, false) != 2) return view;
    kxrSetProjectChannel(channel, nullptr);
    waitForPhotoProjectJob();

    view.width = width;
    view.height = height;
    view.channel = channel;
    view.viewFlags |= kViewParallel;
    view.renderFlags = 0x11;
    view.renderingQuality = 50.0f;
    view.backgroundColour = 0x000000;
    lookFromAbove(view);
    kxrSetMatrixAndPLD(&view);
    kxrFitView(&view);
    if (kxrSetView(&view) != 1) return view;
    kxrReleasePageLockPri(0);
    *ok = true;
    return view;
}

// Writes and attaches an image list of one 64 x 48 photo, red on its left half and
// green on its right, taken by a camera 20 units above the middle of the view's
// project looking straight down (identity attitude, no mount). Returns the
// camera's position; *ok is false when the list was not attached.
inline glm::dvec3 attachDownwardPhoto(const plat::test::TempDir& dir, const ProjectionImageData& view, bool* ok) {
    const PointCloudSummary& s = view.summary;
    const glm::dvec3 camera((s.minX + s.maxX) / 2, (s.minY + s.maxY) / 2, s.maxZ + 20);
    *ok = writeTiffPhoto(dir.file("shot.tif"), 64, 48,
                         [](int x, int) { return x < 32 ? Rgb{255, 0, 0} : Rgb{0, 255, 0}; });
    writeUpfFile(dir.file("cam.cal"), "[Fotrane calibration]", calibrationText("FRONT", 64, 48, 0.5));
    writeUpfFile(dir.file("mission.txt"), "[Fotrane mission v2]",
                 "CameraCount=1\r\nCalFile0=" + dir.file("cam.cal") + "\r\nDirectoryCount0=1\r\nDirectory0_0=" +
                     dir.path() + "/\r\n");
    wchar_t xyz[200];
    std::swprintf(xyz, 200, L"Xyz=%.6f %.6f %.6f\n", camera.x, camera.y, camera.z);
    writeUtf16File(dir.file("list.txt"), std::wstring(L"images\nImage=shot.tif\n") + xyz + L"Hrp=0 0 0\nCamera=0\n");
    kxrSetImageMem(100);
    *ok = *ok && kxrAttachImageList(dir.wideFile("mission.txt").c_str(), dir.wideFile("list.txt").c_str()) == 1;
    kxrSetCameraEnable(0, true);
    return camera;
}

using ColourTest = std::function<bool(uint32_t)>;

// Draws `view` until the frame shows more than 100 pixels of each of the photo's
// colours (at most 120 s), with a pick now and then: it gives the loader the
// coarse depths it ranks photos by.
inline std::vector<uint32_t> frameShowingPhoto(ProjectionImageData& view, const ColourTest& isRed,
                                               const ColourTest& isGreen) {
    const size_t pixels = size_t(view.width) * size_t(view.height);
    std::vector<uint32_t> frame;
    test::finishesWithin(120, [&] {
        for (int round = 0;; ++round) {
            if (round % 10 == 0) {
                SnapMouse mouse{};
                mouse.x = view.width / 2;
                mouse.y = view.height / 2;
                kxrFindPoint(&view, &mouse);
            }
            ASSERT_EQ(kxrSetView(&view), 1);
            frame.assign(view.frameSlice, view.frameSlice + pixels);
            kxrReleasePageLockPri(0);
            size_t red = 0, green = 0;
            for (const uint32_t c : frame) red += isRed(c), green += isGreen(c);
            if (red > 100 && green > 100) break;
            plat::sleepMs(20);
        }
    });
    return frame;
}

// The pixels of the photo's two colours farther than `margin` columns from the
// camera's own column, and those of them on the wrong side: world x above the
// camera's lands on the photo's left half (mirrored: its right, green).
struct PhotoSplit {
    size_t drawn = 0, wrong = 0;
    int column = 0;
};
inline PhotoSplit photoSplit(const std::vector<uint32_t>& frame, const ProjectionImageData& view, glm::dvec3 camera,
                             const ColourTest& isRed, const ColourTest& isGreen, int margin) {
    PhotoSplit out;
    double left = 0, right = 0, row = 0, depth = 0, size = 0;
    if (projectWorldPointD(&left, &right, &row, &depth, &size, glm::dvec3(camera.x, camera.y, view.summary.minZ),
                           view) != 1)
        return out;
    out.column = int(left);
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) {
            const uint32_t c = frame[size_t(y) * size_t(view.width) + size_t(x)];
            const bool green = isGreen(c);
            if ((!isRed(c) && !green) || std::abs(x - out.column) <= margin) continue;
            ++out.drawn;
            out.wrong += (x > out.column) != green;
        }
    return out;
}

}  // namespace kxr::testutil
