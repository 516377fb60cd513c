// Coordinate transformations.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/point_types.h"

KXR_EXTERN_C KXR_API void kxrInitTransformation();
KXR_EXTERN_C KXR_API void kxrClearTransformation();
KXR_EXTERN_C KXR_API void kxrSetTransformationFixed(double scale, glm::detail::tvec3<double> from,
                                                     glm::detail::tvec3<double> to,
                                                     glm::detail::tmat3x3<double> rotation);
// Prints the scale and copies the fixed transformation out.
KXR_EXTERN_C KXR_API void kxrGetTransformationFixed(double* scale, glm::detail::tvec3<double>* from,
                                                     glm::detail::tvec3<double>* to,
                                                     glm::detail::tmat3x3<double>* rotation);
// Fits a similarity transformation that maps the points of the source file onto
// those of the target file (text, one point per line: three words, then x y z).
KXR_EXTERN_C KXR_API bool kxrGetTransformationFromPoints(double* scale, glm::detail::tvec3<double>* from,
                                                          glm::detail::tvec3<double>* to,
                                                          glm::detail::tmat3x3<double>* rotation,
                                                          const wchar_t* sourcePath, const wchar_t* targetPath);
// Geodetic (radians, ellipsoidal height) to ETRS-TM35FIN easting (x), northing (y);
// z is the given height.
KXR_EXTERN_C KXR_API void kxrTransformation(Point3Dd* out, double latitude, double longitude, double height);
// East, north, up offsets from a geodetic origin to ETRS-GK24FIN easting, northing
// and ellipsoidal height, in place.
KXR_EXTERN_C KXR_API void kxrTransformEnu2EtrsGk(glm::detail::tvec3<double>* point, double latitude, double longitude,
                                                  double height);
