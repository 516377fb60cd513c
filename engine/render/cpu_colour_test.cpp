/*
 * Checks the CPU colour rules against fixed colours and checks each fast path against the plain
 * one. The first tests cover the brightness adjustment: worked cases, then the prepared curve
 * against the direct call, then sixteen colours at once against one at a time. Tables of class
 * colours and elevation ramp edges follow. The remaining point tests use PointColourFixture, which
 * ties a small tree, a view and the colour tables together so that pointColourCpu and
 * RgbColourBatch run without engine state.
 */
#include "engine/render/cpu_colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/base/simd_testutil.h"
#include "engine/base/view_matrices.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"

namespace kxr {
namespace {

struct Rgb {
    uint32_t r, g, b;
};

// One call of adjustRgbColour and its result. Gamma 0.25 is the neutral level, since the exponent
// is 1.25 - 0.25 = 1; most rows use it so that only the integer round trip or the argument under
// test changes the colour.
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

// As an example, gamma 0.75 gives the exponent 0.5: grey 100 is about 0.39 of full, its root about
// 0.63, and the row expects 161. Mix 1 drops the colour's own value for the intensity, so 255
// turns grey 100 white.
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
    // The exponents run from 1 at gamma 0.25 down to -0.25 at gamma 1.5, so the curve is also
    // compared where the power turns negative.
    for (const float gamma : {0.25f, 0.498046875f, 0.75f, 1.0f, 1.5f}) {
        RgbValueCurve curve;
        curve.prepare(gamma);
        for (const int16_t saturation : {int16_t(0), int16_t(-300), int16_t(250)})
            for (uint32_t k = 0; k < 256 * 40; ++k) {
                // The factors 7 and 13 and the shift by k / 256 make each round of 256 pair the
                // red values with other greens and blues.
                const uint32_t in[3] = {k % 256, (k * 7 + 3 * (k / 256)) % 256, (k * 13 + 11 * (k / 256)) % 256};
                // k runs to 10239, so k / 40 reaches 255 and each grey level comes up 40 times.
                const uint32_t grey = (k / 40) % 256;
                for (const bool greyLevel : {false, true}) {
                    uint32_t r = greyLevel ? grey : in[0], g = greyLevel ? grey : in[1], b = greyLevel ? grey : in[2];
                    uint32_t r2 = r, g2 = g, b2 = b;
                    // The intensity of 255 is there to show that it does not matter: with mix 0
                    // the direct call must still agree with the curve, which takes no intensity.
                    adjustRgbColour(&r, &g, &b, 255, gamma, 0.0f, saturation);
                    adjustRgbColour(&r2, &g2, &b2, curve, saturation);
                    ASSERT_EQ(r, r2) << gamma << " " << k;
                    ASSERT_EQ(g, g2) << gamma << " " << k;
                    ASSERT_EQ(b, b2) << gamma << " " << k;
                }
            }
    }
}

// Sixteen colours adjusted at once give what one at a time gives, on every vector
// target the processor runs and on the portable baseline: every byte colour at the
// default brightness, and a spread of them at other brightnesses and saturation
// offsets.
TEST(AdjustRgbColourTest, SixteenAtOnceEqualOneAtATime) {
    struct Setting {
        float gamma;
        int16_t saturation;
        uint32_t stride;  // every stride-th byte colour
    };
    // Stride 1 covers all 16777216 byte colours at one setting. The other strides are odd, so the
    // low byte still takes every value while the run stays shorter. Offsets of 1000 and -1000 push
    // the saturation to both ends of its range.
    for (const Setting& c : {Setting{0.498046875f, 0, 1}, Setting{0.25f, -300, 7}, Setting{1.0f, 250, 7},
                             Setting{1.5f, 1000, 13}, Setting{0.75f, -1000, 13}}) {
        SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << ", saturation " << c.saturation);
        RgbValueCurve curve;
        curve.prepare(c.gamma);
        // The colours one at a time, once for every target.
        std::vector<uint32_t> expected;
        for (uint32_t first = 0; first < (1u << 24); first += c.stride) {
            uint32_t r = first >> 16, g = (first >> 8) & 0xFF, b = first & 0xFF;
            adjustRgbColour(&r, &g, &b, curve, c.saturation);
            expected.push_back(r << 16 | g << 8 | b);
        }
        test::onEveryVectorTarget([&] {
            uint32_t r[16], g[16], b[16];
            // `first` is the batch's first colour and `at` its place in `expected`; they advance
            // by 16 strides and 16 entries, so lane k always belongs to entry at + k.
            for (uint32_t first = 0, at = 0; first < (1u << 24); first += 16 * c.stride, at += 16) {
                for (uint32_t k = 0; k < 16; ++k) {
                    // The last batch can run past the final colour; the mask wraps those lanes to
                    // valid bytes. With stride 7 there are 2396746 colours, so the last batch has
                    // 10 real lanes and 6 wrapped ones.
                    const uint32_t rgb = (first + k * c.stride) & 0xFFFFFFu;
                    r[k] = rgb >> 16, g[k] = (rgb >> 8) & 0xFF, b[k] = rgb & 0xFF;
                }
                adjustRgbColours16(r, g, b, curve, c.saturation);
                // The bound on at + k leaves the wrapped lanes uncompared, since `expected` has no
                // entry for them.
                for (uint32_t k = 0; k < 16 && at + k < expected.size(); ++k) {
                    const uint32_t got = r[k] << 16 | g[k] << 8 | b[k];
                    ASSERT_EQ(got, expected[at + k]) << std::hex << "colour " << ((first + k * c.stride) & 0xFFFFFFu);
                }
            }
        });
    }
}

