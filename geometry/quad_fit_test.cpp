/*
 * Checks the quadratic fits and projections against surfaces whose coefficients, feet and normals
 * are known in advance. Points are lifted onto a chosen quadratic, in places turned, moved or
 * given noise, and the result is compared with the generating surface. Refused calls are checked
 * through sentinel values that must survive. The remaining cases cover the point limits, failing
 * allocations, weights, collinear points and the layout of the design matrix. Random input comes
 * from generators with a fixed seed in each test.
 */
#include "geometry/quad_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/fit_testutil.h"
#include "geometry/vector.h"
#include "platform/heap.h"

using geotest::expectNear;
using geotest::expectParallel;
using geotest::P;

namespace {

// n x n grid of the given spacing centred on the origin, lifted by f.
template <typename F>
std::vector<Point3Dd> liftedGrid(int n, double step, F f) {
    std::vector<Point3Dd> out;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Indices are shifted by half the grid width: n = 5 with step 0.1 gives -0.2, -0.1, 0,
            // 0.1, 0.2. The x index is the outer loop.
            const double x = (i - (n - 1) / 2.0) * step, y = (j - (n - 1) / 2.0) * step;
            out.push_back(P(x, y, f(x, y)));
        }
    return out;
}

}  // namespace

TEST(QuadFitTest, ProjectOntoAParaboloid) {
    const auto pts = liftedGrid(5, 0.1, [](double x, double y) { return x * x + y * y; });
    // The query lies outside the grid, which ends at 0.2, so the fit is extrapolated. The surface
    // height there is 0.25 + 0.25 = 0.5, which leaves 2.5 to move from z = 3.
    Point3Dd query = P(0.5, 0.5, 3), normal;
    const double moved = QuadSurfaceProject(&query, &normal, pts.data(), 25, 1.0);
    EXPECT_NEAR(moved, 2.5, 1e-12);
    expectNear(query, P(0.5, 0.5, 0.5), 1e-12);
    // The slopes at (0.5, 0.5) are 1 and 1, so the normal is (-1, -1, 1) / sqrt(3), up to the sign
    // given by the frame.
    const double r3 = 1 / std::sqrt(3.0);
    expectParallel(normal, P(-r3, -r3, r3), 1e-12);

    // The scale only conditions the fit: the answer stays.
    query = P(0.5, 0.5, 3);
    EXPECT_NEAR(QuadSurfaceProject(&query, nullptr, pts.data(), 25, 0.2), 2.5, 1e-10);
    expectNear(query, P(0.5, 0.5, 0.5), 1e-10);

    // Equal weights give the same foot.
    const std::vector<double> weights(25, 0.5);
    // The query has to be set again before each call because a successful projection overwrites it
    // with the foot.
    query = P(0.5, 0.5, 3);
    EXPECT_NEAR(QuadSurfaceProjectWeighted(&query, &normal, pts.data(), weights.data(), 25, 1.0), 2.5, 1e-12);
    expectNear(query, P(0.5, 0.5, 0.5), 1e-12);
    expectParallel(normal, P(-r3, -r3, r3), 1e-12);
}

