/*
 * Estimates the plane of one point list of an octree block from the eigenvectors of its scatter
 * matrix. fitListNormal resolves the list's handle, gathers a sample of leaf centres or points,
 * centres it in two passes, hands the 3 x 3 matrix to jacobiEigen3d and takes the column of the
 * smallest eigenvalue as the normal. The handle is stored in listHandles[a] before the fit and
 * completed there in place. jacobiEigen3dSorted runs the same solver on six sums and orders the
 * result.
 */
#include "engine/analysis/list_plane_fit.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kxr {
namespace {

constexpr uint64_t kLeafCentreListSize = 10001;  // inner lists from this size fit leaf centres
constexpr uint32_t kMinLeafCentres = 20;
constexpr double kFlatness = 1.0 / 15.0;

// The double goes through int32_t because 32768 does not fit int16_t, and a floating conversion
// out of range is undefined. The fraction is cut towards zero: 0.6 gives 19660.
int16_t normalWord(double component) {
    // 1.0 gives 32768, whose 16-bit pattern is 0x8000.
    return int16_t(uint16_t(int32_t(component * 32768.0)));
}

}  // namespace

void jacobiEigen3d(double eigenvalues[3], double v[3][3], double a[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) v[i][j] = i == j ? 1.0 : 0.0;
    // Captures the pointer, not the nine values, so each call sees the matrix as rotated so far.
    auto largestOffDiagonal = [a] { return std::max({std::fabs(a[0][1]), std::fabs(a[0][2]), std::fabs(a[1][2])}); };
    const double t0 = std::sqrt(2.0 * (a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2]));
    const double stop = t0 * 2.220446049250313e-16;
    double threshold = t0;
    double largest = t0 + 1.0;
    static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    // Each turn lowers the threshold tenfold and sweeps only if some off-diagonal element still
    // reaches it, so about 16 turns end the loop whatever the input. A diagonal matrix has t0 = 0,
    // skips the loop and keeps the identity as its vectors.
    while (threshold > stop) {
        threshold *= 0.1;
        if (largest >= threshold) {
            for (const auto& pair : kPairs) {
                const int k = pair[0], l = pair[1], r = 3 - k - l;
                const double akl = a[k][l];
                if (!(std::fabs(akl) >= threshold)) continue;
                // akl is not 0 here, as the threshold is above 0. For the block [[2, 1], [1, 2]]
                // theta is 0, tau 1 and c = s = sqrt(0.5), which turns the diagonal into 3 and 1.
                const double theta = (a[k][k] - a[l][l]) * 0.5 / akl;
                // tan of the rotation, the root of smaller magnitude; for a theta so large
                // that its square overflows, 1 / (2 theta).
                const double tau = std::fabs(theta) > 1e150
                                       ? 0.5 / theta
                                       : (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(tau * tau + 1.0);
                const double s = tau * c;
                const double akk = a[k][k], all = a[l][l];
                a[k][k] = akk * c * c + all * s * s + 2.0 * s * c * akl;
                a[l][l] = akk * s * s + all * c * c - 2.0 * s * c * akl;
                a[k][l] = a[l][k] = 0.0;
                const double ark = a[r][k], arl = a[r][l];
                a[r][k] = a[k][r] = c * ark + s * arl;
                a[r][l] = a[l][r] = -s * ark + c * arl;
                // Rotating the columns of v along with a keeps column k the vector of a[k][k].
                for (int row = 0; row < 3; ++row) {
                    const double vk = v[row][k], vl = v[row][l];
                    v[row][k] = c * vk + s * vl;
                    v[row][l] = -s * vk + c * vl;
                }
            }
            largest = largestOffDiagonal();
        }
    }
    for (int i = 0; i < 3; ++i) eigenvalues[i] = a[i][i];
}

int jacobiEigen3dSorted(double eigenvalues[3], double vectors[3][3], const double sums[6]) {
    double a[3][3] = {{sums[0], sums[1], sums[2]}, {sums[1], sums[3], sums[4]}, {sums[2], sums[4], sums[5]}};
    jacobiEigen3d(eigenvalues, vectors, a);
    int position[3] = {0, 1, 2};
    // The third step is needed for orders such as 3, 2, 1, which pass through 2, 3, 1 and 2, 1, 3
    // to 1, 2, 3. position moves along and ends as 2, 1, 0, so 2 is returned.
    static constexpr int kSteps[4][2] = {{0, 1}, {1, 2}, {0, 1}, {1, 2}};
    for (const auto& step : kSteps) {
        const int p = step[0], q = step[1];
        if (!(eigenvalues[p] > eigenvalues[q])) continue;
        std::swap(eigenvalues[p], eigenvalues[q]);
        std::swap(position[p], position[q]);
        for (int row = 0; row < 3; ++row) std::swap(vectors[row][p], vectors[row][q]);
    }
    return position[0];
}

