// Coordinate services: the engine-wide fixed similarity transformation (kept for
// callers, never applied by the engine), the fit of such a transformation to two
// point files, and geodetic conversions into ETRS-TM35FIN and ETRS-GK24FIN.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/point_types.h"

namespace kxr {

using Vec3d = glm::detail::tvec3<double>;
using Mat3d = glm::detail::tmat3x3<double>;

// p -> rotation * (scale * p - from) + to; the identity until set.
struct FixedTransformation {
    double scale = 1.0;
    Vec3d from{0.0};
    Vec3d to{0.0};
    Mat3d rotation{1.0};
};

FixedTransformation fixedTransformation();
void setFixedTransformation(const FixedTransformation& transformation);
// Scale 1, zero offsets, identity rotation.
void resetFixedTransformation();

// R = Rz(c) * Rx(a) * Ry(b), angles in degrees.
Mat3d rotationFromAngles(double a, double b, double c);
// Grid search of the angles (degrees) around centre within range in steps of step
// that brings the centred source points closest to the centred target points.
Vec3d searchRotation(const Vec3d& centre, double range, double step, const Point3Dd* source, const Point3Dd* target,
                     size_t count);

// Standard-output printers of the fit.
void printVector3(const char* label, const Vec3d& v);
void printMatrix3(const char* label, const Mat3d& m);

// The fit of kxrGetTransformationFromPoints; false when a file cannot be opened,
// the files hold different numbers of points, fewer than three points, or points
// that give no distance to scale by.
bool fitTransformationFromPoints(FixedTransformation& result, const wchar_t* sourcePath, const wchar_t* targetPath);

}  // namespace kxr
