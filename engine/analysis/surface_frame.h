// The direction bitmap rules that the surface generator and the surface kernel
// share, written once for the host and the device: the tangent of a normal, the
// 32 x 64 cell of a unit direction and the sine-weighted coverage of set cells.
#pragma once

#include <math.h>
#include <stdint.h>

#include "engine/base/kernel_defs.h"

namespace kxr {

// The tangent of a unit normal used for the azimuths (normalised).
template <typename T>
KXR_HOST_DEVICE inline void surfaceTangent(T t[3], const T n[3]) {
    if (fabs(n[0]) > fabs(n[1])) {
        t[0] = -n[2], t[1] = 0, t[2] = n[0];
    } else if (fabs(n[2]) >= T(0.5)) {
        t[0] = 0, t[1] = n[2], t[2] = -n[1];
    } else {
        t[0] = -n[1], t[1] = n[0], t[2] = 0;
    }
    const T l = sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    if (l > 0)
        for (int k = 0; k < 3; ++k) t[k] /= l;
}

// Cell of a unit direction u in the frame (n, t, b): row from its elevation above
// the surface (row 0 straight down, clamped to 0..31: nearly straight down lies
// just below row 0), column from its azimuth about n. Exactly along n's axis the
// azimuth is undefined: elevation pi/2, azimuth 0.
template <typename T>
KXR_HOST_DEVICE inline void directionCellOf(int* row, int* column, const T u[3], const T n[3], const T t[3],
                                            const T b[3]) {
    const T ub = u[0] * b[0] + u[1] * b[1] + u[2] * b[2];
    const T ut = u[0] * t[0] + u[1] * t[1] + u[2] * t[2];
    const T un = u[0] * n[0] + u[1] * n[1] + u[2] * n[2];
    const T w = sqrt(ub * ub + ut * ut);
    T elevation = T(1.5707963267948966), azimuth = 0;
    if (w != 0) {
        elevation = asin(un < -1 ? T(-1) : (un > 1 ? T(1) : un));
        azimuth = atan2(ub, ut) + T(3.14159265358979323846);
    }
    int r = int(floor(elevation * T(10.185916074432363) + T(15.840845061336994)));
    *row = r < 0 ? 0 : (r > 31 ? 31 : r);
    *column = int(floor(azimuth * T(10.026761135769359) + T(0.5))) % 64;
}

// Sine-weighted set cells: up of rows 16..31, down of rows 0..15 (both >= 0).
template <typename T>
KXR_HOST_DEVICE inline void coverageOf(T* up, T* down, const uint64_t rows[32]) {
    *up = *down = 0;
    for (int j = 0; j < 32; ++j) {
        int cells = 0;
        for (uint64_t bits = rows[j]; bits; bits &= bits - 1) ++cells;
        const T s = sin(T(j) * T(0.09817477315664291) - T(1.5217089839279652));
        if (j >= 16)
            *up += T(cells) * s;
        else
            *down -= T(cells) * s;
    }
}

}  // namespace kxr
