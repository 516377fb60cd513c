// Surface files: the input read as a .tin surface, as an .obj model (beside a
// valid origo.txt) and as an origo.txt. A surface that is read must keep every
// triangle's indices within its vertices and texture coordinates.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/analysis/surface_loading.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

using namespace kxr;

namespace {

// The folders of this process: one for the surfaces, one for an origo.txt of the input.
const plat::test::TempDir& surfaceFolder() {
    static const plat::test::TempDir dir;
    return dir;
}
const plat::test::TempDir& originFolder() {
    static const plat::test::TempDir dir;
    return dir;
}

void check(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "surface_fuzz: %s\n", what);
    abort();
}

void checkMesh(const SurfaceMesh& mesh) {
    check(mesh.triangleVertices.size() % 3 == 0, "triangle vertex indices come in threes");
    for (int32_t v : mesh.triangleVertices) check(v >= 0 && size_t(v) < mesh.vertices.size(), "vertex index outside");
    check(mesh.textureCoordinates.size() % 2 == 0, "texture coordinates come in pairs");
    for (int32_t t : mesh.triangleTextures)
        check(t >= 0 && size_t(t) < mesh.textureCoordinates.size() / 2, "texture index outside");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const plat::test::TempDir& dir = surfaceFolder();
    plat::test::writeBytes(dir.file("origo.txt"), "1000 2000 30\n");
    plat::test::writeBytes(dir.file("input.tin"), bytes);
    plat::test::writeBytes(dir.file("input.obj"), bytes);

    PointCloudSummary frame{};
    frame.scaleX = frame.scaleY = frame.scaleZ = 0.001;
    frame.offsetX = 500000;
    SurfaceMesh tin;
    if (readTinSurface(dir.wideFile("input.tin").c_str(), frame, tin)) {
        check(!tin.vertices.empty() && tin.vertices.size() * sizeof(TinVertexRecord) <= size, "vertices beyond the file");
        check(tin.textureCoordinates.empty() && tin.triangleTextures.empty(), ".tin with texture coordinates");
        checkMesh(tin);
    }
    SurfaceMesh obj;
    if (readObjSurface(dir.wideFile("input.obj").c_str(), obj)) {
        check(obj.triangleTextures.size() == obj.triangleVertices.size(), "texture indices for every corner");
        checkMesh(obj);
    }

    plat::test::writeBytes(originFolder().file("origo.txt"), bytes);
    Point3Dd origin{};
    readModelOrigin(originFolder().widePath(), origin);
    return 0;
}
