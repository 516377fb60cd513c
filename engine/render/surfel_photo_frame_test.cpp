// A GPU frame on the simulated device of a small project in the Surfel channel
// with one photo whose camera looks straight down on it: the surfels take the
// photo's colours where the camera projects them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/render/photo_frame_testutil.h"
#include "engine/store/point_channel.h"

namespace kxr {
namespace {

TEST(SurfelPhotoFrame, SurfelsTakeThePhotosColoursWhereItsCameraSeesThem) {
    plat::test::TempDir dir;
    bool ok = false;
    ProjectionImageData view =
        testutil::photoProjectView(dir, 160, 120, kChannelSurfel, 1ull << kChannelSurfel, &ok);
    ASSERT_TRUE(ok);
    view.rasterPixelCutoff = 1e6f;  // any photo pixel size
    const glm::dvec3 camera = testutil::attachDownwardPhoto(dir, view, &ok);
    ASSERT_TRUE(ok);

    // Pure red and pure green (shaded alike) come only from the photo.
    auto isRed = [](uint32_t c) { return (c & 0xFFFFu) == 0 && (c & 0xFF0000u) != 0; };
    auto isGreen = [](uint32_t c) { return (c & 0xFF00FFu) == 0 && (c & 0xFF00u) != 0; };
    const std::vector<uint32_t> frame = testutil::frameShowingPhoto(view, isRed, isGreen);
    const testutil::PhotoSplit split = testutil::photoSplit(frame, view, camera, isRed, isGreen, 3);
    EXPECT_GT(split.drawn, 1000u);
    EXPECT_EQ(split.wrong, 0u) << "split at column " << split.column;
    kxrDetachImageList();
    kxrFree();
    unsetenv("KXR_SIMULATED_GPU");
}

}  // namespace
}  // namespace kxr
