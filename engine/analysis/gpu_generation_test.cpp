// The GPU path of the derived channels on the simulated device, against the CPU
// generators on the same blocks.
#include "engine/analysis/gpu_generation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/analysis/analysis_drivers.h"
#include "engine/store/encodings.h"
#include "engine/analysis/generation_testutil.h"
#include "engine/base/gpu_runtime.h"
#include "platform/gpu/simulated_gpu.h"

namespace kxr {
namespace {

using testutil::attachChannel;
using testutil::preparedBlock;
using testutil::runAllLists;

class GpuGeneration : public testing::Test {
protected:
    void SetUp() override { useGpuRuntime(&device); }
    void TearDown() override { useGpuRuntime(nullptr); }
    bool runGpu(OctGrid& block, int id, float radius) {
        plat::LogCapture quiet;
        GpuChannelBuffers buffers;
        const bool ok = generateChannelGpu(buffers, block, id, radius);
        EXPECT_EQ(buffers.points, nullptr);
        EXPECT_EQ(device.deviceBlocksInUse(), 0);
        return ok;
    }
    plat::gpu::SimulatedGpu device;
};

// Points 0.5 units apart on no common grid: no two coincide.
std::vector<Point3Di> cloud(uint32_t seed, int n) {
    std::vector<Point3Di> points = testutil::randomPoints(uint64_t(n), seed, {0, 0, 0}, 120);
    std::sort(points.begin(), points.end(), [](const Point3Di& a, const Point3Di& b) {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    });
    points.erase(std::unique(points.begin(), points.end(),
                             [](const Point3Di& a, const Point3Di& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }),
                 points.end());
    return points;
}

}  // namespace

// The kernel counts 0 < d^2 < r^2 and codes c + 2, the CPU 0 <= d^2 <= r^2 (the
// point itself) and c + 1; below 2001 points per node neither samples. So the two
// agree exactly on every point with no other point at distance 0 or exactly r,
// and the kernel equals a brute-force count everywhere.
TEST_F(GpuGeneration, DensityKernelAgreesWithTheCpuGenerator) {
    const std::vector<Point3Di> points = cloud(31, 1500);
    const float radius = 0.25f;  // 25 grid units
    auto gpuBlock = preparedBlock(points, kChannelDensity, 0.01);
    auto cpuBlock = preparedBlock(points, kChannelDensity, 0.01);
    ASSERT_TRUE(gpuBlock && cpuBlock);
    ASSERT_TRUE(runGpu(*gpuBlock, kChannelDensity, radius));
    runAllLists(*cpuBlock, kChannelDensity, radius, 1);
    const int64_t r = 25;
    uint64_t compared = 0;
    for (uint64_t i = 0; i < gpuBlock->pointCount; ++i) {
        const Point3Di p = gpuBlock->gridPoints[i];
        uint64_t inside = 0;
        bool onBoundary = false;
        for (const Point3Di& q : points) {
            const int64_t dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z, d2 = dx * dx + dy * dy + dz * dz;
            inside += d2 > 0 && d2 < r * r;
            onBoundary |= d2 == r * r;
        }
        const uint8_t expected = uint8_t(std::min(255.0f, std::floor(10.0f * std::pow(float(inside + 2), 0.33333334f) + 0.5f)));
        ASSERT_EQ(gpuBlock->channels[3]->value(i)[0], expected) << i;
        if (onBoundary) continue;
        // The same point in the CPU block (both keep the block's order).
        ASSERT_EQ(cpuBlock->gridPoints[i].x, p.x);
        ASSERT_EQ(gpuBlock->channels[3]->value(i)[0], cpuBlock->channels[3]->value(i)[0]) << i;
        ++compared;
    }
    EXPECT_GT(compared, gpuBlock->pointCount * 9 / 10);
}

TEST_F(GpuGeneration, IsolatedPointsAndSmallChunks) {
    auto block = preparedBlock({{0, 0, 0}, {5000, 0, 0}, {5003, 0, 0}}, kChannelDensity, 0.01);
    ASSERT_TRUE(block);
    ASSERT_TRUE(runGpu(*block, kChannelDensity, 0.1f));
    for (uint64_t i = 0; i < 3; ++i) {
        const uint8_t expected = block->gridPoints[i].x == 0 ? 13 : 14;  // floor(10 x 2^(1/3) + 0.5), 3^(1/3)
        EXPECT_EQ(block->channels[3]->value(i)[0], expected) << i;
    }
    EXPECT_EQ(chunkCount(2500, 1000), 3u);
    EXPECT_EQ(chunkCount(3, 1000), 1u);
    EXPECT_EQ(chunkCount(2000, 1000), 2u);
    EXPECT_EQ(chunkCount(0, 1000), 0u);
}

// Chunks of one list give the values of one chunk of all lists.
TEST_F(GpuGeneration, ChunkedLaunchesComputeTheSameValues) {
    const std::vector<Point3Di> points = cloud(5, 800);
    auto block = preparedBlock(points, kChannelDensity, 0.01);
    ASSERT_TRUE(block);
    const uint32_t L = block->listCount;
    ASSERT_GT(L, 1u);
    const uint64_t n = block->pointCount;
    std::vector<uint32_t> results[2];
    for (int pass = 0; pass < 2; ++pass) {
        void *p, *o, *i, *l;
        ASSERT_EQ(gpu().malloc(&p, n * sizeof(Point3Di)), 0);
        ASSERT_EQ(gpu().malloc(&o, n * 4), 0);
        ASSERT_EQ(gpu().malloc(&i, (block->lastNode + 5) * sizeof(GridC8)), 0);
        ASSERT_EQ(gpu().malloc(&l, L * sizeof(GridC32Handle)), 0);
        gpu().memcpy(p, block->gridPoints, n * sizeof(Point3Di), plat::gpu::CopyKind::HostToDevice);
        gpu().memcpy(i, block->nodes, std::min(block->lastNode + 5, block->nodeCapacity) * sizeof(GridC8),
                     plat::gpu::CopyKind::HostToDevice);
        gpu().memcpy(l, block->listHandles, L * sizeof(GridC32Handle), plat::gpu::CopyKind::HostToDevice);
        plat::LogCapture log;
        EXPECT_EQ(launchDensityKernel(static_cast<Point3Di*>(p), static_cast<uint32_t*>(o), static_cast<GridC8*>(i),
                                      static_cast<GridC32Handle*>(l), block->listHandles, L, pass == 0 ? 1000 : 1,
                                      20, block->wholeTreeHandle()),
                  0);
        EXPECT_EQ(log.text(), std::string(pass == 0 ? 1 : L, '.'));
        results[pass].resize(n);
        gpu().memcpy(results[pass].data(), o, n * 4, plat::gpu::CopyKind::DeviceToHost);
        for (void* a : {p, o, i, l}) gpu().free(a);
    }
    EXPECT_EQ(results[0], results[1]);
}

// A horizontal plane: the kernel's normal bytes are the CPU generator's, (0, 127).
// The coverage bytes differ by design: the kernel measures the directions neighbour
// - point and scales by 1 / (c + 1), the CPU point - neighbour and scales by the
// block scale.
TEST_F(GpuGeneration, SurfaceKernelNormalsMatchTheCpuOnAPlane) {
    std::vector<Point3Di> points;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) points.push_back({i * 10, j * 10, 700});
    points.push_back({100000, 0, 0});  // alone: fewer than 3 ring points
    auto gpuBlock = preparedBlock(points, kChannelSurface, 0.01);
    auto cpuBlock = preparedBlock(points, kChannelSurface, 0.01);
    ASSERT_TRUE(gpuBlock && cpuBlock);
    for (OctGrid* b : {gpuBlock.get(), cpuBlock.get()})
        attachChannel(*b, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 30; });
    ASSERT_TRUE(runGpu(*gpuBlock, kChannelSurface, 0.2f));
    runAllLists(*cpuBlock, kChannelSurface, 0.2f, 1);
    for (uint64_t i = 0; i < gpuBlock->pointCount; ++i) {
        const uint8_t* g = gpuBlock->channels[3]->value(i);
        const uint8_t* c = cpuBlock->channels[3]->value(i);
        if (gpuBlock->gridPoints[i].x == 100000) {
            EXPECT_EQ(g[0] | g[1] | g[2] | g[3], 0);
            continue;
        }
        ASSERT_EQ(int8_t(g[1]), 127) << i;
        ASSERT_EQ(g[1], c[1]) << i;
        // In the plane every direction lies in row 15: the upper coverage is 0 in both.
        EXPECT_EQ(g[2], 0) << i;
        EXPECT_EQ(c[2], 0) << i;
    }
}

