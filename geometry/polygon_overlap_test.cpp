/*
 * Checks the overlap functions on small shapes with known answers and then on random convex
 * polygons against an independent separating-axis computation. The small shapes cover shared
 * edges, containment, crossing without contained vertices and boxes supplied by the caller. The
 * remaining cases pin down the tolerance and end-point rules of the segment tests, the fold search
 * and the turn table.
 */
#include "geometry/polygon_overlap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/geometry_testutil.h"

using geotest::P;

namespace {

constexpr double kPi = 3.141592653589793;

// Closed and counter-clockwise when x0 < x1 and y0 < y1; five points in all.
std::vector<Point3Dd> rect(double x0, double y0, double x1, double y1) {
    return {P(x0, y0), P(x1, y0), P(x1, y1), P(x0, y1), P(x0, y0)};
}

// Null corners make the function compute both boxes itself.
int intersect(const std::vector<Point3Dd>& a, const std::vector<Point3Dd>& b) {
    return PgnIntersect(a.data(), int(a.size()), b.data(), int(b.size()), nullptr, nullptr, nullptr, nullptr);
}

int overlap(const std::vector<Point3Dd>& a, const std::vector<Point3Dd>& b) {
    return PgnOverlapInterior(a.data(), int(a.size()), b.data(), int(b.size()), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(PolygonOverlapTest, WorkedCases) {
    const auto unit = rect(0, 0, 1, 1);
    const struct {
        const char* name;
        std::vector<Point3Dd> other;
        int intersects, overlaps;
    } cases[] = {
        {"side by side, sharing an edge", rect(1, 0, 2, 1), 0, 0},
        {"offset by half", rect(0.5, 0.5, 1.5, 1.5), 1, 1},
        {"far apart", rect(3, 3, 4, 4), 0, 0},
        {"inside", rect(0.25, 0.25, 0.75, 0.75), 1, 1},
        {"around", rect(-1, -1, 2, 2), 1, 1},
        {"plus sign", rect(-1, 0.25, 2, 0.75), 1, 1},
        // Identical and edge-sharing congruent outlines overlap wholly.
        {"identical", rect(0, 0, 1, 1), 1, 1},
        {"identical, other start", {P(1, 1), P(0, 1), P(0, 0), P(1, 0), P(1, 1)}, 1, 1},
        {"left half, sharing three edges", rect(0, 0, 0.5, 1), 1, 1},
    };
    // The first case is already rejected by the boxes, which only touch at x = 1. The plus sign
    // has no vertex inside the other shape and depends on the edge test, while the identical
    // squares are settled only by the constructed interior point.
    for (const auto& c : cases) {
        EXPECT_EQ(intersect(unit, c.other), c.intersects) << c.name;
        EXPECT_EQ(overlap(unit, c.other), c.overlaps) << c.name;
        // Overlap must not depend on the order of the arguments.
        EXPECT_EQ(overlap(c.other, unit), c.overlaps) << c.name << " (swapped)";
    }

    // An L shape and a square in its notch: boxes overlap, outlines touch along two
    // edges, interiors apart.
    const std::vector<Point3Dd> ell = {P(0, 0), P(2, 0), P(2, 1), P(1, 1), P(1, 2), P(0, 2), P(0, 0)};
    const auto notch = rect(1, 1, 2, 2);
    EXPECT_EQ(overlap(ell, notch), 0);
    EXPECT_EQ(overlap(notch, ell), 0);
    // The notch corner (1, 1) lies on the L's outline but passes the plain containment test, since
    // just one crossing, at x = 0, is to its left.
    EXPECT_EQ(intersect(ell, notch), 1);

    // Boxes given by the caller are used as they are.
    const auto half = rect(0.5, 0.5, 1.5, 1.5);
    const Point3Dd minA = P(0, 0), maxA = P(1, 1), minB = P(0.5, 0.5), maxB = P(1.5, 1.5);
    EXPECT_EQ(PgnIntersect(unit.data(), 5, half.data(), 5, &minA, &maxA, &minB, &maxB), 1);
    // These two squares do overlap, so the 0 can come only from the box passed in.
    const Point3Dd farMin = P(10, 10), farMax = P(11, 11);
    EXPECT_EQ(PgnIntersect(unit.data(), 5, half.data(), 5, &minA, &maxA, &farMin, &farMax), 0);
}

TEST(PolygonOverlapTest, VertexAndEdgeTests) {
    const auto big = rect(0, 0, 10, 10), small = rect(2, 2, 4, 4), straddling = rect(8, 8, 12, 12);
    const Point3Dd min = P(0, 0), max = P(10, 10);
    EXPECT_EQ(PgnAllVerticesInside(big.data(), 5, &min, &max, small.data(), 5), 1);
    EXPECT_EQ(PgnAllVerticesInside(big.data(), 5, &min, &max, straddling.data(), 5), 0);
    EXPECT_EQ(PgnAllVerticesInside(big.data(), 5, &min, &max, straddling.data(), 0), 1);
    EXPECT_EQ(PgnAnyVertexInside(big.data(), 5, &min, &max, straddling.data(), 5), 1);
    EXPECT_EQ(PgnAnyVertexStrictlyInside(big.data(), 5, &min, &max, straddling.data(), 5), 1);
    // Its corners all lie on the outline of big. Of these, (5, 0) passes the plain test because
    // the bottom edge counts as inside, and the strict test refuses it. The edge from (5, 0) to
    // (5, 10) is found by its midpoint (5, 5).
    const auto onEdge = rect(0, 0, 5, 10);
    EXPECT_EQ(PgnAnyVertexInside(big.data(), 5, &min, &max, onEdge.data(), 5), 1);
    EXPECT_EQ(PgnAnyVertexStrictlyInside(big.data(), 5, &min, &max, onEdge.data(), 5), 0);
    EXPECT_EQ(PgnAnyEdgeMidpointStrictlyInside(big.data(), 5, &min, &max, onEdge.data(), 5), 1);

    const Point3Dd a0 = P(0, 0), a1 = P(1, 0), b0 = P(1, 0), b1 = P(1, 1), c0 = P(0.5, -1), c1 = P(0.5, 1),
                   d0 = P(0, 1), d1 = P(1, 1);
    // The segments meet at (1, 0), the end of one and the start of the other. The parameters are 1
    // and 0, allowed by the tolerant test and refused by the strict one.
    EXPECT_EQ(SegCross2d(&a0, &a1, &b0, &b1), 1);
    EXPECT_EQ(SegCrossStrict2d(&a0, &a1, &b0, &b1), 0);
    EXPECT_EQ(SegCross2d(&a0, &a1, &c0, &c1), 1);
    EXPECT_EQ(SegCrossStrict2d(&a0, &a1, &c0, &c1), 1);
    EXPECT_EQ(SegCross2d(&a0, &a1, &d0, &d1), 0);  // parallel
    EXPECT_EQ(SegCross2d(&a0, &a1, &a0, &a1), 0);  // collinear overlap counts as parallel

    // The bar runs right through the square, so its long edges cross the sides x = 0 and x = 10
    // away from any end.
    const auto bar = rect(-1, 4, 11, 6);
    const Point3Dd barMin = P(-1, 4), barMax = P(11, 6);
    EXPECT_EQ(PgnAnyEdgesCross(big.data(), 5, bar.data(), 5, &barMin, &barMax), 1);
    EXPECT_EQ(PgnAnyEdgesCrossStrict(big.data(), 5, bar.data(), 5, &barMin, &barMax), 1);
    const Point3Dd smallMin = P(2, 2), smallMax = P(4, 4);
    // Each edge of big lies beside the box of small, so no pair of edges reaches the exact test.
    EXPECT_EQ(PgnAnyEdgesCross(big.data(), 5, small.data(), 5, &smallMin, &smallMax), 0);
}

TEST(PolygonOverlapTest, RandomConvexPolygonsAgainstSeparatingAxes) {
    // Two convex polygons overlap exactly when their projections overlap on every
    // edge normal of both; the smallest overlap tells by how much (cases within
    // 0.01 of touching are skipped).
    geotest::Random random;
    // Builds a closed regular polygon, counter-clockwise on a circle of radius r. The phase turns
    // it by a fraction of one corner step, so that edges rarely line up with the axes.
    auto convex = [&](double cx, double cy) {
        std::vector<Point3Dd> ring;
        const int n = 3 + random.integer(0, 6);
        const double r = random.uniform(1, 3), phase = random.uniform(0, 1);
        for (int i = 0; i < n; ++i) {
            const double a = 2 * kPi * (i + phase) / n;
            ring.push_back(P(cx + r * std::cos(a), cy + r * std::sin(a)));
        }
        ring.push_back(ring[0]);
        return ring;
    };
    auto smallestOverlap = [](const std::vector<Point3Dd>& a, const std::vector<Point3Dd>& b) {
        double smallest = 1e300;
        for (const auto* edges : {&a, &b}) {
            for (size_t i = 0; i + 1 < edges->size(); ++i) {
                const double ex = (*edges)[i + 1].x - (*edges)[i].x, ey = (*edges)[i + 1].y - (*edges)[i].y;
                // The normal has unit length, so the projections are true distances and the result
                // can be compared with 0.01.
                const double nx = -ey / std::hypot(ex, ey), ny = ex / std::hypot(ex, ey);
                double loA = 1e300, hiA = -1e300, loB = 1e300, hiB = -1e300;
                for (const auto& p : a) {
                    loA = std::fmin(loA, p.x * nx + p.y * ny);
                    hiA = std::fmax(hiA, p.x * nx + p.y * ny);
                }
                for (const auto& p : b) {
                    loB = std::fmin(loB, p.x * nx + p.y * ny);
                    hiB = std::fmax(hiB, p.x * nx + p.y * ny);
                }
                // A negative value is a gap: [0, 2] and [1.5, 3] give 0.5, while [0, 1] and [3, 4]
                // give -2. The smallest value over the normals of both polygons decides.
                smallest = std::fmin(smallest, std::fmin(hiA, hiB) - std::fmax(loA, loB));
            }
        }
        return smallest;
    };
    int decided = 0;
    for (int trial = 0; trial < 500; ++trial) {
        const auto a = convex(0, 0), b = convex(random.uniform(-5, 5), random.uniform(-5, 5));
        const double m = smallestOverlap(a, b);
        // Close to touching, rounding and the 1e-6 outline tolerance could tip the answer either
        // way.
        if (std::fabs(m) < 0.01) continue;
        ++decided;
        EXPECT_EQ(overlap(a, b), m > 0 ? 1 : 0) << trial;
        // With near contacts skipped, sharing a point and overlapping inside are the same thing
        // for convex shapes.
        EXPECT_EQ(intersect(a, b), m > 0 ? 1 : 0) << trial;
    }
    // Guards against a run in which the skip above leaves too few pairs to mean anything.
    EXPECT_GT(decided, 400);
}

TEST(PolygonOverlapTest, BacktracksAndTurnTable) {
    // The path goes out to (2, 0) and returns over the same edge to (1, 0), so the fold is at
    // index 1.
    const Point3Dd folded[5] = {P(0, 0), P(2, 0), P(1, 0), P(1, 1), P(0, 0)};
    EXPECT_EQ(PgnFindBacktrack(folded, 5, 0.01), 1);
    const auto square = rect(0, 0, 1, 1);
    // On the square the next vertex projects exactly onto the end of the edge but lies a full unit
    // off its line, far beyond the tolerance.
    EXPECT_EQ(PgnFindBacktrack(square.data(), 5, 0.01), -1);
    EXPECT_EQ(PgnFindBacktrack(square.data(), 2, 0.01), 2);
    EXPECT_EQ(PgnFindBacktrack(nullptr, 5, 0.01), 5);

    PgnVertexTurn turns[4];
    ASSERT_EQ(PgnTurnAngles(turns, square.data(), 5), 4);
    for (const auto& t : turns) {
        EXPECT_NEAR(t.angle, kPi / 2, 1e-12);
        EXPECT_DOUBLE_EQ(t.length, 1);
    }
    const double xy[10] = {0, 0, 2, 0, 2, 2, 0, 2, 0, 0};
    ASSERT_EQ(PgnTurnAngles2d(turns, xy, 5), 4);
    EXPECT_NEAR(turns[0].angle, kPi / 2, 1e-12);
    // Entry 3 is the edge from (0, 2) back to the closing point.
    EXPECT_DOUBLE_EQ(turns[3].length, 2);
    EXPECT_EQ(PgnTurnAngles(turns, square.data(), 2), -1);
    EXPECT_EQ(PgnTurnAngles2d(nullptr, xy, 5), -1);
}
