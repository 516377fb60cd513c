#include "engine/render/cpu_colour.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/base/view_matrices.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"

namespace kxr {
namespace {

// A one-point tree whose shown channel holds the given value bytes, a view of
// 100 x 100 pixels looking along -y, an identity intensity table (value v maps to
// v / 256) and a class palette of class -> 0x0101 * class.
class PointColourFixture {
public:
    PointColourFixture() : tree_(1, 0, 0, false, false) {
        setDefaultViewRecord(view_);
        view_.width = view_.height = 100;
        setMatrixAndPld(view_);
        view_.tree = &tree_;
        view_.tagBytes[1] = 0xAB;
        view_.elevationColourScale = 1.0f;
        for (int k = 0; k < 256; ++k) {
            lut_.map[k] = uint8_t(k);
            classIndex_[k] = uint32_t(k);
            palette_[k] = 0x0101u * uint32_t(k);
        }
        lut_.scale = 1.0f / 256.0f;
        tables_.lut = &lut_;
        tables_.classIndex = classIndex_;
        tables_.palette = palette_;
    }

    void setValue(uint32_t id, const std::vector<uint8_t>& bytes) {
        PointChannelPtr c = PointChannel::create(id, 1, false);
        if (c->width >= bytes.size()) std::memcpy(c->value(0), bytes.data(), bytes.size());
        tree_.detachChannels();
        tree_.channels[kShownChannelSlot] = c.release();
        view_.channel = int32_t(id);
    }
    // Colour at the frame centre, depth 50.
    uint32_t colour() const { return pointColourCpu(0, view_, 50, 50, 50.0f, 0.0f, tables_); }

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
    return uint32_t(uint8_t(azimuth)) | uint32_t(uint8_t(elevation)) << 8 | uint32_t(front) << 16 |
           uint32_t(back) << 24;
}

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
        PointColourFixture f;
        f.setValue(c.id, c.value);
        if (c.setUp) c.setUp(f.view_);
        const uint32_t colour = f.colour();
        EXPECT_EQ(colour >> 24, 0xABu);  // the point alpha
        if (std::string(c.name).find("from the back") != std::string::npos) {
            const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
            EXPECT_TRUE(r == g && g == b) << std::hex << colour;
        } else {
            EXPECT_EQ(colour & 0xFFFFFFu, c.expected) << std::hex << colour;
        }
    }
}

TEST(PointColourCpuTest, BackFacingSurfaceIsGreyWhateverTheBase) {
    PointColourFixture f;
    // RGB with surface: pure red base; azimuth byte (bits 48-55) 127 points away.
    const uint64_t w = uint64_t(0xFF) << 8 | uint64_t(127) << 48;
    f.setValue(kChannelRgbSurface, bytesOf<uint64_t>(w));
    const uint32_t colour = f.colour();
    EXPECT_EQ((colour >> 16) & 0xFF, colour & 0xFF);
    EXPECT_EQ((colour >> 8) & 0xFF, colour & 0xFF);
}

TEST(PointColourCpuTest, MissingValuesAreWhiteAndShadingTakesTheDensityByte) {
    PointColourFixture f;
    f.view_.channel = kChannelIntensity;  // no channel attached
    EXPECT_EQ(f.colour() & 0xFFFFFFu, 0xFFFFFFu);
    f.setValue(kChannelIntensity, bytesOf<uint16_t>(0));
    PointChannelPtr density = PointChannel::create(kChannelDensity, 1, false);
    density->value(0)[0] = 0x42;
    f.tree_.channels[kDensityChannelSlot] = density.release();
    f.view_.viewFlags |= kViewDensityShading;
    EXPECT_EQ(f.colour() >> 24, 0x42u);
}

TEST(GroupColourTest, StableComponentsPerWord) {
    uint32_t r, g, b;
    EXPECT_EQ(groupColour(0xC0000000u, &r, &g, &b), 0xFFFFFFu);
    EXPECT_EQ(r, 255u);
    // 5: red (5 * 4096 / 23) / 16 = 55, green (5 * 4096 / 31) / 16 = 41, blue (5 * 4096 / 17) / 16 = 75.
    EXPECT_EQ(groupColour(5, &r, &g, &b), 55u << 16 | 41u << 8 | 75u);
    EXPECT_EQ(g, 41u);
}

}  // namespace
}  // namespace kxr
