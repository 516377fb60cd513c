/*
 * Condenses the surface or surfel values under a tree cell into one 24-byte value. All four
 * estimators turn orientation bytes into Direction codes, vote them into a CircularHistogram, let
 * Windows pick the winning ranges, and summarise the remaining bytes in a later pass. The leaf
 * estimators take the orientation from the leaf's own points and the other bytes from its
 * neighbourhood, while the merges work on the array they are given. Surfels need a further round,
 * because a first normal window decides which of them vote for the final normal. The output is
 * zeroed first, so an early return leaves zeros.
 */
#include "engine/analysis/node_estimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/store/encodings.h"
#include "engine/analysis/peak_search.h"
#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"

namespace kxr {
namespace {

constexpr int32_t kRows = 128;
constexpr int32_t kColumns = 64;
// Lower bounds of the three surfel sizes as multiples of the decoded point spacing s0: at s0 = 5
// the third size starts at 4.
constexpr float kLowBound[3] = {0.01f, 0.2f, 0.8f};
constexpr float kPi = 3.14159265358979f;

// Angles as signed bytes: an elevation of 127 stands for a quarter turn, an azimuth of 127 for a
// half turn. Elevation comes first here, whereas surface values store the azimuth in byte 0, so
// callers swap the two.
struct Direction {
    int8_t elevation, azimuth;
};

// Two elevation codes share a row and four azimuth codes share a column: elevation 20 votes in row
// 74 (148 / 2), azimuth 10 in column 34 (138 / 4, cut).
int32_t voteRow(int elevation) { return std::clamp(int32_t((elevation + 128) * 0.5), 0, kRows - 1); }
int32_t voteColumn(int azimuth) { return std::clamp(int32_t((azimuth + 128) * 0.25), 0, kColumns - 1); }

// The windows of a histogram after its two searches.
struct Windows {
    int32_t rowStart = 0, rowEnd = 0, columnStart = 0, columnEnd = 0;
    float rowCentre = 0, columnCentre = 0;

