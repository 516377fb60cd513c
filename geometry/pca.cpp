/*
 * Builds 3x3 scatter matrices from points or vectors and reads directions, planes and shape
 * measures from their eigenvalues and eigenvectors. The direction fits sum about the origin, while
 * the plane and shape functions subtract the mean first. EigenSymJacobi results are not taken as
 * sorted, so the callers run EigenOrder3 or pick the smallest value, keeping values and columns
 * paired. The shape functions need no vectors and work on sorted values alone.
 */
#include "geometry/pca.h"

#include <utility>

#include "geometry/linalg.h"
#include "geometry/numeric.h"
#include "geometry/vector.h"

namespace {

// Column c of the row-major matrix occupies indices c, c + 3 and c + 6.
void swapColumns(double* m, int a, int b) {
    for (int r = 0; r < 3; ++r) std::swap(m[3 * r + a], m[3 * r + b]);
}

// sum (v - centre)(v - centre)^T over the vectors that keep(i) selects, into a
// full symmetric matrix; a null centre means no centring. Returns the selected
// count.
template <typename Keep>
int scatter3(Mat3* out, const Point3Dd* v, int n, Keep keep, const Point3Dd* centre) {
    // Upper triangle only, in the order xx, xy, xz, yy, yz, zz; the rest is mirrored on output.
    double s[6] = {0, 0, 0, 0, 0, 0};
    int used = 0;
    for (int i = 0; i < n; ++i) {
        if (!keep(i)) continue;
        Point3Dd d = v[i];
        if (centre) VecSub(&d, &d, centre);
        s[0] += d.x * d.x, s[1] += d.x * d.y, s[2] += d.x * d.z;
        s[3] += d.y * d.y, s[4] += d.y * d.z, s[5] += d.z * d.z;
        ++used;
    }
    *out = {{s[0], s[1], s[2], s[1], s[3], s[4], s[2], s[4], s[5]}};
    return used;
}

bool keepAll(int) { return true; }

// Ordered eigenvalues l1 >= l2 >= l3 of a symmetric matrix.
void orderedValues(double* values, const Mat3* m) {
    EigenSym3Values(values, m->m);
    Sort3Descending(values);
}

}  // namespace

int EigenSmallestOf3(const double* values) {
    int k = 0;
    if (values[0] > values[1]) k = 1;
    if (values[k] > values[2]) k = 2;
    return k;
}

void EigenOrder3(double* values, double* vectors) {
    // With the smallest value parked in slot 2, one comparison settles the other two: {1, 3, 2}
    // becomes {2, 3, 1}, then {3, 2, 1}. Each exchange moves the matching column too, or vectors
    // would belong to the wrong values.
    const int k = EigenSmallestOf3(values);
    if (k != 2) {
        std::swap(values[k], values[2]);
        swapColumns(vectors, k, 2);
    }
    if (values[1] > values[0]) {
        std::swap(values[0], values[1]);
        swapColumns(vectors, 0, 1);
    }
}

void PrincipalDirection3(Point3Dd* direction, Mat3* scatter) {
    double values[3];
    Mat3 vectors;
    EigenSymJacobi(values, vectors.m, scatter->m, 3);
    EigenOrder3(values, vectors.m);
    Mat3GetColumn(direction, &vectors, 0);
}

int FitDirection(Point3Dd* direction, const Point3Dd* vectors, int n) {
    if (!vectors || n <= 2) return 0;
    Mat3 s;
    // v and -v add the same products, so opposite vectors reinforce one axis instead of
    // cancelling.
    scatter3(&s, vectors, n, keepAll, nullptr);
    PrincipalDirection3(direction, &s);
    return 1;
}

int FitDirectionFlagged(Point3Dd* vector, Point3Dd* direction, const Point3Dd* vectors, const uint8_t* flags,
                        int n) {
    if (!vectors || !flags || n <= 2) return 0;
    Mat3 s;
    scatter3(&s, vectors, n, [flags](int i) { return flags[i] != 0; }, nullptr);
    Point3Dd d;
    PrincipalDirection3(&d, &s);
    if (direction) *direction = d;
    // The dot product is taken before vector is overwritten. The sign of d drops out because it
    // enters twice.
    if (vector) VecScale(vector, &d, VecDot(vector, &d));
    return 1;
}

