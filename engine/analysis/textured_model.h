// Textured triangle models turned into coloured points: every vertex takes the
// texture colour at its texture coordinate; the points are appended to
// "modelPoints.xyz" and the shape of their octree to "modelBlocks.inf".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/point_types.h"
#include "engine/store/subtree_key.h"

namespace kxr {

// A textured model as the caller read it (nothing owned).
struct TexturedModel {
    int vertexCount = 0;
    int triangleCount = 0;
    const Point3Dd* vertices = nullptr;
    const Point3Di* gridVertices = nullptr;  // the same vertices in grid units
    const float* textureCoordinates = nullptr;  // (u, v) pairs, v upward
    const int* triangleVertices = nullptr;  // three per triangle, 0-based
    const int* triangleTextures = nullptr;  // three per triangle, 0-based
    int textureWidth = 0;
    int textureHeight = 0;
    const uint8_t* texturePixels = nullptr;  // 3 bytes per pixel, row 0 at the top
};

// The colour given to a vertex that no triangle uses, in each of its three fields.
constexpr int kUnusedVertexColour = 16777215;

// The texture pixel (column, row) of a texture coordinate: column W u + 1/2 and
// row H - (H v + 1/2), both cut to whole pixels in single precision and clamped to
// the image (a coordinate off the image takes the nearest edge pixel).
void texturePixel(float u, float v, int width, int height, int* column, int* row);

// Checks the model: vertices, a texture and arrays present, every triangle's
// vertex index within the vertices and texture index not negative. False with
// a message naming the fault.
bool checkTexturedModel(const TexturedModel& model);

// The three bytes of the texture pixel of every vertex, taken from the first
// triangle corner that uses it; kUnusedVertexColour for vertices no triangle uses.
// The model must have passed checkTexturedModel.
std::vector<std::array<int, 3>> vertexTextureColours(const TexturedModel& model);

// The shape key of the model's octree: built from the grid vertices under the
// summary (its count set to the vertex count) to depth root level - 13 (2 for a
// root of level 14 or lower), less while the key holds more than 10000 bytes and
// the depth is above 2. False, with a message, when the vertices do not fit the grid.
bool modelShapeKey(const Point3Di* gridVertices, int vertexCount, const PointCloudSummary& summary, SubtreeKey& key);

// Appends the model's points to folder/modelPoints.xyz and its shape line to
// folder/modelBlocks.inf (folder is 8-bit text). Each file is written when it can
// be; true when the model was sound and both were written.
bool convertTexturedModel(const TexturedModel& model, const char* folder, const PointCloudSummary& summary);

}  // namespace kxr
