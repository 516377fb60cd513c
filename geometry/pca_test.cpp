/*
 * Exercises the fits and shape measures on point sets whose answers are known beforehand, from
 * hand-placed points to noisy random samples. An eigenvector's sign is arbitrary, so fitted
 * normals and directions are compared by absolute value, after a sign flip, or as parallels. Other
 * checks pin the edge cases: null arrays, too few points, nothing selected, tied eigenvalues and
 * coincident points.
 */
#include "geometry/pca.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/fit_testutil.h"

using geotest::expectNear;
using geotest::expectParallel;
using geotest::P;

namespace {

// An extent of 1 flattens that axis: grid(5, 5, 1) is a 25-point square. k runs fastest, so the
// first points of a cube lie along z.
std::vector<Point3Dd> grid(int nx, int ny, int nz, double step) {
    std::vector<Point3Dd> out;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) out.push_back(P(i * step, j * step, k * step));
    return out;
}

}  // namespace

TEST(PcaTest, PlaneThroughPointsAndClasses) {
    // Four corners at z = 5 and one raised point; passing n = 4 leaves the raised one out.
    const Point3Dd flat[5] = {P(0, 0, 5), P(1, 0, 5), P(0, 1, 5), P(1, 1, 5), P(0.5, 0.5, 9)};
    PlaneEq plane;
    ASSERT_EQ(FitPlanePca(&plane, flat, nullptr, 4, 0), 4);
    EXPECT_NEAR(std::fabs(plane.c), 1, 1e-15);
    // The offset follows the sign of the normal: c = 1 gives d = -5, c = -1 gives d = 5.
    EXPECT_NEAR(plane.d, -5 * plane.c, 1e-14);
    EXPECT_NEAR(plane.a, 0, 1e-15);
    EXPECT_NEAR(plane.b, 0, 1e-15);

    const uint8_t classes[5] = {1, 2, 1, 1, 1};  // the raised point has class 1, one corner class 2
    const uint8_t outlier[5] = {1, 1, 1, 1, 2};
    ASSERT_EQ(FitPlanePca(&plane, flat, outlier, 5, 1), 4);
    EXPECT_NEAR(std::fabs(plane.c), 1, 1e-15);
    // The raised point tilts this plane, so only the count is checked.
    EXPECT_EQ(FitPlanePca(&plane, flat, classes, 5, 1), 4);
    const uint8_t two[5] = {1, 1, 2, 2, 2};
    // Kept to show that the failing calls leave the output alone.
    const PlaneEq before = plane;
    EXPECT_EQ(FitPlanePca(&plane, flat, two, 5, 1), 0);
    EXPECT_EQ(FitPlanePca(&plane, nullptr, nullptr, 5, 0), 0);
    EXPECT_EQ(FitPlanePca(&plane, flat, nullptr, 2, 0), 0);
    EXPECT_EQ(plane.d, before.d);
}

TEST(PcaTest, PlaneRecoveredFromNoisySamples) {
    geotest::Rng rng(31);
    for (int round = 0; round < 20; ++round) {
        const Point3Dd n = rng.unitVector();
        const double d = rng.uniform(-50, 50);
        Mat3 frame;
        Mat3FromNormal(&frame, &n);
        std::vector<Point3Dd> pts;
        for (int i = 0; i < 400; ++i) {
            // In-plane coordinates turned by the frame, plus noise along the normal.
            Point3Dd p = P(rng.uniform(-10, 10), rng.uniform(-10, 10), -d + rng.normal(0.01));
            Mat3ApplyPoints(&p, &frame, 1);
            pts.push_back(p);
        }
        if (std::fabs(n.z) > 1 - 3.8077e-05) continue;  // the frame would not carry n
        PlaneEq plane;
        ASSERT_EQ(FitPlanePca(&plane, pts.data(), nullptr, int(pts.size()), 0), 400);
        // Negating all four coefficients describes the same plane, so one sign is applied to
        // normal and offset alike.
        const double s = plane.a * n.x + plane.b * n.y + plane.c * n.z < 0 ? -1 : 1;
        expectNear(P(s * plane.a, s * plane.b, s * plane.c), n, 2e-3);
        EXPECT_NEAR(s * plane.d, d, 5e-3);
    }
}

