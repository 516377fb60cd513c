/*
 * Checks the choice of reader, the file lookup, both surface readers and the exported
 * kxrLoadSurface against real files in temporary folders. SurfaceFiles supplies the folder and the
 * captured log, and TinSurface adds a project in the global engine state, since loadSurface takes
 * the .tin frame from there. Damaged input must be refused with a message that names the file.
 * Mutated input may be refused or read, but an accepted mesh must keep its indices within its
 * arrays.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/analysis/kxreng_surfaces.h"
#include "engine/analysis/surface_loading.h"
#include "engine/analysis/surface_testutil.h"
#include "engine/base/engine_state.h"
#include "engine/store/oct_grid.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/mutations.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

using testutil::makeTinFile;
using testutil::TinTestTriangle;

// The extension counts anywhere in the path, so "model.objx" is an .obj model, and "a.tin.obj" is
// a .tin surface although it ends in .obj.
TEST(SurfaceKind, TinIsTestedBeforeObj) {
    const struct {
        const wchar_t* path;
        SurfaceKind kind;
    } cases[] = {
        {L"C:\\Models\\Site.OBJ", SurfaceKind::Obj}, {L"ground.tin", SurfaceKind::Tin},
        {L"x\\GROUND.Tin", SurfaceKind::Tin},        {L"a.tin.obj", SurfaceKind::Tin},
        {L"a.obj.tin", SurfaceKind::Tin},            {L"model.objx", SurfaceKind::Obj},
        {L"surface.txt", SurfaceKind::None},         {L"", SurfaceKind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(surfaceKind(c.path), c.kind) << c.path;
}

TEST(FindFileFoldingCase, MatchesTheNameWithCaseFolded) {
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("Model.obj"), "v 1 2 3\n");
    EXPECT_EQ(findFileFoldingCase(dir.wideFile("Model.obj")), dir.wideFile("Model.obj"));
    const std::wstring found = findFileFoldingCase(dir.widePath() + L"\\MODEL.OBJ");
    // The result must carry the name as stored on disk, not the upper-case spelling that was asked
    // for.
    EXPECT_EQ(plat::nativePath(found), dir.file("Model.obj"));
    EXPECT_EQ(findFileFoldingCase(dir.widePath() + L"\\other.obj"), L"");
    // As a pattern, M*.obj would match Model.obj, so the empty result shows that the name was not
    // used as one.
    EXPECT_EQ(findFileFoldingCase(dir.widePath() + L"\\M*.obj"), L"");  // no wildcards
}

// A loaded project whose tree has the given frame (no other engine state).
class LoadedProject {
public:
    explicit LoadedProject(const PointCloudSummary& frame) : tree_(new OctGrid(0, 1500, 0, true, false)) {
        tree_->summary = frame;
        // loadedProjectFrame gives up unless its guard holds the API lock, so the mutex is created
        // along with the tree.
        engine().apiMutex.create();
        engine().projectTree = tree_.get();
        engine().projectLoaded = true;
    }
    // The body runs before tree_ is destroyed, so the engine's pointer is cleared while the tree
    // still exists.
    ~LoadedProject() {
        engine().projectTree = nullptr;
        engine().projectLoaded = false;
        engine().apiMutex.close();
    }

private:
    // Owns the tree; the engine only holds a plain pointer to it.
    std::unique_ptr<OctGrid> tree_;
};

// z has its own scale and each axis its own offset, so mixed-up axes change the expected numbers.
PointCloudSummary projectFrame() {
    PointCloudSummary s{};
    s.scaleX = s.scaleY = 0.01;
    s.scaleZ = 0.001;
    s.offsetX = 500000;
    s.offsetY = 6000000;
    s.offsetZ = 100;
    return s;
}

// A folder for surface files and the log.
class SurfaceFiles : public ::testing::Test {
protected:
    plat::test::TempDir dir;
    plat::LogCapture log;

    std::wstring write(const std::string& name, const std::string& bytes) {
        plat::test::writeBytes(dir.file(name), bytes);
        return dir.wideFile(name);
    }
};

class TinSurface : public SurfaceFiles {
protected:
    LoadedProject project{projectFrame()};
    // Four vertices make 0 to 3 the valid indices. The negative units check that coordinates are
    // read as signed.
    const std::vector<Point3Di> vertices = {{0, 0, 0}, {100, 0, 5000}, {0, 200, -1000}, {-7, 3, 2}};
};

TEST_F(TinSurface, VerticesInTheProjectFrameAndFlaggedTrianglesLeftOut) {
    const std::wstring path = write("ground.tin", makeTinFile(vertices, {{1, 2, 3, 0}, {3, 2, 1, 0x10}, {0, 1, 3, 0x04}}));
    SurfaceMesh mesh;
    ASSERT_TRUE(loadSurface(path.c_str(), mesh)) << log.text();
    ASSERT_EQ(mesh.vertices.size(), 4u);
    // Grid units times scale plus offset: 100 * 0.01 + 500000 here, 200 * 0.01 + 6000000 for y and
    // 5000 * 0.001 + 100 for z below.
    EXPECT_DOUBLE_EQ(mesh.vertices[1].x, 500001.0);
    EXPECT_DOUBLE_EQ(mesh.vertices[2].y, 6000002.0);
    EXPECT_DOUBLE_EQ(mesh.vertices[1].z, 105.0);
    EXPECT_DOUBLE_EQ(mesh.vertices[3].x, 500000 - 0.07);
    // (0, 0, 0) first, then the file's triangles without the bits 0x08, 0x10, 0x20.
    EXPECT_EQ(mesh.triangleVertices, (std::vector<int32_t>{0, 0, 0, 1, 2, 3, 0, 1, 3}));
    EXPECT_TRUE(mesh.textureCoordinates.empty());
    EXPECT_TRUE(mesh.triangleTextures.empty());
}

TEST_F(TinSurface, EveryHiddenFlagBitLeavesATriangleOut) {
    // Each hidden bit alone, the three together, and then every bit set.
    for (uint32_t flags : {0x08u, 0x10u, 0x20u, 0x38u, 0xFFFFFFFFu}) {
        const std::wstring path = write("flags.tin", makeTinFile(vertices, {{1, 2, 3, 0}, {3, 2, 1, flags}}));
        SurfaceMesh mesh;
        ASSERT_TRUE(readTinSurface(path.c_str(), projectFrame(), mesh));
        // The two are the leading (0, 0, 0) and the unflagged triangle.
        EXPECT_EQ(mesh.triangleCount(), 2u) << flags;
    }
}

TEST_F(TinSurface, LongHeaderIsSkippedPastWhatIsRead) {
    // 7240 header bytes are read, the other 2760 skipped.
    const std::wstring path = write("long.tin", makeTinFile(vertices, {{0, 1, 2, 0}}, 10000));
    SurfaceMesh mesh;
    ASSERT_TRUE(readTinSurface(path.c_str(), projectFrame(), mesh)) << log.text();
    EXPECT_EQ(mesh.vertices.size(), 4u);
    // These indices come out only if reading resumed after the whole header; going on behind the
    // 7240 bytes would take header bytes for vertices.
    EXPECT_EQ(mesh.triangleVertices, (std::vector<int32_t>{0, 0, 0, 0, 1, 2}));
}

// The folder holds no origo.txt, so reading the file as an .obj model would fail. It has no
// triangles of its own, and the one counted is the leading (0, 0, 0).
TEST_F(TinSurface, PathWithBothExtensionsReadsAsTin) {
    const std::wstring path = write("site.obj.tin", makeTinFile(vertices, {}));
    SurfaceMesh mesh;
    ASSERT_TRUE(loadSurface(path.c_str(), mesh));
    EXPECT_EQ(mesh.vertices.size(), 4u);
    EXPECT_EQ(mesh.triangleCount(), 1u);
}

TEST_F(TinSurface, NameFoundWithCaseFolded) {
    write("Ground.TIN", makeTinFile(vertices, {}));
    SurfaceMesh mesh;
    // Goes through loadSurface because the lookup happens there; readTinSurface opens the path as
    // given.
    EXPECT_TRUE(loadSurface((dir.widePath() + L"\\ground.tin").c_str(), mesh)) << log.text();
}

// Uses no TinSurface fixture, since that would load a project. The file itself is well formed, so
// the refusal comes from the absent project alone.
TEST(TinSurfaceWithoutProject, IsRefused) {
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("ground.tin"), makeTinFile({{1, 2, 3}}, {}));
    plat::LogCapture log;
    SurfaceMesh mesh;
    EXPECT_FALSE(loadSurface(dir.wideFile("ground.tin").c_str(), mesh));
    EXPECT_NE(log.text().find("needs a loaded project"), std::string::npos);
}

TEST_F(TinSurface, DamagedFilesAreRefusedWithAMessage) {
    // Index 4 is the first one past the four vertices.
    std::string badIndex = makeTinFile(vertices, {{0, 1, 4, 0}});
    // 104 is the 4 length bytes plus a header of 100. The vertex cut thus leaves 40 of 64 vertex
    // bytes, and the triangle cut 40 of 56 triangle bytes; both fail the size check before a
    // record is read. The header of 40 bytes ends before the counts at 44 and 48.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header length only", makeTinFile(vertices, {}).substr(0, 4)},
        {"header past the end", makeTinFile(vertices, {}, 100).substr(0, 90)},
        {"header without counts", makeTinFile({}, {}, 40)},
        {"no vertices", makeTinFile({}, {})},
        {"vertices cut", makeTinFile(vertices, {}).substr(0, 104 + 40)},
        {"triangles cut", makeTinFile(vertices, {{0, 1, 2, 0}, {0, 1, 2, 0}}).substr(0, 104 + 64 + 40)},
        {"vertex index past the vertices", badIndex},
    };
    for (const auto& c : cases) {
        // Every case writes the same file name, so the log is emptied first; otherwise an earlier
        // message would satisfy the check.
        log.clear();
        const std::wstring path = write("bad.tin", c.bytes);
        SurfaceMesh mesh;
        EXPECT_FALSE(readTinSurface(path.c_str(), projectFrame(), mesh)) << c.name;
        EXPECT_NE(log.text().find("bad.tin"), std::string::npos) << c.name << ": " << log.text();
    }
    // A hidden triangle is not returned, so its indices do not matter.
    const std::wstring hidden = write("hidden.tin", makeTinFile(vertices, {{0, 1, 99, 0x08}}));
    SurfaceMesh mesh;
    EXPECT_TRUE(readTinSurface(hidden.c_str(), projectFrame(), mesh));
}

TEST_F(TinSurface, MutatedFilesAreRefusedOrReadWithinBounds) {
    const std::string valid = makeTinFile(vertices, {{1, 2, 3, 0}, {3, 2, 1, 0x10}, {0, 1, 2, 0}}, 60);
    // Offsets in a file with a 60-byte header: the header length at 0, the counts at 4 + 44 and 4
    // + 48, the first vertex at 64, the first triangle at 64 + 4 * 16 = 128 and its flags at 128 +
    // 24 = 152.
    const std::vector<plat::test::MutationField> fields = {{0, 4}, {48, 4}, {52, 4}, {64, 4}, {128, 4}, {152, 4}};
    for (const plat::test::Mutation& m : plat::test::mutateFile(valid, 7, 200, 300, 64, fields)) {
        const std::wstring path = write("mutated.tin", m.bytes);
        SurfaceMesh mesh;
        // Refusal is a valid outcome; only accepted files are checked further.
        if (!readTinSurface(path.c_str(), projectFrame(), mesh)) continue;
        ASSERT_FALSE(mesh.vertices.empty()) << m.name;
        // Each vertex takes 16 bytes in the file, so an accepted file cannot yield more vertices
        // than its size allows.
        ASSERT_LE(mesh.vertices.size() * 16, m.bytes.size()) << m.name;
        // The cast turns a negative index into a huge one, so a single comparison covers both ends
        // of the range.
        for (int32_t v : mesh.triangleVertices) ASSERT_LT(size_t(v), mesh.vertices.size()) << m.name;
    }
}

using ObjSurface = SurfaceFiles;

TEST_F(ObjSurface, ModelShiftedByItsOrigin) {
    write("origo.txt", "1000 2000\n");  // no z: 0
    const std::wstring path = write("square.obj", testutil::squareObjModel());
    SurfaceMesh mesh;
    ASSERT_TRUE(loadSurface(path.c_str(), mesh)) << log.text();
    // The comment holding "v " is a vertex line too; "vn" lines match nothing.
    ASSERT_EQ(mesh.vertices.size(), 5u);
    EXPECT_DOUBLE_EQ(mesh.vertices[0].x, 1000.0);
    EXPECT_DOUBLE_EQ(mesh.vertices[2].x, 1010.0);
    EXPECT_DOUBLE_EQ(mesh.vertices[3].y, 2010.0);
    EXPECT_DOUBLE_EQ(mesh.vertices[3].z, 0.5);
    EXPECT_EQ(mesh.textureCoordinates, (std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}));
    // The comment's vertex takes index 0, so the square's corners are 1 to 4 while their texture
    // coordinates are 0 to 3.
    EXPECT_EQ(mesh.triangleVertices, (std::vector<int32_t>{1, 2, 3, 1, 3, 4}));
    EXPECT_EQ(mesh.triangleTextures, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
}

TEST_F(ObjSurface, OriginFileFormsAndCase) {
    // At least two numbers must convert: "1000" gives one, and "x 1 2" gives none because scanning
    // stops at the x.
    const struct {
        const char* name;
        const char* text;  // null: no file
        bool read;
        Point3Dd origin;
    } cases[] = {
        {"origo.txt", "1000 2000\n", true, {1000, 2000, 0}},
        {"ORIGO.TXT", "1 2 3", true, {1, 2, 3}},
        {"origo.txt", "\xEF\xBB\xBF" "5\r\n6\r\n7\r\n", true, {5, 6, 7}},  // UTF-8 mark, one number a line
        {"origo.txt", "1000", false, {}},
        {"origo.txt", "", false, {}},
        {"origo.txt", "x 1 2", false, {}},
        {nullptr, nullptr, false, {}},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no origin file of an earlier case can be found.
        plat::test::TempDir folder;
        if (c.text) plat::test::writeBytes(folder.file(c.name), c.text);
        Point3Dd origin{-1, -1, -1};
        EXPECT_EQ(readModelOrigin(folder.widePath(), origin), c.read) << (c.text ? c.text : "no file");
        if (!c.read) continue;
        EXPECT_EQ(origin.x, c.origin.x);
        EXPECT_EQ(origin.y, c.origin.y);
        EXPECT_EQ(origin.z, c.origin.z);
    }
}

TEST_F(ObjSurface, LinesThatDoNotConvert) {
    write("origo.txt", "0 0 0");
    const std::wstring path = write("m.obj",
                                    "v 1 2\n"            // z does not convert: 0
                                    "v 4 5 6\n"
                                    "v 7 8 9\n"
                                    "vt 0.25\n"          // v does not convert: 0
                                    "f 1 2 3\n"          // no texture indices: skipped
                                    "f 1/1/1 2/1/1 3/1/1\n"  // with normals: skipped
                                    "f 1/1 2/1 3/1 4/1\n"    // a fourth corner is not read
                                    "# one of many\n");      // "f " in a comment: skipped
    SurfaceMesh mesh;
    ASSERT_TRUE(readObjSurface(path.c_str(), mesh)) << log.text();
    // The three "v " lines; none of the other lines holds a "v " followed by numbers or otherwise.
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[0].z, 0.0);
    EXPECT_EQ(mesh.textureCoordinates, (std::vector<float>{0.25f, 0.0f}));
    // Only the line with four corners yields a triangle, made of its first three.
    EXPECT_EQ(mesh.triangleVertices, (std::vector<int32_t>{0, 1, 2}));
    // The three are the line without texture indices, the one with normals and the comment, whose
    // "of " contains "f ".
    EXPECT_NE(log.text().find("3 triangle lines"), std::string::npos) << log.text();
}

TEST_F(ObjSurface, RefusedModels) {
    write("origo.txt", "0 0 0");
    // An index of 0 or -1 converts as a number, so its line is not skipped; the index check
    // refuses the whole model because both lie below 1. The texture cases fail in the same check,
    // against the count of "vt " lines.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"vertex past the end", "v 0 0 0\nv 1 0 0\nvt 0 0\nf 1/1 2/1 3/1\n"},
        {"vertex zero", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nf 0/1 1/1 2/1\n"},
        {"relative vertex", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nf -1/1 1/1 2/1\n"},
        {"texture past the end", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nf 1/1 2/2 3/1\n"},
        {"no texture coordinates", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1/1 2/1 3/1\n"},
        {"huge index", "v 0 0 0\nvt 0 0\nf 1/1 1/1 99999999999/1\n"},
    };
    for (const auto& c : cases) {
        log.clear();
        const std::wstring path = write("bad.obj", c.text);
        SurfaceMesh mesh;
        EXPECT_FALSE(readObjSurface(path.c_str(), mesh)) << c.name;
        EXPECT_NE(log.text().find("bad.obj"), std::string::npos) << c.name << ": " << log.text();
    }
}

TEST_F(ObjSurface, WithoutFolderOrOriginOrFile) {
    write("square.obj", testutil::squareObjModel());
    SurfaceMesh mesh;
    EXPECT_FALSE(loadSurface(L"square.obj", mesh));  // no folder for origo.txt
    EXPECT_FALSE(loadSurface(dir.wideFile("square.obj").c_str(), mesh));  // no origo.txt
    // From here on the origin exists, so the next refusal is due to the model file, and the same
    // square.obj that failed above loads at the end.
    write("origo.txt", "1 2 3");
    EXPECT_FALSE(loadSurface(dir.wideFile("missing.obj").c_str(), mesh));
    // Refused for its extension, before a file is looked for.
    EXPECT_FALSE(loadSurface(dir.wideFile("square.ply").c_str(), mesh));
    EXPECT_TRUE(loadSurface(dir.wideFile("square.obj").c_str(), mesh));
}

TEST_F(ObjSurface, LongLinesArriveInPieces) {
    write("origo.txt", "0 0 0");
    // A vertex line of 1500 characters: its second piece holds no "v " and is skipped.
    std::string longLine = "v 1 2 3" + std::string(1493, ' ') + "\n";
    const std::wstring path = write("long.obj", longLine + std::string(1100, 'x') + "v 4 5 6\n");
    SurfaceMesh mesh;
    ASSERT_TRUE(readObjSurface(path.c_str(), mesh));
    // The second line's second piece, "x...v 4 5 6", is a vertex line read from its third character.
    ASSERT_EQ(mesh.vertices.size(), 2u);
    EXPECT_EQ(mesh.vertices[0].x, 1.0);
    // The piece still begins with x characters at the point where reading starts, so no field
    // converts and all three stay 0.
    EXPECT_EQ(mesh.vertices[1].x, 0.0);
}

TEST_F(ObjSurface, MutatedModelsKeepTheirIndicesWithinBounds) {
    // The origin file stays intact, so each refusal or result depends on the mutated model alone.
    write("origo.txt", "10 20 30");
    const std::string valid = testutil::squareObjModel();
    for (const plat::test::Mutation& m : plat::test::mutateFile(valid, 11, 0, 400, valid.size())) {
        const std::wstring path = write("mutated.obj", m.bytes);
        SurfaceMesh mesh;
        if (!readObjSurface(path.c_str(), mesh)) continue;
        for (int32_t v : mesh.triangleVertices) ASSERT_LT(size_t(v), mesh.vertices.size()) << m.name;
        // Texture coordinates are stored as two floats each, hence the halved size.
        for (int32_t t : mesh.triangleTextures) ASSERT_LT(size_t(t), mesh.textureCoordinates.size() / 2) << m.name;
    }
}

TEST_F(ObjSurface, ExportHandsOverArraysAndLeavesThePathAlone) {
    write("origo.txt", "1000 2000\n");
    write("model.obj", testutil::squareObjModel());
    // The file on disk is model.obj, so the export has to find it with case folded and still leave
    // the caller's string unchanged.
    std::wstring path = dir.widePath() + L"\\MODEL.OBJ";
    const std::wstring before = path;
    int nv = -1, nt = -1, nuv = -1;
    Point3Dd* v = nullptr;
    float* uv = nullptr;
    int *tv = nullptr, *tt = nullptr;
    ASSERT_EQ(kxrLoadSurface(&nv, &nt, &nuv, &v, &uv, &tv, &tt, path.c_str()), 1) << log.text();
    EXPECT_EQ(path, before);
    EXPECT_EQ(nv, 5);
    EXPECT_EQ(nt, 2);
    EXPECT_EQ(nuv, 4);
    EXPECT_EQ(v[4].y, 2010.0);
    // Entry 5 is the v of the third coordinate (1, 1). In the two index arrays below, entry 5 is
    // the last corner of the second triangle.
    EXPECT_EQ(uv[5], 1.0f);
    EXPECT_EQ(tv[5], 4);
    EXPECT_EQ(tt[5], 3);
    // The caller owns the four arrays and releases them with free.
    free(v), free(uv), free(tv), free(tt);

    // Failures leave the outputs as they were.
    EXPECT_EQ(kxrLoadSurface(&nv, &nt, &nuv, &v, &uv, &tv, &tt, dir.wideFile("none.obj").c_str()), 0);
    const std::wstring tooLong(1024, L'a');
    EXPECT_EQ(kxrLoadSurface(&nv, &nt, &nuv, &v, &uv, &tv, &tt, (tooLong + L".obj").c_str()), 0);
    // Checks a count rather than an array, because the arrays were freed above.
    EXPECT_EQ(nv, 5);
    EXPECT_EQ(kxrLoadSurfaceWithMaterials(&nv, &nt, &nuv, &v, &uv, &tv, &tt, "model.obj", nullptr), 0);
}

}  // namespace
}  // namespace kxr
