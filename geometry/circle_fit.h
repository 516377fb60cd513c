// Circle fits in plan (x, y) and the vertex smoother of polylines built on them:
// an algebraic least-squares circle fit, an approximate smallest enclosing
// circle, and a smoother that moves chosen vertices onto the circle that best
// fits their neighbours within a distance along the line, in plan, in profile
// (distance along the line against z) or both.
//
// Polylines are arrays of points; a closed one repeats its first point as its
// last, so indices wrap with the period n - 1. Stations are the cumulative 2D
// lengths from the first vertex.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

// Entries of a smoothing window: the vertex and up to 99 neighbours each side.
constexpr int kSmoothWindowCapacity = 201;

struct Circle2 {
    double cx;
    double cy;
    double r;
};

// Algebraic least-squares circle through the x and y of n points. Returns the
// root-mean-square radial residual and the largest (signed, at least 0) radial
// deviation when maxDeviation is given; -1 when no circle fits (n <= 2,
// collinear or coincident points, a degenerate solution). The points are read
// only.
double FitCircle(double* maxDeviation, Circle2* circle, const Point3Dd* points, int n);
// The moments of the circle fit about the pivot point n/3: the mean of the
// shifted points, the mean of x^2 + y^2 and the symmetric row-major 3x3 moment
// matrix of (dx, dy, x^2 + y^2 - mean). 0 for n <= 2, else 1.
int CircleMoments(double* moments, Point3Dd* centroid, double* meanR2, Point3Dd* pivot, const Point3Dd* points,
                  int n);
// Subtract or add the vector to every point; return n.
int ShiftPoints(Point3Dd* points, int n, const Point3Dd* v);
int UnshiftPoints(Point3Dd* points, int n, const Point3Dd* v);
// Mean of the squared radial deviations e = distance to the centre - radius; the
// largest e (at least 0) goes to maxDeviation when given.
double CircleResidual(double* maxDeviation, const Point3Dd* points, int n, const Circle2* circle);

// Centre and radius of a circle about all points in plan, by shifting the centre
// (at most 10 times) until the spread is balanced within tolerance. The centre
// keeps the z of the box middle. 0 for a null argument or n <= 0, else 1.
int EnclosingCircleApprox(Point3Dd* centre, double* radius, const Point3Dd* points, int64_t n, double tolerance);
// The largest 2D distance from the centre.
double MaxDistance2D(const Point3Dd* points, int64_t n, const Point3Dd* centre);
// The 2D distance with the sign of p.x - centre.x into a, of p.y - centre.y into b.
void SignedRadial2D(double* a, double* b, const Point3Dd* centre, const Point3Dd* p);

// Smooths the flagged vertices in place: mode 1 in profile, 2 in plan, 3 both,
// other modes change nothing. Both passes read the points as they were. 0 with
// the points unchanged when the work arrays ("SmtVrt", "SmtStn") cannot be
// allocated, else 1.
int SmoothVertices(Point3Dd* points, const uint8_t* flags, int n, int closed, int mode, double windowLength);
// Offsets (three doubles per vertex) of every flagged vertex onto its window's
// circle; a vertex without a circle keeps a zero offset. Return n.
int SmoothPassPlan(double* offsets, const Point3Dd* points, const double* stations, const uint8_t* flags, int n,
                   int closed, double windowLength);
int SmoothPassProfile(double* offsets, const Point3Dd* points, const double* stations, const uint8_t* flags, int n,
                      int closed, double windowLength);
// The window of vertex i relative to it: in plan (dx, dy, z), in profile
// (station difference, dz, 0); entry 0 is the vertex. Returns the entry count
// (0 for a capacity below 1).
int SmoothWindowPlan(Point3Dd* window, int capacity, const Point3Dd* points, const double* stations, int n, int i,
                     int closed, double windowLength);
int SmoothWindowProfile(Point3Dd* window, int capacity, const Point3Dd* points, const double* stations, int n, int i,
                        int closed, double windowLength);
// Open polylines: j unchanged; closed: wrapped once by the period n - 1.
int WrapIndex(int n, int closed, int j);
// Adds factor times the x and y (plan) or z (profile) offset to each flagged
// vertex; return n.
int ApplyOffsetsPlan(Point3Dd* points, const double* offsets, const uint8_t* flags, int n, double factor);
int ApplyOffsetsProfile(Point3Dd* points, const double* offsets, const uint8_t* flags, int n, double factor);
