/*
 * Tests the circle fit, the enclosing circle and the vertex smoother on shapes whose answer is
 * known beforehand. arc supplies points on a given circle, and radialError measures how far a
 * result has left it. The pieces are compared with hand-computed values first, among them moments,
 * residuals, index wrap and windows; then SmoothVertices runs as a whole, and points that must not
 * change are compared byte by byte.
 */
#include "geometry/circle_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/fit_testutil.h"
#include "geometry/vector.h"
#include "platform/heap.h"

using geotest::expectNear;
using geotest::P;

namespace {

// Both ends are included, so the step divides by n - 1 and n must be at least 2.
std::vector<Point3Dd> arc(double cx, double cy, double r, double from, double to, int n, double z = 0) {
    std::vector<Point3Dd> out;
    for (int i = 0; i < n; ++i) {
        const double a = from + (to - from) * i / (n - 1);
        out.push_back(P(cx + r * std::cos(a), cy + r * std::sin(a), z));
    }
    return out;
}

// Takes the worst distance from the circle rather than the mean, so one strayed vertex is enough
// to fail.
double radialError(const std::vector<Point3Dd>& pts, double cx, double cy, double r) {
    double worst = 0;
    for (const Point3Dd& p : pts) worst = std::fmax(worst, std::fabs(std::hypot(p.x - cx, p.y - cy) - r));
    return worst;
}

}  // namespace

TEST(CircleFitTest, NoisyArcAndExactCircles) {
    geotest::Rng rng(61);
    std::vector<Point3Dd> pts = arc(10, -2, 5, 0.3, 1.3, 20);
    for (Point3Dd& p : pts) {
        // (p - centre) / 5 is the unit radial direction, so e moves a point straight in or out by
        // at most 0.01, which is what the bound on the residual rests on.
        const double e = rng.uniform(-0.01, 0.01);
        p.x += e * (p.x - 10) / 5;
        p.y += e * (p.y + 2) / 5;
    }
    const std::vector<Point3Dd> before = pts;
    Circle2 c;
    double largest = -1;
    const double rms = FitCircle(&largest, &c, pts.data(), 20);
    EXPECT_NEAR(c.cx, 10, 0.05);
    EXPECT_NEAR(c.cy, -2, 0.05);
    EXPECT_NEAR(c.r, 5, 0.05);
    EXPECT_GT(rms, 0);
    EXPECT_LT(rms, 0.01);
    EXPECT_GE(largest, 0);
    EXPECT_LT(largest, 0.02);
    // The points are read only, bit for bit.
    EXPECT_EQ(std::memcmp(before.data(), pts.data(), sizeof(Point3Dd) * pts.size()), 0);

    // The centres lie up to 1e4 from the origin on each axis while r may be as small as 0.5, which
    // puts the fit's shift to its pivot to work. The counts run from 3 to 22 points.
    for (int round = 0; round < 50; ++round) {
        const double cx = rng.uniform(-1e4, 1e4), cy = rng.uniform(-1e4, 1e4), r = rng.uniform(0.5, 50);
        const double from = rng.uniform(-3, 3), span = rng.uniform(0.5, 6.2);
        const std::vector<Point3Dd> exact = arc(cx, cy, r, from, from + span, 3 + round % 20, rng.uniform(-9, 9));
        ASSERT_GE(FitCircle(nullptr, &c, exact.data(), int(exact.size())), 0);
        EXPECT_NEAR(c.cx, cx, 1e-6 * r);
        EXPECT_NEAR(c.cy, cy, 1e-6 * r);
        EXPECT_NEAR(c.r, r, 1e-6 * r);
    }
}

