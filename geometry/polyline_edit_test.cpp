/*
 * Runs the editing functions on short polylines with round coordinates, where the expected points
 * can be checked by hand, and compares thinning with a plain recursive version on a random walk.
 * Since the removals and thinning work in place, an array used again holds the result of the call
 * before. Arrays from a split or cut are released within the test once their points have been
 * compared.
 */
#include "geometry/polyline_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/utils/memory.h"
#include "geometry/geometry_testutil.h"
#include "geometry/point_array.h"
#include "geometry/vector.h"
#include "platform/heap.h"

using geotest::expectNear;
using geotest::expectXy;
using geotest::P;

TEST(PolylineEditTest, ExtendAndOffset) {
    Point3Dd pts[3] = {P(0, 0, 0), P(10, 0, 0), P(10, 10, 0)};
    PtlExtendEnds(pts, 3, 2, -3);
    expectNear(pts[0], -2, 0, 0);
    expectNear(pts[2], 10, 7, 0);
    Point3Dd same[2] = {P(1, 1), P(1, 1)};
    PtlExtendEnds(same, 2, 5, 5);
    expectNear(same[0], 1, 1, 0);

    const Point3Dd corner[3] = {P(0, 0, 1), P(10, 0, 2), P(10, 10, 3)};
    Point3Dd out[3];
    EXPECT_EQ(PtlOffset2d(out, corner, 3, 1), 1);
    expectXy(out, 3, {{0, 1}, {9, 1}, {9, 10}});
    EXPECT_EQ(out[1].z, 2);
    EXPECT_EQ(PtlOffset2d(out, corner, 1, 1), 0);
}

