// The view exports as a host sees them: through kxreng.h and the shared library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/frame/kxreng.h"

namespace {

// Drives the exported view calls directly and checks the numbers they write into a view record or
// into output pointers. Tests that need a view take one from freshView, which fills the record
// with 0x77 bytes before the defaults go in, so a field the defaults leave out holds junk rather
// than a convenient zero. A test then changes input fields and, where it needs derived values such
// as the pixel count or the matrices, calls kxrSetMatrixAndPLD before it reads or projects. The
// rolling front clip is shared state outside the records, and later default views pick it up.
ProjectionImageData freshView() {
    ProjectionImageData view;
    std::memset(&view, 0x77, sizeof view);
    kxrSetDefaultView(&view);
    return view;
}

TEST(ViewExports, DefaultViewRendersA400SquarePerspectiveMonoView) {
    ProjectionImageData view = freshView();
    kxrSetMatrixAndPLD(&view);
    EXPECT_EQ(view.viewFlags & (kViewParallel | kViewStereo), 0u);
    EXPECT_EQ(view.width, 400);
    EXPECT_EQ(view.height, 400);
    EXPECT_EQ(view.focalLength, 2.0f);
    EXPECT_EQ(view.zoom, 1.0f);
    EXPECT_FLOAT_EQ(view.clipFront, 0.001f);
    EXPECT_EQ(view.clipFar, 9e25f);
    // Derived from the 400 x 400 size: 400 * 400 = 160000 pixels, and both centres at 400 / 2 =
    // 200.
    EXPECT_EQ(view.pixelCount, 160000);
    EXPECT_EQ(view.centreColumnLeft, 200.0f);
    EXPECT_EQ(view.centreRow, 200.0f);
    EXPECT_EQ(view.offsetGrid[0], -1000000);
    EXPECT_NEAR(view.hostMatrix[2][1], -0.01, 1e-12);
    EXPECT_FLOAT_EQ(view.depthA, 1.0000002f);
}

// A host may hand a view of any size: a pixel count no 32-bit integer holds is
// saturated, never wrapped.
TEST(ViewExports, ThePixelCountOfAnyViewSizeIsSaturated) {
    // The limit falls between two neighbouring squares: 46340 * 46340 = 2147395600 still fits,
    // while 46341 * 46341 = 2147488281 is 4634 above INT32_MAX. A negative side saturates at the
    // other end.
    const struct {
        int32_t width, height, pixels;
    } cases[] = {
        {400, 300, 120000},
        {65535, 65535, INT32_MAX},
        {46341, 46341, INT32_MAX},
        {46340, 46340, 2147395600},
        {-65535, 65535, INT32_MIN},
    };
    for (const auto& c : cases) {
        ProjectionImageData view = freshView();
        view.width = c.width;
        view.height = c.height;
        kxrSetMatrixAndPLD(&view);
        EXPECT_EQ(view.pixelCount, c.pixels) << c.width << " x " << c.height;
    }
    // The last row and column of the least side a record can hold stay at it
    // (saturated), never wrapped to the largest.
    ProjectionImageData least = freshView();
    least.width = INT32_MIN;
    least.height = INT32_MIN;
    kxrSetMatrixAndPLD(&least);
    EXPECT_EQ(least.lastColumn, INT32_MIN);
    EXPECT_EQ(least.lastRow, INT32_MIN);
}

TEST(ViewExports, ProjectionRoundTrip) {
    ProjectionImageData view = freshView();
    kxrSetMatrixAndPLD(&view);
    glm::detail::tvec3<double> world(1e4 + 10, 9900, 1e4 + 5);
    double left, right, row, depth, size;
    // The outputs start uninitialised and feed the inverse call below, so a failure must end the
    // test here.
    ASSERT_EQ(kxrCalculateProjection(&left, &right, &row, &depth, &size, &world, &view), 1);
    // The point is 10, -100 and 5 away from 1e4 on x, y and z. Depth is 10000 - 9900 = 100; z
    // moves the column by 5 * 400 / 100 = 20, from 200 to 180, and x moves the row by 10 * 400 /
    // 100 = 40, from 200 to 240.
    EXPECT_NEAR(left, 180, 1e-3);
    EXPECT_NEAR(row, 240, 1e-3);
    EXPECT_NEAR(depth, 100, 1e-4);

    glm::detail::tvec3<double> screen(left, row, depth), back;
    EXPECT_EQ(kxrCalculateInverseProjection(&back, &screen, &view), 1);
    EXPECT_NEAR(back.x, world.x, 1e-3);
    EXPECT_NEAR(back.y, world.y, 1e-3);
    EXPECT_NEAR(back.z, world.z, 1e-3);

    SnapMouse snap{};
    snap.x = 180;
    // The snap counts y from the opposite edge to the row, so row 240 of 400 goes in as 160.
    snap.y = 400 - 240;
    snap.depth = 100;
    snap.state = kSnapPoint;
    EXPECT_EQ(kxrCalculateInverseProjection(&view, &snap), 1);
    EXPECT_EQ(snap.state, kSnapDepthOnly);
    EXPECT_NEAR(snap.world[0], world.x, 1e-3);

    // A point behind the eye returns 0 and leaves the column at its -3 marker, yet its depth is
    // still written: 10000 - 10050 = -50.
    Point3Dd behind{1e4, 1e4 + 50, 1e4};
    int columnLeft = -3, columnRight = -3, y = -3;
    float pointDepth = 0;
    EXPECT_EQ(kxrCalculateProjection(&columnLeft, &columnRight, &y, &pointDepth, nullptr, &behind, &view), 0);
    EXPECT_EQ(columnLeft, -3);
    EXPECT_FLOAT_EQ(pointDepth, -50);
}

TEST(ViewExports, NullArgumentsAreRefused) {
    ProjectionImageData view = freshView();
    Point3Dd world{1, 2, 3};
    SnapMouse snap{};
    glm::detail::tvec3<double> point(0.0);
    EXPECT_EQ(kxrCalculateProjection(nullptr, nullptr, nullptr, nullptr, nullptr, &world, nullptr), 0);
    // The cast picks the Point3Dd overload; a bare nullptr would fit the tvec3 one as well.
    EXPECT_EQ(kxrCalculateProjection(nullptr, nullptr, nullptr, nullptr, nullptr, static_cast<Point3Dd*>(nullptr), &view), 0);
    EXPECT_EQ(kxrCalculateInverseProjection(nullptr, &snap), 0);
    EXPECT_EQ(kxrCalculateInverseProjection(&point, nullptr, &view), 0);
    EXPECT_FALSE(kxrIsFixedFrontClipSet(nullptr));
    EXPECT_FALSE(kxrIsFixedRearClipSet(nullptr));
    kxrClearFixedFrontClip(nullptr);
    kxrSetMatrixAndPLD(nullptr);
    kxrSetDefaultView(nullptr);
    // The -1 marker shows that a refused call leaves its output unwritten.
    float separation = -1;
    kxrGetAutoStereo2(&separation, nullptr, 1, 1, 1, 1, 1, nullptr);
    EXPECT_EQ(separation, -1.0f);
}

TEST(ViewExports, StaticStereo) {
    const struct {
        float a, b, c, d, separation, ratio;
    } cases[] = {
        {2, 4, 3, 0.5f, 3, 0.375f},     // e = (c d) a; ratio = e / 2b
        {1, 1, 0.065f, 10, 0.65f, 0.325f},
        {0.5f, 2, 4, 0.25f, 0.5f, 0.125f},
    };
    for (const auto& c : cases) {
        float separation = 0, ratio = 0;
        // Second row traced: separation = 0.065 * 10 * 1 = 0.65, ratio = 0.65 / (2 * 1) = 0.325.
        kxrGetStaticStereo(&separation, &ratio, c.a, c.b, c.c, c.d);
        EXPECT_FLOAT_EQ(separation, c.separation);
        EXPECT_FLOAT_EQ(ratio, c.ratio);
    }
}

TEST(ViewExports, AutoStereo2FromTheView) {
    ProjectionImageData view = freshView();
    view.width = 400;
    view.aspect = 0.5f;
    view.focalLength = 2;
    float separation = 0, ratio = 0;
    // (400 / (4 / 0.5)) * 2 * ((8 / 2) * 0.5) * 1 / 400 = 0.5
    kxrGetAutoStereo2(&separation, &ratio, 1, 2, 123, 4, 8, &view);
    // Width, aspect and focal length come from the record; the argument 123 has no part in the
    // expected value.
    EXPECT_FLOAT_EQ(separation, 0.5f);
    EXPECT_FLOAT_EQ(ratio, 0.25f);
}

TEST(ViewExports, AutoStereoSmoothsTowardsTheTarget) {
    const struct {
        const char* name;
        float a, b, g;
        float smoothed;
    } cases[] = {
        {"steps up by g", 10, 12, 1, 11},
        {"steps down by g", 12, 10, 1, 11},
        {"snaps within g", 10, 10.5f, 1, 10.5f},
        {"no target keeps a", 10, 0, 1, 10},
        {"raised to the minimum", 1, 0, 1, 4},  // 1 / (2 f) < 2 e: h = 4 e f
    };
    const float c = 3, d = 2, e = 0.5f, f = 2;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        float separation = 0, ratio = 0, smoothed = 0, ignored = 0;
        kxrGetAutoStereo(&separation, &ratio, &ignored, &smoothed, k.a, k.b, c, 99, d, e, f, k.g);
        // Both results follow from the smoothed value, not from the raw a. In the last row h = 4 *
        // 0.5 * 2 = 4 and m = 3, so ratio = 6 / 18 and separation = 3 * 4 / 4 * 1 = 3.
        const double h = k.smoothed;
        const double m = d * e * c;
        EXPECT_FLOAT_EQ(smoothed, k.smoothed);
        EXPECT_FLOAT_EQ(ratio, static_cast<float>(m * e * h / (4 * e + 4 * h)));
        EXPECT_FLOAT_EQ(separation, static_cast<float>(m * h / (2 * f) * (e * f)));
    }
    // Worked in full: h = 11, m = 3: ratio = 3 * 0.5 * 11 / 46, separation = 3 * 11 / 4 * 1.
    float separation = 0, ratio = 0;
    // The last two outputs are optional: null is accepted for them and the first two are still
    // written.
    kxrGetAutoStereo(&separation, &ratio, nullptr, nullptr, 10, 12, 3, 0, 2, 0.5f, 2, 1);
    EXPECT_FLOAT_EQ(ratio, 16.5f / 46);
    EXPECT_FLOAT_EQ(separation, 8.25f);
}

