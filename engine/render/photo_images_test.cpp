/*
 * Checks photo loading, brightness, view scores and flushing on small inputs whose results can be
 * worked out by hand. The loading tests write real files to a temporary directory, run loadPixels
 * and compare stored pixels and log text. The score tests set up a view with a depth grid and
 * place cameras with simple matrices over it. That grid is shared with the code under test, so
 * each score test builds its own scene before it scores.
 */
#include "engine/render/photo_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/base/default_view.h"
#include "engine/base/kxreng_view.h"
#include "engine/render/picking.h"
#include "engine/base/view_testutil.h"
#include "engine/render/image_list.h"
#include "engine/render/image_list_testutil.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

using testutil::Rgb;

// A 4 x 2 photo whose pixels tell where they are: red = 10 x + 1, green = 100 + y, blue = 7.
Rgb where(int x, int y) { return Rgb{uint8_t(10 * x + 1), uint8_t(100 + y), 7}; }

// Sets just the fields that loading depends on. The declared size defaults to that of the 4 x 2
// photo, so neither cropping nor black filling takes part unless a test asks for it.
ImageListImage photoImage(const std::wstring& path, const std::wstring& mount, int w = 4, int h = 2) {
    ImageListImage im;
    im.path = path;
    im.mount = mount;
    im.camera.width = w;
    im.camera.height = h;
    return im;
}

// The stored bytes (blue, green, red) of pixel (x, y).
Rgb stored(const ImageListImage& im, int x, int y) {
    // Rows are as wide as the camera declares, not as wide as the photo, so the offset uses
    // camera.width: in a 4 wide image pixel (1, 1) starts at byte 15.
    const uint8_t* p = im.pixels + (size_t(y) * size_t(im.camera.width) + size_t(x)) * 3;
    return Rgb{p[2], p[1], p[0]};
}

