/*
 * Builds surface files in memory as byte strings: the binary form is appended as raw records from
 * the caller's geometry, the text form is a fixed literal.
 */
#include "engine/analysis/surface_testutil.h"

#include <cstring>

#include "engine/analysis/surface_loading.h"

namespace kxr::testutil {

namespace {
template <typename T>
void append(std::string& bytes, const T& value) {
    // Copies the object's memory as it stands, in host byte order, so T must be trivially
    // copyable.
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}
}  // namespace

std::string makeTinFile(const std::vector<Point3Di>& vertices, const std::vector<TinTestTriangle>& triangles,
                        uint32_t headerLength) {
    std::string bytes;
    append(bytes, headerLength);
    std::string header(headerLength, '\x5A');
    const int32_t counts[2] = {int32_t(vertices.size()), int32_t(triangles.size())};
    // One copy fills both counts, as they lie side by side; with offsets 44 and 48, a header under
    // 52 bytes stays all filler.
    if (headerLength >= kTinTriangleCountOffset + 4) memcpy(header.data() + kTinVertexCountOffset, counts, 8);
    bytes += header;
    for (const Point3Di& p : vertices) append(bytes, TinVertexRecord{p.x, p.y, p.z, 0xDEADBEEF});
    for (const TinTestTriangle& t : triangles) {
        TinTriangleRecord r{};
        // Indices are not checked against the vertex count.
        r.vertex[0] = t.a, r.vertex[1] = t.b, r.vertex[2] = t.c;
        memset(r.unused, 0x77, sizeof r.unused);
        r.flags = t.flags;
        append(bytes, r);
    }
    return bytes;
}

std::string squareObjModel() {
    // The comment line takes vertex 1, so face corner 2/1 pairs position 0 0 0 with the first
    // texture coordinate.
    return "# square v 1\n"  // a comment that holds "v " counts as a vertex
           "mtllib square.mtl\n"
           "v 0 0 0\n"
           "v 10 0 0\n"
           "v 10 10 0.5\n"
           "v 0 10 0.5\n"
           "vt 0 0\n"
           "vt 1 0\n"
           "vt 1 1\n"
           "vt 0 1\n"
           "vn 0 0 1\n"
           "usemtl skin\n"
           "f 2/1 3/2 4/3\n"
           "f 2/1 4/3 5/4\n";
}

}  // namespace kxr::testutil