TEST(ViewExports, RollingAndFixedClips) {
    // Values under 0.001 are raised to it, so 0.0005 reads back as 0.001.
    kxrSetRollingFrontClip(0.0005f);
    EXPECT_FLOAT_EQ(kxrGetRollingFrontClip(nullptr), 0.001f);
    kxrSetRollingFrontClip(0.2f);
    EXPECT_EQ(kxrGetRollingFrontClip(nullptr), 0.2f);

    ProjectionImageData view = freshView();
    EXPECT_EQ(view.userClipFront, 0.2f);
    EXPECT_FALSE(kxrIsFixedFrontClipSet(&view));
    // A front clip counts as fixed when it lies beyond the rolling one, here 0.3 > 0.2; clearing
    // it copies the rolling value back.
    view.userClipFront = 0.3f;
    EXPECT_TRUE(kxrIsFixedFrontClipSet(&view));
    kxrClearFixedFrontClip(&view);
    EXPECT_EQ(view.userClipFront, 0.2f);
    EXPECT_FALSE(kxrIsFixedFrontClipSet(&view));

    // In a parallel view the rolling front clip is -9e25 whatever was set, so the unchanged 0.2
    // now counts as fixed.
    view.viewFlags = kViewParallel;
    EXPECT_EQ(kxrGetRollingFrontClip(&view), -9e25f);
    EXPECT_TRUE(kxrIsFixedFrontClipSet(&view));  // 0.2 > -9e25
    kxrClearFixedFrontClip(&view);
    EXPECT_EQ(view.userClipFront, -9e25f);
    EXPECT_FALSE(kxrIsFixedFrontClipSet(&view));

    EXPECT_FALSE(kxrIsFixedRearClipSet(&view));
    // The rear clip works the other way round: a value nearer than 9e25 is fixed, and clearing
    // restores 9e25.
    view.userClipFar = 500;
    EXPECT_TRUE(kxrIsFixedRearClipSet(&view));
    kxrClearFixedRearClip(&view);
    EXPECT_EQ(view.userClipFar, 9e25f);
    EXPECT_FALSE(kxrIsFixedRearClipSet(&view));
}

TEST(ViewExports, DepthEstimationWithoutProjectLeavesTheViewAlone) {
    ProjectionImageData view = freshView();
    kxrSetMatrixAndPLD(&view);
    // Copied after the derived fields are filled in, so any later difference comes from the depth
    // estimation.
    const ProjectionImageData before = view;
    EXPECT_EQ(kxrGetDepthEstimation(&view), 0.0f);
    EXPECT_EQ(std::memcmp(&view, &before, sizeof view), 0);

    kxrDllInit();
    wchar_t folder[] = L"";
    // A started engine with no project loaded must answer the same as no engine. The assertion
    // leaves the test on null, so kxrFree runs only after a kxrInit that succeeded.
    ASSERT_NE(kxrInit(64, 32, 256, false, folder), nullptr);
    EXPECT_EQ(kxrGetDepthEstimation(&view), 0.0f);
    EXPECT_EQ(std::memcmp(&view, &before, sizeof view), 0);
    kxrFree();
}

}  // namespace
