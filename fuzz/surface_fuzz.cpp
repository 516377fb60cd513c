// Surface files: the input read as a .tin surface (in a project frame), as an .obj
// model (beside a valid origo.txt) and as an origo.txt. A surface that is read must
// keep every triangle's indices within its vertices and texture coordinates.
#include "engine/analysis/surface_loading.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/log.h"

using namespace kxr;

namespace {

void checkMesh(const SurfaceMesh& mesh) {
    KXR_FUZZ_CHECK(mesh.triangleVertices.size() % 3 == 0);
    for (int32_t v : mesh.triangleVertices) KXR_FUZZ_CHECK(v >= 0 && size_t(v) < mesh.vertices.size());
    KXR_FUZZ_CHECK(mesh.textureCoordinates.size() % 2 == 0);
    for (int32_t t : mesh.triangleTextures) KXR_FUZZ_CHECK(t >= 0 && size_t(t) < mesh.textureCoordinates.size() / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::string_view bytes = fuzz::bytesOf(data, size);
    fuzz::writeFile("origo.txt", "1000 2000 30\n");

    PointCloudSummary frame{};
    frame.scaleX = frame.scaleY = frame.scaleZ = 0.001;
    frame.offsetX = 500000;
    SurfaceMesh tin;
    if (readTinSurface(fuzz::writeFile("input.tin", bytes).c_str(), frame, tin)) {
        // No more vertices than the file has records for.
        KXR_FUZZ_CHECK(!tin.vertices.empty() && tin.vertices.size() * sizeof(TinVertexRecord) <= size);
        KXR_FUZZ_CHECK(tin.textureCoordinates.empty() && tin.triangleTextures.empty());
        checkMesh(tin);
    }
    SurfaceMesh obj;
    if (readObjSurface(fuzz::writeFile("input.obj", bytes).c_str(), obj)) {
        KXR_FUZZ_CHECK(obj.triangleTextures.size() == obj.triangleVertices.size());
        checkMesh(obj);
    }

    fuzz::writeFile("origo.txt", bytes);
    Point3Dd origin{};
    readModelOrigin(plat::widePath(fuzz::folder()), origin);
    return 0;
}