// Three different components exercise the fractional part of a hue sector. The tolerances allow
// for what the integer HSV steps lose, while a wrong sector would swap components and miss by far
// more.
TEST(AdjustRgbColourTest, HalfSaturatedOrangeKeepsItsHueSector) {
    uint32_t r = 255, g = 128, b = 64;
    adjustRgbColour(&r, &g, &b, 0, 0.25f, 0.0f, 0);
    EXPECT_NEAR(r, 255, 1);
    EXPECT_NEAR(g, 128, 2);
    EXPECT_NEAR(b, 64, 2);
}

// Classes 11, 86 and 172 start the computed shades and 85, 171 and 255 end them. The ends fit a
// step of 2 per class: 62 + 2 * (85 - 11) = 210. Class 1000 must give the colour of 255.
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
        // The components start at 1, a value found nowhere in the table, so a component the
        // function failed to write would be noticed.
        uint32_t r = 1, g = 1, b = 1;
        defaultClassColour(&r, &g, &b, c.pointClass);
        EXPECT_EQ(r, c.rgb.r);
        EXPECT_EQ(g, c.rgb.g);
        EXPECT_EQ(b, c.rgb.b);
    }
}

// Most values come in pairs on either side of a band edge, such as 255 and 256, because an
// off-by-one in a band's limit shows there. At 16384 the ramp jumps from black to white, and 1 <<
// 30 checks that it stays white far above.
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

// A one-point tree whose shown channel holds the given value bytes, a view of
// 100 x 100 pixels looking along -y, an identity intensity table (value v maps to
// v / 256) and a class palette of class -> 0x0101 * class.
class PointColourFixture {
public:
    // The view and the tables point into the fixture's own members, so a fixture must not be
    // copied or moved. The size is set before setMatrixAndPld so that the call sees the 100 x 100
    // frame.
    PointColourFixture() : tree_(1, 0, 0, false, false) {
        setDefaultViewRecord(view_);
        view_.width = view_.height = 100;
        setMatrixAndPld(view_);
        view_.tree = &tree_;
        // An alpha unlike any default makes it plain that the colour word's top byte came from the
        // view.
        view_.tagBytes[1] = 0xAB;
        view_.elevationColourScale = 1.0f;
        for (int k = 0; k < 256; ++k) {
            lut_.map[k] = uint8_t(k);
            classIndex_[k] = uint32_t(k);
            palette_[k] = 0x0101u * uint32_t(k);
        }
        lut_.scale = 1.0f / 256.0f;
        // comTree stays null, so the tree counts as a block and class ids are not switched to
        // their mask forms. The class mask word keeps its default of all ones, which lets classes
        // 0-31 through.
        tables_.lut = &lut_;
        tables_.classIndex = classIndex_;
        tables_.palette = palette_;
    }

