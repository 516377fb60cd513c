/*
 * Tests the material file reader on written-out text and the atlas packing on textures made in
 * memory. readMaterials writes a text to a temporary file and returns what readMaterialFile makes
 * of it; the packing tests fill MaterialRecord arrays by hand and go through
 * kxrCreateMaterialAtlas. In the side-by-side test the textures are tagged byte by byte, so each
 * atlas pixel can be traced to its source.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/analysis/kxreng_surfaces.h"
#include "engine/analysis/material_atlas.h"
#include "platform/log.h"
#include "platform/testing/mutations.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

std::vector<MaterialRecord> readMaterials(const std::string& text) {
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("m.mtl"), text);
    std::vector<MaterialRecord> materials;
    EXPECT_TRUE(readMaterialFile(dir.wideFile("m.mtl").c_str(), materials));
    return materials;
}

void expectColour(const MaterialRecord& m, float r, float g, float b) {
    EXPECT_FLOAT_EQ(m.kd[0], r) << m.name;
    EXPECT_FLOAT_EQ(m.kd[1], g) << m.name;
    EXPECT_FLOAT_EQ(m.kd[2], b) << m.name;
}

TEST(MaterialFile, NamesColoursAndTextures) {
    // The Kd before the first newmtl has no material to go to and is dropped. Lines end in CR LF
    // or LF, and blanks may lead a line since the keys are searched for anywhere in it.
    const auto m = readMaterials(
        "# before the first material\n"
        "Kd 9 9 9\n"
        "newmtl roof\r\n"
        "Ka 0.1 0.1 0.1\r\n"
        "Kd 0.5 0.25 1\r\n"
        "map_Kd roof_tiles.png\r\n"
        "newmtl wall\n"
        "  Kd 1 0 0.75\n"
        "\tmap_Kd   textures\\wall.jpg  \n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_STREQ(m[0].name, "roof");
    EXPECT_STREQ(m[0].texturePath, "roof_tiles.png");
    // The map_Kd line is scanned for a colour too, but "roof_tiles.png" starts with no number, so
    // the Kd values stay.
    expectColour(m[0], 0.5f, 0.25f, 1.0f);
    EXPECT_STREQ(m[1].name, "wall");
    EXPECT_STREQ(m[1].texturePath, "textures\\wall.jpg");
    expectColour(m[1], 1.0f, 0.0f, 0.75f);
    EXPECT_EQ(m[1].pixels, nullptr);
    EXPECT_EQ(m[1].width, 0u);
    EXPECT_EQ(m[1].atlasX, 0u);
}

TEST(MaterialFile, UnnamedMaterialsAndPartialColours) {
    const auto m = readMaterials(
        "newmtl\n"            // no name: no material until the next "newmtl"
        "Kd 1 1 1\n"
        "newmtl   \n"
        "map_Kd lost.png\n"
        "newmtl two\n"
        "Kd 0.5 0.5 0.5\n"
        "Kd 0.25 0.75\n"      // r and g only
        "map_Kd 3dtex.png\n"  // the colour scan after its "Kd" reads the 3
        "newmtl three\n"
        "map_Kd plain.png\n"  // the colour scan converts nothing
        "newmtl");            // short last line without a line feed
    // The two nameless newmtl lines and the last one, with 6 characters, give no record, so
    // lost.png goes nowhere.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_STREQ(m[0].name, "two");
    // r goes 0.5, 0.25, 3; g goes 0.5, 0.75; b keeps 0.5, since a component that does not convert
    // keeps its old value.
    expectColour(m[0], 3.0f, 0.75f, 0.5f);
    EXPECT_STREQ(m[0].texturePath, "3dtex.png");
    EXPECT_STREQ(m[1].name, "three");
    expectColour(m[1], 0.0f, 0.0f, 0.0f);
    EXPECT_STREQ(m[1].texturePath, "plain.png");
}

TEST(MaterialFile, LongLinesArriveInPieces) {
    // The name stops at the piece's end (1023 - 7 characters); the rest of the
    // line is read as a line of its own and names a texture.
    const std::string name(1100, 'n');
    const auto m = readMaterials("newmtl " + name + " map_Kd piece.png\n");
    // The first piece holds "newmtl " and 1016 letters; the second has the other 84 and then
    // map_Kd.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(strlen(m[0].name), 1016u);
    EXPECT_STREQ(m[0].texturePath, "piece.png");
}

TEST(MaterialFile, UnreadableFileLeavesTheAtlasAlone) {
    plat::test::TempDir dir;
    plat::LogCapture log;
    MaterialAtlas atlas{};
    // The odd count 7 would show a write by the failed call.
    atlas.materialCount = 7;
    EXPECT_EQ(kxrLoadMaterialFile(&atlas, dir.file("missing.mtl").c_str()), 0);
    EXPECT_EQ(atlas.materialCount, 7);
    EXPECT_EQ(atlas.materials, nullptr);
    EXPECT_NE(log.text().find("missing.mtl"), std::string::npos);
}

TEST(MaterialFile, MutatedFilesGiveTerminatedTexts) {
    const std::string valid = "newmtl a\nKd 1 2 3\nmap_Kd a.png\nnewmtl b\nKd 0.5 0.5\nmap_Kd b.png\n";
    for (const plat::test::Mutation& mutation : plat::test::mutateFile(valid, 3, valid.size(), 300, valid.size())) {
        for (const MaterialRecord& m : readMaterials(mutation.bytes)) {
            // strnlen below the array size proves a terminator inside the array. Names are never
            // empty because %s needs at least one character that is not a blank.
            EXPECT_LT(strnlen(m.name, sizeof m.name), sizeof m.name) << mutation.name;
            EXPECT_LT(strnlen(m.texturePath, sizeof m.texturePath), sizeof m.texturePath) << mutation.name;
            EXPECT_GT(strlen(m.name), 0u) << mutation.name;
        }
    }
}

// A texture whose pixel (x, y) has bytes (tag, x, y).
std::vector<uint8_t> taggedTexture(uint8_t tag, uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Three bytes a pixel, row after row without padding, as packMaterialAtlas reads them.
            uint8_t* p = &pixels[3 * (size_t(y) * width + x)];
            p[0] = tag, p[1] = uint8_t(x), p[2] = uint8_t(y);
        }
    return pixels;
}

TEST(MaterialAtlasPacking, TexturesSideBySideTopAligned) {
    // 4 x 2 and 3 x 5 textures and one not loaded: a 7 x 5 atlas.
    MaterialRecord materials[3] = {};
    auto first = taggedTexture(1, 4, 2);
    auto second = taggedTexture(2, 3, 5);
    materials[0].pixels = first.data(), materials[0].width = 4, materials[0].height = 2;
    materials[1].pixels = second.data(), materials[1].width = 3, materials[1].height = 5;
    materials[2].width = 9, materials[2].height = 9;  // size without pixels: skipped
    MaterialAtlas atlas{};
    atlas.materialCount = 3;
    atlas.materials = materials;
    ASSERT_EQ(kxrCreateMaterialAtlas(&atlas), 1);
    EXPECT_EQ(atlas.atlasWidth, 7u);
    EXPECT_EQ(atlas.atlasHeight, 5u);
    EXPECT_EQ(materials[0].atlasX, 0u);
    EXPECT_EQ(materials[1].atlasX, 4u);
    EXPECT_EQ(materials[2].atlasX, 0u);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 7; ++x) {
            const uint8_t* p = atlas.atlasPixels + 3 * (y * 7 + x);
            // Columns 0 to 3 belong to the first texture, but it covers only rows 0 and 1; rows 2
            // to 4 there must stay black.
            const bool inFirst = x < 4 && y < 2, inSecond = x >= 4;
            const uint8_t expected[3] = {uint8_t(inFirst ? 1 : inSecond ? 2 : 0),
                                         uint8_t(inFirst ? x : inSecond ? x - 4 : 0), uint8_t(inFirst || inSecond ? y : 0)};
            EXPECT_EQ(memcmp(p, expected, 3), 0) << x << "," << y;
        }
    free(atlas.atlasPixels);
}

// A record without pixels counts for nothing, and an image of 0 bytes is a success with a null
// pointer.
TEST(MaterialAtlasPacking, NothingLoadedGivesAnEmptyAtlas) {
    MaterialRecord material{};
    MaterialAtlas atlas{};
    atlas.materialCount = 1;
    atlas.materials = &material;
    ASSERT_EQ(kxrCreateMaterialAtlas(&atlas), 1);
    EXPECT_EQ(atlas.atlasPixels, nullptr);
    EXPECT_EQ(atlas.atlasWidth, 0u);
    EXPECT_EQ(atlas.atlasHeight, 0u);
}

TEST(MaterialAtlasPacking, SizesBeyondWhatFitsAreRefused) {
    uint8_t pixel[3] = {};
    // Two widths of 2^31 add up to 2^32, one more than 32 bits hold. In the second case width x
    // height still fits 64 bits and only the factor 3 overflows.
    const struct {
        uint32_t width0, height0, width1, height1;
    } cases[] = {
        {0x80000000u, 1, 0x80000000u, 1},  // wider than 32 bits
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0},  // bytes beyond 64 bits
    };
    for (const auto& c : cases) {
        plat::LogCapture log;
        MaterialRecord materials[2] = {};
        // The pointers refer to a single pixel, so the refusal has to come before any copying.
        materials[0].pixels = pixel, materials[0].width = c.width0, materials[0].height = c.height0;
        materials[1].pixels = pixel, materials[1].width = c.width1, materials[1].height = c.height1;
        MaterialAtlas atlas{};
        atlas.materialCount = 2;
        atlas.materials = materials;
        EXPECT_EQ(kxrCreateMaterialAtlas(&atlas), 0) << c.width0;
        EXPECT_EQ(atlas.atlasPixels, nullptr);
        EXPECT_EQ(atlas.atlasWidth, 0u);
        // A successful packing would have put the first width here.
        EXPECT_EQ(materials[1].atlasX, 0u);
        EXPECT_NE(log.text().find("atlas"), std::string::npos);
    }
}

}  // namespace
}  // namespace kxr
