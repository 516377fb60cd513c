/*
 * Checks circle and line fitting against inputs whose answer is known beforehand. Exact
 * constructions through three or two points come first, then the scoring functions, then detection
 * in noisy clouds with outliers. Refused inputs are checked through the return value: 0 from the
 * constructions and from LinDetect, -1 from CirDetect. Each test builds its own data, and the
 * random ones start a fresh fixed-seed generator, so results repeat and do not depend on test
 * order.
 */
#include "geometry/circle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/geometry_testutil.h"
#include "geometry/vector.h"

using geotest::expectNear;
using geotest::P;

namespace {
constexpr double kPi = 3.141592653589793;
}

TEST(CircleTest, FromThreePoints) {
    const struct {
        Point3Dd pts[3];
        int ok;
        double cx, cy, r;
    } cases[] = {
        {{P(0, 0), P(2, 0), P(1, 1)}, 1, 1, 0, 1},
        {{P(0, 0), P(0, 2), P(1, 1)}, 1, 0, 1, 1},  // first chord vertical
        {{P(0, 0), P(1, 1), P(2, 2)}, 0, 0, 0, 0},
        {{P(0, 0), P(0, 0), P(2, 2)}, 0, 0, 0, 0},
        {{P(0, 0), P(2, 0), P(0, 0)}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The -9 presets differ from every expected value, so a call that returns 1 without
        // writing its outputs fails the checks below.
        Point3Dd centre = P(-9, -9, -9);
        double r = -9;
        EXPECT_EQ(CirFrom3Points(&centre, &r, c.pts), c.ok);
        if (!c.ok) continue;
        EXPECT_NEAR(centre.x, c.cx, 1e-12);
        EXPECT_NEAR(centre.y, c.cy, 1e-12);
        EXPECT_NEAR(r, c.r, 1e-12);
        EXPECT_EQ(CirCircumcircle(&centre, &r, c.pts), 1);
        expectNear(centre, c.cx, c.cy, 0);
        EXPECT_NEAR(r, c.r, 1e-12);
    }
    // Only x and y shape the circle: the centre is still (1, 0) although the points differ in
    // height. CirFrom3Points reports z = 7, the height of the last point, while CirCircumcircle
    // reports 0.
    const Point3Dd raised[3] = {P(0, 0, 5), P(2, 0, 5), P(1, 1, 7)};
    Point3Dd centre;
    double r;
    ASSERT_EQ(CirFrom3Points(&centre, &r, raised), 1);
    EXPECT_EQ(centre.z, 7);
    ASSERT_EQ(CirCircumcircle(&centre, &r, raised), 1);
    expectNear(centre, 1, 0, 0);
    const Point3Dd line[3] = {P(0, 0), P(1, 1), P(3, 3)};
    EXPECT_EQ(CirCircumcircle(&centre, &r, line), 0);

    // Random circles: three points on each give it back.
    geotest::Random random;
    for (int i = 0; i < 100; ++i) {
        const double cx = random.uniform(-50, 50), cy = random.uniform(-50, 50), rr = random.uniform(1, 20);
        Point3Dd pts[3];
        for (auto& p : pts) {
            const double a = random.uniform(0, 2 * kPi);
            p = P(cx + rr * std::cos(a), cy + rr * std::sin(a));
        }
        // Two random angles can fall almost together and make the points unusable, so a refusal is
        // accepted here and only reported circles are compared.
        if (CirFrom3Points(&centre, &r, pts)) {
            EXPECT_NEAR(centre.x, cx, 1e-6);
            EXPECT_NEAR(centre.y, cy, 1e-6);
            EXPECT_NEAR(r, rr, 1e-6);
        }
        if (CirCircumcircle(&centre, &r, pts)) {
            EXPECT_NEAR(r, rr, 1e-6);
        }
    }
}

TEST(CircleTest, CentresFromTwoPoints) {
    double xs[2], ys[2];
    // The points are 2 apart, exactly the diameter for radius 1, so both solutions coincide at (1,
    // 0) and the count is still 2.
    EXPECT_EQ(CirCentresFrom2Points(xs, ys, 0, 0, 2, 0, 1), 2);
    EXPECT_DOUBLE_EQ(xs[0], 1);
    EXPECT_DOUBLE_EQ(xs[1], 1);
    EXPECT_DOUBLE_EQ(ys[0], 0);
    // Radius 0.9 is less than half the distance, 1, so no circle reaches both points.
    EXPECT_EQ(CirCentresFrom2Points(xs, ys, 0, 0, 2, 0, 0.9), 0);
    EXPECT_EQ(CirCentresFrom2Points(xs, ys, 1, 1, 1, 1, 5), 0);
    // The points are 5 apart (3 and 4 along the axes). Checking distances to both points avoids
    // relying on the order of the two centres.
    ASSERT_EQ(CirCentresFrom2Points(xs, ys, 1, 2, 4, 6, 5), 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(std::hypot(xs[k] - 1, ys[k] - 2), 5, 1e-12);
        EXPECT_NEAR(std::hypot(xs[k] - 4, ys[k] - 6), 5, 1e-12);
    }
}

TEST(CircleTest, ScoreAndDetection) {
    std::vector<Point3Dd> ring;
    for (int i = 0; i < 40; ++i) ring.push_back(P(3 + 4 * std::cos(2 * kPi * i / 40), -2 + 4 * std::sin(2 * kPi * i / 40)));
    const Point3Dd centre = P(3, -2);
    // With every point on the circle, radius 4 is expected to score half the point count, 20.
    EXPECT_NEAR(CirScore(ring.data(), 40, &centre, 4, 0.1, 0), 40 / 2.0, 1e-9);
    EXPECT_EQ(CirScore(ring.data(), 2, &centre, 4, 0.1, 0), 0);
    EXPECT_EQ(CirScore(ring.data(), 40, &centre, 1e-7, 0.1, 0), 0);
    // Points at the centre count against the circle with a penalty.
    ring.push_back(centre);
    // The last argument is the penalty: the centre point takes 2 off the count, giving (40 - 2) /
    // 2 = 19.
    EXPECT_NEAR(CirScore(ring.data(), 41, &centre, 4, 0.1, 2), (40 - 2) / 2.0, 1e-9);
    ring.pop_back();

    // Sampled circle with noise and outliers: found within the noise.
    geotest::Random random;
    std::vector<Point3Dd> cloud;
    for (int i = 0; i < 150; ++i) {
        const double a = random.uniform(0, 2 * kPi), r = 5 + random.uniform(-0.02, 0.02);
        cloud.push_back(P(10 + r * std::cos(a), 20 + r * std::sin(a), random.uniform(0, 1)));
    }
    // These outliers fill a 20 by 20 square centred on the true centre (10, 20), so some fall
    // inside the ring and some outside.
    for (int i = 0; i < 30; ++i) cloud.push_back(P(random.uniform(0, 20), random.uniform(10, 30)));
    Point3Dd found = P(0, 0, 0);
    const double r = CirDetect(&found, cloud.data(), int(cloud.size()), nullptr, 0, 2, 10, 0.05, 0);
    EXPECT_NEAR(r, 5, 0.05);
    EXPECT_NEAR(found.x, 10, 0.05);
    EXPECT_NEAR(found.y, 20, 0.05);
    // Same input, same answer.
    Point3Dd again;
    EXPECT_EQ(CirDetect(&again, cloud.data(), int(cloud.size()), nullptr, 0, 2, 10, 0.05, 0), r);
    EXPECT_TRUE(PntEqual(&again, &found));
    // A reference point far from the centre rules every candidate out.
    const Point3Dd ref = P(100, 100);
    EXPECT_EQ(CirDetect(&again, cloud.data(), int(cloud.size()), &ref, 1, 2, 10, 0.05, 0), -1);

    // Two points are too few for a detection, and the failed call must leave the output as it was.
    Point3Dd untouched = P(-5, -5, -5);
    EXPECT_EQ(CirDetect(&untouched, cloud.data(), 2, nullptr, 0, 2, 10, 0.05, 0), -1);
    expectNear(untouched, -5, -5, -5);
}

TEST(CircleTest, LineDetection) {
    std::vector<Point3Dd> pts;
    for (int i = 0; i < 50; ++i) pts.push_back(P(1 + 2 * i, 2 + i, 3 - 0.5 * i));
    Point3Dd start, dir;
    ASSERT_EQ(LinDetect(&start, &dir, pts.data(), 50, 0.1), 1);
    Point3Dd expected = P(2, 1, -0.5);
    VecNormalize(&expected);
    EXPECT_NEAR(std::fabs(VecDot(&dir, &expected)), 1, 1e-12);  // either sense
    // A point exactly on the line adds the full tolerance, so 50 points at 0.1 give 5.
    EXPECT_NEAR(LinScore(pts.data(), 50, &start, &dir, 0.1), 50 * 0.1, 1e-9);

    // Noisy line with outliers.
    geotest::Random random;
    std::vector<Point3Dd> cloud;
    for (int i = 0; i < 100; ++i) {
        const double s = random.uniform(0, 50);
        cloud.push_back(P(s, 2 * s + random.uniform(-0.01, 0.01), 5 + random.uniform(-0.01, 0.01)));
    }
    for (int i = 0; i < 40; ++i) cloud.push_back(random.point(0, 50));
    ASSERT_EQ(LinDetect(&start, &dir, cloud.data(), int(cloud.size()), 0.1), 1);
    expected = P(1, 2, 0);
    VecNormalize(&expected);
    // The absolute dot product is the cosine of the angle between the lines; 1e-3 allows about 2.6
    // degrees.
    EXPECT_NEAR(std::fabs(VecDot(&dir, &expected)), 1, 1e-3);

    EXPECT_EQ(LinDetect(&start, &dir, pts.data(), 2, 0.1), 0);
    EXPECT_EQ(LinDetect(&start, &dir, nullptr, 50, 0.1), 0);
    const std::vector<Point3Dd> same(10, P(1, 1, 1));
    EXPECT_EQ(LinDetect(&start, &dir, same.data(), 10, 0.1), 0);  // no direction between equal points
}