TEST(QuadFitTest, ProjectOntoNoisyTurnedSurfaces) {
    geotest::Rng rng(51);
    for (int round = 0; round < 20; ++round) {
        // z = a x^2 + b y^2 on a symmetric grid, so that the principal frame is
        // the generating one up to a turn about its normal; then turned and moved.
        const double a = rng.uniform(-0.5, 0.5), b = rng.uniform(-0.5, 0.5);
        auto f = [&](double x, double y) { return a * x * x + b * y * y; };
        std::vector<Point3Dd> pts = liftedGrid(9, 0.25, f);
        const Mat3 r = rng.rotation();
        const Point3Dd t = P(rng.uniform(-1e3, 1e3), rng.uniform(-1e3, 1e3), rng.uniform(-50, 50));
        for (Point3Dd& p : pts) {
            // Noise is added before the turn, so it acts along the height axis of the generating
            // surface.
            p.z += rng.normal(1e-5);
            Mat3ApplyPoints(&p, &r, 1);
            VecAdd(&p, &p, &t);
        }
        // The foot stays within 0.5 of the centre on a grid reaching 1. It lies h along the
        // frame's normal axis from the query and is in general not the nearest surface point,
        // which is why the expected distance is |h|.
        const double x0 = rng.uniform(-0.5, 0.5), y0 = rng.uniform(-0.5, 0.5), h = rng.uniform(-0.2, 0.2);
        Point3Dd query = P(x0, y0, f(x0, y0) + h), foot = P(x0, y0, f(x0, y0));
        Point3Dd trueNormal = P(-2 * a * x0, -2 * b * y0, 1);
        VecNormalize(&trueNormal);
        // The normal is a direction: it is turned with the points but left out of the translation
        // that follows.
        for (Point3Dd* p : {&query, &foot, &trueNormal}) Mat3ApplyPoints(p, &r, 1);
        VecAdd(&query, &query, &t);
        VecAdd(&foot, &foot, &t);

        Point3Dd normal;
        const double moved = QuadSurfaceProject(&query, &normal, pts.data(), int(pts.size()), 2.0);
        EXPECT_NEAR(moved, std::fabs(h), 1e-4);
        expectNear(query, foot, 1e-4);
        expectParallel(normal, trueNormal, 1e-4);
    }
}

TEST(QuadFitTest, CoefficientFitsAndTheirLimits) {
    // Six points in general position fit exactly.
    const QuadCoeffs truth = {{0.5, -1, 2, 0.25, -0.75, 1.5}};
    // Six equations for six unknowns leave no residual, so the coefficients must return to
    // rounding. The heights are filled in by the next line.
    std::vector<Point3Dd> six = {P(0, 0), P(1, 0), P(0, 1), P(-1, 0.5), P(0.3, -1), P(1, 1)};
    for (Point3Dd& p : six) p.z = QuadEval(p.x, p.y, &truth);
    QuadCoeffs q;
    ASSERT_EQ(QuadFit(&q, six.data(), 6), 1);
    geotest::expectMatNear(q.c, truth.c, 6, 1e-12);
    ASSERT_EQ(QuadFitAlloc(&q, six.data(), 6), 1);
    geotest::expectMatNear(q.c, truth.c, 6, 1e-12);
    // One point fewer than there are coefficients is refused by both variants.
    EXPECT_EQ(QuadFit(&q, six.data(), 5), 0);
    EXPECT_EQ(QuadFitAlloc(&q, six.data(), 5), 0);
    EXPECT_EQ(QuadFit(&q, nullptr, 6), 0);

    // 4001 points: too many for the stack fit, not for the allocating one.
    geotest::Rng rng(52);
    std::vector<Point3Dd> many;
    for (int i = 0; i < kQuadMaxPoints + 1; ++i) {
        const double x = rng.uniform(-1, 1), y = rng.uniform(-1, 1);
        many.push_back(P(x, y, QuadEval(x, y, &truth) + rng.normal(1e-3)));
    }
    // The nines show that a refused fit writes no coefficients; the sevens below do the same for
    // the normal.
    QuadCoeffs untouched = {{9, 9, 9, 9, 9, 9}};
    EXPECT_EQ(QuadFit(&untouched, many.data(), kQuadMaxPoints + 1), 0);
    EXPECT_EQ(untouched.c[0], 9);
    Point3Dd query = P(0, 0, 5), normal = P(7, 7, 7);
    EXPECT_EQ(QuadSurfaceProject(&query, &normal, many.data(), kQuadMaxPoints + 1, 1), 0);
    expectNear(query, P(0, 0, 5), 0);
    expectNear(normal, P(7, 7, 7), 0);
    ASSERT_EQ(QuadFitAlloc(&q, many.data(), kQuadMaxPoints + 1), 1);
    // Noise of 1e-3 over 4001 points averages down to the order of 1e-3 / 63, about 1.6e-5, well
    // within the tolerance of 2e-4.
    geotest::expectMatNear(q.c, truth.c, 6, 2e-4);
    // Exactly kQuadMaxPoints points are still accepted, so the limit is inclusive.
    ASSERT_EQ(QuadFit(&q, many.data(), kQuadMaxPoints), 1);
    geotest::expectMatNear(q.c, truth.c, 6, 2e-4);

    // Either allocation failing gives 0.
    for (int nth : {1, 2}) {
        // Within QuadFitAlloc the first allocation is the design matrix and the second the
        // right-hand side. The setting is returned to 0 after each call so that later allocations
        // work normally.
        plat::setHeapAllocFailure(nth);
        EXPECT_EQ(QuadFitAlloc(&q, six.data(), 6), 0) << "failing allocation " << nth;
        plat::setHeapAllocFailure(0);
    }
}