    void setValue(uint32_t id, const std::vector<uint8_t>& bytes) {
        PointChannelPtr c = PointChannel::create(id, 1, false);
        // Bytes that do not fit the channel's value are not copied, and an empty list copies
        // nothing; the value then stays as create left it.
        if (c->width >= bytes.size()) std::copy(bytes.begin(), bytes.end(), c->value(0));
        tree_.detachChannels();
        // The old channels are detached before the slot is overwritten, and release hands the new
        // one to the tree's raw pointer. Any density channel has to be attached after this call.
        tree_.channels[kShownChannelSlot] = c.release();
        view_.channel = int32_t(id);
    }
    // Colour at the frame centre, depth 50.
    uint32_t colour() const { return pointColourCpu(0, view_, 50, 50, 50.0f, false, tables_); }

    ProjectionImageData view_{};
    CpuColourTables tables_;
    ChannelLut lut_;
    OctGrid tree_;

private:
    uint32_t classIndex_[256];
    uint32_t palette_[256];
};

template <typename T>
std::vector<uint8_t> bytesOf(T v) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}

// Surface word of ids 16/10001: azimuth byte, elevation byte, front and back shades.
uint32_t surfaceWord(int8_t azimuth, int8_t elevation, uint8_t front, uint8_t back) {
    // The signed bytes pass through uint8_t first. Widened directly, an azimuth of -1 would become
    // 0xFFFFFFFF and overwrite the other three fields; this way it is 0xFF.
    return uint32_t(uint8_t(azimuth)) | uint32_t(uint8_t(elevation)) << 8 | uint32_t(front) << 16 |
           uint32_t(back) << 24;
}

