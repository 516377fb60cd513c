// The colour of a point by the view's channel on both renderers: the colour output
// kernel on the simulated device (one drawn pixel of a known value) and the CPU
// renderer's point colour (the second point of a tree), case by case: display
// channels with a density byte, the splat records, the ranges of the ramps, the
// fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/base/view_matrices.h"
#include "engine/render/cpu_colour.h"
#include "engine/render/kernels/kernel_records.h"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/render/kernels/render_kernels.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"

namespace kxr {
namespace {

constexpr int kSize = 100;
constexpr int kAt = 50 * kSize + 50;  // the drawn pixel: column 50, row 50
constexpr uint32_t kNodes = 0;        // com-tree node count: block points start at index 5

template <typename T>
std::vector<uint8_t> bytesOf(T v) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Surface word bytes: azimuth, elevation, front and back shade.
std::vector<uint8_t> surface(int8_t azimuth, int8_t elevation, uint8_t front, uint8_t back) {
    return {uint8_t(azimuth), uint8_t(elevation), front, back};
}
std::vector<uint8_t> splatRecord(int width, int colourAt, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> v(size_t(width), 0x33);
    v[size_t(colourAt)] = r, v[size_t(colourAt) + 1] = g, v[size_t(colourAt) + 2] = b;
    return v;
}

uint32_t paletteOf(uint32_t k) { return k << 16 | (255 - k) << 8 | k / 2; }

// A 100 x 100 view looking along -y (as the CPU colour tests use) with one drawn
// pixel at depth 50: a block point whose value is first in the channel pool, or
// com-tree node 1. Palette colour k is paletteOf(k) through the identity class map;
// the intensity table maps v to v / 256; alpha bytes 0x11 (background), 0xAB (point).
struct ColourOutputFrame {
    ProjectionImageData view{};
    GpuBase base{};
    Grid32Record grid{};
    ConstMemoryBlockStreamer streamer{};
    std::vector<uint8_t> values;

    ColourOutputFrame() {
        setDefaultViewRecord(view);
        view.width = view.height = kSize;
        view.viewFlags = 0;
        setMatrixAndPld(view);
        view.tagBytes[0] = 0x11;
        view.tagBytes[1] = 0xAB;
        view.backgroundColour = 0x102030;
        view.elevationColourScale = 1.0f;
        view.elevationColourBase = 0.0f;
        view.brightnessLevel = 0.0f;
        for (uint32_t k = 0; k < 256; ++k) {
            base.palette[k] = paletteOf(k);
            base.classMap[k] = k;
            streamer.lutMap[k] = uint8_t(k);
        }
        grid.nodeCount = kNodes;
        grid.classMask = 0xFFFFFFFFu;
        streamer.lutSet = 1;
        streamer.scaleMinimum = 0;
        streamer.scaleBits = rules::depthBits(1.0f / 256.0f);
    }

    // The colour word of the drawn pixel for a value of the channel.
    uint32_t colour(uint32_t channel, const std::vector<uint8_t>& value, bool node) {
        values = value;
        if (node) {
            // Node 1 (a pixel word of node 0 is an empty pixel); node 0 holds other bytes.
            values.insert(values.begin(), value.size(), uint8_t(0xEE));
            grid.nodeValues = uint64_t(uintptr_t(values.data()));
            grid.nodeValueWidth = uint32_t(value.size());
        } else {
            streamer.channelPool = uint64_t(uintptr_t(values.data()));
            streamer.channelWidth = int16_t(values.size());
        }
        view.channel = int32_t(channel);
        put(KernelSymbol::View32, &view, sizeof view);
        put(KernelSymbol::Base, &base, sizeof base);
        put(KernelSymbol::Grid32, &grid, sizeof grid);
        put(KernelSymbol::BlockStreamer, &streamer, sizeof streamer);
        std::vector<unsigned long long> pixels(kSize * kSize, 0);
        std::vector<float> depth(kSize * kSize, rules::kFarDepth);
        std::vector<uint32_t> colours(kSize * kSize, 0xDEADBEEFu);
        pixels[kAt] = rules::pointPixelWord(node ? 1 : kNodes + 5, 0.5f, 0.5f);
        depth[kAt] = 50.0f;
        kxr_sim::launchColorOutput(view, pixels.data(), colours.data(), depth.data(), channel);
        EXPECT_EQ(colours[0], 0x11102030u);  // an empty pixel: the background
        return colours[kAt];
    }
    static void put(KernelSymbol s, const void* data, size_t bytes) {
        std::memcpy(const_cast<void*>(kxr_sim::symbolHandle(s)), data, bytes);
    }
};

// The same view, tables and value on the CPU renderer: point 1 of a two-point
// tree (point 0 holds other bytes), or the com tree's node 1.
struct CpuColourPoint {
    ColourOutputFrame& frame;
    OctGrid tree{2, 0, 0, false, false};
    ChannelLut lut;
    CpuColourTables tables;