// A tilted plane: the kernel's normals within 2 degrees of the true one.
TEST_F(GpuGeneration, SurfaceKernelOnATiltedPlane) {
    std::vector<Point3Di> points;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) points.push_back({i * 10, j * 10, int32_t(std::lround(3.0 * i - 2.0 * j))});
    auto block = preparedBlock(points, kChannelSurface, 0.01);
    ASSERT_TRUE(block);
    attachChannel(*block, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 30; });
    ASSERT_TRUE(runGpu(*block, kChannelSurface, 0.2f));
    const double expected[3] = {-0.3, 0.2, 1.0};
    const double l = std::sqrt(0.09 + 0.04 + 1.0);
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        float n[3];
        normalFromAngleBytes(n, int8_t(block->channels[3]->value(i)[0]), int8_t(block->channels[3]->value(i)[1]));
        const double c = (n[0] * expected[0] + n[1] * expected[1] + n[2] * expected[2]) / l;
        ASSERT_GT(c, std::cos(2 * M_PI / 180)) << i;
    }
}

// A plane with noise-free points: every surfel's frame has the plane's normal as its
// row 0 (within the rotation code's steps), the smallest size across the plane, and
// the point's density byte last. The CPU generator (the same orientation code, but
// sqrt(100 lambda) extents and zeros in bytes 9-11) is not compared.
TEST_F(GpuGeneration, SurfelKernelsFitAPlane) {
    std::vector<Point3Di> points;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) points.push_back({i * 10, j * 10, 300});
    for (int id : {kChannelSurfel, kChannelSurfelGaussiansNoColor}) {
        auto block = preparedBlock(points, uint32_t(id), 0.01);
        ASSERT_TRUE(block);
        attachChannel(*block, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 30; });
        ASSERT_TRUE(runGpu(*block, id, 0.3f)) << id;
        for (uint64_t i = 0; i < block->pointCount; ++i) {
            const uint8_t* v = block->channels[3]->value(i);
            if (id == kChannelSurfel) {
                RotationCode code;
                std::memcpy(&code, v, 3);
                Matrix3f m;
                rotationFromNormalAngles(m, code);
                ASSERT_GT(std::fabs(m.m[2]), std::cos(3 * M_PI / 180)) << i;
                ASSERT_LT(v[3], v[4]) << i;  // (bytes 4 and 5 have ranges of their own)
                ASSERT_EQ(v[11], 30) << i;
            } else {
                GaussianValue g;
                std::memcpy(&g, v, sizeof g);
                ASSERT_EQ(g.colour[0], 255) << i;  // bytes 11-14: 255, 128, 0, 10
                ASSERT_EQ(g.colour[1], 128) << i;
                ASSERT_EQ(g.colour[2], 0) << i;
                // Flat: 255 / (1 + exp(-(lmid + lmax) / sum)), about 255 / (1 + 1 / e) = 186.
                ASSERT_NEAR(g.opacity, 186, 1) << i;
                ASSERT_EQ(g.flag, 10) << i;
                ASSERT_EQ(g.reserved, 30) << i;
                // The scale term across the plane is the smallest.
                ASSERT_LT(floatFromHalf(g.scale[0]), floatFromHalf(g.scale[2])) << i;
                float q[4] = {g.rotation[0] / 127.0f, g.rotation[1] / 127.0f, g.rotation[2] / 127.0f,
                              g.rotation[3] / 127.0f};
                Matrix3f m;
                quaternionToMatrix(m, q[0], q[1], q[2], q[3]);
                ASSERT_GT(std::fabs(m.m[2]), std::cos(5 * M_PI / 180)) << i;
            }
        }
    }
}