// Declared here and not in Rgb's own namespace, so gtest's templates would not find it; the tests
// therefore write EXPECT_TRUE(a == b) instead of EXPECT_EQ.
bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(PhotoLoading, TiffMountsFlipOrMirror) {
    plat::test::TempDir dir;
    ASSERT_TRUE(testutil::writeTiffPhoto(dir.file("p.TIF"), 4, 2, where));
    // The empty mount belongs to the mirrored cases: whatever lacks the word BOTTOM is mirrored.
    const struct {
        const wchar_t* mount;
        bool flipped;
    } cases[] = {{L"BOTTOM", true}, {L"TOP", false}, {L"SIDE", false}, {L"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flipped);
        ImageListImage im = photoImage(dir.wideFile("p.TIF"), c.mount);
        ASSERT_EQ(im.loadPixels(), 1);
        EXPECT_EQ(im.inHostMemory, 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                // BOTTOM: rows swapped; every other mount: columns mirrored.
                const Rgb expected = c.flipped ? where(x, 1 - y) : where(3 - x, y);
                EXPECT_TRUE(stored(im, x, y) == expected) << x << "," << y;
            }
        im.freePixels();
    }
}

TEST(PhotoLoading, JpegDecodesCloseToItsColours) {
    plat::test::TempDir dir;
    ASSERT_TRUE(testutil::writeJpegPhoto(dir.file("p.jpg"), 16, 16, [](int x, int) {
        // The edge between the colours lies at column 8, on the border of two 8 x 8 JPEG blocks,
        // which keeps the colours from bleeding into each other much.
        return x < 8 ? Rgb{200, 30, 30} : Rgb{30, 30, 200};
    }));
    ImageListImage im = photoImage(dir.wideFile("p.jpg"), L"BOTTOM", 16, 16);
    ASSERT_EQ(im.loadPixels(), 1);
    // Both samples lie well inside their half. The BOTTOM mount swaps rows alone, so red is still
    // on the left; the tolerance of 6 allows for the lossy coding.
    const Rgb left = stored(im, 2, 5), right = stored(im, 13, 5);
    EXPECT_NEAR(left.r, 200, 6);
    EXPECT_NEAR(left.b, 30, 6);
    EXPECT_NEAR(right.b, 200, 6);
    im.freePixels();
}

TEST(PhotoLoading, APhotoOfAnotherSizeGivesItsOverlap) {
    plat::test::TempDir dir;
    ASSERT_TRUE(testutil::writeTiffPhoto(dir.file("big.tif"), 8, 6, [](int, int) { return Rgb{9, 8, 7}; }));
    plat::LogCapture log;
    // Larger than declared: only 3 x 2 pixels are kept, never written past.
    ImageListImage small = photoImage(dir.wideFile("big.tif"), L"BOTTOM", 3, 2);
    ASSERT_EQ(small.loadPixels(), 1);
    // The last pixel of the small buffer, so its whole 3 x 2 area must have been reached.
    EXPECT_TRUE(stored(small, 2, 1) == (Rgb{9, 8, 7}));
    EXPECT_NE(log.text().find("is 8x6, its camera 3x2: the overlap is used"), std::string::npos) << log.text();
    // Smaller than declared: the rest is black.
    ImageListImage large = photoImage(dir.wideFile("big.tif"), L"BOTTOM", 10, 7);
    ASSERT_EQ(large.loadPixels(), 1);
    // (7, 5) is the last pixel the photo covers; (9, 6) lies past it in both directions and (8, 0)
    // in columns alone, which would show a copy with the wrong row width.
    EXPECT_TRUE(stored(large, 7, 5) == (Rgb{9, 8, 7}));
    EXPECT_TRUE(stored(large, 9, 6) == (Rgb{0, 0, 0}));
    EXPECT_TRUE(stored(large, 8, 0) == (Rgb{0, 0, 0}));
    small.freePixels();
    large.freePixels();
}

// A camera may declare at most four times the photo's pixels (and 4096 more):
// beyond that the photo is refused with a message, never given a buffer of the
// declared size.
TEST(PhotoLoading, ACameraFarLargerThanItsPhotoIsRefused) {
    plat::test::TempDir dir;
    ASSERT_TRUE(testutil::writeTiffPhoto(dir.file("p.tif"), 8, 6, [](int, int) { return Rgb{9, 8, 7}; }));
    // The first case meets the bound exactly. The second declares 4355 pixels, just above 4288,
    // and the product of the last one does not fit a signed 32-bit int.
    const struct {
        int width, height;
        bool loads;
    } cases[] = {{64, 67, true},  // 4288 pixels: 4 x 48 + 4096
                 {65, 67, false}, {65535, 100, false}, {65535, 65535, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        plat::LogCapture log;
        ImageListImage im = photoImage(dir.wideFile("p.tif"), L"BOTTOM", c.width, c.height);
        EXPECT_EQ(im.loadPixels(), c.loads ? 1 : 0);
        EXPECT_EQ(im.pixels != nullptr, c.loads);
        const std::string refusal = "is 8x6, its camera " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    ": far larger than the photo, not loaded";
        // The refusal must appear exactly when the load fails; the accepted case logs the overlap
        // message instead.
        EXPECT_EQ(log.text().find(refusal) != std::string::npos, !c.loads) << log.text();
        im.freePixels();
    }
}

TEST(PhotoLoading, MissingDamagedAndUnsizedPhotos) {
    plat::test::TempDir dir;
    plat::LogCapture log;
    // Missing: no pixels, no message (the image pass tries again later).
    ImageListImage missing = photoImage(dir.wideFile("none.jpg"), L"");
    EXPECT_EQ(missing.loadPixels(), 0);
    EXPECT_EQ(log.text(), "");
    // The first two pass the signature check, so the decoders themselves must fail; the third is
    // turned away by its first bytes despite its name. The explicit length of 10 keeps the zero
    // bytes, at which a plain literal would be cut.
    const struct {
        const char* name;
        std::string bytes;
    } damaged[] = {{"cut.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)},
                   {"cut.tif", std::string("II*\0\x08\0\0\0\x30\0", 10)},
                   {"text.jpg", "not a photo"}};
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        // One capture serves all the cases, so the text of the case before must go first.
        log.clear();
        plat::test::writeBytes(dir.file(d.name), d.bytes);
        ImageListImage im = photoImage(dir.wideFile(d.name), L"");
        EXPECT_EQ(im.loadPixels(), 0);
        EXPECT_EQ(im.pixels, nullptr);
        EXPECT_NE(log.text().find("Error in file op when reading file " + dir.file(d.name)), std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("Photo not decoded: "), std::string::npos);
    }
    // A camera without a size loads nothing.
    ASSERT_TRUE(testutil::writeTiffPhoto(dir.file("ok.tif"), 4, 2, where));
    // The file itself is good, so the missing size is the one reason left for the failure.
    ImageListImage unsized = photoImage(dir.wideFile("ok.tif"), L"", 0, 0);
    EXPECT_EQ(unsized.loadPixels(), 0);
}

TEST(PhotoBrightness, TableAndBlackPixels) {
    uint8_t table[256];
    // The factor is 1.25: 200 gives 250, while 210 gives 262 and is held at 255.
    brightnessTable(25, table);
    EXPECT_EQ(table[200], 250);
    EXPECT_EQ(table[210], 255);
    EXPECT_EQ(table[0], 0);
    brightnessTable(-50, table);
    EXPECT_EQ(table[200], 100);
    // The factor is -2, so 200 gives -400, held at 0.
    brightnessTable(-300, table);
    EXPECT_EQ(table[200], 0);
    // One black pixel and one with a single zero channel. The second is not black, so its other
    // channels are still mapped: 200 to 250 and 100 to 125.
    uint8_t pixels[6] = {0, 0, 0, 200, 0, 100};
    applyBrightness(pixels, 2, 25);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[3], 250);
    EXPECT_EQ(pixels[4], 0);
    EXPECT_EQ(pixels[5], 125);
}

TEST(PhotoBrightness, LoadingAppliesTheImagesAdjustment) {
    plat::test::TempDir dir;
    ASSERT_TRUE(testutil::writeTiffPhoto(dir.file("p.tif"), 2, 1, [](int x, int) {
        return x == 0 ? Rgb{0, 0, 0} : Rgb{200, 100, 210};
    }));
    // With a single row the BOTTOM flip changes nothing, so the pixels keep their columns; another
    // mount would swap them.
    ImageListImage im = photoImage(dir.wideFile("p.tif"), L"BOTTOM", 2, 1);
    im.brightness = 25;
    ASSERT_EQ(im.loadPixels(), 1);
    EXPECT_TRUE(stored(im, 0, 0) == (Rgb{0, 0, 0}));
    EXPECT_TRUE(stored(im, 1, 0) == (Rgb{250, 125, 255}));
    im.freePixels();
}

// ---- view scores ----

// The view of testutil::lookDownOnGrid over a grid at `depth`.
struct ScoreScene {
    ProjectionImageData view;
    explicit ScoreScene(float depth) : view(testutil::lookDownOnGrid(depth)) {}
};

// A camera at `position` whose matrix is the identity: it looks down -z.
ImageListImage scoreImage(double x, double y, double z, float focal = 100) {
    ImageListImage im;
    im.camera.position[0] = x, im.camera.position[1] = y, im.camera.position[2] = z;
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, im.camera.matrix);
    im.camera.width = 200, im.camera.height = 100;
    im.camera.principalZ = focal;
    // Half the photo's size over the focal distance, the slope at its edge: 100 / 100 = 1 across
    // and 50 / 100 = 0.5 down.
    im.camera.fieldX = 100 / focal;
    im.camera.fieldY = 50 / focal;
    return im;
}