    void search(CircularHistogram& h, float fraction) {
        columnCentre = h.findCircularPeak(&columnStart, &columnEnd, fraction);
        rowCentre = h.findRowPeak(&rowStart, &rowEnd, fraction);
    }
    // The integer arithmetic has to land in the same bin as voteRow and voteColumn, or a direction
    // that voted inside the window could be turned away: elevation 20 gives 148 * 128 / 256 = 74
    // both ways.
    bool holds(Direction d) const {
        const int32_t r = std::clamp(int32_t((d.elevation + 128) * kRows / 256), 0, kRows - 1);
        const int32_t c = std::clamp(int32_t((d.azimuth + 128) * kColumns / 256), 0, kColumns - 1);
        if (r < rowStart || r > rowEnd) return false;
        if (columnEnd < kColumns) return c >= columnStart && c <= columnEnd;
        return c >= columnStart || c <= (columnEnd - columnStart) % kColumns;
    }
    // Stretches the 64 columns over the codes from -128 to 127 and cuts towards zero: a centre of
    // 34.5 gives 9.46, so 9.
    int8_t azimuthCode() const { return int8_t(int32_t(columnCentre / kColumns * 255.0f - 128.0f)); }
    int8_t elevationCode() const { return int8_t(int32_t(rowCentre / kRows * 255.0f - 128.0f)); }
};

// The caller has to raise h.total alongside, since this touches the bin alone.
void vote(CircularHistogram& h, Direction d, float weight) {
    h.bin(voteRow(d.elevation), voteColumn(d.azimuth)) += weight;
}

// Direction codes of a row vector of a surfel frame.
Direction directionOf(const float* v) {
    // Rounding can leave the z of a unit vector slightly above 1, for which asin would give NaN.
    const float z = std::clamp(v[2], -1.0f, 1.0f);
    // The factors are 254 / pi and 127 / pi. The azimuth counts from +y towards +x, so the x axis
    // gets azimuth 63 (63.5 cut) and elevation 0.
    return {int8_t(int32_t(std::asin(z) * 80.85071f)), int8_t(int32_t(std::atan2(v[0], v[1]) * 40.425354f))};
}

void surfelDirections(const uint8_t* value, Direction* normal, Direction* tangent) {
    RotationCode code;
    // The rotation code fills the first bytes of a surfel; row 0 of its matrix is the normal and
    // row 1 the tangent.
    std::memcpy(&code, value, sizeof code);
    Matrix3f m;
    rotationFromNormalAngles(m, code);
    *normal = directionOf(m.m);
    *tangent = directionOf(m.m + 3);
}

bool emptySurface(const uint8_t* v) { return isEmptyChannelValue(kChannelSurface, v); }
bool emptySurfel(const uint8_t* v) { return isEmptyChannelValue(kChannelSurfel, v); }

// The frame (rows n, (n x t) x n, n x t) of a normal and a tangent code, as a rotation code.
RotationCode frameCode(Direction n, Direction t, float normal[3]) {
    // Undoes directionOf up to its rounding: 127 becomes pi for the azimuth and pi / 2 for the
    // elevation.
    auto unit = [](Direction d, float out[3]) {
        const float a = d.azimuth * kPi / 127.0f, e = d.elevation * kPi / 254.0f;
        out[0] = std::sin(a) * std::cos(e);
        out[1] = std::cos(a) * std::cos(e);
        out[2] = std::sin(e);
    };
    auto crossf = [](const float a[3], const float b[3], float out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    float tv[3], b[3], r1[3];
    unit(n, normal);
    unit(t, tv);
    // The two codes come from separate votes and need not be perpendicular. b x normal is the
    // tangent with its part along the normal removed, so the normal keeps its voted direction and
    // the tangent gives way.
    crossf(normal, tv, b);
    crossf(b, normal, r1);
    Matrix3f m{{normal[0], normal[1], normal[2], r1[0], r1[1], r1[2], b[0], b[1], b[2]}};
    RotationCode code;
    encodeGaussianFromCovariance(code, m);
    return code;
}

// The scale reference of a block: its point spacing in grid units.
float spacingReference(const OctGrid& block) {
    const double scale = block.summary.scaleX;
    // A pointSpacing of 0.05 at scaleX 0.01 is 5 grid units; a zero scale gives 0 instead of a
    // division by zero.
    return scale != 0 ? float(block.pointSpacing / scale) : 0.0f;
}

// Sizes above the lower bounds of their ranges for a value's own density byte.
void sizeExcess(const uint8_t* value, float S, float excess[3]) {
    // Size bytes are relative to the s0 of their own surfel, so the bytes themselves cannot be
    // averaged across densities. The decoded lengths above the lower bound can.
    const float s0 = decodePointSpacing(value[11], S);
    for (int k = 0; k < 3; ++k) excess[k] = decodeSurfelSize(value[3 + k], k, s0) - kLowBound[k] * s0;
}

// Bytes 0-11 of a surfel from its frame codes and its mean sizes, attributes and density.
void writeSurfel(uint8_t* out, Direction n, Direction t, const float meanExcess[3], float meanDensity,
                 const float a[256], float aTotal, const float b[256], float bTotal, float S) {
    float normal[3];
    const RotationCode code = frameCode(n, t, normal);
    std::memcpy(out, &code, sizeof code);
    const float s0 = decodePointSpacing(unsigned(int32_t(meanDensity)), S);
    // The mean excess goes back on top of the lower bound for the merged density and is coded
    // relative to that s0.
    for (int k = 0; k < 3; ++k) out[3 + k] = encodeSurfelSize(kLowBound[k] * s0 + meanExcess[k], k, s0);
    // Bytes 6 and 7 repeat the normal as direction codes, azimuth first, taken from the same
    // vector that went into the frame.
    const Direction d = directionOf(normal);
    out[6] = uint8_t(d.azimuth);
    out[7] = uint8_t(d.elevation);
    out[8] = 0;
    out[9] = midhinge(a, aTotal);
    out[10] = midhinge(b, bTotal);
    out[11] = uint8_t(std::clamp(int32_t(meanDensity + 0.5f), 0, 255));
}

// Visits the source values of the points around a leaf: the cursor's eight nodes,
// nodes of more than 200 points sampled with the stride trunc(sqrt(0.005 n)). An
// index past the end of the channel re-uses the value read last (zero at first).
template <typename Visit>
void walkNeighbourhood(const OctGrid& block, const GridC32Handle& leaf, Visit&& visit) {
    const PointChannel* source = block.channels[0];
    if (!source || source->width == 0) return;
    NeighbourCursor cursor;
    cursor.init(const_cast<OctGrid*>(&block));
    Point3Di centre;
    block.cellMeanPoint(&centre, leaf);
    // A third of 2^(level + 1), rounded down: a level 3 leaf searches with radius 5.
    const int32_t radius = int32_t(std::floor(std::ldexp(1.0, int(leaf.level()) + 1) / 3.0));
    cursor.seek(centre, radius);
    // Declared outside the node loop, so the value read last carries over from one node to the
    // next. Copies are capped at this buffer's 24 bytes, and narrower values leave its tail zero.
    uint8_t last[24] = {};
    const uint64_t width = std::min<uint64_t>(source->width, sizeof last);
    for (int k = 0; k < 8; ++k) {
        GridC32Handle& node = cursor.cells[k];
        const uint64_t count = node.count();
        if (count == 0) continue;
        // A node of 2000 points gets sqrt(10) = 3.16, hence stride 3 and 667 visits. The max below
        // keeps the stride at 1 or more, without which the loop would not advance.
        if (count > 200) cursor.spacing[k] = std::sqrt(float(count) * 0.005f);
        const uint64_t stride = std::max<uint64_t>(1, uint64_t(cursor.spacing[k]));
        const uint64_t first = node.firstPoint();
        for (uint64_t i = first; i < first + count; i += stride) {
            if (i < source->count) std::memcpy(last, source->value(i), width);
            visit(static_cast<const uint8_t*>(last));
        }
    }
}

// The leaf's own source values (no re-use past the end of the channel).
template <typename Visit>
void walkOwnPoints(const OctGrid& block, const GridC32Handle& leaf, Visit&& visit) {
    const PointChannel* source = block.channels[0];
    if (!source) return;
    const uint64_t first = leaf.firstPoint();
    // For a leaf that starts past the end of the channel, end is not above first and nothing is
    // visited.
    const uint64_t end = std::min(first + leaf.count(), source->count);
    for (uint64_t i = first; i < end; ++i) visit(source->value(i));
}

}  // namespace

// Walks the bins to a quarter of the total, notes the position, and goes on to three quarters with
// the same running sum. Each position is one past the bin that reached its share, hence the - 2:
// three votes at bin 200 give 201 twice, and (402 - 2) / 2 = 200. total has to be the sum of the
// bins; should rounding keep the sum short of its target, the bound of 256 still caps the result
// at 255.
uint8_t midhinge(const float bins[256], float total) {
    float sum = 0;
    int i = 0;
    int i1 = 0;
    if (0.25f * total > 0) {
        while (i < 256 && sum < 0.25f * total) sum += bins[i++];
        i1 = i;
    }
    while (i < 256 && sum < 0.75f * total) sum += bins[i++];
    const int i3 = i;
    // Without votes both positions stay 0, and the subtraction would wrap round to 255.
    if (i1 + i3 < 2) return 0;
    return uint8_t((i1 + i3 - 2) / 2);
}

// Once the leaf's own points have settled the direction, the points around it vote for bytes 2 and
// 3 if their direction lies in the windows. A leaf without usable points does not return early: it
// gets the codes of windows searched without votes, so its value is not all zero.
void leafSurfaceValue(uint8_t out[24], const OctGrid& block, const GridC32Handle& leaf) {
    std::memset(out, 0, 24);
    CircularHistogram h;
    CircularHistogramGuard guard{h};
    if (!h.init(kRows, kColumns)) return;
    walkOwnPoints(block, leaf, [&](const uint8_t* v) {
        if (emptySurface(v)) return;
        vote(h, {int8_t(v[1]), int8_t(v[0])}, 1.0f);
        h.total += 1;
    });
    h.buildMarginals();
    Windows windows;
    windows.search(h, 0.75f);
    out[0] = uint8_t(windows.azimuthCode());
    out[1] = uint8_t(windows.elevationCode());
    float a[256] = {}, b[256] = {}, total = 0;
    walkNeighbourhood(block, leaf, [&](const uint8_t* v) {
        if (emptySurface(v) || !windows.holds({int8_t(v[1]), int8_t(v[0])})) return;
        a[v[2]] += 1;
        b[v[3]] += 1;
        total += 1;
    });
    out[2] = midhinge(a, total);
    out[3] = midhinge(b, total);
}

void mergeSurfaceValues(uint8_t out[24], const uint8_t* values, const float* weights, uint32_t count) {
    std::memset(out, 0, 24);
    const uint64_t stride = weights ? 24 : 4;
    // Asked in both passes, so the values that vote and the values that are summarised pass the
    // same gate.
    auto used = [&](uint32_t i) { return !(weights && weights[i] == 0) && !emptySurface(values + i * stride); };
    CircularHistogram h;
    CircularHistogramGuard guard{h};
    if (!h.init(kRows, kColumns)) return;
    uint32_t lastVoter = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!used(i)) continue;
        const uint8_t* v = values + i * stride;
        vote(h, {int8_t(v[1]), int8_t(v[0])}, 1.0f);
        h.total += 1;
        lastVoter = i;
    }
    if (h.total == 0) return;
    // Votes are whole numbers, so this means exactly one voter. Copying it keeps codes that the
    // bins would coarsen: azimuth 10 would come back as 9.
    if (h.total <= 1.1f) {
        std::memcpy(out, values + lastVoter * stride, 4);
        return;
    }
    Windows windows;
    windows.search(h, 0.75f);
    out[0] = uint8_t(windows.azimuthCode());
    out[1] = uint8_t(windows.elevationCode());
    float a[256] = {}, b[256] = {}, total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* v = values + i * stride;
        if (!used(i) || !windows.holds({int8_t(v[1]), int8_t(v[0])})) continue;
        a[v[2]] += 1;
        b[v[3]] += 1;
        total += 1;
    }
    out[2] = midhinge(a, total);
    out[3] = midhinge(b, total);
}

