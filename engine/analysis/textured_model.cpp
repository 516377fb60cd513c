/*
 * Checks a textured model, picks one texture pixel per vertex and appends the results to two text
 * files. convertTexturedModel drives the other functions, and the check must come first, because
 * the colour lookup then indexes the arrays without testing anything. The points file takes the
 * double coordinates and the colours; the shape line takes only the grid vertices, through an
 * octree and its key. The two outputs are independent, so one can be written while the other
 * fails. No state is kept between calls.
 */
#include "engine/analysis/textured_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <memory>

#include "engine/base/engine_log.h"
#include "engine/store/oct_grid.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kxr {

namespace {

constexpr int kPathChars = 1024;
constexpr uint32_t kModelDensityClass = 5;
constexpr uint32_t kMaxKeyBytes = 10000;

// folder/name in a path of at most 1023 characters, as wide text; false when it
// does not fit.
bool modelFilePath(const char* folder, const char* name, std::wstring& path) {
    char buffer[kPathChars];
    const int n = snprintf(buffer, sizeof buffer, "%s/%s", folder, name);
    // snprintf returns the length the whole path needs, so 1024 or more means it was cut; 1023
    // characters still leave room for the terminator.
    if (n < 0 || n >= kPathChars) {
        logPrintf("The path of %s in %s is too long\n", name, folder);
        return false;
    }
    path = plat::wideFromAnsi(buffer);
    return true;
}

// Clamps a whole pixel number held in a float to [0, size - 1]; NaN gives 0.
int clampPixel(float value, int size) {
    // Written as a negated comparison so that NaN, for which every comparison is false, takes this
    // branch along with the negative values.
    if (!(value >= 0.0f)) return 0;
    // Compared while still a float, because converting a value such as 1e30 to int is undefined.
    if (value >= float(size - 1)) return size - 1;
    return int(value);
}

bool writePoints(const TexturedModel& model, const std::vector<std::array<int, 3>>& colours, const std::wstring& path) {
    plat::TextWriter out;
    if (!out.open(path.c_str(), plat::TextEncoding::Ansi, true)) {
        logWprintf(L"%ls cannot be opened for writing\n", path.c_str());
        return false;
    }
    std::wstring chunk;
    // At three decimals the largest double takes 314 characters with its sign, so three take 942
    // and the integers still fit in 1200.
    wchar_t line[1200];
    bool ok = true;
    for (int i = 0; i < model.vertexCount && ok; ++i) {
        const Point3Dd& p = model.vertices[i];
        const std::array<int, 3>& c = colours[size_t(i)];
        // The colour bytes go out in reverse order: a pixel stored as 10, 20, 7 ends the line with
        // "7 20 10".
        const int n = swprintf(line, std::size(line), L"0 %d %.3lf %.3lf %.3lf %d %d %d\n", i, p.x, p.y, p.z, c[2],
                               c[1], c[0]);
        if (n < 0) {
            ok = false;
            break;
        }
        chunk.append(line, size_t(n));
        // Text is gathered to about a million characters per write, so a model of many vertices
        // neither makes a call per line nor holds the whole file in memory.
        if (chunk.size() >= (1u << 20)) {
            ok = out.write(chunk);
            chunk.clear();
        }
    }
    if (ok) ok = out.write(chunk);
    // The file is closed even after a failed write, and a failed close alone is enough to report
    // failure.
    if (!out.close()) ok = false;
    if (!ok) logWprintf(L"%ls could not be written\n", path.c_str());
    return ok;
}

bool writeShapeLine(const TexturedModel& model, const PointCloudSummary& summary, const std::wstring& path) {
    SubtreeKey key;
    // The key is built before the file is opened, so vertices that do not fit the grid leave
    // modelBlocks.inf untouched.
    if (!modelShapeKey(model.gridVertices, model.vertexCount, summary, key)) return false;
    std::vector<wchar_t> text(26 + 2 * size_t(key.byteCount()) + 1);
    key.toText(text.data());
    plat::TextWriter out;
    if (!out.open(path.c_str(), plat::TextEncoding::Ansi, true)) {
        logWprintf(L"%ls cannot be opened for writing\n", path.c_str());
        return false;
    }
    bool ok = out.printf(L"%d\t%d\t%ls\n", int(key.byteCount()), int(key.depth()), text.data());
    if (!out.close()) ok = false;
    if (!ok) logWprintf(L"%ls could not be written\n", path.c_str());
    return ok;
}

}  // namespace

// The product is rounded first and the row flipped afterwards. With 10 x 10 pixels, (0.1, 0.9)
// gives column trunc(1.5) = 1 and row 10 - trunc(9.5) = 1.
void texturePixel(float u, float v, int width, int height, int* column, int* row) {
    *column = clampPixel(std::trunc(float(width) * u + 0.5f), width);
    *row = clampPixel(float(height) - std::trunc(float(height) * v + 0.5f), height);
}