TEST(PhotoViewScore, ACameraSeeingTheSurfaceScores) {
    ScoreScene scene(50);
    ImageListImage near = scoreImage(0, 0, 100), far = scoreImage(0, 0, 400);
    const float a = imageViewScore(near, scene.view), b = imageViewScore(far, scene.view);
    EXPECT_GT(a, 0.0f);
    EXPECT_GT(b, 0.0f);
    EXPECT_GT(a, b);  // the nearer photo sees the surface in more detail
    EXPECT_EQ(near.viewScore, a);
    // Looking up, it sees nothing.
    ImageListImage up = scoreImage(0, 0, 100);
    // Turns the sign of c, so points below the camera now count as behind it and fail the test c <
    // 0.
    up.camera.matrix[8] = -1;
    EXPECT_EQ(imageViewScore(up, scene.view), 0.0f);
    // No focal distance: no footprint, no score (and no division by zero).
    ImageListImage flat = scoreImage(0, 0, 100);
    // Set after scoreImage has worked out the field limits, which would otherwise be divided by
    // zero.
    flat.camera.principalZ = 0;
    EXPECT_EQ(imageViewScore(flat, scene.view), 0.0f);
}

TEST(PhotoViewScore, EmptyCellsContributeNothing) {
    // A depth of -1 fails the test g > 0, so the cells are skipped before the panoramic and
    // ordinary paths part.
    ScoreScene scene(-1);
    ImageListImage im = scoreImage(0, 0, 100);
    EXPECT_EQ(imageViewScore(im, scene.view), 0.0f);
    im.panoramic = 1;
    EXPECT_EQ(imageViewScore(im, scene.view), 0.0f);
}