// Walks the leaf's own points twice, first to find the dominant normals and then to vote the final
// normal and tangent, and the neighbourhood once for sizes, attributes and density.
void leafSurfelValue(uint8_t out[24], const OctGrid& block, const GridC32Handle& leaf) {
    std::memset(out, 0, 24);
    CircularHistogram n, t;
    CircularHistogramGuard guardN{n}, guardT{t};
    if (!n.init(kRows, kColumns) || !t.init(kRows, kColumns)) return;
    walkOwnPoints(block, leaf, [&](const uint8_t* v) {
        if (emptySurfel(v)) return;
        Direction dn, dt;
        surfelDirections(v, &dn, &dt);
        vote(n, dn, 1.0f);
        n.total += 1;
    });
    n.buildMarginals();
    Windows first;
    first.search(n, 0.75f);
    n.clearVotes();
    walkOwnPoints(block, leaf, [&](const uint8_t* v) {
        if (emptySurfel(v)) return;
        Direction dn, dt;
        surfelDirections(v, &dn, &dt);
        // Surfels facing another way lose their vote here, which keeps a second surface crossing
        // the leaf from pulling the frame towards it.
        if (!first.holds(dn)) return;
        vote(n, dn, 1.0f);
        vote(t, dt, 1.0f);
        n.total += 1;
        t.total += 1;
    });
    n.buildMarginals();
    t.buildMarginals();
    Windows normalWindows, tangentWindows;
    normalWindows.search(n, 0.9f);
    tangentWindows.search(t, 0.9f);
    const Direction normal{normalWindows.elevationCode(), normalWindows.azimuthCode()};
    const Direction tangent{tangentWindows.elevationCode(), tangentWindows.azimuthCode()};

    const float S = spacingReference(block);
    float excess[3] = {}, a[256] = {}, b[256] = {}, density = 0;
    uint32_t m = 0;
    // Neighbours count here whatever their normal; the window found above is not applied to them.
    walkNeighbourhood(block, leaf, [&](const uint8_t* v) {
        if (emptySurfel(v)) return;
        float e[3];
        sizeExcess(v, S, e);
        for (int k = 0; k < 3; ++k) excess[k] += e[k];
        a[v[9]] += 1;
        b[v[10]] += 1;
        density += v[11];
        ++m;
    });
    if (m == 0) return;  // no surfel around the leaf: the empty value
    for (float& e : excess) e /= float(m);
    writeSurfel(out, normal, tangent, excess, density / float(m), a, float(m), b, float(m), S);
}

