#include "engine/analysis/surfel_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/analysis/channel_generation.h"
#include "engine/store/encodings.h"
#include "engine/analysis/list_plane_fit.h"
#include "engine/analysis/neighbour_walk.h"
#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"

namespace kxr {
namespace {

// Byte 4 of the point's source value (the Timestamp channel's); 0 without one.
int sourceByte(const OctGrid& block, uint64_t i) {
    const PointChannel* source = block.channels[0];
    if (!source || source->width < 5 || i >= source->count) return 0;
    return source->value(i)[4];
}

// Visits the ring neighbours of point index in one cursor cell with their offset
// point - neighbour in metres.
template <typename Visit>
void walkRing(const OctGrid& block, uint64_t index, const NeighbourCursor& cursor, int cell, RingRadii radii,
              double scale, Visit&& visit) {
    const Point3Di p = block.gridPoints[index];
    const double inner = double(radii.inner * radii.inner), outer = double(radii.outer * radii.outer);
    walkSampledCell(block, cursor, cell, [&](uint64_t j) {
        const Point3Di q = block.gridPoints[j];
        const double d2 = squaredDistanceD(q, p);
        if (d2 < inner || d2 > outer) return;
        const double o[3] = {double(int64_t(p.x) - q.x) * scale, double(int64_t(p.y) - q.y) * scale,
                             double(int64_t(p.z) - q.z) * scale};
        visit(j, o);
    });
}

// Histogram bin of a value over [0, width]: round(max(x, 0) / width x 255), at most 255.
int histogramBin(double x, double width) {
    if (!(width > 0)) return x > 0 ? 255 : 0;
    return int(std::min(255.0, std::round(std::max(x, 0.0) / width * 255.0)));
}

void normalise(double v[3]) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        for (int k = 0; k < 3; ++k) v[k] /= l;
}

}  // namespace

uint32_t accumulateRingHistogram(uint32_t& count, double sums[3], uint32_t histogram[256], double width,
                                 const OctGrid& block, uint64_t index, const NeighbourCursor& cursor, int cell,
                                 RingRadii radii, double scale) {
    uint32_t added = 0;
    walkRing(block, index, cursor, cell, radii, scale, [&](uint64_t j, const double o[3]) {
        ++histogram[histogramBin(sourceByte(block, j), width)];
        for (int k = 0; k < 3; ++k) sums[k] += o[k];
        ++added;
    });
    count += added;
    return added;
}

uint32_t accumulateRingBand(uint32_t& count, double sums[3], const OctGrid& block, uint64_t index,
                            const NeighbourCursor& cursor, int cell, RingRadii radii, double scale, int low, int high) {
    uint32_t added = 0;
    walkRing(block, index, cursor, cell, radii, scale, [&](uint64_t j, const double o[3]) {
        const int b = sourceByte(block, j);
        if (b < low || b > high) return;
        for (int k = 0; k < 3; ++k) sums[k] += o[k];
        ++added;
    });
    count += added;
    return added;
}

