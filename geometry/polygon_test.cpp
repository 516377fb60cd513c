/*
 * Checks signed area, centroid, containment, scanline crossings, right-angle tests and label
 * points of rings, plus point and ray tests on a triangle. Fixed shapes pin down exact values,
 * return codes and boundary rules, while rings from randomStar compare the area with the separate
 * shoelace sum and probe containment. Some outputs are preset to (-1, -1, -1) to show that a call
 * returning 0 leaves them alone. Closed rings repeat their first point, so a square takes five
 * points.
 */
#include "geometry/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/geometry_testutil.h"
#include "geometry/point_array.h"

using geotest::expectNear;
using geotest::P;

namespace {
// Counter-clockwise rings have a positive area and clockwise ones a negative area, so these two
// squares of side 10 give 100 and -100.
const Point3Dd kCcwSquare[5] = {P(0, 0), P(10, 0), P(10, 10), P(0, 10), P(0, 0)};
const Point3Dd kCwSquare[5] = {P(0, 0), P(0, 10), P(10, 10), P(10, 0), P(0, 0)};

// Shoelace over all consecutive pairs, summed from the origin.
double shoelace(const std::vector<Point3Dd>& ring) {
    double s = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i) s += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
    return s / 2;
}

// A star-shaped random ring around (cx, cy), closed.
std::vector<Point3Dd> randomStar(geotest::Random& random, int n, double cx, double cy) {
    std::vector<Point3Dd> ring;
    for (int i = 0; i < n; ++i) {
        // The angle grows with i and the radius stays positive, so the ring runs counter-clockwise
        // and cannot cross itself, whatever radii are drawn.
        const double a = 2 * 3.141592653589793 * i / n, r = random.uniform(1, 10);
        ring.push_back(P(cx + r * std::cos(a), cy + r * std::sin(a)));
    }
    ring.push_back(ring[0]);
    return ring;
}
}  // namespace

TEST(PolygonTest, AreaOrientationAndCentroid) {
    EXPECT_DOUBLE_EQ(PgnSignedArea(kCcwSquare, 5), 100);
    EXPECT_EQ(PgnIsClockwise(kCcwSquare, 5), 0);
    EXPECT_DOUBLE_EQ(PgnSignedArea(kCwSquare, 5), -100);
    EXPECT_EQ(PgnIsClockwise(kCwSquare, 5), 1);
    // Three points are too few for a closed ring, so the area is 0; the open form below closes the
    // same three points itself and gives 50.
    EXPECT_EQ(PgnSignedArea(kCcwSquare, 3), 0);
    EXPECT_EQ(PgnSignedArea(nullptr, 5), 0);
    EXPECT_DOUBLE_EQ(PgnSignedAreaOpen(kCcwSquare, 4), 100);
    EXPECT_DOUBLE_EQ(PgnSignedAreaOpen(kCcwSquare, 3), 50);
    EXPECT_EQ(PgnSignedAreaOpen(kCcwSquare, 2), 0);

    Point3Dd c = P(-1, -1, -1);
    EXPECT_EQ(PgnCentroid(&c, kCcwSquare, 5), 1);
    expectNear(c, 5, 5, 0);
    // A ring folded onto a line has no area to weight by; the expected centroid is its first
    // point, z included, and the call still returns 1.
    const Point3Dd flat[4] = {P(0, 0, 7), P(1, 1), P(2, 2), P(0, 0, 7)};
    EXPECT_EQ(PgnCentroid(&c, flat, 4), 1);
    expectNear(c, 0, 0, 7);
    c = P(-1, -1, -1);
    EXPECT_EQ(PgnCentroid(&c, kCcwSquare, 3), 0);
    expectNear(c, -1, -1, -1);

    geotest::Random random;
    for (int trial = 0; trial < 50; ++trial) {
        const auto ring = randomStar(random, 12, random.uniform(-50, 50), random.uniform(-50, 50));
        EXPECT_NEAR(PgnSignedArea(ring.data(), int64_t(ring.size())), shoelace(ring), 1e-9);
        EXPECT_GT(PgnSignedArea(ring.data(), int64_t(ring.size())), 0);
    }
}

