/*
 * Fills the surface channel of one list, point by point, in three passes over the same ring of
 * neighbours. The first pass averages the offsets, the second sums their spread about that mean,
 * and the eigenvector of least spread becomes the normal. The third marks the neighbours'
 * directions in a bitmap laid out in a frame around that normal, so it cannot run before the other
 * two. The normal's two angles and the two coverage values are then packed into four bytes.
 */
#include "engine/analysis/surface_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/analysis/channel_generation.h"
#include "engine/analysis/list_plane_fit.h"
#include "engine/analysis/neighbour_walk.h"
#include "engine/analysis/surface_frame.h"
#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"

namespace kxr {
namespace {

// Outer radius of the surface ring in grid units from the density byte v, x = 1.5 R.
int64_t surfaceOuterRadius(float x, double S, unsigned v) {
    // Above 14 the radius shrinks as v grows: v = 15 gives a factor of 0.315 and about 3.17 x / S,
    // v = 255 gives 7.87 and about 0.127 x / S, still above the inner radius of 0.1 x / S before
    // rounding.
    if (v > 14) {
        const double factor = 0.03149802731719653 * v - 0.15749013423919678;
        return gridRadius(std::min(double(x) / factor / S, double(float(4.0f * x / float(S)))));
    }
    if (v == 14) return gridRadius(double(float(4.0f * x / float(S))));
    return gridRadius(double(float(3.0f * x / float(S))));
}

template <typename Visit>
void walkRing(const OctGrid& block, uint64_t index, const NeighbourCursor& cursor, int64_t inner, int64_t outer,
              Visit&& visit) {
    const Point3Di p = block.gridPoints[index];
    const double in2 = double(inner * inner), out2 = double(outer * outer);
    walkSampled(block, cursor, [&](uint64_t j) {
        const Point3Di q = block.gridPoints[j];
        const double d2 = squaredDistanceD(q, p);
        if (d2 < in2 || d2 > out2) return;
        // Points from the neighbour to the centre point, in grid units. Widening to 64 bits before
        // the subtraction keeps it from overflowing.
        const double d[3] = {double(int64_t(p.x) - q.x), double(int64_t(p.y) - q.y), double(int64_t(p.z) - q.z)};
        visit(d, d2);
    });
}

void normalise(double v[3]) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector is left as it is instead of being divided by zero.
    if (l > 0)
        for (int k = 0; k < 3; ++k) v[k] /= l;
}

uint8_t coverageByte(double sum, float scale) {
    // Equals 255 * (sum^1.5 * scale)^0.25, so sum must not be negative: sum 4 and scale 0.001 give
    // 76. The result saturates at 255 once sum^1.5 * scale reaches 1.
    const double q = 255.0 * std::pow(std::sqrt(sum) * sum * double(scale), 0.25);
    return uint8_t(std::min(255.0, std::max(0.0, q)));
}

}  // namespace

void DirectionBitmap::coverage(double* up, double* down) const { coverageOf(up, down, rows); }

// The explicit template argument selects the shared template; without it overload resolution would
// prefer this very function and recurse.
void surfaceTangent(double t[3], const double n[3]) { kxr::surfaceTangent<double>(t, n); }

void directionCell(int* row, int* column, const double u[3], const double n[3], const double t[3],
                   const double b[3]) {
    directionCellOf(row, column, u, n, t, b);
}

