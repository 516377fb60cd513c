/*
 * Edits, averages, searches and bounds arrays of double points owned by the caller, with no
 * allocation and no state kept between calls. Means are summed into a local before the output is
 * written, so an empty selection leaves the output alone. The nearest-point searches share one
 * loop that narrows an x/y window with the box helpers each time a closer point turns up. Box
 * functions take a min and a max corner, and the 2D ones read x and y through a pointer to the
 * first of two adjacent doubles.
 */
#include "geometry/point_array.h"

#include <cmath>

#include "geometry/numeric.h"
#include "geometry/vector.h"

// ---- bulk edits ---------------------------------------------------------------

int PtsSetZ(Point3Dd* points, int count, double z) {
    for (int i = 0; i < count; ++i) points[i].z = z;
    return count;
}

int PtsAddZ(Point3Dd* points, int count, double dz) {
    for (int i = 0; i < count; ++i) points[i].z += dz;
    return count;
}

int PtsTranslate(Point3Dd* points, int count, double dx, double dy, double dz) {
    for (int i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
        points[i].z += dz;
    }
    return count;
}

int PtsScaleZ(Point3Dd* points, int count, double s) {
    for (int i = 0; i < count; ++i) points[i].z *= s;
    return count;
}

// Takes one pass for the sum and a second to write it. A single point is already at its own mean.
void PtsFlattenToMeanZ(Point3Dd* points, int count) {
    if (!points || count <= 1) return;
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += points[i].z;
    PtsSetZ(points, count, sum / count);
}

// Swaps from both ends towards the middle; with an odd count the middle point stays, so 5 points
// need 2 swaps.
int64_t PtsReverse(Point3Dd* points, int64_t count) {
    if (count <= 0) return 0;
    for (int64_t i = 0; i < count / 2; ++i) PntSwap(&points[i], &points[count - 1 - i]);
    return count / 2;
}

int PtsInsert(Point3Dd* points, int count, int index, const Point3Dd* p) {
    if (index < 0 || index > count) return count;
    // Runs from the end down so that each point is copied before its slot is overwritten. p is
    // read only after this shift, so it must not point to a slot above index.
    for (int i = count; i > index; --i) points[i] = points[i - 1];
    points[index] = *p;
    return count + 1;
}

// ---- means --------------------------------------------------------------------

void PtsMean(Point3Dd* out, const Point3Dd* points, int64_t count) {
    if (count <= 0) return;
    Point3Dd sum = {0, 0, 0};
    for (int64_t i = 0; i < count; ++i) VecAdd(&sum, &sum, &points[i]);
    VecScale(out, &sum, 1.0 / double(count));
}

int PtsMeanFlagged(Point3Dd* out, const Point3Dd* points, const uint8_t* flags, int64_t count, uint8_t value) {
    if (!points || !flags) return 0;
    Point3Dd sum = {0, 0, 0};
    int64_t matched = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (flags[i] != value) continue;
        VecAdd(&sum, &sum, &points[i]);
        ++matched;
    }
    // Returning here avoids dividing by zero and keeps the caller's old value in out.
    if (matched == 0) return 0;
    VecScale(out, &sum, 1.0 / double(matched));
    return 1;
}

// Needs two passes, because the mean has to be complete before the first subtraction. That order
// is also what allows in and out to be the same array. mean must not be one of the input points,
// since it is written before they are read again.
int PtsCentre(Point3Dd* outPoints, Point3Dd* mean, const Point3Dd* inPoints, const uint8_t* flags, int count) {
    Point3Dd sum = {0, 0, 0};
    int selected = 0;
    for (int i = 0; i < count; ++i) {
        if (flags && !flags[i]) continue;
        VecAdd(&sum, &sum, &inPoints[i]);
        ++selected;
    }
    // Without a selected point there is no mean to take away.
    if (selected == 0) return 0;
    VecScale(mean, &sum, 1.0 / selected);
    for (int i = 0; i < count; ++i)
        if (!flags || flags[i]) VecSub(&outPoints[i], &inPoints[i], mean);
    return selected;
}

// ---- searches -------------------------------------------------------------------

int64_t PtsFindNear2d(const Point3Dd* points, int64_t count, const Point3Dd* p, double tol) {
    for (int64_t i = 0; i < count; ++i)
        if (PntNear2d(&points[i], p, tol)) return i;
    return -1;
}

int64_t PtsFindNear(const Point3Dd* points, int64_t count, const Point3Dd* p, double tol) {
    for (int64_t i = 0; i < count; ++i)
        if (PntNear(&points[i], p, tol)) return i;
    return -1;
}

namespace {

// The nearest point with a shrinking x/y window: a point outside the window is at
// least as far away as the best so far, in 2D and in 3D alike.
int64_t nearestInWindow(const Point3Dd* points, int64_t count, const Point3Dd* p,
                        double (*distSq)(const Point3Dd*, const Point3Dd*)) {
    if (count <= 0) return -1;
    int64_t best = 0;
    double d = distSq(&points[0], p);
    double min[2], max[2];
    BoxAroundPoint2d(min, max, p, d);
    for (int64_t i = 1; i < count; ++i) {
        if (!BoxContainsStrict2d(min, max, &points[i])) continue;
        const double di = distSq(&points[i], p);
        // The strict comparison keeps the lower index on ties.
        if (di < d) {
            best = i;
            d = di;
            BoxAroundPoint2d(min, max, p, d);
        }
    }
    return best;
}

}  // namespace

