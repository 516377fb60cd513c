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
    EXPECT_DOUBLE_EQ(elapsedMs(1000 + f / 2, 1000), -500.0);
}

struct Rgb {
    uint32_t r, g, b;
};

struct AdjustCase {
    const char* name;
    Rgb in;
    uint32_t intensity;
    float gamma;
    float mix;
    int16_t saturation;
    Rgb out;
};

// Expected values worked by hand through the integer HSV round trip.
const AdjustCase kAdjustCases[] = {
    {"pure red stays", {255, 0, 0}, 0, 0.25f, 0.0f, 0, {255, 0, 0}},
    {"pure green stays", {0, 255, 0}, 0, 0.25f, 0.0f, 0, {0, 255, 0}},
    {"pure blue stays", {0, 0, 255}, 0, 0.25f, 0.0f, 0, {0, 0, 255}},
    {"yellow stays", {255, 255, 0}, 0, 0.25f, 0.0f, 0, {255, 255, 0}},
    {"grey rounds up by one", {100, 100, 100}, 0, 0.25f, 0.0f, 0, {101, 101, 101}},
    {"full intensity mix gives white", {100, 100, 100}, 255, 0.25f, 1.0f, 0, {255, 255, 255}},
    {"brightness 0.75 takes the square root", {100, 100, 100}, 0, 0.75f, 0.0f, 0, {161, 161, 161}},
    {"saturation removed", {255, 0, 0}, 0, 0.25f, 0.0f, -1000, {255, 255, 255}},
    {"mix beyond 1 gives a negative value: black", {200, 200, 200}, 0, 0.5f, 2.0f, 0, {0, 0, 0}},
    {"black lifts to one", {0, 0, 0}, 0, 0.25f, 0.0f, 0, {1, 1, 1}},
    // 16-bit (16384, 65280, 40960): V 1001 (clamped to 1000, L 65535), S 752, hue
    // 120 + 1499008 / 48896 = 150, the middle of sector 2 (F = 30). P = 65535 -
    // 655.35 x 75.2 = 16252; S F / 600 = 22560 / 600 = 37 (integer), so Q = 65535 -
    // 655.35 x 38.2 = 40500. (P, L, Q) / 255 = (63, 255, 158).
    {"mid-sector spring green", {64, 255, 160}, 0, 0.25f, 0.0f, 0, {63, 255, 158}},
    // (23040, 15360, 51200): V 786 (L 51511), S 703, hue 240 + 478720 / 35840 = 253,
    // sector 4 with F = 13: P = 51511 - 515.1 x 70.3 = 15299, S F / 600 = 15, Q =
    // 51511 - 515.1 x (70.3 - 15) = 23025; (Q, P, L) / 255 = (90, 59, 202).
    {"violet in sector 4", {90, 60, 200}, 0, 0.25f, 0.0f, 0, {90, 59, 202}},
};

TEST(AdjustRgbColourTest, Cases) {
    for (const AdjustCase& c : kAdjustCases) {
        SCOPED_TRACE(c.name);
        uint32_t r = c.in.r, g = c.in.g, b = c.in.b;
        adjustRgbColour(&r, &g, &b, c.intensity, c.gamma, c.mix, c.saturation);
        EXPECT_EQ(r, c.out.r);
        EXPECT_EQ(g, c.out.g);
        EXPECT_EQ(b, c.out.b);
    }
}

// The prepared curve gives what the direct call with mix 0 gives, for every value a
// byte colour can have (grey levels cover them all) and across hues and saturations.
TEST(AdjustRgbColourTest, PreparedCurveEqualsTheDirectCall) {
    for (const float gamma : {0.25f, 0.498046875f, 0.75f, 1.0f, 1.5f}) {
        RgbValueCurve curve;
        curve.prepare(gamma);
        for (const int16_t saturation : {int16_t(0), int16_t(-300), int16_t(250)})
            for (uint32_t k = 0; k < 256 * 40; ++k) {
                const uint32_t in[3] = {k % 256, (k * 7 + 3 * (k / 256)) % 256, (k * 13 + 11 * (k / 256)) % 256};
                const uint32_t grey = (k / 40) % 256;
                for (const bool greyLevel : {false, true}) {
                    uint32_t r = greyLevel ? grey : in[0], g = greyLevel ? grey : in[1], b = greyLevel ? grey : in[2];
                    uint32_t r2 = r, g2 = g, b2 = b;
                    adjustRgbColour(&r, &g, &b, 255, gamma, 0.0f, saturation);
                    adjustRgbColour(&r2, &g2, &b2, curve, saturation);
                    ASSERT_EQ(r, r2) << gamma << " " << k;
                    ASSERT_EQ(g, g2) << gamma << " " << k;
                    ASSERT_EQ(b, b2) << gamma << " " << k;
                }
            }
    }
}

TEST(AdjustRgbColourTest, HalfSaturatedOrangeKeepsItsHueSector) {
    uint32_t r = 255, g = 128, b = 64;
    adjustRgbColour(&r, &g, &b, 0, 0.25f, 0.0f, 0);
    EXPECT_NEAR(r, 255, 1);
    EXPECT_NEAR(g, 128, 2);
    EXPECT_NEAR(b, 64, 2);
}

TEST(DefaultClassColourTest, Table) {
    const struct {
        uint32_t pointClass;
        Rgb rgb;
    } cases[] = {
        {0, {128, 128, 128}}, {1, {255, 255, 255}}, {2, {255, 128, 0}},  {3, {0, 192, 0}},
        {4, {128, 255, 0}},   {5, {0, 255, 0}},     {6, {160, 0, 0}},    {7, {255, 0, 255}},
        {8, {255, 0, 255}},   {9, {0, 0, 255}},     {10, {255, 0, 255}}, {11, {0, 62, 62}},
        {85, {0, 210, 210}},  {86, {60, 0, 60}},    {171, {230, 0, 230}}, {172, {60, 60, 60}},
        {255, {226, 226, 226}}, {1000, {226, 226, 226}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointClass);
        uint32_t r = 1, g = 1, b = 1;
        defaultClassColour(&r, &g, &b, c.pointClass);
        EXPECT_EQ(r, c.rgb.r);
        EXPECT_EQ(g, c.rgb.g);
        EXPECT_EQ(b, c.rgb.b);
    }
}

TEST(ElevationRampTest, BandEdges) {
    const struct {
        int v;
        uint32_t colour;
    } cases[] = {
        {-1, 0xFF00FF},   {0, 0x000000},     {255, 0x007FFF},   {256, 0x0080FF},  {511, 0x7FFF00},
        {512, 0x80FF00},  {1023, 0xFFFF00},  {1024, 0xFFFF00},  {2047, 0x800000}, {2048, 0x800000},
        {4095, 0x0100FF}, {4096, 0x0000FF},  {8191, 0xFFFFFF},  {8192, 0xFFFFFF}, {16383, 0x000000},
        {16384, 0xFFFFFF}, {1 << 30, 0xFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(elevationRamp(c.v), c.colour) << "v = " << c.v;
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
        std::wcscpy(buffer, c.in);
        EXPECT_EQ(std::wstring(stripTrailingSlash(buffer, buffer)), c.stripped);

        wchar_t other[32];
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
