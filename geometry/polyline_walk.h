// Walks shared by the double and the integer polylines (internal to the library):
// the point at a station, and trimming the segments beyond one side of a box.
#pragma once

#include "engine/base/point_types.h"

namespace geo_detail {

// The point at station dist: its segment index; -1 (out = last point) past the
// end, -2 (out = first point) for a negative distance. distance(a, b) measures a
// segment, lerp(out, a, b, t) interpolates along it.
template <typename Point, typename Distance, typename Lerp>
int pointAtDistance(Point* out, double dist, const Point* points, int count, Distance distance, Lerp lerp) {
    if (dist < 0) {
        if (count > 0) *out = points[0];
        return -2;
    }
    for (int k = 0; k + 1 < count; ++k) {
        const double length = distance(&points[k], &points[k + 1]);
        if (length > dist) {
            lerp(out, &points[k], &points[k + 1], dist / length);
            return k;
        }
        dist -= length;
    }
    if (count > 0) *out = points[count - 1];
    return -1;
}

// The point at station dist (the last point past the end) and the unit normal to
// the right of its segment, each when given; 0 for count < 2 or a negative
// distance. segmentDir(out, k) writes the unit 2D direction of segment k.
template <typename Point, typename AtDistance, typename SegmentDir>
int pointNormalAtDistance(Point* point, Point3Dd* normal, const Point* points, int count, double dist,
                          AtDistance atDistance, SegmentDir segmentDir) {
    if (!points || count <= 1) return 0;
    Point at;
    int segment = atDistance(&at, dist, points, count);
    if (segment == -2) return 0;
    if (segment == -1) segment = count - 2;
    Point3Dd d;
    segmentDir(&d, segment);
    if (point) *point = at;
    if (normal) *normal = {d.y, -d.x, 0.0};
    return 1;
}

// Drops the leading and trailing segments for which beyond(a, b) holds;
// *points advances, *count shrinks; returns the number of points dropped.
template <typename Point, typename Beyond>
int trimSegments(Point** points, int* count, Beyond beyond) {
    if (!points || !*points || !count || *count <= 0) return 0;
    const Point* p = *points;
    int j = 0, i = *count - 1;
    while (j < i && beyond(p[j], p[j + 1])) ++j;
    while (i > j && beyond(p[i - 1], p[i])) --i;
    const int dropped = *count - (i - j + 1);
    *points += j;
    *count = i - j + 1;
    return dropped;
}

// Both values strictly below low or both strictly above high.
template <typename T, typename Bound>
bool bothBeyond(T a, T b, Bound low, Bound high) {
    return (a < low && b < low) || (a > high && b > high);
}

}  // namespace geo_detail
