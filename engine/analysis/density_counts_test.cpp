#include "engine/analysis/density_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/base/simd_testutil.h"

namespace kxr {
namespace {

// The scalar rule: differences in 32 bits, (dx dx + dy dy) + dz dz <= limit in float.
bool within(int32_t x, int32_t y, int32_t z, const Point3Di& p, float limit) {
    const float dx = float(x - p.x), dy = float(y - p.y), dz = float(z - p.z);
    return dx * dx + dy * dy + dz * dz <= limit;
}

struct Points {
    std::vector<int32_t> xs, ys, zs;
};

// Points scattered about the origin, many of them near the limit's sphere.
Points scattered(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> axis(-60, 60);
    Points p;
    for (size_t k = 0; k < n; ++k) {
        p.xs.push_back(axis(rng));
        p.ys.push_back(axis(rng));
        p.zs.push_back(axis(rng));
    }
    return p;
}

// Every run (lengths 0 to 70 from every place of a vector's width) counts what the
// scalar rule counts, on every vector target the processor runs and on the baseline.
TEST(DensityCounts, RunsCountWhatTheScalarRuleCounts) {
    const Points pts = scattered(128, 3);
    const Point3Di p{5, -7, 3};
    const float limit = 50.0f * 50.0f;
    test::onEveryVectorTarget([&] {
        for (uint32_t k = 0; k < 17; ++k)
            for (uint32_t n = 0; n <= 70; ++n) {
                uint32_t expected = 0;
                for (uint32_t j = k; j < k + n; ++j) expected += within(pts.xs[j], pts.ys[j], pts.zs[j], p, limit);
                ASSERT_EQ(countWithin(pts.xs.data(), pts.ys.data(), pts.zs.data(), k, k + n, p, limit), expected)
                    << "run " << k << " + " << n;
            }
    });
}

// A radius grid's columns, rows read whole and long rows read column by column
// (sorted columns only within reach of the point's height), count what the scalar
// rule counts over the points within reach.
TEST(DensityCounts, ColumnsCountWhatTheScalarRuleCounts) {
    // 6 x 5 columns of 0 to 80 points each; columns of more than 8 points in order of height.
    constexpr int64_t kColumns = 6, kRows = 5;
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> size(0, 80);
    std::uniform_int_distribution<int32_t> axis(-40, 40);
    Points pts;
    std::vector<uint32_t> start{0};
    for (int64_t c = 0; c < kColumns * kRows; ++c) {
        const int n = c % 7 == 3 ? 0 : size(rng);
        std::vector<int32_t> z(static_cast<size_t>(n));
        for (int32_t& v : z) v = axis(rng);
        std::sort(z.begin(), z.end());
        for (int k = 0; k < n; ++k) {
            pts.xs.push_back(axis(rng));
            pts.ys.push_back(axis(rng));
            pts.zs.push_back(z[size_t(k)]);
        }
        start.push_back(uint32_t(pts.xs.size()));
    }
    const float limit = 30.0f * 30.0f;
    const RadiusColumns columns{start.data(), pts.xs.data(), pts.ys.data(), pts.zs.data(), kColumns, 30, limit, 100, 8};
    const Point3Di p{3, -2, 5};
    test::onEveryVectorTarget([&] {
        for (const auto& box : {std::vector<int64_t>{0, 0, 5, 4}, {1, 1, 3, 2}, {2, 3, 2, 3}, {0, 4, 5, 4}}) {
            const int64_t b0[2] = {box[0], box[1]}, b1[2] = {box[2], box[3]};
            uint32_t expected = 0;
            for (int64_t y = b0[1]; y <= b1[1]; ++y)
                for (int64_t x = b0[0]; x <= b1[0]; ++x)
                    for (uint32_t k = start[size_t(y * kColumns + x)]; k < start[size_t(y * kColumns + x) + 1]; ++k)
                        expected += within(pts.xs[k], pts.ys[k], pts.zs[k], p, limit);
            EXPECT_EQ(countInColumns(columns, p, b0, b1), expected) << box[0] << " " << box[1] << " .. " << box[2]
                                                                    << " " << box[3];
        }
    });
}

}  // namespace
}  // namespace kxr
