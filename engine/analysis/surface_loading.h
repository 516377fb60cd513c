// Triangulated surfaces read from files: .tin surfaces, whose vertices are in the
// grid units of the loaded project, and Wavefront .obj models with texture
// coordinates, shifted by the origin in "origo.txt" beside the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/point_types.h"

namespace kxr {

// A surface as read: vertices in project coordinates, three vertex indices per
// triangle and, for .obj models, texture coordinates (u, v) with three texture
// indices per triangle. Every index lies within its array.
struct SurfaceMesh {
    std::vector<Point3Dd> vertices;
    std::vector<int32_t> triangleVertices;
    std::vector<float> textureCoordinates;
    std::vector<int32_t> triangleTextures;

    size_t triangleCount() const { return triangleVertices.size() / 3; }
};

enum class SurfaceKind { None, Tin, Obj };

// ".tin" anywhere in the path (letter case folded) makes a .tin surface, else
// ".obj" anywhere an .obj model.
SurfaceKind surfaceKind(const wchar_t* path);

// The path of the file named by path on this case-sensitive file system: path
// itself when it exists, else the first entry of its folder whose name matches
// with a to z folded; empty when there is none.
std::wstring findFileFoldingCase(const std::wstring& path);

// .tin layout: a u32 header length L, the header (vertex and triangle counts as
// int32 at header offsets 44 and 48; only its first 7240 bytes are read), then
// the vertex records and the triangle records.
struct TinVertexRecord {
    int32_t x, y, z;  // grid units
    uint32_t unused;
};
struct TinTriangleRecord {
    uint32_t vertex[3];
    uint8_t unused[12];
    uint32_t flags;
};
static_assert(sizeof(TinVertexRecord) == 16);
static_assert(sizeof(TinTriangleRecord) == 28);
static_assert(offsetof(TinTriangleRecord, flags) == 24);

constexpr uint32_t kTinHeaderBytesRead = 7240;
constexpr uint32_t kTinVertexCountOffset = 44;
constexpr uint32_t kTinTriangleCountOffset = 48;
// Triangles with any of these flag bits are not part of the surface.
constexpr uint32_t kTinHiddenTriangleFlags = 0x38;

// Reads a .tin surface; frame holds the scale and offset of its grid. The result
// starts with the triangle (0, 0, 0), then the file's triangles without hidden
// flags. False, with a message, for a file that cannot be read, holds no vertices
// or whose counts or vertex indices do not fit what it holds.
bool readTinSurface(const wchar_t* path, const PointCloudSummary& frame, SurfaceMesh& out);

// Reads the origin of an .obj model from the first numbers of origo.txt in folder
// (a missing z is 0). False, with a message, when the file is missing or holds
// fewer than two numbers.
bool readModelOrigin(const std::wstring& folder, Point3Dd& origin);

// Reads an .obj model: "v" lines (x y z, shifted by the origin of origo.txt in
// the model's folder), "vt" lines (u v) and "f" lines of three vertex/texture
// index pairs; other lines are ignored. A line that holds "v " anywhere is a
// vertex line, else one with "f " a triangle line, else one with "vt " a texture
// line. Fields that do not convert are 0; a triangle line without three index
// pairs is skipped. False, with a message, when a file cannot be read or a
// triangle's index lies outside the model.
bool readObjSurface(const wchar_t* path, SurfaceMesh& out);

// The scale and offset of the loaded project's tree; false without a project.
bool loadedProjectFrame(PointCloudSummary* frame);

// Reads the surface a path names (see surfaceKind); .tin surfaces need a loaded
// project. False, with a message, otherwise.
bool loadSurface(const wchar_t* path, SurfaceMesh& out);

}  // namespace kxr
