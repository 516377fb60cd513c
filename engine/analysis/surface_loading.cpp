/*
 * Reads .tin and .obj files into a SurfaceMesh. loadSurface picks the reader from the path: the
 * .tin branch first copies the grid's scale and offset from the loaded project, while the .obj
 * reader takes its shift from origo.txt. Both readers fill a local mesh and move it to the
 * caller's only after the last check, so a refused file leaves the caller's mesh as it was. The
 * .tin reader works through one file position, so header, vertices and triangles must be read in
 * that order.
 */
#include "engine/analysis/surface_loading.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/utils/files.h"
#include "common/utils/text_utils.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/store/oct_grid.h"
#include "platform/files.h"

namespace kxr {

namespace {

constexpr int kLineChars = 1024;
constexpr size_t kRecordsPerRead = 65536;
constexpr size_t kOriginChars = 4096;  // origo.txt is read this far

// Folds A to Z alone, so the result does not depend on the locale; other letters stay as they are.
inline wchar_t lowerAz(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c + 32) : c; }

int takeFirstMatch(const wchar_t* path, void* user) {
    *static_cast<std::wstring*>(user) = path;
    return 1;
}

// Closes the file when the reader returns.
struct FileCloser {
    FILE* file;
    // The test matters when opening failed: the destructor still runs on that early return, and
    // fclose must not get a null pointer.
    ~FileCloser() {
        if (file) fclose(file);
    }
};

// With an item size of 1, fread returns a byte count, so a short read counts as a failure.
bool readBytes(FILE* file, void* into, size_t bytes) { return fread(into, 1, bytes, file) == bytes; }

// Expects the file at the first vertex record and leaves it at the first triangle record, where
// readTinTriangles goes on. The caller has checked that count records fit in the file, which also
// bounds the reserve.
bool readTinVertices(FILE* file, const wchar_t* path, uint32_t count, const PointCloudSummary& frame,
                     std::vector<Point3Dd>& out) {
    std::vector<TinVertexRecord> records;
    out.clear();
    out.reserve(count);
    for (uint32_t done = 0; done < count;) {
        // The last batch takes the rest: 70000 records are read as 65536 and then 4464.
        records.resize(std::min<size_t>(count - done, kRecordsPerRead));
        if (!readBytes(file, records.data(), records.size() * sizeof(TinVertexRecord))) {
            logWprintf(L"Surface %ls: the vertices cannot be read\n", path);
            return false;
        }
        for (const TinVertexRecord& r : records)
            out.push_back({r.x * frame.scaleX + frame.offsetX, r.y * frame.scaleY + frame.offsetY,
                           r.z * frame.scaleZ + frame.offsetZ});
        done += uint32_t(records.size());
    }
    return true;
}

bool readTinTriangles(FILE* file, const wchar_t* path, uint32_t count, uint32_t vertexCount,
                      std::vector<int32_t>& out) {
    std::vector<TinTriangleRecord> records;
    // Vertex 0 exists, since readTinSurface refuses a file without vertices. N visible triangles
    // therefore give 3 * (N + 1) indices.
    out.assign(3, 0);  // the result starts with the triangle (0, 0, 0)
    for (uint32_t done = 0; done < count;) {
        records.resize(std::min<size_t>(count - done, kRecordsPerRead));
        if (!readBytes(file, records.data(), records.size() * sizeof(TinTriangleRecord))) {
            logWprintf(L"Surface %ls: the triangles cannot be read\n", path);
            return false;
        }
        for (size_t i = 0; i < records.size(); ++i) {
            const TinTriangleRecord& r = records[i];
            // Tested before the indices, so a hidden triangle may name vertices that do not exist.
            // Flags 0x10 hide a triangle, 0x04 does not.
            if (r.flags & kTinHiddenTriangleFlags) continue;
            for (uint32_t v : r.vertex) {
                // The indices are unsigned, so the bytes of a negative number read as a huge value
                // and fail here too. vertexCount came from an int32_t, so an accepted index fits
                // the cast below.
                if (v >= vertexCount) {
                    logWprintf(L"Surface %ls is damaged: triangle %u uses vertex %u of %u\n", path,
                               uint32_t(done + i + 1), v, vertexCount);
                    return false;
                }
                out.push_back(int32_t(v));
            }
        }
        done += uint32_t(records.size());
    }
    return true;
}

// Up to kOriginChars characters of a text file.
bool readTextHead(const std::wstring& path, std::wstring& text) {
    plat::TextReader in;
    if (!in.open(path.c_str())) return false;
    text.clear();
    // The length is tested before getChar, so nothing is read beyond the limit. c stays a wint_t
    // until WEOF is ruled out.
    for (wint_t c; text.size() < kOriginChars && (c = in.getChar()) != WEOF;) text.push_back(wchar_t(c));
    return true;
}

// Converts an .obj index (1-based) to 0-based; false when it is outside count.
bool zeroBased(int index, size_t count, int32_t* out) {
    // The test against 1 comes first, so a negative index never reaches the cast to size_t. With a
    // count of 3, indices 1 to 3 pass and become 0 to 2.
    if (index < 1 || size_t(index) > count) return false;
    *out = index - 1;
    return true;
}

}  // namespace

