// The geometry library: vectors, polylines and polygons, fits, smoothing,
// eigen-solvers, transformation matrices and numeric helpers.
#pragma once

#include "geometry/numeric.h"
#include "geometry/vector.h"