uint32_t collectLeafCentres(std::vector<Point3Di>& centres, std::vector<double>& sizes, const OctGrid& block,
                            const GridC32Handle& cell) {
    GridC32Handle children[8];
    if (!block.getChildrenCounted(children, cell)) return 0;
    uint32_t added = 0;
    for (const GridC32Handle& child : children) {
        if (!(child.flags & GridC32Handle::kPresent)) continue;
        if (child.leaf()) {
            const uint32_t level = child.level();
            centres.push_back(OctGrid::cellCentre(child));
            // The edge is 2^(level + 1) grid units: level 3 gives 16 times scaleX.
            sizes.push_back(std::ldexp(block.summary.scaleX, int(std::min(level, 31u)) + 1));
            ++added;
        } else {
            added += collectLeafCentres(centres, sizes, block, child);
        }
    }
    return added;
}

void OctGrid::fitListNormal(uint32_t a) {
    if (a >= listCount || !lists || !listHandles) return;
    GridC32Handle handle{};
    cellFromListFull(&handle, lists[a]);
    listHandles[a] = handle;
    GridC32Handle& out = listHandles[a];
    const uint64_t count = handle.count();
    if (count == 0) {
        out.normal[0] = out.normal[1] = 0;
        out.normal[2] = normalWord(1.0);
        return;
    }

    // The sample: leaf centres of big inner lists, else the list's points. A block's
    // lists are fitted on every processor as it loads: each thread keeps its sample's
    // room from list to list rather than asking the heap anew each time.
    thread_local std::vector<Point3Di> sample;
    sample.clear();
    if (!handle.leaf() && count >= kLeafCentreListSize) {
        std::vector<double> sizes;  // collected with the centres; they do not weight the fit
        collectLeafCentres(sample, sizes, *this, handle);
        if (sample.size() < kMinLeafCentres) sample.clear();
    }
    // Also reached when the leaf centres were too few and cleared above, so the sample is never
    // empty from here on.
    if (sample.empty()) {
        const uint64_t first = handle.firstPoint();
        if (gridPoints && first + count <= pointCount) {
            sample.assign(gridPoints + first, gridPoints + first + count);
        } else {
            sample.resize(count);
            collectCellPoints(sample.data(), first, handle);
        }
    }

    double sum[3] = {};
    for (const Point3Di& p : sample) {
        sum[0] += p.x;
        sum[1] += p.y;
        sum[2] += p.z;
    }
    const double n = double(sample.size());
    // Centring on a whole grid position keeps the differences in grid units small and exact. The
    // fraction cut off, such as 0.7 for a mean of 100.7, reappears in m and is taken out in the
    // second pass.
    const double mean[3] = {std::trunc(sum[0] / n), std::trunc(sum[1] / n), std::trunc(sum[2] / n)};
    const double scale = double(float(summary.scaleX));
    // Each point's offset from the mean in world units, worked out in both passes
    // rather than held (three doubles a point).
    const auto offsetOf = [&](const Point3Di& p, double o[3]) {
        o[0] = (mean[0] - p.x) * scale;
        o[1] = (mean[1] - p.y) * scale;
        o[2] = (mean[2] - p.z) * scale;
    };
    double m[3] = {};
    for (const Point3Di& p : sample) {
        double o[3];
        offsetOf(p, o);
        for (int k = 0; k < 3; ++k) m[k] += o[k];
    }
    for (double& mk : m) mk /= n;
    double s[3][3] = {};
    for (const Point3Di& p : sample) {
        double o[3];
        offsetOf(p, o);
        const double d[3] = {o[0] - m[0], o[1] - m[1], o[2] - m[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) s[r][c] += d[r] * d[c];
    }

    double lambda[3], v[3][3];
    jacobiEigen3d(lambda, v, s);
    // Picks the smallest eigenvalue; ties go to the lower index, so three equal values give column
    // 0.
    const int k = lambda[2] < std::min(lambda[0], lambda[1]) ? 2 : (lambda[0] > lambda[1] ? 1 : 0);
    double normal[3] = {v[0][k], v[1][k], v[2][k]};
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (!(length > 0)) return;
    for (double& c : normal) c /= length;
    if (normal[2] < 0)
        for (double& c : normal) c = -c;
    for (int i = 0; i < 3; ++i) out.normal[i] = normalWord(normal[i]);
    // A smallest eigenvalue rounded just below 0 gives NaN here and counts as flat too.
    // Eigenvalues 1, 100, 200 give sqrt(1 / 301) = 0.058, below 1/15 = 0.067, hence flat.
    const double flatness = std::sqrt(lambda[k] / (lambda[0] + lambda[1] + lambda[2]));
    // 0 / 0 (all sample points equal) does not compare as at least 1/15: flat.
    if (flatness >= kFlatness)
        out.flags &= ~GridC32Handle::kFlat;
    else
        out.flags |= GridC32Handle::kFlat;
    out.surfaceMarker = 255;
}

}  // namespace kxr