// The first pass finds the dominant normal window; the second takes the surfels inside it and adds
// up their sizes, attributes and densities by weight. Slots are 24 bytes apart with or without
// weights.
void mergeSurfelValues(uint8_t out[24], const uint8_t* values, const float* weights, uint32_t count,
                       const OctGrid& block) {
    std::memset(out, 0, 24);
    auto weightOf = [&](uint32_t i) { return weights ? weights[i] : 1.0f; };
    auto used = [&](uint32_t i) { return weightOf(i) != 0 && !emptySurfel(values + uint64_t(i) * 24); };
    CircularHistogram n, t;
    CircularHistogramGuard guardN{n}, guardT{t};
    if (!n.init(kRows, kColumns) || !t.init(kRows, kColumns)) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (!used(i)) continue;
        Direction dn, dt;
        surfelDirections(values + uint64_t(i) * 24, &dn, &dt);
        vote(n, dn, 1.0f);
        vote(t, dt, weightOf(i));
        n.total += 1;
        t.total += weightOf(i);
    }
    n.buildMarginals();
    Windows first;
    first.search(n, 0.75f);
    n.clearVotes();

    const float S = spacingReference(block);
    float excess[3] = {}, a[256] = {}, b[256] = {}, abTotal = 0, density = 0, W = 0;
    uint32_t c = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!used(i)) continue;
        const uint8_t* v = values + uint64_t(i) * 24;
        Direction dn, dt;
        surfelDirections(v, &dn, &dt);
        if (!first.holds(dn)) continue;
        const float w = weightOf(i);
        vote(n, dn, 1.0f);
        n.total += 1;
        vote(t, dt, 1.0f);
        t.total += 1;
        ++c;
        W += w;
        float e[3];
        sizeExcess(v, S, e);
        for (int k = 0; k < 3; ++k) excess[k] += w * e[k];
        a[v[9]] += w;
        b[v[10]] += w;
        abTotal += w;
        density += w * v[11];
    }
    // Leaves the empty value when nothing was accepted, and keeps the division below finite.
    if (c == 0 || W == 0) return;
    // Dividing by the weight actually added makes up for surfels the window turned away: if
    // weights 0.25 and 0.25 stay and 0.5 goes, W is 0.5 and the factor 2.
    const float factor = 1.0f / W;
    for (float& e : excess) e *= factor;
    n.buildMarginals();
    t.buildMarginals();
    Windows normalWindows, tangentWindows;
    normalWindows.search(n, 0.9f);
    tangentWindows.search(t, 0.9f);
    const Direction normal{normalWindows.elevationCode(), normalWindows.azimuthCode()};
    const Direction tangent{tangentWindows.elevationCode(), tangentWindows.azimuthCode()};
    // The attribute bins were not scaled by factor, so midhinge gets their unscaled total as well.
    writeSurfel(out, normal, tangent, excess, density * factor, a, abTotal, b, abTotal, S);
}

}  // namespace kxr