TEST(PolygonTest, Containment) {
    // Boundary points follow a half-open rule: the bottom and right edges count as inside, the top
    // and left edges as outside, so (5, 0) gives 1 and (5, 10) gives 0.
    const struct {
        double x, y;
        int inside;
    } cases[] = {{5, 5, 1}, {15, 5, 0}, {5, 10, 0}, {5, 0, 1}, {10, 5, 1}, {0, 5, 0}, {-1, 5, 0}};
    for (const auto& c : cases) {
        const Point3Dd p = P(c.x, c.y);
        EXPECT_EQ(PgnContainsPoint(kCcwSquare, 5, &p), c.inside) << c.x << "," << c.y;
    }

    const Point3Dd a = P(0, 0), b = P(4, 0), c = P(0, 4);
    // Here points on the boundary count as inside: the corner (0, 0) and (2, 2) on the slanted
    // side both give 1.
    const struct {
        double x, y;
        int inside;
    } tri[] = {{0, 0, 1}, {2, 2, 1}, {1, 1, 1}, {3, 3, 0}, {-0.1, 1, 0}};
    for (const auto& t : tri) {
        const Point3Dd p = P(t.x, t.y);
        EXPECT_EQ(PntInTriangle2d(&a, &b, &c, &p), t.inside) << t.x << "," << t.y;
    }
    const Point3Dd p = P(1, 0), q = P(2, 0);
    EXPECT_EQ(PntInTriangle2d(&a, &b, &q, &p), 0);  // degenerate triangle

    // Random star polygons: points strictly inside the kernel or far outside.
    geotest::Random random;
    for (int trial = 0; trial < 30; ++trial) {
        const auto ring = randomStar(random, 9, 0, 0);
        // Radii are at least 1 and spokes are 40 degrees apart, so the edges stay at least cos(20
        // degrees) = 0.94 from the origin; centre is at most 0.71 away and thus inside.
        const Point3Dd centre = P(random.uniform(-0.5, 0.5), random.uniform(-0.5, 0.5));
        const Point3Dd outside = P(random.uniform(11, 20), random.uniform(-20, 20));
        EXPECT_EQ(PgnContainsPoint(ring.data(), int(ring.size()), &centre), 1);
        EXPECT_EQ(PgnContainsPoint(ring.data(), int(ring.size()), &outside), 0);
    }
}

TEST(PolygonTest, ScanlinesRightAnglesAndTriangleCrossing) {
    const Point3Dd ushape[9] = {P(0, 0), P(30, 0), P(30, 10), P(20, 10), P(20, 5),
                                P(10, 5), P(10, 10), P(0, 10), P(0, 0)};
    double up[4], down[4];
    // At y = 7 the ring goes up at x = 30 and then 10, and down at 20 and then 0; the values are
    // expected in ascending order, not in ring order.
    EXPECT_EQ(PgnScanlineCrossings(up, down, 4, ushape, 9, 7), 2);
    EXPECT_DOUBLE_EQ(up[0], 10);
    EXPECT_DOUBLE_EQ(up[1], 30);
    EXPECT_DOUBLE_EQ(down[0], 0);
    EXPECT_DOUBLE_EQ(down[1], 20);
    // With room for one value the smallest is kept: 10, though the ring meets 30 first.
    EXPECT_EQ(PgnScanlineCrossings(up, down, 1, ushape, 9, 7), 1);
    EXPECT_DOUBLE_EQ(up[0], 10);

    EXPECT_EQ(PgnIsRectilinear(kCcwSquare, 5, 0.01), 1);
    EXPECT_EQ(PgnIsRectilinear(ushape, 9, 0.01), 1);
    const Point3Dd triangle[4] = {P(0, 0), P(4, 0), P(0, 4), P(0, 0)};
    EXPECT_EQ(PgnIsRectilinear(triangle, 4, 0.01), 0);
    // The side from (10, 0) to (11, 10) leans by 1 in 10, well over the tolerance of 0.01.
    const Point3Dd skew[5] = {P(0, 0), P(10, 0), P(11, 10), P(0, 10), P(0, 0)};
    EXPECT_EQ(PgnIsRectilinear(skew, 5, 0.01), 0);

    const Point3Dd tri3d[4] = {P(0, 0, 1), P(4, 0, 1), P(0, 4, 1), P(0, 0, 1)};
    const Point3Dd down3d = P(0, 0, -1);
    Point3Dd out;
    double t;
    const Point3Dd above = P(1, 1, 5), aside = P(5, 5, 5);
    EXPECT_EQ(LinIntersectTriangle(&out, &t, &above, &down3d, tri3d), 1);
    expectNear(out, 1, 1, 1);
    EXPECT_DOUBLE_EQ(t, 4);
    // The ray meets the plane of the triangle at (5, 5, 1), outside the triangle; -1 reports that,
    // and the point is written all the same.
    EXPECT_EQ(LinIntersectTriangle(&out, &t, &aside, &down3d, tri3d), -1);
    expectNear(out, 5, 5, 1);
    const Point3Dd level = P(1, 0, 0);
    EXPECT_EQ(LinIntersectTriangle(&out, &t, &above, &level, tri3d), 0);
}

TEST(PolygonTest, LabelPoint) {
    Point3Dd out = P(-1, -1, -1);
    EXPECT_EQ(PgnLabelPoint(&out, kCwSquare, 5), 1);
    expectNear(out, 5, 5, 0);
    out = P(-1, -1, -1);
    // The same square run counter-clockwise is refused, and out keeps its preset value.
    EXPECT_EQ(PgnLabelPoint(&out, kCcwSquare, 5), 0);
    expectNear(out, -1, -1, -1);

    // An L shape (clockwise): the label lies inside, in the wide part.
    const Point3Dd ell[7] = {P(0, 0), P(0, 40), P(10, 40), P(10, 10), P(40, 10), P(40, 0), P(0, 0)};
    ASSERT_EQ(PgnLabelPoint(&out, ell, 7), 1);
    EXPECT_EQ(PgnContainsPoint(ell, 7, &out), 1);
    EXPECT_EQ(PgnLabelPoint(&out, ell, 3), 0);
}
