// The geometry library: vectors, polylines and polygons, fits, smoothing,
// eigen-solvers, transformation matrices and numeric helpers.
#pragma once

#include "geometry/circle_fit.h"
#include "geometry/linalg.h"
#include "geometry/matrix.h"
#include "geometry/normal_field.h"
#include "geometry/numeric.h"
#include "geometry/pca.h"
#include "geometry/plane_fit.h"
#include "geometry/quad_fit.h"
#include "geometry/vector.h"
