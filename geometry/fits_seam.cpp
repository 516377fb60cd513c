/*
 * Builds a unit-normal plane through three points, with normal (0, 0, 1) when they give none, and
 * d placing pb on it.
 */
#include "geometry/fits_seam.h"

#include "geometry/vector.h"

void PlaneFromPoints(double* a, double* b, double* c, double* d, const Point3Dd* pa, const Point3Dd* pb,
                     const Point3Dd* pc) {
    Point3Dd ac, ab, normal;
    VecCross(&normal, VecSub(&ac, pa, pc), VecSub(&ab, pa, pb));
    if (!VecNormalize(&normal)) normal = {0.0, 0.0, 1.0};
    *a = normal.x;
    *b = normal.y;
    *c = normal.z;
    *d = -VecDot(&normal, pb);
}
