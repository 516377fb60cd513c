/*
 * Checks how a large frame is cut into tiles, how those tiles reach the host as rasters, and which
 * values fillViewRecord derives from a view. The host is simulated through mshost, so the drawing
 * test opens a view first and then reads back the recorded calls and the resulting picture. The
 * record tests share a fixture that sets up settings, view and record afresh.
 */
#include "plugin/microstation/ms_views.h"

#include <gtest/gtest.h>

#include "engine/frame/kxreng.h"
#include "plugin/plugin_settings.h"

namespace brsca::ms {
namespace {

TEST(MsViews, TilesOfLargeViews) {
    const std::vector<RasterTile> tiles = rasterTiles(4000, 2500);
    ASSERT_EQ(tiles.size(), 4u);
    // The last column and row take what is left: 4000 - 2048 = 1952 and 2500 - 2048 = 452. The
    // upper tiles start at frame row 452 because the frame is stored from the bottom.
    const int expected[4][8] = {
        // left, top, width, height, frame row, frame column, texels x, y
        {0, 0, 2048, 2048, 452, 0, 2047, 2047},
        {2048, 0, 1952, 2048, 452, 2048, 1951, 2047},
        {0, 2048, 2048, 452, 0, 0, 2047, 451},
        {2048, 2048, 1952, 452, 0, 2048, 1951, 451},
    };
    for (int i = 0; i < 4; ++i) {
        const RasterTile& t = tiles[size_t(i)];
        const int got[8] = {t.left, t.top, t.width, t.height, t.frameRow, t.frameColumn, t.texelsX, t.texelsY};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], expected[i][k]) << i << " " << k;
    }
    // 2048 is still within one raster, which keeps its full texel count.
    const std::vector<RasterTile> one = rasterTiles(2048, 2048);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].texelsX, 2048);
    EXPECT_EQ(one[0].texelsY, 2048);
}

TEST(MsViews, LargeViewDrawnAsTileRasters) {
    mshost::reset();
    ViewGeomInfo g{};
    // One host unit per pixel, so the raster corners checked below read as pixel positions.
    g.delta = {4000, 2500, 10};
    g.rotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    mshost::openView(2, g, 4000, 2500, 0);
    std::vector<uint32_t> frame(4000u * 2500u, 0);
    // The frame's bottom row is red, its two top rows green (a tile of one texel
    // fewer than its pixels leaves the last row out).
    for (int x = 0; x < 4000; ++x) {
        frame[size_t(x)] = 0xFF0000;
        frame[size_t(2498) * 4000 + size_t(x)] = 0x00FF00;
        frame[size_t(2499) * 4000 + size_t(x)] = 0x00FF00;
    }
    IViewOutput output;
    output.viewIndex = 2;
    drawViewRaster(frame.data(), 4000, 2500, true, output, *mdlView_getViewport(2), true);
    const auto& calls = mshost::rasterCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].texelsX, 1951);
    EXPECT_EQ(calls[3].texelsY, 451);
    for (const auto& c : calls) {
        // 4000 words of 4 bytes: each tile steps by the full frame row, not by its own width.
        EXPECT_EQ(c.pitch, 16000);
        EXPECT_EQ(c.enableAlpha, 0);
        EXPECT_EQ(c.format, 1);
    }
    EXPECT_FALSE(output.zTesting);
    EXPECT_FALSE(output.zWriting);
    // The first tile covers the top left: its first texel row lies 2048 pixels down.
    EXPECT_NEAR(calls[0].points[0].y, 2500 - 2048, 1e-9);
    // Point 2 is the upper left corner, on the view's top edge as y grows upwards.
    EXPECT_NEAR(calls[0].points[2].y, 2500, 1e-9);
    const std::vector<uint32_t>& picture = mshost::viewPicture(2);
    // The picture is stored from the top, the frame from the bottom: the green top rows come first
    // and the red row 0 last.
    EXPECT_EQ(picture[0], 0x00FF00u);
    EXPECT_EQ(picture[size_t(2499) * 4000 + 10], 0xFF0000u);

    mshost::reset();
    mshost::openView(2, g, 4000, 2500, 0);
    drawViewRaster(frame.data(), 4000, 2500, true, output, *mdlView_getViewport(2), false);
    EXPECT_EQ(mshost::rasterCalls().at(0).enableAlpha, 1);
}

