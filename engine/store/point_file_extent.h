// Where the points of a point file (or of every block of a project) lie and how
// far they are drawn, read from the points themselves: a PLY file's header has no
// box, and a splat is drawn beyond its centre.
#pragma once

#include <cstdint>
#include <string>

namespace kxr {

struct PointFileExtent {
    uint64_t count = 0;
    // World boxes, minimum x y z then maximum x y z: of the points' positions, and
    // of what is drawn of them (a splat reaches splatReach beyond its centre; a
    // point is drawn where it lies). Minimum above maximum when count is 0.
    double points[6] = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    double drawn[6] = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
};

// How far beyond its centre a splat of channel 49 (Gaussian Splat: three log
// scales, floats at bytes 4 to 15, world units; the opacity byte at 16) is drawn:
// along its largest axis, out to where its alpha falls below 1/255, the least a
// pixel takes (3.33 deviations for an opaque splat; 0 for one of opacity 0 or 1).
// NaN or infinite for a record whose scales are no numbers.
double splatReach(const uint8_t* record);

// Reads every point of the LAS, fast binary or PLY file at path, or of each block
// of the project file at path, into extent. False with the reason (one line) when
// a file cannot be read whole.
bool measurePointFile(const wchar_t* path, PointFileExtent& extent, std::wstring& reason);

}  // namespace kxr