TEST(CircleFitTest, NoCircleThroughDegeneratePoints) {
    geotest::Rng rng(62);
    struct Case {
        std::vector<Point3Dd> pts;
    };
    // In order: a diagonal line, too few points, four points that differ only in z and so coincide
    // in plan, and an empty set.
    std::vector<Case> cases = {
        {{P(0, 0), P(1, 1), P(2, 2)}},
        {{P(0, 0), P(5, 1)}},
        {{P(3, 3, 1), P(3, 3, 2), P(3, 3, 3), P(3, 3, 4)}},
        {{}},
    };
    // Straight lines whose coordinates are not binary fractions, near and far
    // from the origin.
    for (int round = 0; round < 20; ++round) {
        const double x0 = rng.uniform(-1e5, 1e5), y0 = rng.uniform(-1e5, 1e5);
        const double dx = rng.uniform(-1, 1), dy = rng.uniform(-1, 1);
        Case c;
        for (int i = 0; i < 3 + round; ++i) {
            const double t = rng.uniform(-10, 10);
            // Even rounds multiply the start by 0 and keep the line near the origin; odd rounds
            // move it up to 1e5 away on each axis, where the coordinates round more coarsely.
            c.pts.push_back(P(x0 * (round % 2) + t * dx, y0 * (round % 2) + t * dy, rng.uniform(0, 1)));
        }
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        Circle2 circle = {7, 7, 7};
        EXPECT_EQ(FitCircle(nullptr, &circle, c.pts.data(), int(c.pts.size())), -1) << c.pts.size() << " points";
    }
    double m[9];
    Point3Dd centroid, pivot;
    double r2;
    EXPECT_EQ(CircleMoments(m, &centroid, &r2, &pivot, cases[1].pts.data(), 2), 0);
}

TEST(CircleFitTest, MomentsResidualsAndShifts) {
    const Point3Dd pts[3] = {P(1, 0, 5), P(3, 2, 5), P(5, 0, 5)};
    double m[9], r2;
    Point3Dd centroid, pivot;
    ASSERT_EQ(CircleMoments(m, &centroid, &r2, &pivot, pts, 3), 1);
    expectNear(pivot, pts[1], 0);  // the point at n / 3
    // Relative to the pivot (3,2) the points are (-2,-2), (0,0) and (2,-2), so the mean y is -4/3
    // and the squared lengths are 8, 0 and 8.
    expectNear(centroid, P(0, -4.0 / 3, 0), 1e-15);
    EXPECT_NEAR(r2, (8 + 0 + 8) / 3.0, 1e-15);
    // Independent means of dx dx and z z with z = x^2 + y^2 - r2.
    double mxx = 0, mzz = 0;
    for (const Point3Dd& p : pts) {
        const double x = p.x - 3, y = p.y - 2, z = x * x + y * y - r2;
        mxx += (x - centroid.x) * (x - centroid.x) / 3;
        mzz += z * z / 3;
    }
    EXPECT_NEAR(m[0], mxx, 1e-14);
    EXPECT_NEAR(m[8], mzz, 1e-14);
    EXPECT_EQ(m[1], m[3]);

    const Circle2 c = {3, 0, 2};
    const Point3Dd off[3] = {P(5.5, 0), P(3, 1.5), P(1, 0)};  // deviations 0.5, -0.5, 0
    double largest;
    // The squares are 0.25, 0.25 and 0, divided by three points; the negative deviation counts in
    // the mean but not in largest.
    EXPECT_NEAR(CircleResidual(&largest, off, 3, &c), 0.5 / 3, 1e-15);
    EXPECT_EQ(largest, 0.5);
    const Point3Dd inside[1] = {P(3, 1)};
    EXPECT_EQ(CircleResidual(&largest, inside, 1, &c), 1);
    EXPECT_EQ(largest, 0);  // never below 0

    Point3Dd moved[2] = {P(1, 2, 3), P(4, 5, 6)};
    const Point3Dd v = P(1, 1, 1);
    EXPECT_EQ(ShiftPoints(moved, 2, &v), 2);
    expectNear(moved[1], P(3, 4, 5), 0);
    EXPECT_EQ(UnshiftPoints(moved, 2, &v), 2);
    expectNear(moved[0], P(1, 2, 3), 0);
}