TEST(PhotoViewScore, PanoramicPhotosScoreByDistanceOnly) {
    ScoreScene scene(-1);
    // Fills a single cell, row 10 and column 20, so the best score can come from nowhere else. It
    // must follow the scene's constructor, which sets up the grid.
    coarseDepthGrid().cells[10][20] = 50;
    ImageListImage im = scoreImage(10, 0, 100);
    im.camera.matrix[8] = -1;  // facing away: no field test for a panoramic photo
    im.panoramic = 1;
    const float s = imageViewScore(im, scene.view);
    // The one cell's world point, as the score unprojects it.
    SnapMouse snap{};
    // The view is 800 x 400, so cells are 20 x 20 and the margins 0. This gives x = 411 and y =
    // 400 - 211 = 189, since grid rows count from the bottom.
    snap.x = int16_t(0 + 1 + 20 * 20 + 10);
    snap.y = int16_t(400 - (0 + 1 + 10 + 10 * 20));
    snap.state = kSnapUnproject;
    snap.depth = 50;
    ProjectionImageData v = scene.view;
    ASSERT_EQ(kxrCalculateInverseProjection(&v, &snap), 1);
    const double dx = snap.world[0] - 10, dy = snap.world[1], dz = snap.world[2] - 100;
    // B is the squared distance between the two cameras, which lie 10 apart in x.
    const double d2 = dx * dx + dy * dy + dz * dz, B = 100;
    EXPECT_NEAR(s, 1.0 / (std::sqrt(d2 * B) + 1.0), 1e-6);
}

TEST(PhotoFlush, KeepEnabledKeepsThePhotosOfEnabledCameras) {
    ImageList list;
    list.cameras.resize(2);
    list.cameras[0].enabled = 1;
    for (int i = 0; i < 3; ++i) {
        ImageListImage im;
        // Images 0 and 2 share the enabled camera 0, and image 1 belongs to camera 1, which is
        // left as it was created.
        im.cameraNumber = i == 2 ? 0 : i;
        im.camera.width = im.camera.height = 1;
        const uint8_t px[3] = {1, 2, 3};
        im.storePixels(px, 3, 1, 1);
        im.viewScore = 0.5f;
        list.images.push_back(im);
    }
    flushImages(list, true);
    EXPECT_NE(list.images[0].pixels, nullptr);
    EXPECT_EQ(list.images[0].viewScore, 0.5f);
    EXPECT_EQ(list.images[1].pixels, nullptr);
    EXPECT_EQ(list.images[1].inHostMemory, 0);
    EXPECT_EQ(list.images[1].viewScore, 0.0f);
    // Without keepEnabled the enabled camera protects nothing, and image 1, already without
    // pixels, must pass through unharmed.
    flushImages(list, false);
    for (const ImageListImage& im : list.images) {
        EXPECT_EQ(im.pixels, nullptr);
        EXPECT_EQ(im.viewScore, 0.0f);
    }
}

}  // namespace
}  // namespace kxr