void accumulateRingScatter(double scatter[3][3], const double means[3], const OctGrid& block, uint64_t index,
                           const NeighbourCursor& cursor, int cell, RingRadii radii, double scale, int low, int high) {
    walkRing(block, index, cursor, cell, radii, scale, [&](uint64_t j, const double o[3]) {
        const int b = sourceByte(block, j);
        if (b < low || b > high) return;
        const double d[3] = {o[0] - means[0], o[1] - means[1], o[2] - means[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) scatter[r][c] += d[r] * d[c];
    });
}

void surfelBand(int* low, int* high, const uint32_t histogram[256], uint32_t n, double width, int own) {
    if (n <= 9) {
        *low = 0;
        *high = 255;
        return;
    }
    uint32_t below = 0;
    for (int j = 0; j < 256; ++j)
        if (double(j) * width / 256.0 < double(own)) below += histogram[j];
    const double e = double(below) / n;
    const double u = std::min(1.0, e > 0.8 ? 2.0 * e - 0.7 : 0.9);
    const double lowCount = std::max(e - 0.5, 0.0) * n, highCount = u * n;
    auto leadingBins = [&](double wanted) {
        uint64_t sum = 0;
        int j = 0;
        while (j < 256 && double(sum) < wanted) sum += histogram[j++];
        return j;
    };
    // Byte values compare against the bounds: a bound past 255 means 255.
    *low = int(std::min(255.0, std::floor(leadingBins(lowCount) * width / 256.0)));
    *high = int(std::min(255.0, std::floor(leadingBins(highCount) * width / 256.0)));
}

void generateSurfel(OctGrid& block, uint32_t list, float radius) {
    GridC32Handle h;
    PointChannel* result;
    if (!listForGeneration(block, list, &h, &result) || result->width < 12) return;
    const double S = block.summary.scaleX;
    const PointChannel* density = block.channels[1];
    NeighbourCursor cursor;
    cursor.init(&block);
    const int64_t inner = gridRadius(double(radius) * 0.1 / S);
    const uint64_t end = std::min(h.firstPoint() + h.count(), result->count);
    for (uint64_t i = h.firstPoint(); i < end; ++i) {
        const unsigned v = density && i < density->count ? density->value(i)[0] : 0;
        const double rho = densityScaledRadius(radius, S, v);
        const RingRadii radii{inner, gridRadius(rho)};
        cursor.seek(block.gridPoints[i], int32_t(radii.outer));

        uint32_t histogram[256] = {};
        uint32_t n = 0;
        double sums[3] = {};
        for (int k = 0; k < 8; ++k) accumulateRingHistogram(n, sums, histogram, rho, block, i, cursor, k, radii, S);
        int low, high;
        surfelBand(&low, &high, histogram, n, rho, sourceByte(block, i));

        uint32_t c = 0;
        double mean[3] = {};
        for (int k = 0; k < 8; ++k) accumulateRingBand(c, mean, block, i, cursor, k, radii, S, low, high);
        if (c > 0)
            for (double& m : mean) m /= c;
        double scatter[3][3] = {};
        for (int k = 0; k < 8; ++k) accumulateRingScatter(scatter, mean, block, i, cursor, k, radii, S, low, high);

        double lambda[3], vectors[3][3];
        jacobiEigen3d(lambda, vectors, scatter);
        int kmin = lambda[0] > lambda[1] ? 1 : 0;
        if (lambda[2] < lambda[kmin]) kmin = 2;
        int kmid = (kmin + 1) % 3, kmax = (kmin + 2) % 3;
        if (kmid > kmax) std::swap(kmid, kmax);
        if (lambda[kmid] > lambda[kmax]) std::swap(kmid, kmax);
        double a[3][3];
        const int order[3] = {kmin, kmid, kmax};
        for (int f = 0; f < 3; ++f) {
            for (int r = 0; r < 3; ++r) a[f][r] = vectors[r][order[f]];
            normalise(a[f]);
        }
        const double triple = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                              a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                              a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        if (triple < 0)
            for (double& x : a[2]) x = -x;
        uint8_t* out = result->value(i);
        std::memset(out, 0, result->width);
        // The frame as the surfel's readers decode it (as the GPU kernel writes it):
        // the rotation code of the rows a0 (the normal), a1, a2.
        Matrix3f rows;
        for (int f = 0; f < 3; ++f)
            for (int k = 0; k < 3; ++k) rows.m[3 * f + k] = float(a[f][k]);
        RotationCode code;
        encodeGaussianFromCovariance(code, rows);
        std::memcpy(out, &code, sizeof code);
        for (int f = 0; f < 3; ++f) {
            const double extent = std::sqrt(100.0 * lambda[order[f]]);
            out[3 + f] = std::isnan(extent) ? 0 : uint8_t(std::min(extent, 255.0));
        }
        const double length = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
        if (c > 0 && length > 0) {
            // Without neighbours in the band the mean offset is no direction: bytes 6-8 stay 0.
            const double x[3] = {1, 0, 0}, z[3] = {0, 0, 1}, m[3] = {mean[0] / length, mean[1] / length,
                                                                    mean[2] / length};
            const FrameCode offset = encodeFrameDegrees(x, z, m);
            out[6] = uint8_t(offset.azimuth);
            out[7] = uint8_t(offset.tilt);
            out[8] = uint8_t(std::min(length * 100.0, 127.0));
        }
    }
}

// The splat of a surfel covers the surface around its point: every splat is at least
// 0.4 x the project's spacing wide (the size the smallest surfel gets), and grows with
// the surfel's extent in world units. The extent that the surfel generators code
// (the square root of the summed scatter of the neighbours the surfel was fitted to)
// is, on sampled ground (autzen_trim), about four times the mean point spacing along
// the surface, so an eighth of it, about half the local spacing, is where
// neighbouring splats meet. The two add in squares: small surfels keep 0.4 x
// spacing, large ones (sparse or rough parts) grow with their extent. Both are
// world lengths, as the renderer reads them. (The fall-off ln(0.4 spacing x
// exp(-extent^2)) of the extent in grid units underflowed to -infinity for every
// surfel above the smallest: their splats drew as dots.)
float splatScaleTerm(float extent, float spacing) {
    const float smallest = 0.4f * spacing;
    const float grown = extent / 8.0f;
    if (!(spacing > 0) || !(grown > 0)) return std::log(smallest);  // a spacing of 0: -infinity
    return std::log(std::sqrt(smallest * smallest + grown * grown));
}

void convertSurfelsToGaussians(OctGrid& block, float sizeFactor, float spacing) {
    const PointChannel* source = block.channels[0];
    PointChannel* result = block.channels[3];
    if (!source || !result || source->count == 0 || source->width < 15 || result->width < sizeof(GaussianValue))
        return;
    constexpr float kLow[3] = {0.01f, 0.2f, 0.8f}, kHigh[3] = {5.0f, 7.5f, 11.25f};
    const uint64_t n = std::min(source->count, result->count);
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* s = source->value(i);
        RotationCode code;
        std::memcpy(&code, s, sizeof code);
        Matrix3f r;
        rotationFromNormalAngles(r, code);
        const float* r1 = r.m + 3;
        const float* r2 = r.m + 6;
        Matrix3f m{{r2[0], r2[1], r2[2], r1[0], r1[1], r1[2], r2[1] * r1[2] - r2[2] * r1[1],
                    r2[2] * r1[0] - r2[0] * r1[2], r2[0] * r1[1] - r2[1] * r1[0]}};
        Quaternion q;
        matrixToQuaternion(q, m);
        GaussianValue g{};
        g.rotation[0] = quaternionByte(q.w);
        g.rotation[1] = quaternionByte(q.x);
        g.rotation[2] = quaternionByte(q.y);
        g.rotation[3] = quaternionByte(q.z);
        const unsigned d = s[11];
        const float v = (d == 0 ? 126.99209f : 31.748022f / (float(d) - 0.5f)) * sizeFactor;
        // The CPU generator's surfels hold their extents x 10 in world units and zeros
        // in bytes 9-11; the others log-scaled sizes, whose extent is the size above
        // the bottom of the byte's range (grid units), and their density byte.
        const bool extentsTimesTen = s[9] == 0 && s[10] == 0 && d == 0;
        for (int k = 0; k < 3; ++k) {
            const float lo = kLow[k] * v, hi = kHigh[k] * v;
            const float lnLo = std::log(lo), lnHi = std::log(hi);
            const float a = std::exp(std::clamp(lnLo + (lnHi - lnLo) * s[3 + k] * 0.003921569f, lnLo, lnHi));
            const float extent =
                extentsTimesTen ? float(s[3 + k]) / 10.0f : float(double(a - lo) * block.summary.scaleX);
            // The frame above has the surfel's bitangent as its axis 0 and its normal
            // (turned round) as axis 2: the normal's size (byte 3) goes to scale 2.
            g.scale[2 - k] = halfFromFloat(splatScaleTerm(extent, spacing));
        }
        g.opacity = 133;
        std::memcpy(g.colour, s + 12, 3);
        g.flag = 1;
        g.reserved = 0;
        std::memcpy(result->value(i), &g, sizeof g);
    }
}

}  // namespace kxr
