// Circles in plan from three points or from two points and a radius, and the
// detection of a circle (in plan) or a straight line (in 3D) in a cloud of points
// by scoring candidates built from sampled points. The samples follow the
// repeat-free scrambled index walk (PermInit / PermNext), so a run on the same
// input always gives the same answer. A candidate counts only with a score above 0.
#pragma once

#include "engine/base/point_types.h"

// The circle through three points (one record of three); centre z = the third
// point's z. 0 when they are collinear or coincide (tests at 1e-9).
int CirFrom3Points(Point3Dd* centre, double* radius, const Point3Dd* three);
// The circumcentre (z = 0) with the root mean square of the three centre
// distances as radius; 0 when twice the signed area is below 1e-9.
int CirCircumcircle(Point3Dd* centre, double* radius, const Point3Dd* three);
// The two centres of the circles of radius r through both points: 2, or 0 when
// the points are closer than 1e-9 (squared) or farther apart than 2r.
int CirCentresFrom2Points(double* xs, double* ys, double x1, double y1, double x2, double y2, double r);
// Support of the circle: each point within the band (band x r either side) adds
// 1 - |d - r| / (band r); with penalty != 0 each point inside the band subtracts
// (1 - d / inner) penalty. The sum divided by sqrt(r); 0 for null arguments,
// count < 3 or r < 1e-6.
double CirScore(const Point3Dd* points, int count, const Point3Dd* centre, double r, double band, double penalty);
// Radius of the best-scoring circle through sampled triples with chords in
// [0.4 rMin, 2 rMax], radius in [rMin, rMax] and (with ref) centre within
// maxRefDist of ref; centre (when given) receives its centre. -1 when none.
double CirDetect(Point3Dd* centre, const Point3Dd* points, int count, const Point3Dd* ref, double maxRefDist,
                 double rMin, double rMax, double band, double penalty);
// Sum of (tol - d) over the points whose 3D distance d from the line start + s dir
// (dir a unit vector) is below tol; 0 for null arguments or count <= 2.
double LinScore(const Point3Dd* points, int count, const Point3Dd* start, const Point3Dd* dir, double tol);
// The best-scoring line through sampled pairs: 1 with start and unit dir, 0 when
// none or for null arguments or count <= 2.
int LinDetect(Point3Dd* start, Point3Dd* dir, const Point3Dd* points, int count, double tol);
