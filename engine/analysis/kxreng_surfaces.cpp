/*
 * C entry points that pass a host's arguments to the material, atlas, model and surface code and
 * turn the outcome into 1 or 0. The two working loaders let that code fill local vectors first,
 * copy them into malloc'd arrays the host can free, and write the host's outputs last, so a failed
 * load leaves those outputs as they were. Nothing is kept here between calls; the atlas carries
 * the materials from loading to packing.
 */
#include "engine/analysis/kxreng_surfaces.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "engine/analysis/material_atlas.h"
#include "engine/analysis/surface_loading.h"
#include "engine/analysis/textured_model.h"
#include "engine/base/engine_log.h"
#include "platform/text.h"

using namespace kxr;

namespace {

constexpr size_t kSurfacePathChars = 1024;

// A malloc'd copy of a vector's elements (null for none); false when out of memory.
template <typename T>
bool mallocCopy(const std::vector<T>& from, T** to) {
    *to = nullptr;
    // An empty vector succeeds without calling malloc, because malloc(0) may return null and would
    // then look like running out of memory.
    if (from.empty()) return true;
    *to = static_cast<T*>(malloc(from.size() * sizeof(T)));
    if (!*to) return false;
    memcpy(*to, from.data(), from.size() * sizeof(T));
    return true;
}

}  // namespace

int kxrLoadMaterialFile(MaterialAtlas* atlas, const char* path) {
    if (!atlas || !path) return 0;
    std::vector<MaterialRecord> materials;
    if (!readMaterialFile(plat::wideFromAnsi(path).c_str(), materials)) return 0;
    MaterialRecord* array = nullptr;
    if (!mallocCopy(materials, &array)) {
        logPrintf("No memory for the %zu materials of %s\n", materials.size(), path);
        return 0;
    }
    // Count and pointer change together, once the copy exists. An array the atlas held before is
    // not released here; it stays the caller's to free.
    atlas->materialCount = int32_t(materials.size());
    atlas->materials = array;
    return 1;
}

int kxrCreateMaterialAtlas(MaterialAtlas* atlas) { return atlas && packMaterialAtlas(*atlas) ? 1 : 0; }

int kxrConvertTexturedModel(int vertexCount, int triangleCount, int, const Point3Dd* vertices,
                            const Point3Di* gridVertices, const float* textureCoordinates, const int* triangleVertices,
                            const int* triangleTextures, int textureWidth, int textureHeight,
                            const uint8_t* texturePixels, const char* folder, const PointCloudSummary* summary) {
    // The summary is passed on by reference, so null has to stop here; the other pointers and the
    // sizes go into the model as given.
    if (!summary) return 0;
    TexturedModel model;
    model.vertexCount = vertexCount;
    model.triangleCount = triangleCount;
    model.vertices = vertices;
    model.gridVertices = gridVertices;
    model.textureCoordinates = textureCoordinates;
    model.triangleVertices = triangleVertices;
    model.triangleTextures = triangleTextures;
    model.textureWidth = textureWidth;
    model.textureHeight = textureHeight;
    model.texturePixels = texturePixels;
    return convertTexturedModel(model, folder, *summary) ? 1 : 0;
}

int kxrLoadSurface(int* vertexCount, int* triangleCount, int* textureCount, Point3Dd** vertices,
                   float** textureCoordinates, int** triangleVertices, int** triangleTextures, const wchar_t* path) {
    if (!vertexCount || !triangleCount || !textureCount || !vertices || !textureCoordinates || !triangleVertices ||
        !triangleTextures || !path)
        return 0;
    // The terminator counts towards the limit: 1023 characters pass, 1024 are refused. wcsnlen
    // stops looking after 1024, so a longer path is not scanned to its end.
    if (wcsnlen(path, kSurfacePathChars) >= kSurfacePathChars) {
        logPrintf("A surface path must be shorter than %zu characters\n", kSurfacePathChars);
        return 0;
    }
    SurfaceMesh mesh;
    if (!loadSurface(path, mesh)) return 0;
    Point3Dd* v = nullptr;
    float* uv = nullptr;
    int32_t* tv = nullptr;
    int32_t* tt = nullptr;
    if (!mallocCopy(mesh.vertices, &v) || !mallocCopy(mesh.textureCoordinates, &uv) ||
        !mallocCopy(mesh.triangleVertices, &tv) || !mallocCopy(mesh.triangleTextures, &tt)) {
        // Copying stops at the first failure and the later pointers are still null, which free
        // accepts. If the third copy fails, v and uv are released while tv and tt are null.
        free(v), free(uv), free(tv), free(tt);
        logWprintf(L"No memory for the surface %ls\n", path);
        return 0;
    }
    *vertexCount = int(mesh.vertices.size());
    *triangleCount = int(mesh.triangleCount());
    *textureCount = int(mesh.textureCoordinates.size() / 2);
    *vertices = v;
    *textureCoordinates = uv;
    *triangleVertices = tv;
    *triangleTextures = tt;
    return 1;
}

int kxrLoadSurfaceWithMaterials(int*, int*, int*, Point3Dd**, float**, int**, int**, const char*, MaterialAtlas*) {
    return 0;
}
