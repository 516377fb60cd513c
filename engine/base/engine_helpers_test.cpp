/*
 * Runs each helper over small tables of inputs and expected results, including empty paths, a
 * vertical normal and equal values. The path cases run both in place and into a separate buffer,
 * since callers may do either.
 */
#include "engine/base/engine_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/threads.h"

namespace kxr {
namespace {

TEST(ElapsedMsTest, OneCounterSecondIsAThousandMilliseconds) {
    const uint64_t f = static_cast<uint64_t>(plat::perfFrequency());
    EXPECT_DOUBLE_EQ(elapsedMs(1000, 1000 + f), 1000.0);
    // Readings half a second apart in reverse order must give a negative time.
    EXPECT_DOUBLE_EQ(elapsedMs(1000 + f / 2, 1000), -500.0);
}

TEST(NormalToAnglesTest, Cases) {
    const float pi = static_cast<float>(M_PI);
    const struct {
        float a, b, azimuth, elevation;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, pi / 2},
        {1.0f, 0.0f, 0.0f, 0.0f},
        {0.0f, 1.0f, pi / 2, 0.0f},
        {-0.6f, 0.0f, pi, std::asin(0.8f)},
        {-0.6f, -0.8f, std::atan2(-0.8f, -0.6f), 0.0f},
        {0.6f, -0.0f, 0.0f, std::asin(0.8f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        float azimuth = -1, elevation = -1;
        normalToAngles(&azimuth, &elevation, c.a, c.b);
        EXPECT_NEAR(azimuth, c.azimuth, 1e-5);
        // The tolerance is looser than for the azimuth because the square root magnifies rounding
        // near the horizon: a remainder of 6e-8 where 0 is expected becomes about 2.4e-4.
        EXPECT_NEAR(elevation, c.elevation, 1e-3);
    }
}

TEST(PathSlashTest, ForwardSlashesAndTrailingSlash) {
    const struct {
        const wchar_t* in;
        const wchar_t* forward;
        const wchar_t* stripped;
    } cases[] = {
        {L"C:\\a\\b\\", L"C:/a/b/", L"C:/a/b"},
        {L"", L"", L""},
        {L"\\", L"/", L""},
        {L"a", L"a", L"a"},
        {L"a//", L"a//", L"a/"},
        {L"/x/y", L"/x/y", L"/x/y"},
    };
    for (const auto& c : cases) {
        wchar_t buffer[32];
        std::wcscpy(buffer, c.in);
        EXPECT_EQ(std::wstring(toForwardSlashes(buffer, buffer)), c.forward);
        // The first call has rewritten the buffer, so the input is copied in again.
        std::wcscpy(buffer, c.in);
        EXPECT_EQ(std::wstring(stripTrailingSlash(buffer, buffer)), c.stripped);

        wchar_t other[32];
        // The filler makes a missing terminator show, as the string would run on into the #
        // characters.
        std::wmemset(other, L'#', 32);
        EXPECT_EQ(std::wstring(stripTrailingSlash(other, c.in)), c.stripped);
    }
}

TEST(SortFourDoublesTest, IndicesFollowValues) {
    const struct {
        double in[4];
        double sorted[4];
        uint32_t indices[4];
    } cases[] = {
        {{3, 1, 2, 0}, {0, 1, 2, 3}, {3, 1, 2, 0}},
        {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {{4, 3, 2, 1}, {1, 2, 3, 4}, {3, 2, 1, 0}},
        {{1, 1, 0, 1}, {0, 1, 1, 1}, {2, 0, 1, 3}},  // equal values keep their order
        {{-1.5, 7, -1.5, -9}, {-9, -1.5, -1.5, 7}, {3, 0, 2, 1}},
    };
    for (const auto& c : cases) {
        double values[4];
        // Starting from 0 to 3, each index ends up naming the input position of its value: {1, 1,
        // 0, 1} gives {2, 0, 1, 3}, with the three equal values still in input order.
        uint32_t indices[4] = {0, 1, 2, 3};
        std::copy(c.in, c.in + 4, values);
        sortFourDoubles(values, indices);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(values[i], c.sorted[i]) << i;
            EXPECT_EQ(indices[i], c.indices[i]) << i;
        }
    }
}

}  // namespace
}  // namespace kxr