TEST(CircleFitTest, EnclosingCircle) {
    const Point3Dd diamond[4] = {P(1, 0, 2), P(-1, 0, 2), P(0, 1, 2), P(0, -1, 2)};
    Point3Dd centre;
    double radius;
    // The box middle already balances the four points at -1 and 1, so no shift happens and the
    // results are exact.
    ASSERT_EQ(EnclosingCircleApprox(&centre, &radius, diamond, 4, 1e-9), 1);
    expectNear(centre, P(0, 0, 2), 0);
    EXPECT_EQ(radius, 1);
    ASSERT_EQ(EnclosingCircleApprox(&centre, &radius, diamond + 2, 1, 1e-9), 1);
    expectNear(centre, diamond[2], 0);
    EXPECT_EQ(radius, 0);
    EXPECT_EQ(EnclosingCircleApprox(&centre, &radius, diamond, 0, 1e-9), 0);
    EXPECT_EQ(EnclosingCircleApprox(nullptr, &radius, diamond, 4, 1e-9), 0);
    EXPECT_EQ(EnclosingCircleApprox(&centre, nullptr, diamond, 4, 1e-9), 0);
    EXPECT_EQ(EnclosingCircleApprox(&centre, &radius, nullptr, 4, 1e-9), 0);

    // Points of a circle whose box middle is off the centre: the shifts move
    // towards it, and the radius always covers every point.
    geotest::Rng rng(63);
    std::vector<Point3Dd> ring;
    for (int i = 0; i < 200; ++i) {
        const double a = rng.uniform(0, 2 * kGeoPi);
        ring.push_back(P(4 + 3 * std::cos(a), -1 + 3 * std::sin(a)));
    }
    ASSERT_EQ(EnclosingCircleApprox(&centre, &radius, ring.data(), int64_t(ring.size()), 1e-12), 1);
    EXPECT_NEAR(radius, 3, 0.05);
    // The radius is measured again around the returned centre, so this holds even if the ten
    // shifts run out before 1e-12 is reached.
    EXPECT_DOUBLE_EQ(radius, MaxDistance2D(ring.data(), int64_t(ring.size()), &centre));

    struct Case {
        Point3Dd p;
        double a, b;
    };
    const Point3Dd origin = P(1, 1, 9);
    // Differences of 3 and 4 give the distance 5, with the signs of the two axes varied; the last
    // point is the centre itself, where both values are 0.
    const Case cases[] = {{P(4, 5), 5, 5}, {P(-2, 5), -5, 5}, {P(4, -3), 5, -5}, {P(1, 1), 0, 0}};
    for (const Case& c : cases) {
        double a, b;
        SignedRadial2D(&a, &b, &origin, &c.p);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
    }
}

