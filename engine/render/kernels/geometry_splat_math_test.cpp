// The geometry splat's arithmetic on the CPU, and its kernels on the simulated
// device: surfels of a parallel view drawn as ellipses around their pixels.
#include "engine/render/kernels/geometry_splat_math.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/render/kernels/gaussian_launchers.h"
#include "engine/render/kernels/render_kernels.h"

namespace kxr::surfel {
namespace {

TEST(GeometrySplatMath, OrientationBytesGiveAnOrthonormalFrame) {
    const Frame none = surfelFrame(0, 127, 0);
    EXPECT_EQ(none.normal.x, 1.0f);
    EXPECT_EQ(none.tangent1.y, 1.0f);
    EXPECT_EQ(none.tangent2.z, 1.0f);
    // A quarter turn about y (azimuth 0, elevation 0) turns the normal to -z.
    const Frame turned = surfelFrame(0, 0, 64);
    EXPECT_NEAR(turned.normal.z, -1.0f, 1e-3f);
    EXPECT_NEAR(turned.tangent1.y, 1.0f, 1e-6f);
    for (const Frame& f : {surfelFrame(37, -90, 100), surfelFrame(-128, 55, -3)}) {
        EXPECT_NEAR(dot(f.normal, f.normal), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(f.tangent1, f.tangent2), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(f.normal, f.tangent1), 0.0f, 1e-5f);
    }
}

TEST(GeometrySplatMath, ScalesSpanTheirLogarithmicRanges) {
    // Density 255: q = 254.5 x 0.0315, c = 1 / q.
    const float c = 1.0f / (254.5f * 0.1f * 0.314980268f);
    float s[3];
    const uint8_t low[3] = {0, 0, 0}, high[3] = {255, 255, 255};
    surfelScales(low, 255, 1.0f, 1.0f, s);
    for (float v : s) EXPECT_NEAR(v, 0.0f, 1e-6f);
    surfelScales(high, 255, 1.0f, 1.0f, s);
    EXPECT_NEAR(s[0], 5.0f * c - 0.01f * c, 1e-4f);
    EXPECT_NEAR(s[1], 7.5f * c - 0.2f * c, 1e-4f);
    EXPECT_NEAR(s[2], 11.25f * c - 0.8f * c, 1e-4f);
    // A scale unit of 0 draws nothing rather than dividing by it.
    surfelScales(high, 255, 1.0f, 0.0f, s);
    for (float v : s) EXPECT_EQ(v, 0.0f);
}

TEST(GeometrySplatMath, TheSizeLimitCapsTheLargerTangent) {
    float small[3] = {0.1f, 1.0f, 2.0f};
    capScales(small, 0, false);
    EXPECT_EQ(small[2], 2.0f);
    // Limit 100: cap ((155.00002 / 255)^2 x 10) / (1 + s0 / S)^2.
    float big[3] = {0.0f, 1.0f, 4.0f};
    capScales(big, 100, false);
    const float cap = (155.00002f / 255.0f) * (155.00002f / 255.0f) * 10.0f;
    EXPECT_NEAR(big[2], cap, 1e-5f);
    EXPECT_NEAR(big[1], cap / 4.0f, 1e-5f);
    float node[3] = {0.0f, 1.0f, 4.0f};
    capScales(node, 100, true);
    EXPECT_EQ(node[2], 4.0f);  // five times the room for a tree node
}

TEST(GeometrySplatMath, ScreenBoxesHaveAFloorAndACap) {
    const float pixel = 0.01f;
    struct Case {
        float t1x, t1y, t2x, t2y;
        int bx, by;
        float shrink;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 2, 2, 1.0f},            // at least 2
        {0.0155f, 0.0f, 0.0f, 0.0205f, 3, 4, 1.0f},         // half-extent 3: drawn by its own thread
        {0.0f, 1.0f, 2.0f, 0.0f, 250, 200, 250.0f / 400.0f},
        {0.0f, 1.5f, 0.5f, 0.0f, 100, 250, 250.0f / 300.0f},
    };
    for (const Case& c : cases) {
        const Extents e = screenExtents(c.t1x, c.t1y, c.t2x, c.t2y, pixel);
        EXPECT_EQ(e.bx, c.bx);
        EXPECT_EQ(e.by, c.by);
        EXPECT_FLOAT_EQ(e.shrink, c.shrink);
    }
}

TEST(GeometrySplatMath, ShadeAndLight) {
    EXPECT_EQ(shadeOf(40, 255.0f, 10), 215.0f);
    EXPECT_EQ(shadeOf(40, 255.0f, 0), 255.0f);
    EXPECT_NEAR(shadeOf(40, 200.0f, 5), 0.5f * 200.0f + 0.5f * 215.0f * 200.0f / 255.0f, 1e-3f);
    const Vec3 n = v3(0, 0, 1), v = v3(0, 0, -1);
    EXPECT_EQ(lightTerm(n, v, n, 0.0f), 255.0f);
    // Light from the eye, reflected straight back: acos(-1) / pi = 1.
    EXPECT_EQ(lightTerm(n, v, n, 1.0f), 255.0f);
    EXPECT_LT(lightTerm(n, v3(0, 0, 1), n, 1.0f), 1.0f);
}

TEST(GeometrySplatMath, OwnColoursByChannel) {
    ProjectionImageData v{};
    v.brightnessLevel = -127.0f;  // value unchanged
    uint8_t record[16] = {};
    record[12] = 255, record[15] = 255;
    EXPECT_EQ(ownColour(v, 46, record, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(ownColour(v, 20, record, 0, 0), 0x00FF0000u);  // channel 20: alpha 0
    EXPECT_EQ(ownColour(v, 48, record, 0, 0x0000FFu), 0xFF0000FFu);  // the class colour
    v.saturation = -100;
    EXPECT_EQ(ownColour(v, 46, record, 0, 0) & 0xFFFFFFu, 0xFFFFFFu);  // white
    // Channel 23: a group in the first split is green (hue 120) and says so in its alpha.
    ProjectionImageData g{};
    g.brightnessLevel = -127.0f;
    g.groupIdPrimary = 77;
    g.focusClass = 9;
    const uint32_t split = ownColour(g, 23, record, 77, 0xFFFFFFu);
    EXPECT_EQ(split >> 24, 120u);
    EXPECT_EQ(split & 0xFFFFFFu, 0x00FF00u);
    // Another group, no highlight source: hue 180 (cyan).
    EXPECT_EQ(ownColour(g, 23, record, 5, 0xFFFFFFu), 0xB400FFFFu);
    // Hidden while a photo is shown: no colour.
    g.photoIndex = 3;
    EXPECT_EQ(ownColour(g, 23, record, 0x40000005u, 0xFFFFFFu), 0u);
}

// ---- the kernels --------------------------------------------------------------------------

constexpr int kSize = 64;

// A parallel view from above of a 64 x 64 frame, one pixel 1/32 unit, and the
// channel pool of the surfel records (16 bytes each, channel 46).
class GeometrySplatKernels : public testing::Test {
protected:
    ProjectionImageData view{};
    std::vector<uint8_t> pool;
    std::vector<unsigned long long> pixels = std::vector<unsigned long long>(kSize * kSize, 0);
    std::vector<float> depths = std::vector<float>(kSize * kSize, 9e25f);
    std::vector<uint32_t> colour = std::vector<uint32_t>(kSize * kSize, 0x12345678u);
    std::vector<uint32_t> depthWords = std::vector<uint32_t>(kSize * kSize, 0);
    // The image list's device tables: cameras (slot 0 empty) and the slot table.
    std::vector<ImageCamera> cameras;
    std::vector<uint32_t> slots;
    std::vector<std::vector<uint8_t>> photos;
    int16_t recordWidth = 16;  // the pool's record width: surfelAt's records are cut to it

    void SetUp() override {
        view.width = view.height = kSize;
        view.viewFlags = kViewParallel;
        view.channel = 46;
        for (int k = 0; k < 3; ++k) view.rotation[k][k] = 1.0f;
        view.zoom = view.aspect = view.focalLength = 1.0f;
        view.halfWidth = view.centreColumnLeft = view.centreColumnRight = view.centreRow = 32.0f;
        view.tagBytes[0] = 0x11;
        view.tagBytes[1] = 0x22;
        view.backgroundColour = 0x000080;
        view.depthScale = view.gridUnit = 1.0f;
        view.pointSize = 49999.0f;  // drawing scales = decoded scales
        view.brightnessLevel = -127.0f;
        view.orthoScale = 0.001f;
        view.closestDepth = 1.0f;
    }
    // A red surfel facing the eye at pixel (x, y) and depth d, with tangent scale bytes.
    void surfelAt(int x, int y, float d, uint8_t across, uint8_t down, uint32_t rgb = 0xFF0000u) {
        const size_t index = pool.size() / 16;
        uint8_t r[16] = {0, 0, 64, 0, down, across, 0, 0, 0, 0, 0, 255, uint8_t(rgb >> 16), uint8_t(rgb >> 8),
                         uint8_t(rgb), 255};
        pool.insert(pool.end(), r, r + 16);
        pixels[size_t(y) * kSize + size_t(x)] = uint64_t(5 + index) << 20;
        depths[size_t(y) * kSize + size_t(x)] = d;
    }
    int run() {
        Grid32Record grid{};
        if (!cameras.empty()) {
            grid.cameras = uint64_t(uintptr_t(cameras.data()));
            grid.cameraCount = uint32_t(cameras.size());
            grid.residency = uint64_t(uintptr_t(slots.data()));
            grid.imageLimit = uint32_t(slots.size());
        }
        ConstMemoryBlockStreamer streamer{};
        std::vector<uint8_t> records;
        for (size_t i = 0; i + 16 <= pool.size(); i += 16)
            records.insert(records.end(), pool.begin() + long(i), pool.begin() + long(i) + recordWidth);
        streamer.channelPool = uint64_t(uintptr_t(records.data()));
        streamer.channelWidth = recordWidth;
        GpuBase base{};
        std::memcpy(const_cast<void*>(kxr_sim::symbolHandle(KernelSymbol::View32)), &view, sizeof view);
        std::memcpy(const_cast<void*>(kxr_sim::symbolHandle(KernelSymbol::Grid32)), &grid, sizeof grid);
        std::memcpy(const_cast<void*>(kxr_sim::symbolHandle(KernelSymbol::BlockStreamer)), &streamer, sizeof streamer);
        std::memcpy(const_cast<void*>(kxr_sim::symbolHandle(KernelSymbol::Base)), &base, sizeof base);
        return kxr_sim::launchGeometrySplat(colour.data(), depthWords.data(), pixels.data(), depths.data(), view);
    }
    uint32_t at(int x, int y) const { return colour[size_t(y) * kSize + size_t(x)]; }

    // A 64 x 48 photo taken from the view camera looking down -z (focal distance 320
    // pixels): at depth 10, photo x = 64 - screen x and photo y = 56 - screen y.
    // Its colour is `left` where photo x < 32, else `right`; onDevice false leaves
    // its pixel address 0; field narrows the field limits, x moves the camera.
    // Listed in the slot table.
    void photo(uint32_t left, uint32_t right, bool onDevice = true, float field = 0.1f, double x = 0.0) {
        if (cameras.empty()) cameras.push_back(emptyImageCamera());
        std::vector<uint8_t> bgr(64 * 48 * 3);
        for (size_t i = 0; i < 64 * 48; ++i) {
            const uint32_t c = i % 64 < 32 ? left : right;
            bgr[3 * i] = uint8_t(c), bgr[3 * i + 1] = uint8_t(c >> 8), bgr[3 * i + 2] = uint8_t(c >> 16);
        }
        photos.push_back(std::move(bgr));
        ImageCamera c = emptyImageCamera();
        c.width = 64, c.height = 48;
        c.principalX = 32, c.principalY = 24, c.principalZ = 320;
        c.halfWidth = 32, c.halfHeight = 24;
        c.fieldX = field, c.fieldY = 0.75f * field;
        c.position[0] = x;
        c.matrix[0] = c.matrix[4] = c.matrix[8] = 1.0f;
        c.pixels = onDevice ? uint64_t(uintptr_t(photos.back().data())) : 0;
        cameras.push_back(c);
        slots.push_back(uint32_t(cameras.size() - 1));
        view.rasterPixelCutoff = 1.0f;
        for (float& m : view.lensMultipliers) m = 0.5f;
    }
};

TEST_F(GeometrySplatKernels, ASurfelIsDrawnAsAnEllipseAroundItsPixel) {
    // Tangent scales of 2.2 pixels across and 2.5 down.
    surfelAt(32, 32, 10.0f, 50, 100);
    EXPECT_EQ(run(), 0);
    const uint32_t red = 0x22FE0000u, background = 0x11000080u;
    EXPECT_EQ(at(32, 32), red);
    EXPECT_EQ(at(34, 32), red);
    EXPECT_EQ(at(32, 35), red);
    EXPECT_EQ(at(37, 32), background);
    EXPECT_EQ(at(32, 38), background);
    EXPECT_EQ(at(0, 0), background);
    EXPECT_LT(depthWords[32 * kSize + 32], 0xFFFFFFFFu);
    EXPECT_EQ(depthWords[0], 0xFFFFFFFFu);
}

TEST_F(GeometrySplatKernels, TheNearerSurfelWinsWhereTwoOverlap) {
    surfelAt(30, 32, 10.0f, 120, 120, 0xFF0000u);
    surfelAt(33, 32, 5.0f, 120, 120, 0x0000FFu);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(at(31, 32), 0x220000FEu);  // both reach it: the nearer blue
    EXPECT_EQ(at(33, 32), 0x220000FEu);
    EXPECT_EQ(at(19, 32), 0x22FE0000u);  // only the red one
}

TEST_F(GeometrySplatKernels, EmptyWordsAndClippedDensitiesDrawNothing) {
    surfelAt(20, 20, 10.0f, 50, 100);
    pixels[20 * kSize + 20] &= 0xFFFFFull;  // index 0: nothing
    surfelAt(40, 40, 10.0f, 50, 100);
    pool[16 + 11] = 10;  // density below the clip
    view.densityClip = 11.0f;
    EXPECT_EQ(run(), 0);
    for (const uint32_t c : colour) EXPECT_EQ(c, 0x11000080u);
}

TEST_F(GeometrySplatKernels, ManyLargeSurfelsOfOneTileAreAllDrawn) {
    // 24 surfels in one 8 x 8 tile, each box 4 or more: 20 are queued, the rest
    // drawn by their own threads; every one shows at its pixel.
    for (int k = 0; k < 24; ++k) surfelAt(8 + k % 8, 8 + k / 8, 10.0f - 0.1f * float(k), 160, 160, 0x010000u * uint32_t(k + 1));
    EXPECT_EQ(run(), 0);
    for (int k = 0; k < 24; ++k) EXPECT_NE(at(8 + k % 8, 8 + k / 8), 0x11000080u) << k;
    // The nearest (the last) covers its own pixel.
    const uint8_t* last = pool.data() + 23 * 16;
    EXPECT_EQ(at(8 + 23 % 8, 8 + 23 / 8), shaded(ownColour(view, 46, last, 0, 0), 255.0f, 0x22));
}

TEST_F(GeometrySplatKernels, TheSurfelChannelsRecordsOf12BytesAreDrawn) {
    // Channel 21 reads 12 bytes a record, the colour channels 16.
    struct Case {
        int32_t channel;
        int16_t width;
        bool drawn;
    } cases[] = {{21, 12, true}, {21, 11, false}, {46, 12, false}, {46, 16, true}};
    for (const Case& k : cases) {
        view.channel = k.channel;
        recordWidth = k.width;
        pool.clear();
        surfelAt(32, 32, 10.0f, 50, 100);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(at(32, 32) != 0x11000080u, k.drawn) << k.channel << " " << k.width;
    }
}

TEST_F(GeometrySplatKernels, AViewNarrowerThan64PixelsIsLeftAsItWas) {
    surfelAt(10, 10, 10.0f, 50, 100);
    view.width = 63;
    EXPECT_EQ(run(), -1);
    for (const uint32_t c : colour) EXPECT_EQ(c, 0x12345678u);
}

constexpr uint32_t kRed = 0x22FE0000u, kGreen = 0x2200FE00u, kBlue = 0x220000FEu, kBackground = 0x11000080u;

TEST_F(GeometrySplatKernels, WithoutPhotosOnTheDeviceSurfelsKeepTheirColoursOrTurnWhiteWithARasterRing) {
    struct Case {
        uint32_t channel;
        float ring;
        uint32_t expected;
    } cases[] = {
        {46, 0.0f, kRed},
        {46, 0.5f, 0x22FEFEFEu},  // white
        {20, 0.0f, kRed},
        {20, 0.5f, 0x22636363u},  // the grey of record byte 15 (100)
    };
    for (const Case& k : cases) {
        for (const bool listed : {false, true}) {
            view.channel = int32_t(k.channel);
            view.rasterRing = k.ring;
            cameras.clear(), slots.clear(), photos.clear(), pool.clear();
            if (listed) photo(0x0000FFu, 0x0000FFu, false);  // listed but not on the device
            surfelAt(32, 32, 10.0f, 50, 100);
            pool[15] = 100;
            EXPECT_EQ(run(), 0);
            EXPECT_EQ(at(32, 32), k.expected) << k.channel << " " << k.ring << " " << listed;
            EXPECT_EQ(at(33, 33), k.expected) << k.channel << " " << k.ring << " " << listed;
        }
    }
}

TEST_F(GeometrySplatKernels, SurfelsTakeThePhotosColoursWhereItsCameraSeesThem) {
    view.channel = 20;
    photo(0x0000FFu, 0x00FF00u);  // blue on the left, green on the right
    surfelAt(20, 32, 10.0f, 50, 100);   // photo x 44: green
    surfelAt(44, 32, 10.0f, 50, 100);   // photo x 20: blue
    surfelAt(32, 40, 10.0f, 120, 100);  // straddles photo x 32: green left of it, blue right
    surfelAt(20, 4, 10.0f, 50, 100);    // above the photo's field: its own red
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(at(20, 32), kGreen);
    EXPECT_EQ(at(22, 33), kGreen);
    EXPECT_EQ(at(44, 32), kBlue);
    EXPECT_EQ(at(42, 30), kBlue);
    EXPECT_EQ(at(29, 40), kGreen);
    EXPECT_EQ(at(35, 40), kBlue);
    EXPECT_EQ(at(20, 4), kRed);
    EXPECT_EQ(at(0, 63), kBackground);
}

TEST_F(GeometrySplatKernels, AssignedImagesTakeThePhotoOfTheirImageNumber) {
    view.channel = 46;
    photo(0x00FF00u, 0x00FF00u);  // image 0: green
    photo(0x0000FFu, 0x0000FFu);  // image 1: blue
    surfelAt(12, 32, 10.0f, 50, 100);
    surfelAt(28, 32, 10.0f, 50, 100);
    pool[16 + 6] = 1;
    surfelAt(44, 32, 10.0f, 50, 100);
    pool[32 + 6] = 2;  // no such image (slot 3 is past the cameras): the tile's best photo, the first of equals
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(at(12, 32), kGreen);
    EXPECT_EQ(at(28, 32), kBlue);
    EXPECT_EQ(at(44, 32), kGreen);
}

TEST_F(GeometrySplatKernels, ASurfelNoPhotoOfItsTileSeesSearchesAllPhotos) {
    // Narrow photos: A sees the tile's nearest surfel but not the middle one, B only
    // the middle one (neither the nearest nor the farthest). The tile lists A alone;
    // the middle surfel finds B.
    view.channel = 20;
    photo(0x00FF00u, 0x00FF00u, true, 0.01f);        // A: green
    photo(0x0000FFu, 0x0000FFu, true, 0.01f, 0.25);  // B: blue, a quarter unit across
    surfelAt(33, 32, 5.0f, 50, 100);
    surfelAt(38, 32, 10.0f, 50, 100);
    surfelAt(32, 34, 15.0f, 50, 100);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(at(33, 32), kGreen);
    EXPECT_EQ(at(38, 32), kBlue);
}

TEST_F(GeometrySplatKernels, BackSidesWithoutAPhotoAreHalved) {
    // The surfels face away from the eye; with back-side dimming only the one
    // without a photo is halved (channel 20: no assigned image).
    view.channel = 20;
    view.viewFlags |= 0x10u;
    photo(0x00FF00u, 0x00FF00u);
    surfelAt(32, 32, 10.0f, 50, 100);  // in the photo
    surfelAt(32, 2, 10.0f, 50, 100);   // outside its field
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(at(32, 32), kGreen);
    EXPECT_EQ(at(32, 2), 0x227E0000u);
}

}  // namespace
}  // namespace kxr::surfel
