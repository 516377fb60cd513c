// The surface exports as a host sees them: through kxreng.h and the shared library.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/analysis/surface_testutil.h"
#include "engine/frame/kxreng.h"
#include "platform/testing/test_support.h"

namespace {

TEST(SurfaceExportsTest, MaterialFileAndAtlas) {
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("model.mtl"), "newmtl a\nKd 1 0.5 0\nmap_Kd a.png\nnewmtl b\nmap_Kd b.png\n");
    MaterialAtlas atlas{};
    ASSERT_EQ(kxrLoadMaterialFile(&atlas, dir.file("model.mtl").c_str()), 1);
    ASSERT_EQ(atlas.materialCount, 2);
    EXPECT_STREQ(atlas.materials[1].texturePath, "b.png");
    EXPECT_EQ(atlas.materials[0].kd[1], 0.5f);

    uint8_t pixels[2 * 3 * 3] = {};
    // A row takes 2 x 3 = 6 bytes, so the third byte of column 1 in row 2 is at 2 * 6 + 1 * 3 + 2
    // = 17.
    pixels[17] = 99;  // the last byte of the 2 x 3 texture
    // Only the second material gets pixels, so the atlas has exactly the size of its texture and
    // byte 17 keeps its index.
    atlas.materials[1].pixels = pixels;
    atlas.materials[1].width = 2;
    atlas.materials[1].height = 3;
    ASSERT_EQ(kxrCreateMaterialAtlas(&atlas), 1);
    EXPECT_EQ(atlas.atlasWidth, 2u);
    EXPECT_EQ(atlas.atlasHeight, 3u);
    EXPECT_EQ(atlas.atlasPixels[17], 99);
    // The engine allocated these two arrays with malloc; pixels is a local array and must not be
    // freed.
    free(atlas.atlasPixels);
    free(atlas.materials);
}

TEST(SurfaceExportsTest, TexturedModelAndObjSurface) {
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("origo.txt"), "100 200 300\n");
    plat::test::writeBytes(dir.file("square.obj"), kxr::testutil::squareObjModel());
    int nv = 0, nt = 0, nuv = 0;
    Point3Dd* v = nullptr;
    float* uv = nullptr;
    int *tv = nullptr, *tt = nullptr;
    ASSERT_EQ(kxrLoadSurface(&nv, &nt, &nuv, &v, &uv, &tv, &tt, dir.wideFile("square.obj").c_str()), 1);
    ASSERT_EQ(nv, 5);
    EXPECT_EQ(v[2].x, 110.0);

    // The conversion takes one vertex count for both arrays, so the grid needs nv entries even
    // though they are all alike here.
    std::vector<Point3Di> grid(size_t(nv), Point3Di{1, 2, 3});
    const uint8_t texture[3] = {1, 2, 3};
    PointCloudSummary summary{};
    summary.scaleX = summary.scaleY = summary.scaleZ = 1;
    EXPECT_EQ(kxrConvertTexturedModel(nv, nt, nuv, v, grid.data(), uv, tv, tt, 1, 1, texture, dir.path().c_str(),
                                      &summary),
              1);
    // The first vertex comes out at 100 200 300, the origin from origo.txt, which shows that the
    // shift made on loading reaches the written points.
    EXPECT_EQ(plat::test::readBytes(dir.file("modelPoints.xyz")).substr(0, 33), "0 0 100.000 200.000 300.000 16777");
    EXPECT_NE(plat::test::readBytes(dir.file("modelBlocks.inf")), "");
    free(v), free(uv), free(tv), free(tt);

    // The pointers were freed above, but this call returns 0 without reading any argument, so
    // neither they nor the null atlas matter.
    EXPECT_EQ(kxrLoadSurfaceWithMaterials(&nv, &nt, &nuv, &v, &uv, &tv, &tt, dir.file("square.obj").c_str(), nullptr),
              0);
}

}  // namespace