// Timestamps without a scanner table: no time window, the same surfels as without them.
TEST_F(GpuGeneration, SurfelsWithoutAScannerTableIgnoreTimestamps) {
    std::vector<Point3Di> points = cloud(12, 600);
    std::vector<uint8_t> values[2];
    for (int timed = 0; timed < 2; ++timed) {
        auto block = preparedBlock(points, kChannelSurfel, 0.01);
        ASSERT_TRUE(block);
        attachChannel(*block, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 40; });
        if (timed)
            attachChannel(*block, 0, kChannelTimestamp, [](uint8_t* v, Point3Di p) {
                const double t = p.x * 0.001;
                std::memcpy(v, &t, 8);
            });
        ASSERT_TRUE(runGpu(*block, kChannelSurfel, 0.3f));
        values[timed].assign(block->channels[3]->values.get(), block->channels[3]->values.get() + 12 * block->pointCount);
    }
    EXPECT_EQ(values[0], values[1]);
}

// Every failure path releases what it allocated; an empty density slot fails the
// surface before anything is allocated; ids without a kernel fail.
TEST_F(GpuGeneration, FailuresReleaseEverything) {
    auto block = preparedBlock(cloud(2, 300), kChannelSurface, 0.01);
    ASSERT_TRUE(block);
    EXPECT_FALSE(runGpu(*block, kChannelSurface, 0.2f));  // no density channel
    attachChannel(*block, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 30; });
    for (int failing = 1; failing <= 5; ++failing) {
        plat::gpu::SimulatedGpuConfig config;
        config.failDeviceAlloc = failing;
        plat::gpu::SimulatedGpu failingDevice(config);
        useGpuRuntime(&failingDevice);
        GpuChannelBuffers buffers;
        plat::LogCapture log;
        EXPECT_FALSE(generateChannelGpu(buffers, *block, kChannelSurface, 0.2f)) << failing;
        EXPECT_EQ(failingDevice.deviceBlocksInUse(), 0) << failing;
        EXPECT_NE(log.text().find("Memory allocation failure"), std::string::npos) << log.text();
    }
    for (int failing = 1; failing <= 4; ++failing) {
        plat::gpu::SimulatedGpuConfig config;
        config.failCopy = failing;
        plat::gpu::SimulatedGpu failingDevice(config);
        useGpuRuntime(&failingDevice);
        GpuChannelBuffers buffers;
        plat::LogCapture log;
        EXPECT_FALSE(generateChannelGpu(buffers, *block, kChannelSurface, 0.2f)) << failing;
        EXPECT_EQ(failingDevice.deviceBlocksInUse(), 0) << failing;
    }
    useGpuRuntime(&device);
    for (int id : {kChannelSurfel, kChannelSurfelGaussiansNoColor}) {
        auto surfel = preparedBlock(cloud(2, 100), uint32_t(id), 0.01);
        plat::LogCapture log;
        GpuChannelBuffers buffers;
        EXPECT_FALSE(generateChannelGpu(buffers, *surfel, id, 0.2f));
        EXPECT_NE(log.text().find("No density channel for the GPU calculation of channel " + std::to_string(id)),
                  std::string::npos);
    }
    auto other = preparedBlock(cloud(2, 100), kChannelElevation, 0.01);
    plat::LogCapture log;
    GpuChannelBuffers buffers;
    EXPECT_FALSE(generateChannelGpu(buffers, *other, kChannelElevation, 0.2f));
    EXPECT_NE(log.text().find("No GPU kernel for channel 6"), std::string::npos);
}

// Mean Vector on the GPU path runs its CPU generator: the values are the CPU's,
// never the zeros of an empty device result.
TEST_F(GpuGeneration, MeanVectorUsesTheCpuGenerator) {
    const std::vector<Point3Di> points = cloud(8, 400);
    auto gpuBlock = preparedBlock(points, kChannelMeanVector, 0.01);
    auto cpuBlock = preparedBlock(points, kChannelMeanVector, 0.01);
    for (OctGrid* b : {gpuBlock.get(), cpuBlock.get()})
        attachChannel(*b, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 60; });
    ASSERT_TRUE(runGpu(*gpuBlock, kChannelMeanVector, 0.3f));
    runAllLists(*cpuBlock, kChannelMeanVector, 0.3f, 1);
    uint64_t nonZero = 0;
    for (uint64_t i = 0; i < gpuBlock->pointCount; ++i) {
        ASSERT_EQ(std::memcmp(gpuBlock->channels[3]->value(i), cpuBlock->channels[3]->value(i), 16), 0) << i;
        nonZero += gpuBlock->channels[3]->value(i)[0] != 0;
    }
    EXPECT_GT(nonZero, 0u);
}

}  // namespace kxr
