/*
 * Checks the eigen solver on matrices whose answer is known by construction, then the list fit on
 * point clouds whose plane is known. reconstruct builds a symmetric matrix from chosen eigenvalues
 * and a random rotation; noisyPlane scatters points about a chosen plane, and blockOf packs them
 * into a block. In the fit tests createLists comes before fitListNormal, which reads the lists and
 * leaves its result in listHandles. The generators seeded here use fixed seeds.
 */
#include "engine/analysis/list_plane_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "engine/store/oct_testutil.h"

namespace kxr {
namespace {

using Matrix = double[3][3];

// R diag(values) R^T for the rotation R about a random axis.
void reconstruct(Matrix out, Matrix rotation, const double values[3], std::mt19937& rng) {
    std::normal_distribution<double> g(0.0, 1.0);
    double axis[3] = {g(rng), g(rng), g(rng)};
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (double& a : axis) a /= length;
    const double angle = std::uniform_real_distribution<double>(0, 3.14159)(rng);
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    // Rodrigues' rotation matrix for a unit axis. Its columns are orthonormal, so column k of r
    // becomes the eigenvector of values[k] in out.
    const double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                            {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                            {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            rotation[i][j] = r[i][j];
            out[i][j] = 0;
            for (int k = 0; k < 3; ++k) out[i][j] += r[i][k] * values[k] * r[j][k];
        }
}

}  // namespace

// Matrices built from known eigenvalues and rotations: every column is an
// eigenvector of its eigenvalue, the columns are orthonormal and V diag V^T gives
// the matrix back.
TEST(JacobiEigen, RecoversReconstructedMatrices) {
    std::mt19937 rng(6102);
    // Repeated values such as 5, 5, 1 leave the eigenvectors free to turn within their plane, so
    // the checks compare V diag V^T with the matrix and never v with rotation.
    const double spectra[][3] = {{1, 2, 3},    {5, 5, 1},        {0, 0, 0},    {1e-9, 4, 1e6},
                                 {-3, 0.5, 2}, {7, 7, 7},        {1e12, 1, 1}, {2, 1e-300, 3}};
    for (const auto& values : spectra) {
        for (int trial = 0; trial < 20; ++trial) {
            Matrix a, rotation, original, v;
            reconstruct(a, rotation, values, rng);
            std::memcpy(original, a, sizeof original);
            double lambda[3];
            jacobiEigen3d(lambda, v, a);
            // Tolerances follow the largest eigenvalue: in the spectrum 1e-9, 4, 1e6 each value
            // must match within 1e-6. The floor 1e-300 keeps the tolerance above 0 for the zero
            // matrix.
            const double scale = std::max({std::fabs(values[0]), std::fabs(values[1]), std::fabs(values[2]), 1e-300});
            std::vector<double> got(lambda, lambda + 3), want(values, values + 3);
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-12 * scale) << values[0];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    double back = 0, dot = 0;
                    for (int k = 0; k < 3; ++k) {
                        back += v[i][k] * lambda[k] * v[j][k];
                        dot += v[k][i] * v[k][j];
                    }
                    EXPECT_NEAR(back, original[i][j], 1e-12 * scale);
                    EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12);
                }
        }
    }
}

TEST(JacobiEigen, HugeAndTinyOffDiagonalsStayFinite) {
    for (double off : {1e-300, 1e-160, 1e150, 1e300}) {
        // The squares of 1e-300 underflow, so the loop of the solver never starts; 1e-160 makes
        // theta overflow to infinity and tau 0; 1e150 beside an equal diagonal gives theta 0 and a
        // turn by 45 degrees.
        Matrix a = {{1e300, off, 0}, {off, -1e300, 0}, {0, 0, 1}}, v;
        if (off > 1) a[0][0] = a[1][1] = 1.0;
        double lambda[3];
        jacobiEigen3d(lambda, v, a);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isfinite(lambda[i])) << off;
            for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isfinite(v[i][j])) << off;
        }
    }
}

