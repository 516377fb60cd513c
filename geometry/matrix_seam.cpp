/*
 * Builds a right-handed frame from three points, transposes it and turns points by it, on plain
 * arrays of nine doubles. As the frame is orthonormal, its transpose undoes the rotation.
 */
#include "geometry/matrix_seam.h"

#include "geometry/vector.h"

int Mat3FromThreePoints(double* m, const Point3Dd* p0, const Point3Dd* p1, const Point3Dd* p2) {
    Point3Dd u, v, w, offset, foot;
    if (VecUnitDir(&u, p1, p0) == 0.0) return 0;
    // The dot product takes the result of VecSub directly, so foot is p0 plus the part of p2 - p0
    // along u.
    VecAddScaled(&foot, p0, &u, VecDot(VecSub(&offset, p2, p0), &u));
    VecSub(&v, p2, &foot);
    if (!VecNormalize(&v)) return 0;
    VecCross(&w, &u, &v);
    if (!VecNormalize(&w)) return 0;
    const Point3Dd columns[3] = {u, v, w};
    for (int c = 0; c < 3; ++c) {
        m[c] = columns[c].x;
        m[3 + c] = columns[c].y;
        m[6 + c] = columns[c].z;
    }
    return 1;
}

void Mat3Transpose(double* dst, const double* src) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) dst[3 * r + c] = src[3 * c + r];
}

int Mat3ApplyPoints(Point3Dd* points, const double* m, int n) {
    for (int i = 0; i < n; ++i) {
        const Point3Dd p = points[i];
        points[i] = {m[0] * p.x + m[1] * p.y + m[2] * p.z, m[3] * p.x + m[4] * p.y + m[5] * p.z,
                     m[6] * p.x + m[7] * p.y + m[8] * p.z};
    }
    return n;
}
