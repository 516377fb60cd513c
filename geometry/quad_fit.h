// Local quadratic surface fits: a neighbourhood of points is centred, scaled and
// turned into its own principal-axis frame, z = f(x, y) is fitted by least squares
// in that frame, and a query point is moved onto the fitted surface along the
// frame's normal axis. The bounded variants keep their work arrays on the stack
// (at most kQuadMaxPoints points, kQuadMaxWeightedPoints weighted);
// QuadFitAlloc takes its arrays from the utility library's tagged blocks.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

constexpr int kQuadMaxPoints = 4000;
constexpr int kQuadMaxWeightedPoints = 200;

// z = c0 + c1 x + c2 y + c3 x^2 + c4 y^2 + c5 x y.
struct QuadCoeffs {
    double c[6];
};

// u: axis of the largest spread, v: the middle one, w: the smallest (the normal
// axis). The frames built here have a zero origin.
struct LocalFrame {
    Point3Dd u;
    Point3Dd v;
    Point3Dd w;
    Point3Dd origin;
};

double QuadEval(double x, double y, const QuadCoeffs* q);
// out = ((p - origin) . u, . v, . w); a null origin counts as zero.
void FrameToLocal(Point3Dd* out, const Point3Dd* p, const Point3Dd* u, const Point3Dd* v, const Point3Dd* w,
                  const Point3Dd* origin);
// out = p.x u + p.y v + p.z w (+ origin when given).
void FrameToWorld(Point3Dd* out, const Point3Dd* p, const Point3Dd* u, const Point3Dd* v, const Point3Dd* w,
                  const Point3Dd* origin);
// centroid = mean; out[i] = (p[i] - centroid) factor; returns n (0 and nothing
// written for n <= 0).
int CentreAndScale(Point3Dd* out, Point3Dd* centroid, const Point3Dd* points, int n, double factor);
// centroid = sum(w^2 p) / sum(w^2) (sum(w^2 p) when the weights are all 0);
// out[i] = (p[i] - centroid) factor; returns n.
int CentreAndScaleWeighted(Point3Dd* out, Point3Dd* centroid, const Point3Dd* points, const double* weights, int n,
                           double factor);
// Frame of the eigenvectors of sum(p p^T) (largest spread first). 0 for a null
// array or n <= 2, else 1.
int LocalFramePca(LocalFrame* frame, const Point3Dd* points, int n);
// The same with sum(w^2 p p^T).
int LocalFramePcaWeighted(LocalFrame* frame, const Point3Dd* points, const double* weights, int n);
// Column-major design matrix of six columns of n rows (1, x, y, x^2, y^2, x y)
// and the right-hand side z; returns n.
int QuadDesign(double* design, double* rhs, const Point3Dd* points, int n);
// The same with every entry and z times the point's weight.
int QuadDesignWeighted(double* design, double* rhs, const Point3Dd* points, const double* weights, int n);
// Least-squares fit of 6 <= n <= kQuadMaxPoints points; 0 otherwise or when the
// normal equations are not positive definite, else 1.
int QuadFit(QuadCoeffs* q, const Point3Dd* points, int n);
// The same fit with the work arrays from MemAlloc ("QuadMat", "QuadVec"); no
// upper bound; 0 also when an allocation fails.
int QuadFitAlloc(QuadCoeffs* q, const Point3Dd* points, int n);
// Fit minimising sum(w^2 residual^2), 6 <= n <= kQuadMaxWeightedPoints.
int QuadFitWeighted(QuadCoeffs* q, const Point3Dd* points, const double* weights, int n);
// Moves the query onto the quadratic surface fitted to the points (coordinates
// divided by scale for the fit) and writes the unit surface normal there when
// normal is given (its sign follows the frame). Returns the distance moved, or 0
// with query and normal untouched when nothing could be fitted (fewer than six
// points, more than kQuadMaxPoints, a zero scale, a singular fit).
double QuadSurfaceProject(Point3Dd* query, Point3Dd* normal, const Point3Dd* points, int n, double scale);
// The weighted form (at most kQuadMaxWeightedPoints points).
double QuadSurfaceProjectWeighted(Point3Dd* query, Point3Dd* normal, const Point3Dd* points, const double* weights,
                                  int n, double scale);