TEST(PcaTest, DominantDirections) {
    // The products sum to xx = 1 + 4 + 9 = 14 with all else 0; the reversed third vector adds to
    // the axis.
    const Point3Dd along[3] = {P(1, 0, 0), P(2, 0, 0), P(-3, 0, 0)};
    Point3Dd dir;
    ASSERT_EQ(FitDirection(&dir, along, 3), 1);
    expectParallel(dir, P(1, 0, 0), 1e-15);
    EXPECT_EQ(FitDirection(&dir, along, 2), 0);
    EXPECT_EQ(FitDirection(&dir, nullptr, 3), 0);

    const uint8_t none[3] = {0, 0, 0};
    // No flag set leaves a zero scatter matrix with three equal values. The tie picks index 0 as
    // smallest, EigenOrder3 exchanges columns 0 and 2, and the z axis ends up as the direction.
    ASSERT_EQ(FitDirectionFlagged(nullptr, &dir, along, none, 3), 1);
    expectNear(dir, P(0, 0, 1), 0);
    EXPECT_EQ(FitDirectionFlagged(nullptr, &dir, along, nullptr, 3), 0);

    // The unflagged vector would win if it were counted: 25 along z against 14 along x.
    const Point3Dd mixed[4] = {P(1, 0, 0), P(0, 0, 5), P(-2, 0, 0), P(3, 0, 0)};
    const uint8_t flags[4] = {1, 0, 1, 1};
    Point3Dd v = P(1, 1, 0);
    ASSERT_EQ(FitDirectionFlagged(&v, &dir, mixed, flags, 4), 1);
    expectParallel(dir, P(1, 0, 0), 1e-15);
    expectNear(v, P(1, 0, 0), 1e-15);  // the projection onto the direction

    geotest::Rng rng(32);
    for (int round = 0; round < 20; ++round) {
        const Point3Dd d = rng.unitVector();
        std::vector<Point3Dd> vs;
        for (int i = 0; i < 100; ++i) {
            const double t = rng.uniform(-5, 5);
            vs.push_back(P(t * d.x + rng.normal(0.01), t * d.y + rng.normal(0.01), t * d.z + rng.normal(0.01)));
        }
        ASSERT_EQ(FitDirection(&dir, vs.data(), 100), 1);
        expectParallel(dir, d, 2e-3);
    }
}

