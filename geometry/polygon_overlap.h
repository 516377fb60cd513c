// Overlap tests between two closed polygons in plan: whether they share any point,
// whether their interiors overlap, and the vertex and edge tests they are made of;
// also a search for a vertex at which a closed polygon doubles back, and the table
// of turning angles and edge lengths of a closed polygon. A closed polygon of n
// points repeats its first vertex as its last (n - 1 edges). Boxes are (min, max)
// pairs. Nothing allocates.
#pragma once

#include "engine/base/point_types.h"

// The turning angle at a vertex and the 2D length of the edge that leaves it.
struct PgnVertexTurn {
    double angle;
    double length;
};

// Index of the first vertex at which the closed polygon doubles back (the vertex
// after it folds back onto the edge leading to it, within tol), -1 when none;
// n for a null array or n <= 2.
int PgnFindBacktrack(const Point3Dd* polygon, int n, double tol);
// For each vertex i < n - 1 the turn PntTurnAngle(previous, i, i + 1) (vertex 0's
// previous is n - 2) and the length of edge i. Returns n - 1; -1 for a null
// argument or n < 3.
int PgnTurnAngles(PgnVertexTurn* out, const Point3Dd* polygon, int n);
// The same for points given as x, y pairs.
int PgnTurnAngles2d(PgnVertexTurn* out, const double* xy, int n);
// 1 when the polygons share any point (interior or outline); boxes are taken from
// the arguments when both corners are given, else computed. Boxes that only touch
// count as apart.
int PgnIntersect(const Point3Dd* a, int countA, const Point3Dd* b, int countB, const Point3Dd* minA,
                 const Point3Dd* maxA, const Point3Dd* minB, const Point3Dd* maxB);
// 1 when the interiors overlap; touching outlines do not count.
int PgnOverlapInterior(const Point3Dd* a, int countA, const Point3Dd* b, int countB, const Point3Dd* minA,
                       const Point3Dd* maxA, const Point3Dd* minB, const Point3Dd* maxB);
// 1 when some vertex of b lies in a's box (bounds included) and inside a.
int PgnAnyVertexInside(const Point3Dd* a, int countA, const Point3Dd* minA, const Point3Dd* maxA, const Point3Dd* b,
                       int countB);
// 1 when every vertex of b lies in a's box and inside a (1 for countB = 0).
int PgnAllVerticesInside(const Point3Dd* a, int countA, const Point3Dd* minA, const Point3Dd* maxA,
                         const Point3Dd* b, int countB);
// As PgnAnyVertexInside, the vertex also off a's outline (no snap within 1e-6).
int PgnAnyVertexStrictlyInside(const Point3Dd* a, int countA, const Point3Dd* minA, const Point3Dd* maxA,
                               const Point3Dd* b, int countB);
// The same test for the midpoint of each edge of b.
int PgnAnyEdgeMidpointStrictlyInside(const Point3Dd* a, int countA, const Point3Dd* minA, const Point3Dd* maxA,
                                     const Point3Dd* b, int countB);
// 1 when an edge of a and an edge of b cross (SegCross2d / SegCrossStrict2d).
int PgnAnyEdgesCross(const Point3Dd* a, int countA, const Point3Dd* b, int countB, const Point3Dd* minB,
                     const Point3Dd* maxB);
int PgnAnyEdgesCrossStrict(const Point3Dd* a, int countA, const Point3Dd* b, int countB, const Point3Dd* minB,
                           const Point3Dd* maxB);
// 1 when the segments cross, ends included (parameters within 1e-10 of [0, 1]);
// parallel segments give 0.
int SegCross2d(const Point3Dd* a0, const Point3Dd* a1, const Point3Dd* b0, const Point3Dd* b1);
// 1 only for crossings inside both segments (parameters in [1e-10, 1 - 1e-10]).
int SegCrossStrict2d(const Point3Dd* a0, const Point3Dd* a1, const Point3Dd* b0, const Point3Dd* b1);