int64_t PtsNearest2d(const Point3Dd* points, int64_t count, const Point3Dd* p) {
    return nearestInWindow(points, count, p, PntDistSq2d);
}

int PtsNearest(const Point3Dd* points, int count, const Point3Dd* p) {
    // The result fits an int because it is below count, itself an int, or -1.
    return int(nearestInWindow(points, count, p, PntDistSq));
}

// ---- boxes ------------------------------------------------------------------

void BoxOfPoints(Point3Dd* min, Point3Dd* max, const Point3Dd* points, int64_t count) {
    // The first point seeds both corners below, so an empty array has to leave first.
    if (count <= 0) return;
    *min = *max = points[0];
    for (int64_t i = 1; i < count; ++i) BoxExtendByXyz(min, max, points[i].x, points[i].y, points[i].z);
}

int64_t BoxOfFlaggedPoints(Point3Dd* min, Point3Dd* max, const Point3Dd* points, const uint8_t* flags,
                           int64_t count, uint8_t value) {
    if (!points || !flags) return 0;
    int64_t matched = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (flags[i] != value) continue;
        // The first match replaces whatever the corners held; extending them instead would mix the
        // caller's old values into the box.
        if (matched++ == 0)
            *min = *max = points[i];
        else
            BoxExtendByXyz(min, max, points[i].x, points[i].y, points[i].z);
    }
    return matched;
}

// fmin and fmax return the other operand when one is NaN, so a NaN coordinate does not spread into
// the box.
Point3Dd* BoxExtendByXyz(Point3Dd* min, Point3Dd* max, double x, double y, double z) {
    min->x = std::fmin(min->x, x);
    min->y = std::fmin(min->y, y);
    min->z = std::fmin(min->z, z);
    max->x = std::fmax(max->x, x);
    max->y = std::fmax(max->y, y);
    max->z = std::fmax(max->z, z);
    return max;
}

// A negative m shrinks the box, and can push min past max.
void BoxGrow(Point3Dd* min, Point3Dd* max, double m) {
    *min = {min->x - m, min->y - m, min->z - m};
    *max = {max->x + m, max->y + m, max->z + m};
}

int BoxOrder(Point3Dd* a, Point3Dd* b) {
    int swapped = 0;
    // Walks x, y and z by index, which needs the three to be adjacent doubles in that order.
    double* ca = &a->x;
    double* cb = &b->x;
    for (int axis = 0; axis < 3; ++axis) {
        if (ca[axis] > cb[axis]) {
            SwapDouble(&ca[axis], &cb[axis]);
            ++swapped;
        }
    }
    return swapped;
}

int BoxCubeCorners(Point3Dd* out, const Point3Dd* centre, double h) {
    static const int kSigns[8][3] = {{1, 1, 1},  {1, -1, 1},  {-1, -1, 1},  {-1, 1, 1},
                                     {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}};
    // The sign table fixes the order: once around the top face, then the same way around the
    // bottom one, so corner i + 4 lies directly below corner i.
    for (int i = 0; i < 8; ++i)
        out[i] = {centre->x + kSigns[i][0] * h, centre->y + kSigns[i][1] * h, centre->z + kSigns[i][2] * h};
    return 8;
}

void BoxAroundPoint2d(double* min, double* max, const Point3Dd* p, double d2) {
    const double r = std::sqrt(d2);
    min[0] = p->x - r;
    min[1] = p->y - r;
    max[0] = p->x + r;
    max[1] = p->y + r;
}

// Points on an edge are outside. A NaN coordinate fails the comparisons and is outside too.
int BoxContainsStrict2d(const double* min, const double* max, const Point3Dd* p) {
    return min[0] < p->x && p->x < max[0] && min[1] < p->y && p->y < max[1];
}

int BoxContainsStrict(const Point3Dd* min, const Point3Dd* max, const Point3Dd* p) {
    return BoxContainsStrict2d(&min->x, &max->x, p) && min->z < p->z && p->z < max->z;
}

int BoxOverlap2d(const double* minA, const double* maxA, const double* minB, const double* maxB) {
    // Two boxes are apart when one starts beyond the end of the other on some axis. Equality is
    // not apart, so a shared edge or corner counts as overlap.
    return !(minA[0] > maxB[0] || minA[1] > maxB[1] || minB[0] > maxA[0] || minB[1] > maxA[1]);
}

// ---- grid snapping ----------------------------------------------------------------

namespace {
double snapToStep(double v, double step) {
    const double r = std::fmod(v, step);
    if (std::fabs(r) <= 1e-8) return v;
    if (std::fabs(r) <= step / 2) return v - r;
    return r < 0 ? v - (step + r) : v + (step - r);
}
}  // namespace

void PntSnapToGrid2d(Point3Dd* p, double step) {
    // Written as a negation so that a NaN step is rejected along with zero and negative ones.
    if (!(step > 0)) return;
    p->x = snapToStep(p->x, step);
    p->y = snapToStep(p->y, step);
}
