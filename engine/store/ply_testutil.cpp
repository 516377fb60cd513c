/*
 * Builds the bytes of a PLY file of splats for the tests: a text header followed by one packed
 * binary record per vertex and, on request, an origin. The header and the body are written by
 * separate runs of code from the same flags, so a property added, removed or moved in one must be
 * changed in the other at the same place.
 */
#include "engine/store/ply_testutil.h"

#include <cstring>

namespace kxr::testutil {
namespace {

// Appends the value's bytes in the machine's own order, which matches the little-endian format
// only on a little-endian machine. Callers name T explicitly, since it decides the width written.
template <typename T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

std::string makePlyFile(const PlyTestFile& file) {
    // The format is only text here: another name changes this line but not the layout of the body.
    std::string header = "ply\nformat " + file.format + "\n";
    for (const std::string& c : file.comments) header += "comment " + c + "\n";
    header += "element vertex " + std::to_string(file.vertices.size()) + "\n";
    const char* coordinate = file.doubleCoordinates ? "double" : "float";
    for (const char* axis : {"x", "y", "z"}) header += std::string("property ") + coordinate + " " + axis + "\n";
    header += "property float nx\nproperty float ny\nproperty float nz\n";
    for (int k = 0; k < 3; ++k) header += "property float f_dc_" + std::to_string(k) + "\n";
    for (int k = 0; k < file.restCount; ++k) header += "property float f_rest_" + std::to_string(k) + "\n";
    header += "property float opacity\n";
    for (int k = 0; k < 3; ++k) header += "property float scale_" + std::to_string(k) + "\n";
    for (int k = 0; k < 4; ++k) header += "property float rot_" + std::to_string(k) + "\n";
    if (file.withClass) header += "property uchar class\n";
    if (file.withSplatOffsets) header += "property short splat_dx\nproperty short splat_dy\nproperty short splat_dz\n";
    if (file.originElement) header += "element origin 1\nproperty double x\nproperty double y\nproperty double z\n";
    header += "end_header\n";

    std::string out = header;
    // Records have no padding: with float coordinates and no optional fields one takes 68 bytes,
    // and a class makes it 69.
    for (const PlyTestVertex& v : file.vertices) {
        for (double c : {v.x, v.y, v.z}) {
            if (file.doubleCoordinates)
                put<double>(out, c);
            else
                put<float>(out, float(c));
        }
        for (int k = 0; k < 3; ++k) put<float>(out, 0.5f);  // normals
        for (float c : v.dc) put<float>(out, c);
        for (int k = 0; k < file.restCount; ++k) put<float>(out, v.rest[k]);
        put<float>(out, v.opacity);
        for (float s : v.scale) put<float>(out, s);
        for (float r : v.rotation) put<float>(out, r);
        if (file.withClass) put<uint8_t>(out, v.classification);
        if (file.withSplatOffsets)
            for (int16_t d : v.splatOffset) put<int16_t>(out, d);
    }
    // The origin follows the last vertex and is double even when the coordinates are float.
    if (file.originElement)
        for (double o : file.origin) put<double>(out, o);
    return out;
}

}  // namespace kxr::testutil