TEST(PolylineEditTest, SplitAndCut) {
    const Point3Dd line[3] = {P(0, 0), P(10, 0), P(20, 0)};
    Point3Dd *first = nullptr, *second = nullptr;
    int n1 = 0, n2 = 0;
    // offLine is 0.1 beside the first segment and snaps to (5, 0); atVertex lies on the middle
    // vertex, which must end one part and start the other without being doubled; far is 5 away,
    // beyond the tolerance of 1.
    const Point3Dd offLine = P(5, 0.1), atVertex = P(10, 0), far = P(5, 5);
    ASSERT_EQ(PtlSplit(&first, &n1, &second, &n2, line, 3, &offLine, 1), 1);
    expectXy(first, n1, {{0, 0}, {5, 0}});
    expectXy(second, n2, {{5, 0}, {10, 0}, {20, 0}});
    MemFree(first);
    MemFree(second);
    ASSERT_EQ(PtlSplit(&first, &n1, &second, &n2, line, 3, &atVertex, 1), 1);
    expectXy(first, n1, {{0, 0}, {10, 0}});
    expectXy(second, n2, {{10, 0}, {20, 0}});
    MemFree(first);
    MemFree(second);
    first = second = nullptr;
    EXPECT_EQ(PtlSplit(&first, &n1, &second, &n2, line, 3, &far, 1), 0);
    EXPECT_EQ(first, nullptr);

    // The second allocation fails: the first part stays with the caller.
    plat::setHeapAllocFailure(2);
    EXPECT_EQ(PtlSplit(&first, &n1, &second, &n2, line, 3, &offLine, 1), 0);
    plat::setHeapAllocFailure(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    MemFree(first);

    const Point3Dd four[4] = {P(0, 0), P(10, 0), P(20, 0), P(30, 0)};
    const Point3Dd a = P(5, 0), b = P(25, 0);
    Point3Dd* piece = nullptr;
    int n = PtlCut(&piece, four, 4, &a, &b, 1, 0.01);
    expectXy(piece, n, {{5, 0}, {10, 0}, {20, 0}, {25, 0}});
    MemFree(piece);

    // The second point before the first: the same piece, never a short array
    // written past its end.
    n = PtlCut(&piece, four, 4, &b, &a, 1, 0.01);
    expectXy(piece, n, {{5, 0}, {10, 0}, {20, 0}, {25, 0}});
    MemFree(piece);
    // Both points lie in segment 0, so their stations 8 and 3 decide the order.
    const Point3Dd c = P(8, 0), d = P(3, 0);
    n = PtlCut(&piece, four, 4, &c, &d, 1, 0.01);
    expectXy(piece, n, {{3, 0}, {8, 0}});
    MemFree(piece);

    // On a closed ring the second point at the shared start is taken as the end.
    const Point3Dd ring[5] = {P(0, 0), P(10, 0), P(10, 10), P(0, 10), P(0, 0)};
    // mid is in segment 1. If start were taken as station 0, the piece would run from (0, 0) over
    // (10, 0) to (10, 5) instead.
    const Point3Dd start = P(0, 0), mid = P(10, 5);
    n = PtlCut(&piece, ring, 5, &mid, &start, 1, 0.01);
    expectXy(piece, n, {{10, 5}, {10, 10}, {0, 10}, {0, 0}});
    MemFree(piece);

    piece = nullptr;
    EXPECT_EQ(PtlCut(&piece, four, 4, &far, &b, 1, 0.01), 0);
    EXPECT_EQ(piece, nullptr);
}

TEST(PolylineEditTest, Removals) {
    Point3Dd dup[4] = {P(1, 1, 0), P(1, 1, 0), P(1, 1, 0.5), P(2, 1, 0)};
    // In plan the first three points are the same, whatever their heights. With just the first
    // point kept nothing is moved, so the 3D call below still finds the four points; it keeps (1,
    // 1, 0.5) because the height differs by 0.5 > 0.1.
    EXPECT_EQ(PtlRemoveDuplicates2d(dup, 3, 0), 1);
    EXPECT_EQ(PtlRemoveDuplicates(dup, 4, 0.1), 3);
    Point3Dd spikes[5] = {P(0, 0), P(5, 0), P(10, 0), P(5, 0), P(20, 0)};
    const int n = PtlRemoveSpikes(spikes, 5, 0, 0.1);
    expectXy(spikes, n, {{0, 0}, {5, 0}, {20, 0}});

    // A spike at the start of a closed ring: the ring then starts at the old second
    // point.
    Point3Dd closedSpike[6] = {P(0, 0), P(1, 0), P(1, 1), P(0, 1), P(-5, 1.0), P(0, 0)};
    // This point comes back next to (1, 0), which makes the shared start (0, 0) the tip of the
    // spike.
    closedSpike[4] = P(1, 0.05);
    const int m = PtlRemoveSpikes(closedSpike, 6, 1, 0.1);
    EXPECT_EQ(m, 4);
    expectNear(closedSpike[0], 1, 0, 0);

    Point3Dd collinear[3] = {P(0, 0), P(5, 0.01), P(10, 0)};
    expectXy(collinear, PtlRemoveCollinear2d(collinear, 3, 0.1), {{0, 0}, {10, 0}});
    // The shared start (5, 0) lies on the side from (0, 0) to (10, 0); its removal has to move the
    // start and renew the closing copy.
    Point3Dd ring[6] = {P(5, 0), P(10, 0), P(10, 10), P(0, 10), P(0, 0), P(5, 0)};
    const int r = PtlRemoveCollinear2d(ring, 6, 0.1);
    expectXy(ring, r, {{10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}});
    Point3Dd bent3d[3] = {P(0, 0, 0), P(5, 0, 1), P(10, 0, 0)};
    // The middle vertex is 1 above the chord: kept at 0.5, removed at 1.5. In plan it would be
    // collinear.
    EXPECT_EQ(PtlRemoveCollinear(bent3d, 3, 0.5), 3);
    EXPECT_EQ(PtlRemoveCollinear(bent3d, 3, 1.5), 2);

    // A closed ring whose outline runs up to (4, 6) and back down over (4, 4).
    Point3Dd back[7] = {P(0, 0), P(4, 0), P(4, 4), P(4, 6), P(4, 3), P(0, 4), P(0, 0)};
    const int b = PgnRemoveBacktracks2d(back, 7, 0.01);
    expectXy(back, b, {{0, 0}, {4, 0}, {4, 4}, {4, 3}, {0, 4}, {0, 0}});
    Point3Dd square[5] = {P(0, 0), P(1, 0), P(1, 1), P(0, 1), P(0, 0)};
    EXPECT_EQ(PgnRemoveBacktracks(square, 5, 0.01), 5);
}

TEST(PolylineEditTest, Thinning) {
    Point3Dd line[100];
    for (int i = 0; i < 100; ++i) line[i] = P(i, 2 * i, 0);
    EXPECT_EQ(PtlThin(line, 100, 0.5), 2);
    expectNear(line[1], 99, 198, 0);

    for (int i = 0; i < 100; ++i) line[i] = P(i, 0, 0);
    line[40].y = 2;
    // The tip deviates by 2 and is marked, but then its neighbours stand out as well: point 39 is
    // about 1.95 from the chord (0, 0)-(40, 2). So the test sets an upper bound and looks for the
    // tip instead of expecting an exact count.
    const int keptCount = PtlThin(line, 100, 1);
    const Point3Dd spike = P(40, 2, 0);
    EXPECT_LT(keptCount, 100);
    EXPECT_GE(PtsFindNear(line, keptCount, &spike, 0), 0);
    EXPECT_EQ(PtlThin(line, 3, 0), 3);

    Point3Dd xyz[3] = {P(0, 0, 0), P(5, 0.5, 3), P(10, 0, 0)};
    // The height 3 against tolZ 1 gives a deviation of 3 although the plan distance is 0.5; with
    // height 0.5, as in flat, both parts stay below 1.
    EXPECT_EQ(PtlThinXyZ(xyz, 3, 1, 1), 3);
    Point3Dd flat[3] = {P(0, 0, 0), P(5, 0.5, 0.5), P(10, 0, 0)};
    EXPECT_EQ(PtlThinXyZ(flat, 3, 1, 1), 2);

    // Against a plain recursive reference on a random walk.
    geotest::Random random;
    std::vector<Point3Dd> walk(500);
    for (size_t i = 1; i < walk.size(); ++i)
        walk[i] = P(walk[i - 1].x + random.uniform(0, 1), walk[i - 1].y + random.uniform(-1, 1),
                    walk[i - 1].z + random.uniform(-1, 1));
    std::vector<uint8_t> flags(walk.size(), 0);
    flags.front() = flags.back() = 1;
    struct Reference {
        const std::vector<Point3Dd>& p;
        std::vector<uint8_t>& f;
        double tol;
        // Recurses into both halves in turn, where thinMark loops on the longer one; the marks
        // must agree because neither half affects the other.
        void mark(int i0, int i1) {
            if (i0 + 1 >= i1) return;
            Point3Dd u;
            const double length = VecUnitDir(&u, &p[i1], &p[i0]);
            int pos = -1;
            double worst = tol;
            for (int i = i0 + 1; i < i1; ++i) {
                Point3Dd v, ref = p[i0];
                const double s = VecDot(&u, VecSub(&v, &p[i], &p[i0]));
                if (length > 1e-4) ref = s < 0 ? p[i0] : (s > length ? p[i1] : *VecAddScaled(&ref, &p[i0], &u, s));
                const double d = PntDist(&p[i], &ref);
                if (d > worst) {
                    worst = d;
                    pos = i;
                }
            }
            if (pos < 0) return;
            f[pos] = 1;
            mark(i0, pos);
            mark(pos, i1);
        }
    } reference{walk, flags, 2.0};
    reference.mark(0, int(walk.size()) - 1);
    std::vector<Point3Dd> kept;
    for (size_t i = 0; i < walk.size(); ++i)
        if (flags[i]) kept.push_back(walk[i]);
    // PtlThin overwrites walk, so the expected points were copied out before.
    const int n = PtlThin(walk.data(), int(walk.size()), 2.0);
    ASSERT_EQ(n, int(kept.size()));
    for (int i = 0; i < n; ++i) EXPECT_TRUE(PntEqual(&walk[i], &kept[i])) << i;
}