// The expected colours can be followed by hand. Intensity 100 * 256 times the table scale 1 / 256
// is index 100, grey 0x64. Line number 3 is ramp value 96, with blue 96 and green half of it,
// 0x003060. The mask of classes 1, 2 and 9 shows class 2, palette colour 0x0202. A timestamp below
// the table takes entry 255, shifted to green as 0xFF00.
TEST(PointColourCpuTest, RulesByChannelKind) {
    const struct {
        const char* name;
        uint32_t id;
        std::vector<uint8_t> value;
        std::function<void(ProjectionImageData&)> setUp;
        uint32_t expected;  // low 24 bits
    } cases[] = {
        {"intensity through the table", kChannelIntensity, bytesOf<uint16_t>(100 * 256), {}, 0x646464},
        {"intensity above the table", kChannelIntensity, bytesOf<uint16_t>(65535),
         [](ProjectionImageData& v) { v.brightnessLevel = 100; }, 0xFFFFFF},
        {"filtered intensity", kChannelFilteredIntensity, bytesOf<uint16_t>(10 * 256), {}, 0x0A0A0A},
        {"elevation below the ramp", kChannelElevation, bytesOf<float>(-5.0f), {}, 0xFF00FF},
        {"elevation band", kChannelElevation, bytesOf<float>(100.0f), {}, 0x003264},
        {"classification of a block", kChannelClassification, {3}, {}, 0x0303},
        {"class mask prefers 2..6", kChannelClassMask, bytesOf<uint32_t>(1u << 1 | 1u << 2 | 1u << 9), {}, 0x0202},
        {"class mask without 2..6", kChannelClassMask, bytesOf<uint32_t>(1u << 1 | 1u << 9), {}, 0x0909},
        {"class mask of nothing", kChannelClassMask, bytesOf<uint32_t>(0), {}, 0},
        {"line number", kChannelLineNumber, bytesOf<uint16_t>(3), {}, 0x003060},
        {"density", kChannelDensity, {7}, {}, 0x0070E0},
        {"class intensity mask, class 5", kChannelClassIntensityMask,
         bytesOf<uint64_t>(uint64_t(1u << 5) << 32 | 128 * 256), {}, 0x007F00},
        {"class intensity mask, no class", kChannelClassIntensityMask, bytesOf<uint64_t>(128 * 256), {}, 0x404040},
        {"timestamp below the table", kChannelTimestamp, bytesOf<double>(-1.0), {}, 0xFF00},
        {"groups: empty id is white", kChannelGroups, bytesOf<uint32_t>(0x40000000u), {}, 0xFFFFFF},
        {"groups: selected, mode 1", kChannelGroups, bytesOf<uint32_t>(0x40000005u),
         [](ProjectionImageData& v) { v.groupDisplayMode = 1; }, 0xFF0000},
        {"groups: selected, mode 0", kChannelGroups, bytesOf<uint32_t>(0x40000005u), {},
         groupColour(0x40000005u)},
        {"groups: state 2 is grey", kChannelGroups, bytesOf<uint32_t>(0x80000005u), {}, 0x808080},
        {"groups with rgb: id 0", kChannelGroupsRgb, {0, 0, 0, 0, 90, 90, 90, 0}, {}, 0x2DB4B4},
        {"groups with rgb: first split group", kChannelGroupsRgb, {7, 0, 0, 0, 30, 30, 30, 0},
         [](ProjectionImageData& v) { v.groupIdPrimary = 7; }, 0x00A000},
        {"groups with rgb: focus, mode 1", kChannelGroupsRgb, {7, 0, 0, 0x40, 90, 90, 90, 0},
         [](ProjectionImageData& v) {
             v.groupDisplayMode = 1;
             v.groupIdFocus = 7;
         },
         0xB45A00},
        {"surface seen from the back is grey", kChannelSurface,
         bytesOf<uint32_t>(surfaceWord(127, 0, 0, 0)), {}, 0},  // checked as grey below
        {"surface, detail 10: the front shade alone", kChannelSurface,
         bytesOf<uint32_t>(surfaceWord(0, 0, 55, 0)), [](ProjectionImageData& v) { v.contrastDetail = 10; },
         0xC7C7C7},
        {"an id without a rule", 43, bytesOf<float>(1.0f), {}, 0xFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh fixture, so a view changed by one row's setUp cannot affect the
        // next.
        PointColourFixture f;
        f.setValue(c.id, c.value);
        // Runs after setValue, so a row can change anything in the view, including the channel
        // that setValue chose.
        if (c.setUp) c.setUp(f.view_);
        const uint32_t colour = f.colour();
        EXPECT_EQ(colour >> 24, 0xABu);  // the point alpha
        // The row is picked out by its name, so renaming it would compare its colour with the
        // placeholder 0. For a back-facing surface just the equality of the three components is
        // checked.
        if (std::string(c.name).find("from the back") != std::string::npos) {
            const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
            EXPECT_TRUE(r == g && g == b) << std::hex << colour;
        } else {
            EXPECT_EQ(colour & 0xFFFFFFu, c.expected) << std::hex << colour;
        }
    }
}

// An RGB view's pixels coloured in batches get pointColourCpu's words: adjusted
// colours, white where the point has no value, the density byte as alpha when the
// view shades, and the highlight band's tint; on every vector target.
TEST(PointColourCpuTest, BatchedRgbPixelsTakeThePointColourWords) {
    // 300 is 18 full batches and 12 pixels over, so the final partial batch is exercised. Points
    // 280-299 have no value: the batch of 272-287 mixes coloured and white pixels, and the last
    // one is all white.
    constexpr uint64_t kPoints = 300;
    for (const bool shaded : {false, true})
        for (const bool band : {false, true}) {
            SCOPED_TRACE(testing::Message() << "shaded " << shaded << ", band " << band);
            PointColourFixture f;
            // Called for its choice of view channel; the one-point channel it attaches is detached
            // again on the next line to make room for the longer ones.
            f.setValue(kChannelRgb, {});
            f.tree_.detachChannels();
            PointChannelPtr rgb = PointChannel::create(kChannelRgb, kPoints - 20, false);  // the last 20 have none
            PointChannelPtr density = PointChannel::create(kChannelDensity, kPoints, false);
            for (uint64_t i = 0; i < kPoints; ++i) {
                // The density channel covers all points, but the RGB channel ends 20 earlier, so
                // writing a value beyond that would run past its storage.
                if (i < kPoints - 20)
                    for (int k = 0; k < 3; ++k) rgb->value(i)[k] = uint8_t(i * (7 + 4 * k) + k);
                density->value(i)[0] = uint8_t(i * 3);
            }
            f.tree_.channels[kShownChannelSlot] = rgb.release();
            f.tree_.channels[kDensityChannelSlot] = density.release();
            if (shaded) f.view_.viewFlags |= kViewDensityShading;
            if (band) {
                // The band is wide enough to take in every point, and the depths of 49.0 to 49.8
                // lie just short of the mark at 50.
                f.view_.highlightBand[0] = -1e6f;
                f.view_.highlightBand[1] = 1e6f;
                f.view_.depthMark = 50.0f;
            }
            f.view_.saturation = 120;
            // Has to come before the check below, because applies is false until the curve is
            // ready. The saturation is not part of the curve; it is passed with each call.
            f.tables_.prepareFor(f.view_);
            ASSERT_TRUE(RgbColourBatch::applies(f.view_, f.tables_));
            std::vector<uint32_t> row(kPoints, 0), expected(kPoints);
            auto depthOf = [](uint64_t i) { return 49.0f + float(i % 5) * 0.2f; };
            for (uint64_t i = 0; i < kPoints; ++i)
                expected[i] = pointColourCpu(i, f.view_, int(i), 7, depthOf(i), false, f.tables_);
            test::onEveryVectorTarget([&] {
                RgbColourBatch batch;
                // Cleared for each target, so words left by the previous one cannot hide a pixel
                // that this one failed to write.
                std::fill(row.begin(), row.end(), 0u);
                for (uint64_t i = 0; i < kPoints; ++i) {
                    batch.add(i, f.view_, int(i), depthOf(i));
                    // Emptied as soon as it is full, since add does not check for room.
                    if (batch.full()) batch.colour(f.view_, f.tables_, row.data());
                }
                // Writes the 12 pixels left after the last full batch; without it they would stay
                // 0 in the row.
                batch.colour(f.view_, f.tables_, row.data());
                EXPECT_EQ(row, expected);
                // With the band on, the highlight is applied to white pixels too, so plain white
                // is expected only without it.
                if (!band) {
                    EXPECT_EQ(row.back() & 0xFFFFFFu, 0xFFFFFFu);  // no value: white
                }
            });
        }
}

TEST(PointColourCpuTest, BackFacingSurfaceIsGreyWhateverTheBase) {
    PointColourFixture f;
    // RGB with surface: pure red base; azimuth byte (bits 48-55) 127 points away.
    const uint64_t w = uint64_t(0xFF) << 8 | uint64_t(127) << 48;
    f.setValue(kChannelRgbSurface, bytesOf<uint64_t>(w));
    const uint32_t colour = f.colour();
    // Red equal to blue and green equal to blue together mean grey, which leaves the brightness of
    // the shading open while proving that none of the red base shows.
    EXPECT_EQ((colour >> 16) & 0xFF, colour & 0xFF);
    EXPECT_EQ((colour >> 8) & 0xFF, colour & 0xFF);
}

TEST(PointColourCpuTest, MissingValuesAreWhiteAndShadingTakesTheDensityByte) {
    PointColourFixture f;
    // The shown slot is empty here, so the rule finds no value to read and must answer white.
    f.view_.channel = kChannelIntensity;  // no channel attached
    EXPECT_EQ(f.colour() & 0xFFFFFFu, 0xFFFFFFu);
    f.setValue(kChannelIntensity, bytesOf<uint16_t>(0));
    // Attached after setValue, which detaches the tree's channels. The byte 0x42 differs from the
    // fixture's alpha 0xAB, so the check tells which of the two was used.
    PointChannelPtr density = PointChannel::create(kChannelDensity, 1, false);
    density->value(0)[0] = 0x42;
    f.tree_.channels[kDensityChannelSlot] = density.release();
    f.view_.viewFlags |= kViewDensityShading;
    EXPECT_EQ(f.colour() >> 24, 0x42u);
}

TEST(GroupColourTest, StableComponentsPerWord) {
    uint32_t r, g, b;
    // The two top bits are set and the low 30 are 0: the white result shows that the top bits
    // alone do not make a group.
    EXPECT_EQ(groupColour(0xC0000000u, &r, &g, &b), 0xFFFFFFu);
    EXPECT_EQ(r, 255u);
    // 5: red (5 * 4096 / 23) / 16 = 55, green (5 * 4096 / 31) / 16 = 41, blue (5 * 4096 / 17) / 16 = 75.
    EXPECT_EQ(groupColour(5, &r, &g, &b), 55u << 16 | 41u << 8 | 75u);
    EXPECT_EQ(g, 41u);
}

}  // namespace
}  // namespace kxr