bool checkTexturedModel(const TexturedModel& m) {
    // A model without triangles is accepted; its triangle arrays may then be null and its vertices
    // all take the unused colour.
    if (m.vertexCount <= 0 || m.triangleCount < 0) {
        logPrintf("A textured model of %d vertices and %d triangles cannot be converted\n", m.vertexCount,
                  m.triangleCount);
        return false;
    }
    if (!m.vertices || !m.gridVertices ||
        (m.triangleCount > 0 && (!m.textureCoordinates || !m.triangleVertices || !m.triangleTextures))) {
        logPrintf("The textured model lacks its vertices, texture coordinates or triangles\n");
        return false;
    }
    if (m.textureWidth <= 0 || m.textureHeight <= 0 || !m.texturePixels) {
        logPrintf("The textured model has no texture (%d x %d pixels)\n", m.textureWidth, m.textureHeight);
        return false;
    }
    // Counted in 64 bits, since three corners per triangle pass the int range from 715827883
    // triangles on.
    for (int64_t c = 0; c < int64_t(m.triangleCount) * 3; ++c) {
        const int v = m.triangleVertices[c];
        const int t = m.triangleTextures[c];
        if (v < 0 || v >= m.vertexCount) {
            logPrintf("Triangle %lld of the textured model uses vertex %d of %d\n", (long long)(c / 3), v,
                      m.vertexCount);
            return false;
        }
        if (t < 0) {
            logPrintf("Triangle %lld of the textured model uses texture coordinate %d\n", (long long)(c / 3), t);
            return false;
        }
    }
    return true;
}

std::vector<std::array<int, 3>> vertexTextureColours(const TexturedModel& m) {
    const std::array<int, 3> unused = {kUnusedVertexColour, kUnusedVertexColour, kUnusedVertexColour};
    std::vector<std::array<int, 3>> colours(size_t(m.vertexCount), unused);
    std::vector<bool> seen(size_t(m.vertexCount), false);
    for (int64_t c = 0; c < int64_t(m.triangleCount) * 3; ++c) {
        const int v = m.triangleVertices[c];
        // Later corners of a vertex are skipped, so the order of the triangles decides its colour.
        if (seen[size_t(v)]) continue;
        const float* uv = m.textureCoordinates + 2 * size_t(m.triangleTextures[c]);
        int column = 0, row = 0;
        texturePixel(uv[0], uv[1], m.textureWidth, m.textureHeight, &column, &row);
        // Rows follow each other without padding. The offset is worked out in size_t because a
        // 30000 x 30000 image already takes 2.7 billion bytes.
        const uint8_t* pixel = m.texturePixels + 3 * (size_t(row) * size_t(m.textureWidth) + size_t(column));
        colours[size_t(v)] = {pixel[0], pixel[1], pixel[2]};
        seen[size_t(v)] = true;
    }
    return colours;
}

bool modelShapeKey(const Point3Di* gridVertices, int vertexCount, const PointCloudSummary& summary, SubtreeKey& key) {
    PointCloudSummary s = summary;
    s.count = uint64_t(vertexCount);
    std::vector<Point3Di> points(gridVertices, gridVertices + vertexCount);
    std::unique_ptr<OctGrid> tree(buildOctGrid(points.data(), points.size(), s, kModelDensityClass));
    if (!tree) {
        logPrintf("The textured model's vertices do not fit the grid\n");
        return false;
    }
    const uint32_t rootLevel = tree->root.level();
    // A root of level 20 starts at depth 7 and one of level 15 at 2. The test also keeps the
    // unsigned subtraction from wrapping for low roots.
    uint32_t depth = rootLevel > 14 ? rootLevel - 13 : 2;
    // Each retry rebuilds the key from the root one level shallower, so the first that fits is the
    // deepest tried.
    key.build(*tree, tree->root, depth);
    while (key.byteCount() > kMaxKeyBytes && depth > 2) key.build(*tree, tree->root, --depth);
    return true;
}

bool convertTexturedModel(const TexturedModel& model, const char* folder, const PointCloudSummary& summary) {
    if (!folder || !checkTexturedModel(model)) return false;
    const std::vector<std::array<int, 3>> colours = vertexTextureColours(model);
    std::wstring pointsPath, blocksPath;
    bool ok = modelFilePath(folder, "modelPoints.xyz", pointsPath);
    if (ok) ok = writePoints(model, colours, pointsPath);
    // Evaluated before it is combined with ok, so a failed points file does not keep the shape
    // line from being written.
    const bool blocksOk = modelFilePath(folder, "modelBlocks.inf", blocksPath) && writeShapeLine(model, summary, blocksPath);
    return ok && blocksOk;
}

}  // namespace kxr