int FitPlanePca(PlaneEq* plane, const Point3Dd* points, const uint8_t* classes, int n, uint8_t classValue) {
    if (!points || n <= 2) return 0;
    auto selected = [classes, classValue](int i) { return !classes || classes[i] == classValue; };
    Point3Dd c = {0, 0, 0};
    int used = 0;
    for (int i = 0; i < n; ++i) {
        if (!selected(i)) continue;
        VecAdd(&c, &c, &points[i]);
        ++used;
    }
    // Checked again after filtering, since a large n may still hold too few points of the class.
    if (used <= 2) return 0;
    VecScale(&c, &c, 1.0 / used);
    Mat3 s, vectors;
    scatter3(&s, points, n, selected, &c);
    double values[3];
    EigenSymJacobi(values, vectors.m, s.m, 3);
    Point3Dd normal;
    // The plane normal is the direction of least spread; its sign is arbitrary.
    Mat3GetColumn(&normal, &vectors, EigenSmallestOf3(values));
    *plane = {normal.x, normal.y, normal.z, -VecDot(&normal, &c)};
    return used;
}

void ShapeStatsCompute(ShapeStats* stats, const Point3Dd* points, int n) {
    *stats = {};
    if (n <= 0) return;
    Point3Dd mean = {0, 0, 0};
    for (int i = 0; i < n; ++i) VecAdd(&mean, &mean, &points[i]);
    VecScale(&mean, &mean, 1.0 / n);
    Mat3 s;
    scatter3(&s, points, n, keepAll, &mean);
    *stats = {mean.x, mean.y, mean.z, n, s.m[0], s.m[1], s.m[2], s.m[4], s.m[5], s.m[8]};
}

int ShapeClass(const ShapeStats* stats, double x) {
    if (!stats) return 0;
    // Tested before the divisions, so an empty record never divides by zero.
    if (stats->count < 4) return 3;
    const double n = stats->count;
    const Mat3 cov = {{stats->xx / n, stats->xy / n, stats->xz / n, stats->xy / n, stats->yy / n, stats->yz / n,
                       stats->xz / n, stats->yz / n, stats->zz / n}};
    double l[3];
    orderedValues(l, &cov);
    const double total = l[0] + l[1] + l[2];
    if (total == 0.0) return 0;
    // With x = 0.8, eigenvalues 9, 0.5, 0.5 give 1, since 9 > 8; 5, 4, 1 give 2, since 5 fails but
    // 9 passes; 4, 3, 3 give 3.
    if (l[0] > x * total) return 1;
    if (l[0] + l[1] > x * total) return 2;
    return 3;
}

void Covariance3(Mat3* cov, const Point3Dd* points, int n) {
    ShapeStats s;
    ShapeStatsCompute(&s, points, n);
    const double f = n > 0 ? 1.0 / n : 0.0;
    *cov = {{s.xx * f, s.xy * f, s.xz * f, s.xy * f, s.yy * f, s.yz * f, s.xz * f, s.yz * f, s.zz * f}};
}

int ShapeFeatures(double* features, const Point3Dd* points, int n, double wl, double ws) {
    if (!points || n <= 3) return 0;
    Mat3 cov;
    Covariance3(&cov, points, n);
    double l[3];
    orderedValues(l, &cov);
    if (l[0] <= 0) return 0;
    features[0] = wl * (l[0] - l[1]) / l[0];
    features[1] = (l[1] - l[2]) / l[0];
    features[2] = ws * l[2] / l[0];
    return 1;
}

int ShapeFeatureDominant(double* value, const Point3Dd* points, int n, double wl, double ws) {
    Point3Dd f;
    if (!ShapeFeatures(&f.x, points, n, wl, ws)) return 0;
    // Scaling all three by one length cannot change which is largest, so it is skipped when no
    // value is wanted.
    if (value) VecNormalize(&f);
    int index;
    double best;
    if (f.x >= f.y && f.x >= f.z)
        index = 1, best = f.x;
    else if (f.y >= f.x && f.y >= f.z)
        index = 2, best = f.y;
    else
        index = 3, best = f.z;
    if (value) *value = best;
    return index;
}