TEST(QuadFitTest, WeightedFits) {
    const QuadCoeffs truth = {{1, 0, 0, 2, 3, 0}};
    geotest::Rng rng(53);
    std::vector<Point3Dd> pts;
    std::vector<double> w;
    for (int i = 0; i < 40; ++i) {
        const double x = rng.uniform(-1, 1), y = rng.uniform(-1, 1);
        // Every other point is far off and carries no weight.
        pts.push_back(P(x, y, QuadEval(x, y, &truth) + (i % 2 ? 100 : 0)));
        // A zero weight turns the point's design row and right-hand side into zeros, so the offset
        // of 100 cannot reach the fit. The 20 even points determine the coefficients alone.
        w.push_back(i % 2 ? 0 : rng.uniform(0.5, 2));
    }
    QuadCoeffs q;
    ASSERT_EQ(QuadFitWeighted(&q, pts.data(), w.data(), 40), 1);
    geotest::expectMatNear(q.c, truth.c, 6, 1e-10);
    // Missing weights are refused here and not read as equal weights.
    EXPECT_EQ(QuadFitWeighted(&q, pts.data(), nullptr, 40), 0);

    // One point more than the weighted limit of 200.
    std::vector<Point3Dd> big(kQuadMaxWeightedPoints + 1, P(0, 0, 0));
    std::vector<double> bigW(big.size(), 1.0);
    EXPECT_EQ(QuadFitWeighted(&q, big.data(), bigW.data(), int(big.size())), 0);
    Point3Dd query = P(1, 2, 3);
    EXPECT_EQ(QuadSurfaceProjectWeighted(&query, nullptr, big.data(), bigW.data(), int(big.size()), 1), 0);
    expectNear(query, P(1, 2, 3), 0);

    // Centring with weights: w^2-weighted mean; all weights 0 give the origin.
    Point3Dd out[3], centroid;
    const Point3Dd three[3] = {P(0, 0, 0), P(4, 0, 0), P(0, 8, 2)};
    // The squared weights are 1, 1 and 2 with sum 4, and the weighted sum of the points is (4, 16,
    // 4), hence the centroid (1, 4, 1). For the second point (4 - 1, 0 - 4, 0 - 1) * 0.5 = (1.5,
    // -2, -0.5).
    const double wts[3] = {1, 1, std::sqrt(2.0)};
    ASSERT_EQ(CentreAndScaleWeighted(out, &centroid, three, wts, 3, 0.5), 3);
    expectNear(centroid, P(1, 4, 1), 1e-14);
    expectNear(out[1], P(1.5, -2, -0.5), 1e-14);
    const double zeros[3] = {0, 0, 0};
    ASSERT_EQ(CentreAndScaleWeighted(out, &centroid, three, zeros, 3, 1), 3);
    expectNear(centroid, P(0, 0, 0), 0);
    expectNear(out[2], three[2], 0);
}