SurfaceKind surfaceKind(const wchar_t* path) {
    std::wstring lowered(path);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lowerAz);
    // The whole path is searched, folders included: an .obj model in a folder named "site.tin"
    // counts as a .tin surface.
    if (lowered.find(L".tin") != std::wstring::npos) return SurfaceKind::Tin;
    if (lowered.find(L".obj") != std::wstring::npos) return SurfaceKind::Obj;
    return SurfaceKind::None;
}

std::wstring findFileFoldingCase(const std::wstring& path) {
    if (plat::fileExists(path.c_str())) return path;
    const size_t slash = path.find_last_of(L"\\/");
    // A bare name is looked up in the current folder. For "/a.obj" the folder part is empty, and
    // the walk below starts at "/".
    const std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash);
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // Windows names hold no wildcards: such a name can only be taken as it is.
    if (name.empty() || StrWildcardKind(name.c_str())) return {};
    std::wstring found;
    FileWalk(takeFirstMatch, folder.empty() ? L"/" : folder.c_str(), name.c_str(), 0, &found);
    return found;
}

bool readTinSurface(const wchar_t* path, const PointCloudSummary& frame, SurfaceMesh& out) {
    FileCloser file{plat::openFile(path, "rb")};
    if (!file.file) {
        logWprintf(L"Surface %ls cannot be opened\n", path);
        return false;
    }
    // A failed seek gives -1, which the test for fewer than 4 bytes then refuses.
    const int64_t fileBytes = plat::seek64(file.file, 0, SEEK_END) == 0 ? plat::tell64(file.file) : -1;
    uint32_t headerLength = 0;
    if (fileBytes < 4 || plat::seek64(file.file, 0, SEEK_SET) != 0 || !readBytes(file.file, &headerLength, 4)) {
        logWprintf(L"Surface %ls is too short for a .tin file\n", path);
        return false;
    }
    // fileBytes is at least 4 here, so the subtraction cannot wrap. The second test asks for 52
    // header bytes, so both counts lie inside the header.
    if (headerLength > uint64_t(fileBytes) - 4 || headerLength < kTinTriangleCountOffset + 4) {
        logWprintf(L"Surface %ls is damaged: its header length %u does not fit the file of %lld bytes\n", path,
                   headerLength, (long long)fileBytes);
        return false;
    }
    uint8_t header[kTinHeaderBytesRead] = {};
    int32_t vertexCount = 0, triangleCount = 0;
    // The seek goes by the stated length, not by what was read: for a header of 10000 bytes, 7240
    // are read and the vertices start at offset 10004.
    if (!readBytes(file.file, header, std::min(headerLength, kTinHeaderBytesRead)) ||
        plat::seek64(file.file, 4 + int64_t(headerLength), SEEK_SET) != 0) {
        logWprintf(L"Surface %ls: the header cannot be read\n", path);
        return false;
    }
    memcpy(&vertexCount, header + kTinVertexCountOffset, 4);
    memcpy(&triangleCount, header + kTinTriangleCountOffset, 4);
    // Summed in 64 bits, where two counts near INT32_MAX cannot overflow; negative counts enter as
    // 0 and are refused below. A header of 100 bytes, 4 vertices and 2 triangles need 4 + 100 + 64
    // + 56 = 224 bytes.
    const uint64_t needed = 4 + uint64_t(headerLength) + uint64_t(std::max(vertexCount, 0)) * sizeof(TinVertexRecord) +
                            uint64_t(std::max(triangleCount, 0)) * sizeof(TinTriangleRecord);
    // INT32_MAX triangles are refused because readTinTriangles puts one more in front. Bytes after
    // the last triangle are allowed.
    if (vertexCount <= 0 || triangleCount < 0 || triangleCount == INT32_MAX || needed > uint64_t(fileBytes)) {
        logWprintf(L"Surface %ls is damaged: it names %d vertices and %d triangles in %lld bytes\n", path, vertexCount,
                   triangleCount, (long long)fileBytes);
        return false;
    }
    SurfaceMesh mesh;
    if (!readTinVertices(file.file, path, uint32_t(vertexCount), frame, mesh.vertices) ||
        !readTinTriangles(file.file, path, uint32_t(triangleCount), uint32_t(vertexCount), mesh.triangleVertices))
        return false;
    out = std::move(mesh);
    return true;
}