void generateSurface(OctGrid& block, uint32_t list, float radius) {
    GridC32Handle h;
    PointChannel* result;
    // Four bytes are written per point, so a narrower channel is left untouched.
    if (!listForGeneration(block, list, &h, &result) || result->width < 4) return;
    const double S = block.summary.scaleX;
    const PointChannel* density = block.channels[1];
    const float x = 1.5f * radius;
    const int64_t inner = gridRadius(double(x) * 0.1 / S);
    NeighbourCursor cursor;
    cursor.init(&block);
    const uint64_t end = std::min(h.firstPoint() + h.count(), result->count);
    for (uint64_t i = h.firstPoint(); i < end; ++i) {
        // Without a density value v is 0, which selects the outer radius 3 x / S.
        const unsigned v = density && i < density->count ? density->value(i)[0] : 0;
        const int64_t outer = surfaceOuterRadius(x, S, v);
        cursor.seek(block.gridPoints[i], int32_t(outer));
        uint32_t c = 0;
        double mean[3] = {};
        walkRing(block, i, cursor, inner, outer, [&](const double d[3], double) {
            for (int k = 0; k < 3; ++k) mean[k] += d[k] * S;
            ++c;
        });
        if (c > 0)
            for (double& m : mean) m /= c;
        // The sums are not divided by the count, since that would scale the eigenvalues but not
        // turn the eigenvectors.
        double sums[6] = {};  // xx, xy, xz, yy, yz, zz
        walkRing(block, i, cursor, inner, outer, [&](const double d[3], double) {
            const double o[3] = {d[0] * S - mean[0], d[1] * S - mean[1], d[2] * S - mean[2]};
            sums[0] += o[0] * o[0], sums[1] += o[0] * o[1], sums[2] += o[0] * o[2];
            sums[3] += o[1] * o[1], sums[4] += o[1] * o[2], sums[5] += o[2] * o[2];
        });
        double lambda[3], vectors[3][3];
        jacobiEigen3dSorted(lambda, vectors, sums);
        double n[3] = {vectors[0][0], vectors[1][0], vectors[2][0]};
        uint8_t* out = result->value(i);
        // Cleared before the check below, so a point without a usable normal keeps zeros.
        std::memset(out, 0, result->width);
        if (!(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) > 0)) continue;
        normalise(n);
        double t[3], b[3];
        surfaceTangent(t, n);
        // b = n x t completes the right-handed frame in which the azimuth is measured.
        b[0] = n[1] * t[2] - n[2] * t[1], b[1] = n[2] * t[0] - n[0] * t[2], b[2] = n[0] * t[1] - n[1] * t[0];
        normalise(b);
        DirectionBitmap bitmap;
        cursor.seek(block.gridPoints[i], int32_t(outer));
        walkRing(block, i, cursor, inner, outer, [&](const double d[3], double d2) {
            // An inner radius of 0 lets the point itself and coincident points through, and these
            // have no direction.
            if (!(d2 > 0)) return;
            const double l = std::sqrt(d2);
            const double u[3] = {d[0] / l, d[1] / l, d[2] / l};
            int row, column;
            directionCell(&row, &column, u, n, t, b);
            // Many neighbours in one cell count once, so coverage measures the spread of
            // directions, not their number.
            bitmap.set(row, column);
        });
        double up, down;
        bitmap.coverage(&up, &down);
        uint8_t qUp = coverageByte(up, float(S)), qDown = coverageByte(down, float(S));
        // Turning the normal over mirrors the elevations, so the two coverages trade places and
        // the bitmap need not be rebuilt.
        if (n[2] < 0) {
            for (double& k : n) k = -k;
            std::swap(qUp, qDown);
        }
        const float nf[3] = {float(n[0]), float(n[1]), float(n[2])};
        // Maps -pi..pi to about -127..127, truncated toward zero and stored as a signed byte: the
        // normal (1, 0, 0) gives 63.5, stored as 63.
        out[0] = uint8_t(int8_t(int32_t(std::atan2(nf[0], nf[1]) * 40.425354f)));
        // The clamp keeps asin defined if rounding pushes the component past 1. A z of 0.5 gives
        // 42.
        out[1] = uint8_t(int8_t(int32_t(std::asin(std::clamp(nf[2], -1.0f, 1.0f)) * 80.85071f)));
        out[2] = qUp;
        out[3] = qDown;
    }
}

}  // namespace kxr
