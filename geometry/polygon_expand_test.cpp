#include "geometry/polygon_expand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/utils/memory.h"
#include "geometry/geometry_testutil.h"
#include "geometry/polygon.h"
#include "platform/heap.h"

using geotest::expectNear;
using geotest::expectXy;
using geotest::P;

namespace {
const Point3Dd kCwSquare[5] = {P(0, 0, 3), P(0, 10, 3), P(10, 10, 3), P(10, 0, 3), P(0, 0, 3)};
}  // namespace

TEST(PolygonExpandTest, MiterOffset) {
    Point3Dd* out = nullptr;
    ASSERT_EQ(PgnExpand(&out, kCwSquare, 5, 1), 5);
    expectXy(out, 5, {{-1, -1}, {-1, 11}, {11, 11}, {11, -1}, {-1, -1}});
    EXPECT_EQ(out[2].z, 3);
    MemFree(out);
    ASSERT_EQ(PgnExpand(&out, kCwSquare, 5, -1), 5);
    expectXy(out, 5, {{1, 1}, {1, 9}, {9, 9}, {9, 1}, {1, 1}});
    MemFree(out);
    EXPECT_EQ(PgnExpand(&out, kCwSquare, 3, 1), 0);
    EXPECT_EQ(PgnExpand(nullptr, kCwSquare, 5, 1), 0);

    // No memory for the working copy: the ring stays as it was.
    Point3Dd ring[5];
    std::copy(kCwSquare, kCwSquare + 5, ring);
    plat::setHeapAllocFailure(1);
    EXPECT_EQ(PgnExpandInPlace(ring, 5, 1), 0);
    plat::setHeapAllocFailure(0);
    expectXy(ring, 5, {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}});
    EXPECT_EQ(PgnExpandInPlace(ring, 3, 1), 0);

    // A regular clockwise polygon grown by d: its edges move out by exactly d, so
    // the area grows by perimeter x d plus the corner wedges n d^2 tan(pi / n).
    const int n = 12;
    std::vector<Point3Dd> poly;
    for (int i = 0; i <= n; ++i) {
        const double a = -2 * 3.141592653589793 * (i % n) / n;
        poly.push_back(P(10 * std::cos(a), 10 * std::sin(a)));
    }
    const double area = -PgnSignedArea(poly.data(), n + 1);
    const double side = 2 * 10 * std::sin(3.141592653589793 / n);
    ASSERT_EQ(PgnExpandInPlace(poly.data(), n + 1, 0.5), 1);
    EXPECT_NEAR(-PgnSignedArea(poly.data(), n + 1),
                area + n * side * 0.5 + n * 0.25 * std::tan(3.141592653589793 / n), 1e-9);
}

TEST(PolygonExpandTest, BevelOffset) {
    Point3Dd* out = nullptr;
    int n = PgnExpandBevel(&out, kCwSquare, 5, 1, 0);
    const double r = std::sqrt(0.5);
    expectXy(out, n,
             {{0, -1}, {-r, -r}, {-1, 0},           // corner (0, 0)
              {-1, 10}, {-r, 10 + r}, {0, 11},      // corner (0, 10)
              {10, 11}, {10 + r, 10 + r}, {11, 10},  // corner (10, 10)
              {11, 0}, {10 + r, -r}, {10, -1},       // corner (10, 0)
              {0, -1}});
    MemFree(out);

    n = PgnExpandBevel(&out, kCwSquare, 5, -1, 0);
    expectXy(out, n, {{1, 1}, {1, 9}, {9, 9}, {9, 1}, {1, 1}});
    MemFree(out);

    // A straight-through vertex gets one point, the middle of the offset ends; an
    // outer corner of exactly pi / 4 the two offset ends without a bevel point.
    const Point3Dd straight[6] = {P(0, 0), P(0, 5), P(0, 10), P(10, 10), P(10, 0), P(0, 0)};
    n = PgnExpandBevel(&out, straight, 6, -1, 1e-6);
    expectXy(out, n, {{1, 1}, {1, 5}, {1, 9}, {9, 9}, {9, 1}, {1, 1}});
    MemFree(out);
    const Point3Dd eighth[5] = {P(0, 0), P(0, 10), P(10, 20), P(10, 0), P(0, 0)};
    n = PgnExpandBevel(&out, eighth, 5, 1, 0);
    const double s = std::sqrt(0.5);
    EXPECT_NEAR(out[3].x, -1, 1e-9);  // end of the first offset edge at (0, 10)
    EXPECT_NEAR(out[3].y, 10, 1e-9);
    EXPECT_NEAR(out[4].x, -s, 1e-9);  // start of the next one: no bevel point between
    EXPECT_NEAR(out[4].y, 10 + s, 1e-9);
    MemFree(out);

    EXPECT_EQ(PgnExpandBevel(&out, kCwSquare, 3, 1, 0), 0);

    Point3Dd seg[2];
    PgnOffsetSegment(seg, kCwSquare, -1, 5, 2);
    expectNear(seg[0], 10, -2, 3);
    expectNear(seg[1], 0, -2, 3);
    Point3Dd corner;
    const Point3Dd s1[2] = {P(0, 0), P(1, 0)}, s2[2] = {P(1.5, 0), P(3, 0)};
    EXPECT_EQ(PgnOffsetCorner(&corner, s1, s2, 0.0001), 3);
    expectNear(corner, 1.25, 0, 0);
}