// The diagonal sits at sums[0], sums[3] and sums[5]. Diagonal matrices need no rotation, so their
// results are exact and can be compared with EXPECT_EQ.
TEST(JacobiEigen, SortedVariantReportsWhereTheSmallestWas) {
    struct Case {
        double sums[6];
        int position;
        double sorted[3];
    } cases[] = {
        {{3, 0, 0, 1, 0, 2}, 1, {1, 2, 3}},
        {{1, 0, 0, 2, 0, 3}, 0, {1, 2, 3}},
        {{3, 0, 0, 2, 0, 1}, 2, {1, 2, 3}},
        {{2, 0, 0, 2, 0, 5}, 0, {2, 2, 5}},  // ties are not swapped
    };
    for (const Case& c : cases) {
        double lambda[3], v[3][3];
        EXPECT_EQ(jacobiEigen3dSorted(lambda, v, c.sums), c.position);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(lambda[k], c.sorted[k]);
        EXPECT_EQ(std::fabs(v[c.position][0]), 1.0);  // column 0 is the smallest's axis
    }
    double lambda[3], v[3][3];
    const double sums[6] = {2, 1, 0, 2, 0, 7};  // eigenvalues 3, 1, 7
    // The 1 stands at index 1 of the unsorted diagonal 3, 1, 7. Its vector is (1, -1, 0) / sqrt(2)
    // up to sign, hence the fabs.
    EXPECT_EQ(jacobiEigen3dSorted(lambda, v, sums), 1);
    EXPECT_NEAR(lambda[0], 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(v[0][0]), std::sqrt(0.5), 1e-12);
}

namespace {

std::unique_ptr<OctGrid> blockOf(const std::vector<Point3Di>& points) {
    return std::unique_ptr<OctGrid>(testutil::buildPacked(points, 5, false));
}

// Seeded points on the plane n . p = 0 through centre, with noise along n.
std::vector<Point3Di> noisyPlane(uint64_t count, const double n[3], double noise, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-4000, 4000);
    std::normal_distribution<double> e(0, noise);
    // Two directions in the plane.
    double a[3] = {n[1], -n[0], 0};
    // A vertical normal makes this direction zero, so the x axis stands in. n must have length 1
    // for b = n x a to have length 1 too: n = (0.6, 0, 0.8) gives a = (0, -1, 0) and b = (0.8, 0,
    // -0.6).
    if (std::fabs(a[0]) + std::fabs(a[1]) < 1e-9) a[0] = 1, a[1] = 0;
    double la = std::sqrt(a[0] * a[0] + a[1] * a[1]);
    for (double& x : a) x /= la;
    const double b[3] = {n[1] * a[2] - n[2] * a[1], n[2] * a[0] - n[0] * a[2], n[0] * a[1] - n[1] * a[0]};
    std::vector<Point3Di> out(count);
    for (auto& p : out) {
        const double s = u(rng), t = u(rng), h = e(rng);
        p = {int32_t(100000 + s * a[0] + t * b[0] + h * n[0]), int32_t(-50000 + s * a[1] + t * b[1] + h * n[1]),
             int32_t(20000 + s * a[2] + t * b[2] + h * n[2])};
    }
    return out;
}

// The word 0x8000, stored for 1.0, reads back as -1, which is why the plane test takes the
// absolute value of z.
double normalComponent(const GridC32Handle& h, int k) { return h.normal[k] / 32768.0; }

}  // namespace