TEST(CircleFitTest, WindowsAndIndexWrap) {
    struct Wrap {
        int n, closed, j, expect;
    };
    // With n = 5 the period is 4, so -1 becomes 3 and 5 becomes 1, while 4, the closing vertex,
    // stays. The last two are more than one period out and remain outside the range, where a
    // window stops.
    const Wrap wraps[] = {{5, 0, -1, -1}, {5, 0, 7, 7}, {5, 1, -1, 3}, {5, 1, 5, 1}, {5, 1, 4, 4},
                          {5, 1, -5, -1}, {5, 1, 10, 6}};
    for (const Wrap& w : wraps) EXPECT_EQ(WrapIndex(w.n, w.closed, w.j), w.expect) << w.j;

    // A closed square of side 1: vertex 0 repeats as vertex 4.
    const Point3Dd square[5] = {P(0, 0, 1), P(1, 0, 2), P(1, 1, 3), P(0, 1, 4), P(0, 0, 1)};
    const double stations[5] = {0, 1, 2, 3, 4};
    Point3Dd window[kSmoothWindowCapacity];
    // Within 1.5 only the direct neighbours at distance 1 fit, since the next ones are at 2.
    int count = SmoothWindowPlan(window, kSmoothWindowCapacity, square, stations, 5, 0, 1, 1.5);
    ASSERT_EQ(count, 3);
    expectNear(window[0], P(0, 0, 1), 0);
    expectNear(window[1], P(0, 1, 4), 0);  // behind: vertex 3, over the closing vertex
    expectNear(window[2], P(1, 0, 2), 0);
    count = SmoothWindowProfile(window, kSmoothWindowCapacity, square, stations, 5, 0, 1, 1.5);
    ASSERT_EQ(count, 3);
    expectNear(window[1], P(-1, 3, 0), 0);  // distance measured around the end
    expectNear(window[2], P(1, 1, 0), 0);
    // Open: nothing behind vertex 0.
    EXPECT_EQ(SmoothWindowPlan(window, kSmoothWindowCapacity, square, stations, 5, 0, 0, 1.5), 2);
    // Length 0 keeps only the vertex.
    EXPECT_EQ(SmoothWindowPlan(window, kSmoothWindowCapacity, square, stations, 5, 2, 0, 0), 1);
    EXPECT_EQ(SmoothWindowPlan(window, 0, square, stations, 5, 2, 0, 9), 0);
    EXPECT_EQ(SmoothWindowPlan(window, 1, square, stations, 5, 2, 0, 9), 1);

    // However long the window, at most 199 entries.
    std::vector<Point3Dd> line;
    std::vector<double> st;
    for (int i = 0; i < 500; ++i) line.push_back(P(i, 0)), st.push_back(i);
    // The count is the vertex and 99 neighbours on each side; from vertex 10 only 10 lie behind,
    // so 1 + 10 + 99 = 110.
    EXPECT_EQ(SmoothWindowPlan(window, kSmoothWindowCapacity, line.data(), st.data(), 500, 250, 0, 1e9), 199);
    EXPECT_EQ(SmoothWindowProfile(window, kSmoothWindowCapacity, line.data(), st.data(), 500, 10, 0, 1e9), 110);
}

TEST(CircleFitTest, SmoothingKeepsArcsAndLinesAndPullsNoise) {
    // Vertices of a circular arc stay on it in plan.
    std::vector<Point3Dd> pts = arc(100.3, -40.7, 25, 0.1, 1.9, 40, 3);
    std::vector<uint8_t> flags(pts.size(), 1);
    const std::vector<Point3Dd> original = pts;
    // The vertices are about 1.15 apart, so 6.0 takes in five neighbours a side. The end vertices
    // have one-sided windows of six entries, which still lie on the arc.
    ASSERT_EQ(SmoothVertices(pts.data(), flags.data(), int(pts.size()), 0, 2, 6.0), 1);
    EXPECT_LT(radialError(pts, 100.3, -40.7, 25), 1e-9);
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i].z, 3);

    // Mode 0 changes nothing and succeeds.
    pts = original;
    ASSERT_EQ(SmoothVertices(pts.data(), flags.data(), int(pts.size()), 0, 0, 6.0), 1);
    EXPECT_EQ(std::memcmp(pts.data(), original.data(), sizeof(Point3Dd) * pts.size()), 0);

    // A straight polyline with coordinates that are not binary fractions stays
    // where it is in both modes (no circle fits a line).
    std::vector<Point3Dd> straight;
    for (int i = 0; i < 30; ++i) straight.push_back(P(1000.1 + 0.3 * i, 2000.7 + 0.17 * i, 5.3 + 0.011 * i));
    std::vector<Point3Dd> moved = straight;
    std::vector<uint8_t> all(straight.size(), 1);
    // Mode 3 covers both fits, since the heights also rise in a straight line over the distance.
    ASSERT_EQ(SmoothVertices(moved.data(), all.data(), int(moved.size()), 0, 3, 2.0), 1);
    EXPECT_EQ(std::memcmp(moved.data(), straight.data(), sizeof(Point3Dd) * moved.size()), 0);

    // Profile: a crest whose heights follow a circle of radius 200 in the
    // distance-height plane stays on it; noisy heights come closer.
    geotest::Rng rng(64);
    std::vector<Point3Dd> crest, noisy;
    for (int i = 0; i < 41; ++i) {
        const double s = -20 + i;  // unit steps along x
        // Unit steps along x with constant y make station differences equal to differences in s,
        // so the window sees the circle itself and not a stretched copy.
        const double z = 50 + std::sqrt(200.0 * 200 - s * s) - 200;
        crest.push_back(P(s, 7, z));
        noisy.push_back(P(s, 7, z + rng.uniform(-0.02, 0.02)));
    }
    std::vector<uint8_t> inner(crest.size(), 1);
    // The unflagged ends still serve as neighbours but must not move, and heightError leaves them
    // out.
    inner.front() = inner.back() = 0;
    std::vector<Point3Dd> kept = crest;
    ASSERT_EQ(SmoothVertices(kept.data(), inner.data(), int(kept.size()), 0, 1, 5.0), 1);
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_NEAR(kept[i].z, crest[i].z, 1e-9);
        EXPECT_EQ(kept[i].x, crest[i].x);
    }
    auto heightError = [&](const std::vector<Point3Dd>& v) {
        double sum = 0;
        for (size_t i = 1; i + 1 < v.size(); ++i) sum += (v[i].z - crest[i].z) * (v[i].z - crest[i].z);
        return std::sqrt(sum / double(v.size() - 2));
    };
    const double before = heightError(noisy);
    const Point3Dd firstBefore = noisy.front();
    // Up to 11 entries share a window of 5.0, so their noise partly cancels in the fit.
    ASSERT_EQ(SmoothVertices(noisy.data(), inner.data(), int(noisy.size()), 0, 1, 5.0), 1);
    EXPECT_LT(heightError(noisy), 0.7 * before);
    expectNear(noisy.front(), firstBefore, 0);  // unflagged

    // A window of length 0 holds the vertex alone: nothing moves.
    moved = original;
    ASSERT_EQ(SmoothVertices(moved.data(), flags.data(), int(moved.size()), 0, 3, 0.0), 1);
    EXPECT_EQ(std::memcmp(moved.data(), original.data(), sizeof(Point3Dd) * moved.size()), 0);
}

