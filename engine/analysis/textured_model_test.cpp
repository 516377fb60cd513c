/*
 * Tests the conversion from the single pixel lookup up to the files on disk. ModelFixture supplies
 * a small sound model that the tests use as it is or damage in one place. Whole conversions go
 * through kxrConvertTexturedModel, which answers 1 for success and 0 for failure, into a temporary
 * folder whose files are compared byte for byte. Failures are also checked through the captured
 * log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/analysis/kxreng_surfaces.h"
#include "engine/analysis/textured_model.h"
#include "engine/store/oct_testutil.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

// Besides plain rounding, the cases cover coordinates off the image, NaN and values far beyond the
// int range. In a 1 x 1 image (0.5, 0.5) rounds to column 1, which is clamped back to 0, and to
// row 1 - 1 = 0.
TEST(TexturePixel, RoundsAndClampsToTheImage) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float u, v;
        int width, height;
        int column, row;
    } cases[] = {
        {0.5f, 0.5f, 4, 4, 2, 2},     // byte 3 x (2 x 4 + 2) = 30
        {0.1f, 0.9f, 10, 10, 1, 1},
        {0.0f, 1.0f, 4, 4, 0, 0},
        {0.0f, 0.0f, 4, 4, 0, 3},     // row H: the last row
        {0.99f, 0.05f, 4, 4, 3, 3},   // column W: the last column
        {-2.0f, 3.0f, 4, 4, 0, 0},
        {7.0f, -7.0f, 4, 4, 3, 3},
        {nan, nan, 4, 4, 0, 0},
        {1e30f, -1e30f, 5, 2, 4, 1},
        {0.5f, 0.5f, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // Both start at -1, which is no valid pixel, so an output left unset fails the case.
        int column = -1, row = -1;
        texturePixel(c.u, c.v, c.width, c.height, &column, &row);
        EXPECT_EQ(column, c.column) << c.u << "," << c.v;
        EXPECT_EQ(row, c.row) << c.u << "," << c.v;
    }
}

// Two triangles over four vertices (vertex 4 unused) and a 4 x 4 texture whose
// pixel (x, y) has bytes (10 x, 10 y, 7).
struct ModelFixture {
    std::vector<Point3Dd> vertices = {{0, 0, 0}, {1.5, 0, 0}, {1.5, 2.25, 0.125}, {0, 2.25, -1}, {9, 9, 9}};
    // These are the vertices times 1000, in keeping with the scale of 0.001 set in the
    // constructor; a changed vertex needs its grid twin changed too.
    std::vector<Point3Di> grid = {{0, 0, 0}, {1500, 0, 0}, {1500, 2250, 125}, {0, 2250, -1000}, {9000, 9000, 9000}};
    // Four pairs for five vertices: texture coordinates are indexed apart from the vertices, and
    // vertices 1 and 3 share pair 3.
    std::vector<float> uv = {0.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 0.25f, 0.75f};
    // Vertex 2 is met first through texture coordinate 1, later through 2.
    std::vector<int> triangles = {0, 1, 2, 0, 2, 3};
    // Runs parallel to triangles, corner by corner: the second corner is vertex 1 with texture
    // coordinate 3.
    std::vector<int> textures = {0, 3, 1, 0, 2, 3};
    std::vector<uint8_t> texture;
    // Kept apart from the bytes so that a test can take the texture away by setting 0.
    int textureSize = 4;
    PointCloudSummary summary{};

    ModelFixture() {
        // The rows are the outer loop because the pixels are stored row by row, the top row first.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) texture.insert(texture.end(), {uint8_t(10 * x), uint8_t(10 * y), 7});
        summary.scaleX = summary.scaleY = summary.scaleZ = 0.001;
    }
    // The result points into the fixture's vectors, so it holds only while they live and are not
    // resized. The counts come from the vector sizes, so a cleared vector also gives a count of 0.
    TexturedModel model() const {
        TexturedModel m;
        m.vertexCount = int(vertices.size());
        m.triangleCount = int(triangles.size() / 3);
        m.vertices = vertices.data();
        m.gridVertices = grid.data();
        m.textureCoordinates = uv.data();
        m.triangleVertices = triangles.data();
        m.triangleTextures = textures.data();
        m.textureWidth = m.textureHeight = textureSize;
        m.texturePixels = texture.data();
        return m;
    }
    int convert(const std::string& folder) const {
        const TexturedModel m = model();
        return kxrConvertTexturedModel(m.vertexCount, m.triangleCount, 0, m.vertices, m.gridVertices,
                                       m.textureCoordinates, m.triangleVertices, m.triangleTextures, m.textureWidth,
                                       m.textureHeight, m.texturePixels, folder.c_str(), &summary);
    }
};

// Vertex 2 is the telling one. Its first corner (0.5, 0.5) gives column trunc(2.5) = 2 and row 4 -
// 2 = 2, hence bytes 20, 20; its later corner (1, 0) would be clamped to pixel (3, 3) and give 30,
// 30.
TEST(TexturedModel, FirstCornerDecidesAVertexColour) {
    ModelFixture f;
    const auto colours = vertexTextureColours(f.model());
    ASSERT_EQ(colours.size(), 5u);
    EXPECT_EQ(colours[0], (std::array<int, 3>{0, 0, 7}));    // (0, 1): column 0, row 0
    EXPECT_EQ(colours[1], (std::array<int, 3>{10, 10, 7}));  // (0.25, 0.75): column 1, row 1
    EXPECT_EQ(colours[2], (std::array<int, 3>{20, 20, 7}));  // (0.5, 0.5), not (1, 0)
    EXPECT_EQ(colours[3], (std::array<int, 3>{10, 10, 7}));
    EXPECT_EQ(colours[4], (std::array<int, 3>{16777215, 16777215, 16777215}));
}

// Converting twice into one folder must leave two full copies in both files, which an overwriting
// open would not.
TEST(TexturedModel, PointsAndShapeLinesAreAppended) {
    plat::test::TempDir dir;
    ModelFixture f;
    ASSERT_EQ(f.convert(dir.path()), 1);
    ASSERT_EQ(f.convert(dir.path()), 1);
    // The colours stand in reverse byte order, line ends are written as CR LF, and the unused
    // vertex 4 still gets its line.
    const std::string points =
        "0 0 0.000 0.000 0.000 7 0 0\r\n"
        "0 1 1.500 0.000 0.000 7 10 10\r\n"
        "0 2 1.500 2.250 0.125 7 20 20\r\n"
        "0 3 0.000 2.250 -1.000 7 10 10\r\n"
        "0 4 9.000 9.000 9.000 16777215 16777215 16777215\r\n";
    EXPECT_EQ(plat::test::readBytes(dir.file("modelPoints.xyz")), points + points);

    // The expected line is made from modelShapeKey itself, so the comparison proves the layout of
    // the line; the key is tested only by the two checks at the end.
    SubtreeKey key;
    ASSERT_TRUE(modelShapeKey(f.grid.data(), 5, f.summary, key));
    std::vector<wchar_t> text(26 + 2 * key.byteCount() + 1);
    const std::string line = std::to_string(key.byteCount()) + "\t" + std::to_string(key.depth()) + "\t" +
                             plat::utf8FromWide(key.toText(text.data())) + "\r\n";
    EXPECT_EQ(plat::test::readBytes(dir.file("modelBlocks.inf")), line + line);
    EXPECT_EQ(key.keyLevel(), 31u);
    EXPECT_GT(key.byteCount(), 0u);
}

TEST(TexturedModel, ShapeKeyDepthFallsUntilTheKeyFits) {
    const auto points = testutil::randomPoints(60000, 5, {0, 0, 0}, 1 << 28);
    const PointCloudSummary summary = testutil::summaryFor(points);
    SubtreeKey key;
    ASSERT_TRUE(modelShapeKey(points.data(), int(points.size()), summary, key));
    EXPECT_LE(key.byteCount(), 10000u);
    EXPECT_GT(key.depth(), 2u);

    // The depth is the largest whose key fits.
    std::unique_ptr<OctGrid> tree(testutil::buildPacked(points, 5, false));
    // One level more, on a tree built with the same density class 5, must pass the limit;
    // otherwise the search gave up depth it could have kept.
    SubtreeKey deeper;
    deeper.build(*tree, tree->root, key.depth() + 1);
    EXPECT_GT(deeper.byteCount(), 10000u);

    // A single point's tree holds few levels: the key stays small.
    ASSERT_TRUE(modelShapeKey(points.data(), 1, summary, key));
    EXPECT_LT(key.byteCount(), 32u);
}

// Every case damages a fresh fixture in one way and must fail with a message. Index 5 is the first
// past the five vertices.
TEST(TexturedModel, UnsoundModelsWriteNothing) {
    plat::LogCapture log;
    const struct {
        const char* name;
        void (*damage)(ModelFixture&);
    } cases[] = {
        {"vertex index past the vertices", [](ModelFixture& f) { f.triangles[4] = 5; }},
        {"negative vertex index", [](ModelFixture& f) { f.triangles[0] = -1; }},
        {"negative texture index", [](ModelFixture& f) { f.textures[2] = -3; }},
        {"no texture", [](ModelFixture& f) { f.textureSize = 0; }},
        {"no vertices", [](ModelFixture& f) { f.vertices.clear(), f.grid.clear(), f.triangles.clear(), f.textures.clear(); }},
        {"vertex outside the grid", [](ModelFixture& f) { f.grid[4].z = 1 << 30; }},
    };
    for (const auto& c : cases) {
        plat::test::TempDir dir;
        ModelFixture f;
        c.damage(f);
        log.clear();
        EXPECT_EQ(f.convert(dir.path()), 0) << c.name;
        EXPECT_NE(log.text(), "") << c.name;
        // The grid fault shows only when the octree is built, after the points have been appended,
        // so this case may leave modelPoints.xyz behind. The other cases are refused before any
        // file is opened.
        if (std::string(c.name) != "vertex outside the grid") {
            EXPECT_FALSE(plat::fileExists(dir.wideFile("modelPoints.xyz").c_str())) << c.name;
        }
        EXPECT_FALSE(plat::fileExists(dir.wideFile("modelBlocks.inf").c_str())) << c.name;
    }
}

TEST(TexturedModel, FilesThatCannotBeWrittenFailTheConversion) {
    plat::LogCapture log;
    plat::test::TempDir dir;
    ModelFixture f;
    EXPECT_EQ(f.convert(dir.path() + "/missing"), 0);
    EXPECT_NE(log.text().find("cannot be opened"), std::string::npos);
    // A folder too long for the 1023-character path: nothing is cut or overrun.
    log.clear();
    // The 1010 letters, two slashes and a 15-character file name make 1027 characters even before
    // the temporary folder's own path is added.
    EXPECT_EQ(f.convert(dir.path() + "/" + std::string(1010, 'd')), 0);
    EXPECT_NE(log.text().find("too long"), std::string::npos);
    // One file blocked by a folder of its name: the other is still written.
    ASSERT_TRUE(plat::makeDirectory(dir.wideFile("modelBlocks.inf").c_str()));
    EXPECT_EQ(f.convert(dir.path()), 0);
    EXPECT_EQ(plat::test::readBytes(dir.file("modelPoints.xyz")).substr(0, 8), "0 0 0.00");
}

}  // namespace
}  // namespace kxr