TEST(ListPlaneFit, NoisyPlanesGiveTheirNormalAndTheFlatFlag) {
    const double normals[][3] = {{0, 0, 1}, {0.6, 0, 0.8}, {0.48, -0.6, 0.64}, {0, 1, 0}};
    uint32_t seed = 11;
    for (const auto& n : normals) {
        SCOPED_TRACE(n[0]);
        auto block = blockOf(noisyPlane(30000, n, 3.0, seed++));
        ASSERT_TRUE(block);
        block->createLists(16, 3);
        ASSERT_GT(block->listCount, 0u);
        uint32_t checked = 0, pointLists = 0;
        for (uint32_t a = 0; a < block->listCount; ++a) {
            block->fitListNormal(a);
            const GridC32Handle& h = block->listHandles[a];
            if (h.count() < 500) continue;  // too small a patch to judge
            ++checked;
            EXPECT_EQ(h.surfaceMarker, 255);
            // Big lists are fitted on their leaf centres, which step along a tilted plane.
            const bool onPoints = h.count() < 10001;
            pointLists += onPoints;
            if (onPoints) {
                EXPECT_TRUE(h.flags & GridC32Handle::kFlat) << a;
            }
            const double dot = n[0] * normalComponent(h, 0) + n[1] * normalComponent(h, 1) +
                               n[2] * std::fabs(normalComponent(h, 2));
            // A dot product of 0.999 allows about 2.6 degrees between the normals, 0.98 about
            // 11.5. The outer fabs is for the normal (0, 1, 0), whose fitted z is near 0 and
            // leaves the sign of y open.
            EXPECT_GT(std::fabs(dot), onPoints ? 0.999 : 0.98) << a;
            EXPECT_GE(h.normal[2], 0);
        }
        // Without these counts the test would pass even if every list were skipped as too small.
        EXPECT_GT(checked, 0u);
        EXPECT_GT(pointLists, 0u);
    }
}

TEST(ListPlaneFit, HorizontalEqualAndScatteredPoints) {
    // A horizontal plane: (0, 0, 1) stored as 0, 0, 0x8000.
    std::vector<Point3Di> flat;
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y) flat.push_back({x * 7, y * 5, 300});
    auto block = blockOf(flat);
    block->createLists(1, 30);
    block->fitListNormal(0);
    // Every z offset is exactly 0, so no rotation touches the third axis and its eigenvalue 0
    // gives the exact vector (0, 0, 1).
    EXPECT_EQ(block->listHandles[0].normal[0], 0);
    EXPECT_EQ(block->listHandles[0].normal[1], 0);
    EXPECT_EQ(uint16_t(block->listHandles[0].normal[2]), 0x8000);
    EXPECT_TRUE(block->listHandles[0].flags & GridC32Handle::kFlat);

    // All points equal: the identity's first column and the flat flag.
    auto same = blockOf(testutil::identicalPoints(50, {10, 20, 30}));
    same->createLists(1, 30);
    same->fitListNormal(0);
    // All three eigenvalues are 0 and the tie goes to column 0.
    EXPECT_EQ(uint16_t(same->listHandles[0].normal[0]), 0x8000);
    EXPECT_EQ(same->listHandles[0].normal[2], 0);
    EXPECT_TRUE(same->listHandles[0].flags & GridC32Handle::kFlat);

    // A cloud spread in every direction is not flat.
    auto cloud = blockOf(testutil::randomPoints(3000, 5, {0, 0, 0}, 5000));
    cloud->createLists(1, 30);
    cloud->fitListNormal(0);
    EXPECT_FALSE(cloud->listHandles[0].flags & GridC32Handle::kFlat);
    EXPECT_EQ(cloud->listHandles[0].surfaceMarker, 255);
    cloud->fitListNormal(cloud->listCount);  // beyond the lists: nothing
}

// An inner list of many points is fitted on its leaf centres, however many leaves
// it has: the centre buffer grows with them.
TEST(ListPlaneFit, BigListsFitTheirLeafCentres) {
    const double n[3] = {0, 0.6, 0.8};
    auto block = blockOf(noisyPlane(120000, n, 1.0, 3));
    ASSERT_TRUE(block);
    block->createLists(1, 30);
    ASSERT_EQ(block->listCount, 1u);
    GridC32Handle whole;
    block->cellFromListFull(&whole, block->lists[0]);
    ASSERT_FALSE(whole.leaf());
    std::vector<Point3Di> centres;
    std::vector<double> sizes;
    // With 20 centres or more fitListNormal does not fall back to the points.
    EXPECT_GT(collectLeafCentres(centres, sizes, *block, whole), 19u);
    EXPECT_EQ(centres.size(), sizes.size());
    block->fitListNormal(0);
    const GridC32Handle& h = block->listHandles[0];
    // No fabs is needed: the fit turns normals to z >= 0 and n has z = 0.8.
    EXPECT_GT(n[1] * normalComponent(h, 1) + n[2] * normalComponent(h, 2), 0.99);
}

}  // namespace kxr