// A 400 x 200 pixel view of 200 x 100 x 50 master units at 1000 UOR each, with the camera centred
// 200 above its target. The camera flag stays off until a test sets it.
class MsViewRecord : public ::testing::Test {
protected:
    void SetUp() override {
        mshost::reset();
        kxr::UpfTable none;
        // The settings are global: reading an empty table puts the defaults back, so values
        // changed by one test do not reach the next.
        readSettings(none);
        ViewGeomInfo g{};
        g.delta = {200000, 100000, 50000};
        g.rotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        g.camera = {100000, 50000, 250000};
        g.target = {100000, 50000, 50000};
        mshost::openView(3, g, 400, 200, 0);
        kxrSetDefaultView(&record);
        record.renderingQuality = 3.0f;
    }
    Viewport& viewport() { return *mdlView_getViewport(3); }
    ProjectionImageData record;
    const ModelUnits units{{0, 0, 0}, 1000};
};

TEST_F(MsViewRecord, ParallelAndCamera) {
    fillViewRecord(record, viewport(), units, 3, 1, false);
    EXPECT_TRUE(record.viewFlags & kViewParallel);
    EXPECT_EQ((record.viewFlags & kViewHostNumberMask) >> kViewHostNumberShift, 3u);
    EXPECT_EQ(record.width, 400);
    EXPECT_EQ(record.height, 200);
    EXPECT_EQ(record.aspect, 0.5f);
    EXPECT_EQ(record.pageIndex, 1);
    EXPECT_EQ(record.cameraN, 100);
    EXPECT_EQ(record.cameraZ, 50);
    EXPECT_EQ(record.focalLength, 1.0f);
    EXPECT_FLOAT_EQ(record.zoom, 2.0f / 100);  // per half height
    EXPECT_EQ(record.pointSize, 3000);  // PointSizeParallel for views 0 to 3
    EXPECT_EQ(record.renderFlags, 4u);  // 5 without bits 0 and 3
    EXPECT_EQ(record.renderingQuality, 3.0f);
    EXPECT_EQ(record.contrast, 0.25f);
    EXPECT_EQ(record.tagBytes[0], 0);
    EXPECT_EQ(record.tagBytes[3], 255);
    EXPECT_EQ(record.stereoMode, 2);
    EXPECT_EQ(record.channel, 1);

    viewport().GetViewInfoP()->geometry.flags[0] = kMsViewCameraOn;
    settings().pointSize = 3;
    fillViewRecord(record, viewport(), units, 3, 1, true);
    EXPECT_FALSE(record.viewFlags & kViewParallel);
    EXPECT_EQ(record.cameraZ, 250);
    // The eye at 250 and the target at 50 are 200 apart and the view is 100 high, which gives 4
    // and, below, a point size of 12.
    EXPECT_FLOAT_EQ(record.focalLength, 2.0f * 200 / 100);
    EXPECT_EQ(record.zoom, 1.0f);
    EXPECT_FLOAT_EQ(record.pointSize, 3 * record.focalLength);
    EXPECT_EQ(record.renderFlags, 5u);  // CPU mode keeps bits 0 and 3
    EXPECT_EQ(record.principalOffsetX, 0);
    EXPECT_EQ(record.principalOffsetY, 0);
}

TEST_F(MsViewRecord, ClassificationChannelBrightnessAndHue) {
    settings().brightness[3] = 0.5;
    settings().classHueMix[3] = 0.25;
    fillViewRecord(record, viewport(), units, 3, 50, false);
    // 0.5 * 512 - 255 = 1; brightness 0 gives the lower end, -255.
    EXPECT_EQ(record.brightnessLevel, 1.0f);
    EXPECT_EQ(record.rgbIntensityMix, 0.25f);
    EXPECT_EQ(record.renderingQuality, 4.0f);
    EXPECT_EQ(record.contrastDetail, 5);
    settings().brightness[3] = 0;
    fillViewRecord(record, viewport(), units, 3, 50, false);
    EXPECT_EQ(record.brightnessLevel, -255.0f);
    // The quality stays with the record once channel 50 was shown.
    fillViewRecord(record, viewport(), units, 3, 1, false);
    EXPECT_EQ(record.renderingQuality, 4.0f);
}

}  // namespace
}  // namespace brsca::ms