bool readModelOrigin(const std::wstring& folder, Point3Dd& origin) {
    const std::wstring path = findFileFoldingCase(folder + L"\\origo.txt");
    std::wstring text;
    if (path.empty() || !readTextHead(path, text)) {
        logWprintf(L"The origin file origo.txt is missing in %ls\n", folder.c_str());
        return false;
    }
    Point3Dd read{0, 0, 0};
    // %lf skips white space, line ends included, so the numbers may stand on separate lines. An
    // empty text gives EOF, which is negative and fails the test as well.
    if (swscanf(text.c_str(), L"%lf %lf %lf", &read.x, &read.y, &read.z) < 2) {
        logWprintf(L"%ls holds no origin\n", path.c_str());
        return false;
    }
    origin = read;
    return true;
}

bool readObjSurface(const wchar_t* path, SurfaceMesh& out) {
    const std::wstring text(path);
    const size_t slash = text.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        logWprintf(L"Model %ls has no folder for its origo.txt\n", path);
        return false;
    }
    Point3Dd origin{0, 0, 0};
    if (!readModelOrigin(text.substr(0, slash), origin)) return false;
    const std::wstring found = findFileFoldingCase(text);
    plat::TextReader in;
    if (found.empty() || !in.open(found.c_str())) {
        logWprintf(L"Model %ls cannot be opened\n", path);
        return false;
    }
    SurfaceMesh mesh;
    std::vector<int> corners;  // the 1-based pairs as read
    size_t skipped = 0;
    wchar_t line[kLineChars];
    while (in.getLine(line, kLineChars)) {
        // "vt " and "vn " lines do not match here, because the letter after the v is not a space.
        if (wcsstr(line, L"v ")) {
            Point3Dd v{0, 0, 0};
            swscanf(line + 2, L"%lf %lf %lf", &v.x, &v.y, &v.z);
            mesh.vertices.push_back({v.x + origin.x, v.y + origin.y, v.z + origin.z});
        } else if (wcsstr(line, L"f ")) {
            int c[6];
            // All six numbers must convert. "1/1/1 2/1/1 3/1/1" stops after two, since the next
            // number would have to start at a slash.
            if (swscanf(line + 2, L"%d/%d %d/%d %d/%d", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]) == 6)
                corners.insert(corners.end(), c, c + 6);
            else
                ++skipped;
        } else if (wcsstr(line, L"vt ")) {
            double u = 0, v = 0;
            swscanf(line + 3, L"%lf %lf", &u, &v);
            mesh.textureCoordinates.push_back(float(u));
            mesh.textureCoordinates.push_back(float(v));
        }
    }
    if (mesh.vertices.size() > size_t(INT32_MAX) || corners.size() / 6 > size_t(INT32_MAX) ||
        mesh.textureCoordinates.size() / 2 > size_t(INT32_MAX)) {
        logWprintf(L"Model %ls holds more elements than a surface can\n", path);
        return false;
    }
    const size_t textureCount = mesh.textureCoordinates.size() / 2;
    // corners holds two numbers per corner, so half its size is three entries per triangle.
    mesh.triangleVertices.resize(corners.size() / 2);
    mesh.triangleTextures.resize(corners.size() / 2);
    // Indices are checked only now that the whole file is read, so a triangle line may come before
    // the vertices it names.
    for (size_t i = 0; i < corners.size() / 2; ++i) {
        if (!zeroBased(corners[2 * i], mesh.vertices.size(), &mesh.triangleVertices[i]) ||
            !zeroBased(corners[2 * i + 1], textureCount, &mesh.triangleTextures[i])) {
            logWprintf(L"Model %ls is damaged: triangle %zu uses vertex %d and texture coordinate %d of %zu and %zu\n",
                       path, i / 3 + 1, corners[2 * i], corners[2 * i + 1], mesh.vertices.size(), textureCount);
            return false;
        }
    }
    if (skipped > 0)
        logWprintf(L"Model %ls: %zu triangle lines without three vertex/texture index pairs were skipped\n", path,
                   skipped);
    out = std::move(mesh);
    return true;
}

// Copies the frame while the API lock is held, so the caller keeps no pointer into the tree. A
// lock that is not held gives the same answer as no project.
bool loadedProjectFrame(PointCloudSummary* frame) {
    ApiLockGuard lock;
    if (!lock.held()) return false;
    const OctGrid* tree = engine().projectTree.load();
    if (!tree) return false;
    *frame = tree->summary;
    return true;
}

bool loadSurface(const wchar_t* path, SurfaceMesh& out) {
    switch (surfaceKind(path)) {
    case SurfaceKind::Tin: {
        PointCloudSummary frame{};
        if (!loadedProjectFrame(&frame)) {
            logWprintf(L"Surface %ls needs a loaded project for its grid\n", path);
            return false;
        }
        const std::wstring found = findFileFoldingCase(path);
        // When the lookup finds nothing, the path goes on as given, so the reader's message names
        // what the caller asked for.
        return readTinSurface(found.empty() ? path : found.c_str(), frame, out);
    }
    case SurfaceKind::Obj:
        return readObjSurface(path, out);
    case SurfaceKind::None:
        break;
    }
    logWprintf(L"%ls is neither a .tin nor an .obj surface\n", path);
    return false;
}

}  // namespace kxr