TEST(QuadFitTest, DegenerateNeighbourhoods) {
    // Points on one plane (not on one line): all coefficients 0 in the frame and
    // the foot on that plane.
    std::vector<Point3Dd> flat;
    // Twelve points on z = 0.5 x + 2, in a grid of four by three so that they also spread enough
    // in plan for a fit.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) flat.push_back(P(i * 0.3 + 10, j * 0.7 - 4, 0.5 * (i * 0.3 + 10) + 2));
    Point3Dd centred[12], centroid;
    // Centring has to come first, as LocalFramePca sums about the origin.
    CentreAndScale(centred, &centroid, flat.data(), 12, 1);
    LocalFrame frame;
    ASSERT_EQ(LocalFramePca(&frame, centred, 12), 1);
    for (Point3Dd& p : centred) FrameToLocal(&p, &p, &frame.u, &frame.v, &frame.w, nullptr);
    QuadCoeffs q;
    ASSERT_EQ(QuadFit(&q, centred, 12), 1);
    for (double c : q.c) EXPECT_NEAR(c, 0, 1e-12);
    // The plane is 7.2 high at x = 10.4, so the query is 1.8 above it and moves 1.8 / sqrt(1.25),
    // about 1.61, along the tilted normal. That changes x as well, so the height is checked
    // against the new x.
    Point3Dd query = P(10.4, -3, 9);
    ASSERT_GT(QuadSurfaceProject(&query, nullptr, flat.data(), 12, 1), 0);
    EXPECT_NEAR(query.z, 0.5 * query.x + 2, 1e-12);

    // Points on one line, with coordinates that are not binary fractions:
    // nothing to fit, query untouched.
    geotest::Rng rng(54);
    // Many random lines are tried because rounding leaves a different tiny spread across each one.
    // The frame is still built for them; it is the fit that has to refuse.
    for (int round = 0; round < 200; ++round) {
        const Point3Dd a = P(rng.uniform(-3, 3), rng.uniform(-3, 3), rng.uniform(-3, 3)), d = rng.unitVector();
        std::vector<Point3Dd> line;
        for (int i = 0; i < 12; ++i) {
            Point3Dd p;
            VecAddScaled(&p, &a, &d, rng.uniform(-2, 2));
            line.push_back(p);
        }
        query = P(1, 2, 3);
        Point3Dd normal = P(4, 5, 6);
        EXPECT_EQ(QuadSurfaceProject(&query, &normal, line.data(), 12, 1), 0);
        expectNear(query, P(1, 2, 3), 0);
        expectNear(normal, P(4, 5, 6), 0);
        // The same in plan with free heights.
        for (Point3Dd& p : line) p.z = rng.uniform(-1, 1);
        EXPECT_EQ(QuadFit(&q, line.data(), 12), 0);
    }
    // The same points were fitted above with scale 1, so here the zero scale causes the refusal.
    EXPECT_EQ(QuadSurfaceProject(&query, nullptr, flat.data(), 12, 0), 0);
    EXPECT_EQ(LocalFramePca(&frame, flat.data(), 2), 0);
    EXPECT_EQ(LocalFramePca(&frame, nullptr, 12), 0);
}

TEST(QuadFitTest, FramesAndDesign) {
    geotest::Rng rng(55);
    // The columns of a rotation are orthonormal, which the way back from local coordinates depends
    // on.
    const Mat3 r = rng.rotation();
    Point3Dd u, v, w;
    Mat3GetColumn(&u, &r, 0);
    Mat3GetColumn(&v, &r, 1);
    Mat3GetColumn(&w, &r, 2);
    const Point3Dd origin = P(3, -2, 7), p = P(1.5, 2.5, -0.5);
    Point3Dd local, back;
    FrameToLocal(&local, &p, &u, &v, &w, &origin);
    FrameToWorld(&back, &local, &u, &v, &w, &origin);
    expectNear(back, p, 1e-14);
    FrameToLocal(&local, &p, &u, &v, &w, nullptr);
    // Without an origin the coordinate is the plain dot product, so the two must agree exactly.
    EXPECT_NEAR(local.x, VecDot(&p, &u), 0);

    const Point3Dd pts[2] = {P(2, 3, 4), P(-1, 0.5, 1)};
    double design[12], rhs[2];
    ASSERT_EQ(QuadDesign(design, rhs, pts, 2), 2);
    // Column after column, each holding both points: 1, 1, then x as 2, -1, then y as 3, 0.5, and
    // so on. These values are exact in binary, which allows a tolerance of 0.
    const double expect[12] = {1, 1, 2, -1, 3, 0.5, 4, 1, 9, 0.25, 6, -0.5};
    geotest::expectMatNear(design, expect, 12, 0);
    EXPECT_EQ(rhs[1], 1);
    const double weights[2] = {2, 3};
    ASSERT_EQ(QuadDesignWeighted(design, rhs, pts, weights, 2), 2);
    // Index 9 is column 4, y^2, of the second point: 3 * 0.25 = 0.75. The weight enters once here
    // and is squared only in the normal equations.
    EXPECT_EQ(design[9], 0.75);
    EXPECT_EQ(rhs[0], 8);
}
