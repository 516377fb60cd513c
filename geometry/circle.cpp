/*
 * Solves for circles in plan and searches point clouds for the circle or line with the most
 * support. CirDetect draws triples of indices from one permutation walk, turns them into circles
 * with CirFrom3Points and keeps the one that CirScore rates highest; LinDetect does the same with
 * pairs and LinScore. Both walks start from PermInit and carry the last index into the next
 * PermNext. The solvers return 0 on failure and then leave their outputs unwritten.
 */
#include "geometry/circle.h"

#include <cmath>

#include "geometry/numeric.h"
#include "geometry/vector.h"

int CirFrom3Points(Point3Dd* centre, double* radius, const Point3Dd* three) {
    const Point3Dd &p0 = three[0], &p1 = three[1], &p2 = three[2];
    const double dx1 = p1.x - p0.x, dy1 = p1.y - p0.y, dx2 = p2.x - p0.x, dy2 = p2.y - p0.y;
    const double e = dx1 * dx1 + dy1 * dy1;
    double x, y;
    // Coordinates are taken relative to p0, so the centre (x, y) solves two linear equations. x is
    // eliminated by dividing by dx1; the other branch divides by dy1 when dx1 is near 0. For
    // (0,0), (2,0), (0,2): e = 4, f = 4, y = 1, x = 1 and the radius is sqrt(2).
    if (std::fabs(dx1) > 1e-9) {
        const double f = 2 * dy2 - 2 * dy1 * dx2 / dx1;
        if (std::fabs(f) <= 1e-9) return 0;
        y = (dx2 * dx2 - dx2 * e / dx1 + dy2 * dy2) / f;
        x = (e - 2 * dy1 * y) / (2 * dx1);
    } else {
        if (std::fabs(dy1) <= 1e-9) return 0;
        const double g = 2 * dx2 - 2 * dx1 * dy2 / dy1;
        if (std::fabs(g) <= 1e-9) return 0;
        x = (dx2 * dx2 - dy2 * e / dy1 + dy2 * dy2) / g;
        y = (e - 2 * dx1 * x) / (2 * dy1);
    }
    *centre = {p0.x + x, p0.y + y, p2.z};
    *radius = std::sqrt(x * x + y * y);
    return 1;
}

int CirCircumcircle(Point3Dd* centre, double* radius, const Point3Dd* three) {
    const double x0 = three[0].x, y0 = three[0].y, x1 = three[1].x, y1 = three[1].y, x2 = three[2].x,
                 y2 = three[2].y;
    // g and l are both twice the signed area but with opposite signs, so each is paired with its
    // own coordinate below. (0,0), (2,0), (0,2) gives g = 4 and l = -4.
    const double g = y0 * (x2 - x1) + y1 * (x0 - x2) + y2 * (x1 - x0);
    const double l = x0 * (y2 - y1) + x1 * (y0 - y2) + x2 * (y1 - y0);
    if (std::fabs(g) < 1e-9 || std::fabs(l) < 1e-9) return 0;
    const double s0 = x0 * x0 + y0 * y0, s1 = x1 * x1 + y1 * y1, s2 = x2 * x2 + y2 * y2;
    *centre = {0.5 * (s0 * (y2 - y1) + s1 * (y0 - y2) + s2 * (y1 - y0)) / l,
               0.5 * (s0 * (x2 - x1) + s1 * (x0 - x2) + s2 * (x1 - x0)) / g, 0.0};
    double sum = 0;
    for (int i = 0; i < 3; ++i) sum += PntDistSq2d(centre, &three[i]);
    *radius = std::sqrt(sum / 3);
    return 1;
}

int CirCentresFrom2Points(double* xs, double* ys, double x1, double y1, double x2, double y2, double r) {
    const double dx = x2 - x1, dy = y1 - y2;
    const double g = dx * dx + dy * dy;
    if (g < 1e-9) return 0;
    // o is the distance from the chord's middle to either centre in units of the chord length. For
    // (0,0), (6,0) and r = 5: l = 25/36 - 1/4 = 16/36, o = 2/3, and the centres are (3, 4) and (3,
    // -4). With l = 0 both centres coincide and 2 is still returned.
    const double l = r * r / g - 0.25;
    if (l < 0) return 0;
    const double o = std::sqrt(l), mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
    xs[0] = mx + o * dy;
    xs[1] = mx - o * dy;
    ys[0] = my + o * dx;
    ys[1] = my - o * dx;
    return 2;
}

