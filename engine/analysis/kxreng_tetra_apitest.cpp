// The tetra exports as a host sees them without a loaded project: every one fails
// and leaves its outputs alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/frame/kxreng.h"
#include "platform/testing/test_support.h"

namespace {

// A raw tetra file: one tetrahedron over four points.
std::string rawTetraFile() {
    std::string bytes = "liFarteT";
    auto put = [&bytes](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
    const uint32_t version = 1, headerSize = 40;
    const uint64_t counts[3] = {4, 1, 4};
    // Fields are appended one by one, so no padding gets in: 8 + 4 + 4 + 24 bytes make the 40 that
    // headerSize states.
    put(&version, 4);
    put(&headerSize, 4);
    put(counts, sizeof counts);
    for (int i = 0; i < 4; ++i) {
        // Point 0 is the origin and points 1 to 3 lie one unit along x, y and z. Each takes 24 + 4
        // = 28 bytes, so the whole file is 40 + 4 * 28 + 16 = 168 bytes.
        const double xyz[3] = {double(i == 1), double(i == 2), double(i == 3)};
        const uint32_t value = 7;
        put(xyz, sizeof xyz);
        put(&value, 4);
    }
    const uint32_t corners[4] = {0, 1, 2, 3};
    put(corners, sizeof corners);
    return bytes;
}

TEST(TetraApi, NothingIsDoneWithoutAProject) {
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("in.raw"), rawTetraFile());
    const std::string out = dir.file("out.tet");
    EXPECT_EQ(kxrCreateTetraFileFromRaw(dir.file("in.raw").c_str(), out.c_str()), 0);
    const Point3Dd corners[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const uint32_t values[4] = {1, 2, 3, 4};
    EXPECT_EQ(kxrConvertTetra(out.c_str(), corners, values, 1), 0);
    // Both calls above were given this path, so one check shows that neither left a file behind.
    EXPECT_EQ(std::fopen(out.c_str(), "rb"), nullptr);

    // No count can be -1, so an output overwritten even with 0 would show.
    int pointCount = -1, kept = -1;
    Point3Dd* points = nullptr;
    int* keptCorners = nullptr;
    uint32_t *pointValues = nullptr, *colours = nullptr;
    EXPECT_EQ(kxrCheckTetra2(&pointCount, &kept, &points, &keptCorners, &pointValues, &colours,
                             dir.file("in.raw").c_str()),
              0);
    EXPECT_EQ(pointCount, -1);
    EXPECT_EQ(points, nullptr);
    int vectorCount = -1, secondCount = -1;
    Point3Dd* vectors = nullptr;
    int* second = nullptr;
    // The path is null this time. pointCount, kept and the pointers are reused from the call
    // before, while vectorCount starts at -1 for the check below.
    EXPECT_EQ(kxrCheckTetra(&vectorCount, &vectors, &pointCount, &secondCount, &kept, &points, &second, &keptCorners,
                            &pointValues, nullptr),
              0);
    EXPECT_EQ(vectorCount, -1);
    kxrFreeTetraArray(nullptr);
}

}  // namespace