TEST(PcaTest, EigenOrderPutsTheLargestFirst) {
    // All six orders of distinct values, then a triple tie.
    const double orders[][3] = {{1, 2, 3}, {3, 2, 1}, {2, 3, 1}, {2, 1, 3}, {1, 3, 2}, {3, 1, 2}, {2, 2, 2}};
    for (const auto& o : orders) {
        double values[3] = {o[0], o[1], o[2]};
        // Column k carries its value in every row, to follow the exchanges.
        double vectors[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) vectors[3 * r + c] = o[c];
        EigenOrder3(values, vectors);
        EXPECT_GE(values[0], values[1]);
        EXPECT_GE(values[1], values[2]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(vectors[3 * r + c], values[c]);
    }
    const double ties[3] = {1, 1, 1};
    EXPECT_EQ(EigenSmallestOf3(ties), 0);
}

TEST(PcaTest, ShapeStatsAndCovarianceAgainstTwoPassSums) {
    geotest::Rng rng(33);
    std::vector<Point3Dd> pts;
    for (int i = 0; i < 50; ++i) pts.push_back(P(rng.uniform(-3, 7), rng.uniform(1, 2), rng.uniform(-1, 1)));
    const int n = int(pts.size());
    double mean[3] = {0, 0, 0};
    for (const Point3Dd& p : pts) mean[0] += p.x / n, mean[1] += p.y / n, mean[2] += p.z / n;
    double ref[9] = {};
    for (const Point3Dd& p : pts) {
        const double d[3] = {p.x - mean[0], p.y - mean[1], p.z - mean[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) ref[3 * r + c] += d[r] * d[c];
    }
    ShapeStats s;
    ShapeStatsCompute(&s, pts.data(), n);
    EXPECT_EQ(s.count, n);
    EXPECT_NEAR(s.meanX, mean[0], 1e-13);
    const double sums[6] = {s.xx, s.xy, s.xz, s.yy, s.yz, s.zz};
    // The upper triangle of a row-major 3x3 matrix sits at indices 0, 1, 2, 4, 5 and 8.
    const double refSums[6] = {ref[0], ref[1], ref[2], ref[4], ref[5], ref[8]};
    geotest::expectMatNear(sums, refSums, 6, 1e-11);
    Mat3 cov;
    Covariance3(&cov, pts.data(), n);
    // Turns the sums into covariances in place; refSums already holds its own copy.
    for (double& v : ref) v /= n;
    geotest::expectMatNear(cov.m, ref, 9, 1e-13);

    // No points: zero record and matrix, no division by zero.
    ShapeStatsCompute(&s, pts.data(), 0);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.xx, 0);
    Covariance3(&cov, pts.data(), 0);
    for (double v : cov.m) EXPECT_EQ(v, 0);
}

TEST(PcaTest, ShapeClassesAndFeatures) {
    std::vector<Point3Dd> line;
    for (int i = 0; i < 10; ++i) line.push_back(P(i, 2 * i, 0.5 * i));
    const std::vector<Point3Dd> square = grid(5, 5, 1, 1.0), cube = grid(4, 4, 4, 1.0);
    const std::vector<Point3Dd> same(6, P(3, 3, 3));
    struct Case {
        const std::vector<Point3Dd>* pts;
        int shapeClass, dominant;
    };
    // At a share of 0.8: the line has all its spread in one value; the square has variances 2, 2,
    // 0, so one reaches only half but two reach all; the cube has 1.25 three times, so two reach
    // only two thirds.
    const Case cases[] = {{&line, 1, 1}, {&square, 2, 2}, {&cube, 3, 3}, {&same, 0, 0}};
    for (const Case& c : cases) {
        ShapeStats s;
        ShapeStatsCompute(&s, c.pts->data(), int(c.pts->size()));
        EXPECT_EQ(ShapeClass(&s, 0.8), c.shapeClass);
        double value = -1;
        EXPECT_EQ(ShapeFeatureDominant(&value, c.pts->data(), int(c.pts->size()), 1, 1), c.dominant);
        if (c.dominant) {
            EXPECT_GT(value, 0);
            EXPECT_LE(value, 1);
        }
    }
    double f[3];
    // The square's values 2, 2, 0 give (2 - 2) / 2, (2 - 0) / 2 and 0 / 2.
    ASSERT_EQ(ShapeFeatures(f, square.data(), int(square.size()), 1, 1), 1);
    geotest::expectMatNear(f, std::vector<double>{0, 1, 0}.data(), 3, 1e-12);
    double value = 0;
    EXPECT_EQ(ShapeFeatureDominant(&value, square.data(), int(square.size()), 1, 1), 2);
    EXPECT_NEAR(value, 1, 1e-12);
    EXPECT_EQ(ShapeFeatureDominant(nullptr, cube.data(), int(cube.size()), 1, 1), 3);
    EXPECT_EQ(ShapeFeatures(f, square.data(), 3, 1, 1), 0);
    EXPECT_EQ(ShapeFeatures(f, nullptr, 10, 1, 1), 0);
    // Coincident points have no spread: a failure, not a division by zero.
    EXPECT_EQ(ShapeFeatures(f, same.data(), int(same.size()), 1, 1), 0);

    ShapeStats few;
    ShapeStatsCompute(&few, cube.data(), 3);
    // With no spread left, the zero total would give 0; expecting 3 shows that the count is tested
    // first.
    few.xx = few.yy = few.zz = 0;
    EXPECT_EQ(ShapeClass(&few, 0.8), 3);
    EXPECT_EQ(ShapeClass(nullptr, 0.8), 0);
}
