// Textured surfaces: material files and their texture atlas, textured models
// turned into coloured points, and triangulated surfaces (.tin, .obj) loaded in
// the loaded project's frame.
//
// Arrays the engine hands over (materials, the atlas image, the surface arrays)
// are allocated with malloc; the caller releases them with free.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine/base/kxr_api.h"
#include "engine/base/point_types.h"

// One material of a .mtl file. The engine fills name, texture path and the
// diffuse colour; the caller sets pixels, height and width of the textures it
// loaded (3 bytes per pixel, height rows of width x 3 bytes, row 0 first) and
// leaves pixels null for the others; the atlas sets atlas x and y.
struct MaterialRecord {
    char name[1024];         // after "newmtl", NUL-terminated
    char texturePath[1024];  // the value of "map_Kd", NUL-terminated
    uint32_t atlasX;         // column of the texture's left edge in the atlas
    uint32_t atlasY;         // row of its top edge (0)
    uint8_t* pixels;
    uint32_t height;
    uint32_t width;
    float kd[3];  // diffuse colour r, g, b
    uint32_t reserved;
};

// The materials of one file and, once packed, their textures side by side in one
// image (3 bytes per pixel, rows of width x 3 bytes, row 0 first).
struct MaterialAtlas {
    int32_t materialCount;
    uint32_t reserved;
    MaterialRecord* materials;
    uint8_t* atlasPixels;
    uint32_t atlasHeight;
    uint32_t atlasWidth;
};

static_assert(sizeof(MaterialRecord) == 2088);
static_assert(offsetof(MaterialRecord, texturePath) == 1024);
static_assert(offsetof(MaterialRecord, atlasX) == 2048);
static_assert(offsetof(MaterialRecord, pixels) == 2056);
static_assert(offsetof(MaterialRecord, height) == 2064);
static_assert(offsetof(MaterialRecord, kd) == 2072);
static_assert(sizeof(MaterialAtlas) == 32);
static_assert(offsetof(MaterialAtlas, materials) == 8);
static_assert(offsetof(MaterialAtlas, atlasPixels) == 16);
static_assert(offsetof(MaterialAtlas, atlasHeight) == 24);
static_assert(offsetof(MaterialAtlas, atlasWidth) == 28);

// Reads the materials of a .mtl file (narrow path) into the atlas: material count
// and a new materials array; the atlas image fields are left alone. 1 read, 0 when
// the file cannot be read (the atlas is untouched then).
KXR_EXTERN_C KXR_API int kxrLoadMaterialFile(MaterialAtlas* atlas, const char* path);
// Packs the textures of the materials whose pixels are set left to right, top
// aligned, in material order, into a new atlas image and records where each one
// landed. 1 packed; 0 (atlas untouched) when the image would be too large or
// cannot be allocated.
KXR_EXTERN_C KXR_API int kxrCreateMaterialAtlas(MaterialAtlas* atlas);

// Colours the vertices of a textured triangle model from its texture and appends
// them to "modelPoints.xyz", and the shape of their octree to "modelBlocks.inf",
// in folder (narrow path). Texture coordinates are (u, v) pairs, v upward; the
// texture is width x height pixels of 3 bytes, row 0 at the top. 1 when both files
// were written; 0 with a message when the model is not sound (an index outside its
// array, no vertices, no texture) or a file could not be written.
KXR_EXTERN_C KXR_API int kxrConvertTexturedModel(int vertexCount, int triangleCount, int unused,
                                                 const Point3Dd* vertices, const Point3Di* gridVertices,
                                                 const float* textureCoordinates, const int* triangleVertices,
                                                 const int* triangleTextures, int textureWidth, int textureHeight,
                                                 const uint8_t* texturePixels, const char* folder,
                                                 const PointCloudSummary* summary);

// Loads a triangulated surface: a .tin file (vertices in the loaded project's grid
// units) or a Wavefront .obj model with texture coordinates, shifted by the origin
// in "origo.txt" beside it. The file is found with its name's letter case folded;
// path (fewer than 1024 characters) is left as it is. 1 with new arrays (.tin:
// texture count 0 and both texture arrays null); 0, outputs untouched, otherwise.
KXR_EXTERN_C KXR_API int kxrLoadSurface(int* vertexCount, int* triangleCount, int* textureCount, Point3Dd** vertices,
                                        float** textureCoordinates, int** triangleVertices, int** triangleTextures,
                                        const wchar_t* path);
// Not supported: 0, with no effect.
KXR_EXTERN_C KXR_API int kxrLoadSurfaceWithMaterials(int* vertexCount, int* triangleCount, int* textureCount,
                                                     Point3Dd** vertices, float** textureCoordinates,
                                                     int** triangleVertices, int** triangleTextures, const char* path,
                                                     MaterialAtlas* atlas);