    explicit CpuColourPoint(ColourOutputFrame& f) : frame(f) {
        for (int k = 0; k < 256; ++k) lut.map[k] = uint8_t(k);
        lut.minimum = 0.0f;
        lut.scale = 1.0f / 256.0f;
        tables.lut = &lut;
        tables.classIndex = f.base.classMap;
        tables.palette = f.base.palette;
    }
    // stored: the id of the channel object holding the values (the com tree holds
    // class masks for the classification channels).
    uint32_t colour(uint32_t channel, uint32_t stored, const std::vector<uint8_t>& value, bool node) {
        PointChannelPtr c = PointChannel::create(stored, 2, false);
        EXPECT_GE(c->width, value.size());
        if (c->width < value.size()) return 0xDEADBEEFu;
        std::memset(c->value(0), 0xEE, c->width);
        std::memcpy(c->value(1), value.data(), value.size());
        tree.detachChannels();
        tree.channels[kShownChannelSlot] = c.release();
        tables.comTree = node ? &tree : nullptr;
        ProjectionImageData view = frame.view;
        view.tree = &tree;
        view.channel = int32_t(channel);
        view.viewFlags &= ~kViewDensityShading;
        return pointColourCpu(1, view, 50, 50, 50.0f, false, tables);
    }
};

enum class Paths { Both, GpuOnly, CpuWhite };

struct ColourCase {
    const char* name;
    uint32_t channel;
    std::vector<uint8_t> value;
    uint32_t expected;  // the whole colour word
    std::function<void(ColourOutputFrame&)> setUp = {};
    bool node = false;       // a com-tree node's value
    Paths paths = Paths::Both;  // GpuOnly: the kernel's density clip and shading; CpuWhite: no rule on the CPU
    uint32_t stored = 0;     // the CPU's channel object, when not the shown channel
};

TEST(ChannelColour, EveryChannelByItsRuleOnBothRenderers) {
    const auto detail10 = [](ColourOutputFrame& f) { f.view.contrastDetail = 10; };
    const auto linearRgb = [](ColourOutputFrame& f) { f.view.brightnessLevel = -127.0f; };  // exponent 1
    const auto shadeByDensity = [](ColourOutputFrame& f) { f.view.viewFlags |= kViewDensityShading; };
    const std::vector<ColourCase> cases = {
        // Display channels with a density byte: their base channel's rule, the
        // density byte last (and the alpha when the frame shades by density).
        {"32 rgb", 32, {0, 255, 0, 200}, 0xAB00FF00u, linearRgb},
        {"32 rgb, shaded by density", 32, {0, 255, 0, 200}, 0xC800FF00u,
         [&](ColourOutputFrame& f) { linearRgb(f), shadeByDensity(f); }, false, Paths::GpuOnly},
        {"32 rgb below the density clip", 32, {0, 255, 0, 50}, 0u,
         [](ColourOutputFrame& f) { f.view.densityClip = 100.0f; }, false, Paths::GpuOnly},
        {"33 rgb with intensity 0, all intensity", 33, {0, 255, 0, 0, 200}, 0xAB000000u,
         [&](ColourOutputFrame& f) { linearRgb(f), f.view.rgbIntensityMix = 1.0f; }},
        {"33 rgb with intensity 255, all intensity", 33, {0, 255, 0, 255, 200}, 0xAB00FF00u,
         [&](ColourOutputFrame& f) { linearRgb(f), f.view.rgbIntensityMix = 1.0f; }},
        {"34 intensity through the table", 34, bytesOf<uint16_t>(100 * 256) + std::vector<uint8_t>{9}, 0xAB646464u},
        {"35 classification", 35, {3, 9}, 0xAB000000u | paletteOf(3)},
        {"35 on a com-tree node: its class mask", 35, bytesOf<uint32_t>(1u << 2 | 1u << 9) + std::vector<uint8_t>{9},
         0xAB000000u | paletteOf(2), {}, true, Paths::Both, 36},
        {"36 class mask prefers 2..6", 36, bytesOf<uint32_t>(1u << 1 | 1u << 4 | 1u << 9) + std::vector<uint8_t>{9},
         0xAB000000u | paletteOf(4)},
        {"36 class mask without 2..6", 36, bytesOf<uint32_t>(1u << 1 | 1u << 9) + std::vector<uint8_t>{9},
         0xAB000000u | paletteOf(9)},
        {"37 density alone is white", 37, {90}, 0xABFFFFFFu},
        {"38 surface, detail 10: the front shade alone", 38, surface(0, 1, 55, 0) + std::vector<uint8_t>{9},
         0xABC7C7C7u, detail10},
        {"38 surface without a fit", 38, surface(0, 0, 55, 0) + std::vector<uint8_t>{9}, 0xAB000000u, detail10},
        {"39 rgb with surface", 39, std::vector<uint8_t>{0, 255, 0} + surface(0, 1, 55, 0) + std::vector<uint8_t>{9},
         0xAB00C700u, [&](ColourOutputFrame& f) { linearRgb(f), detail10(f); }},
        {"42 elevation 100 with surface", 42, surface(0, 1, 55, 0) + bytesOf<uint32_t>(400000u << 8 | 9), 0xAB00274Eu,
         detail10},
        {"44 groups with rgb: id 0", 44, {0, 0, 0, 0, 90, 90, 90, 9}, 0xAB2DB4B4u},
        {"27 groups with intensity: no group shows the intensity", 27, {0, 0, 0, 0, 128, 128, 128, 9}, 0xAB808080u},
        {"27 groups with intensity: group 5", 27, {5, 0, 0, 0, 128, 128, 128, 9}, 0xAB1B1425u},
        // Channels of one renderer's rules, drawn alike on both.
        {"41 mean vector: the record's first byte", 41, std::vector<uint8_t>{7} + std::vector<uint8_t>(15, 0xEE),
         0xAB0070E0u},
        {"47 distance 1 m", 47, bytesOf<int32_t>(100), 0xAB24A4B7u,
         [](ColourOutputFrame& f) { f.view.summary.scaleZ = 0.01; }},
        {"47 distance below the ramp", 47, bytesOf<int32_t>(-1), 0xABFF00FFu,
         [](ColourOutputFrame& f) { f.view.summary.scaleZ = 1.0; }},
        {"47 distance beyond the ramp", 47, bytesOf<int32_t>(1000), 0xAB00FFFFu,
         [](ColourOutputFrame& f) { f.view.summary.scaleZ = 1.0; }},
        {"25 node", 25, splatRecord(16, 11, 10, 20, 30), 0xAB0A141Eu, {}, true},
        {"50 node", 50, splatRecord(16, 11, 40, 50, 60), 0xAB28323Cu, {}, true},
        {"49 node", 49, splatRecord(24, 17, 70, 80, 90), 0xAB46505Au, {}, true},
        {"51 node: the store record", 51, splatRecord(224, 7, 1, 2, 3), 0xAB010203u, {}, true},
        // Fallbacks.
        {"no channel", 0, {1, 2, 3}, 0xABFFFFFFu, {}, false, Paths::Both, kChannelRgb},
        {"a channel without a rule: red, white on the CPU", 2, {77}, 0xABFF0000u, {}, false, Paths::CpuWhite},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        ColourOutputFrame f;
        if (c.setUp) c.setUp(f);
        const uint32_t gpu = f.colour(c.channel, c.value, c.node);
        EXPECT_EQ(gpu, c.expected) << std::hex << gpu;
        if (c.paths == Paths::GpuOnly) continue;
        CpuColourPoint cpu(f);
        const uint32_t onCpu = cpu.colour(c.channel, c.stored ? c.stored : c.channel, c.value, c.node);
        EXPECT_EQ(onCpu, c.paths == Paths::CpuWhite ? 0xABFFFFFFu : c.expected) << std::hex << onCpu;
    }
}

}  // namespace
}  // namespace kxr
