// The point-file and transformation exports as a host sees them: through kxreng.h
// and the shared library only.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame/kxreng.h"
#include "engine/store/las_testutil.h"
#include "platform/testing/test_support.h"

namespace {

TEST(PointExportsTest, HeaderOfALasFile) {
    plat::test::TempDir dir;
    kxr::testutil::LasTestFile file;
    file.versionMinor = 4;
    file.pointFormat = 7;
    file.scale[2] = 0.001;
    file.offset[0] = 250000;
    file.minimum[1] = -3, file.maximum[1] = 4;
    for (int i = 0; i < 12; ++i) file.points.push_back(kxr::testutil::lasTestPoint(i));
    plat::test::writeBytes(dir.file("scan.las"), kxr::testutil::makeLasFile(file));

    PointCloudSummary summary{};
    ASSERT_TRUE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("scan.las").c_str()));
    EXPECT_EQ(summary.count, 12u);
    EXPECT_EQ(summary.scaleZ, 0.001);
    EXPECT_EQ(summary.offsetX, 250000.0);
    EXPECT_EQ(summary.maxY, 4.0);
    EXPECT_FALSE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("missing.las").c_str()));
    EXPECT_FALSE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("scan.txt").c_str()));
}

TEST(PointExportsTest, MemoryPointsWithoutSplatsAreNotTaken) {
    Point3Di points[2] = {{1, 2, 3}, {4, 5, 6}};
    PointCloudSummary summary{};
    summary.count = 2;
    kxrSetMemoryPoints(points, nullptr, nullptr, nullptr, &summary);
    EXPECT_FALSE(kxrSetMemoryPointsCheckGS(nullptr, &summary));
}

TEST(TransformExportsTest, FixedTransformationAndTm35fin) {
    kxrInitTransformation();
    glm::detail::tmat3x3<double> rotation(2.0);
    glm::detail::tvec3<double> from(1.0), to(2.0);
    kxrSetTransformationFixed(3.0, from, to, rotation);
    double scale = 0;
    glm::detail::tvec3<double> outFrom(0.0), outTo(0.0);
    glm::detail::tmat3x3<double> outRotation(0.0);
    kxrGetTransformationFixed(&scale, &outFrom, &outTo, &outRotation);
    EXPECT_EQ(scale, 3.0);
    EXPECT_EQ(outTo, to);
    EXPECT_EQ(outRotation, rotation);
    kxrClearTransformation();

    // On the central meridian of TM35FIN: easting 500 000 m.
    Point3Dd out{};
    kxrTransformation(&out, 60.0 * M_PI / 180.0, 27.0 * M_PI / 180.0, 0.0);
    EXPECT_NEAR(out.x, 500000.0, 1e-6);
    EXPECT_NEAR(out.y, 6651411.190363, 0.001);
}

}  // namespace