double CirScore(const Point3Dd* points, int count, const Point3Dd* centre, double r, double band, double penalty) {
    if (!points || !centre || count < 3 || r < 1e-6) return 0;
    const double c = band * r;
    const double inner = std::fmax(r - c, 1e-6), outer = r + c;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        const double d = PntDist2d(&points[i], centre);
        if (d > outer) continue;
        if (d >= inner)
            sum += c > 0 ? 1 - std::fabs(d - r) / c : 1.0;
        else if (penalty != 0.0)
            sum -= (1 - d / inner) * penalty;
    }
    // Four times the radius halves the score of an equal sum, so a larger circle needs more
    // support to win.
    return sum / std::sqrt(r);
}

double CirDetect(Point3Dd* centre, const Point3Dd* points, int count, const Point3Dd* ref, double maxRefDist,
                 double rMin, double rMax, double band, double penalty) {
    if (!points || count <= 2) return -1;
    // n draws on each level make up to n^3 triples: 101 points give n = 20 and up to 8000 triples,
    // which the chord and radius tests thin out before the scoring.
    const int n = 2 * RoundInt(std::sqrt(double(count - 1)));
    const double chordMin = 0.4 * rMin, chordMax = 2 * rMax;
    auto chordOk = [&](const Point3Dd* a, const Point3Dd* b) {
        const double d = PntDist2d(a, b);
        return d >= chordMin && d <= chordMax;
    };
    PermState state;
    uint32_t s = PermInit(&state, uint32_t(count));
    double bestScore = 0, bestRadius = -1;
    Point3Dd bestCentre{};
    for (int i = 0; i < n; ++i) {
        if (i > 0) s = PermNext(s, &state);
        Point3Dd triple[3];
        triple[0] = points[s];
        for (int j = 0; j < n; ++j) {
            s = PermNext(s, &state);
            triple[1] = points[s];
            if (!chordOk(&triple[0], &triple[1])) continue;
            for (int k = 0; k < n; ++k) {
                s = PermNext(s, &state);
                triple[2] = points[s];
                if (!chordOk(&triple[0], &triple[2]) || !chordOk(&triple[1], &triple[2])) continue;
                Point3Dd c;
                double radius;
                if (!CirFrom3Points(&c, &radius, triple) || radius < rMin || radius > rMax) continue;
                if (ref && PntDist2d(ref, &c) > maxRefDist) continue;
                const double score = CirScore(points, count, &c, radius, band, penalty);
                if (score > 0 && score > bestScore) {
                    bestScore = score;
                    bestRadius = radius;
                    bestCentre = c;
                }
            }
        }
    }
    if (bestRadius >= 0 && centre) *centre = bestCentre;
    return bestRadius;
}

double LinScore(const Point3Dd* points, int count, const Point3Dd* start, const Point3Dd* dir, double tol) {
    if (!points || !start || !dir || count <= 2) return 0;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        Point3Dd v;
        VecSub(&v, &points[i], start);
        // Removing the part of v along dir leaves the perpendicular offset; this holds only for a
        // dir of length 1.
        VecAddScaled(&v, &v, dir, -VecDot(&v, dir));
        const double d = VecLength(&v);
        if (d < tol) sum += tol - d;
    }
    return sum;
}

int LinDetect(Point3Dd* start, Point3Dd* dir, const Point3Dd* points, int count, double tol) {
    if (!start || !dir || !points || count <= 2) return 0;
    const int m = RoundInt(1.5 * std::sqrt(double(count))) + 1;
    PermState state;
    uint32_t s = PermInit(&state, uint32_t(count));
    double best = -1;
    for (int i = 0; i < m; ++i) {
        const uint32_t d = i == 0 ? s : PermNext(s, &state);
        s = d;
        for (int j = 0; j < m; ++j) {
            const uint32_t e = PermNext(s, &state);
            s = e;
            Point3Dd candidate;
            // Two draws of the same point give no direction.
            if (VecUnitDir(&candidate, &points[e], &points[d]) == 0.0) continue;
            const double score = LinScore(points, count, &points[d], &candidate, tol);
            if (score > 0 && score > best) {
                best = score;
                *start = points[d];
                *dir = candidate;
            }
        }
    }
    // best stays at -1 until a candidate scores above 0, and start and dir are untouched in that
    // case.
    return best >= 0;
}