TEST(CircleFitTest, SmoothingReportsFailedAllocations) {
    std::vector<Point3Dd> pts = arc(0, 0, 10, 0, 1, 12);
    // Every second vertex is pushed off the arc, so a smoothing that runs has something to move
    // and the unchanged bytes below carry meaning.
    for (size_t i = 0; i < pts.size(); ++i) pts[i].x += (i % 2) * 0.05;
    const std::vector<Point3Dd> original = pts;
    std::vector<uint8_t> flags(pts.size(), 1);
    // SmoothVertices makes two allocations, offsets and then stations, and the failure of either
    // must leave the points as they were.
    for (int nth : {1, 2}) {
        plat::setHeapAllocFailure(nth);
        EXPECT_EQ(SmoothVertices(pts.data(), flags.data(), int(pts.size()), 0, 3, 5.0), 0);
        plat::setHeapAllocFailure(0);
        EXPECT_EQ(std::memcmp(pts.data(), original.data(), sizeof(Point3Dd) * pts.size()), 0);
    }
    ASSERT_EQ(SmoothVertices(pts.data(), flags.data(), int(pts.size()), 0, 3, 5.0), 1);
    EXPECT_NE(std::memcmp(pts.data(), original.data(), sizeof(Point3Dd) * pts.size()), 0);

    double offsets[6] = {1, 2, 3, 4, 5, 6};
    Point3Dd two[2] = {P(0, 0, 0), P(0, 0, 0)};
    const uint8_t which[2] = {0, 1};
    // Vertex 0 has offsets but no flag and stays; vertex 1 gets 4 x 0.5, 5 x 0.5 and 6 x 2.
    EXPECT_EQ(ApplyOffsetsPlan(two, offsets, which, 2, 0.5), 2);
    EXPECT_EQ(ApplyOffsetsProfile(two, offsets, which, 2, 2), 2);
    expectNear(two[0], P(0, 0, 0), 0);
    expectNear(two[1], P(2, 2.5, 12), 0);
}
