// The geometry library: vectors, point arrays and boxes, lines and planes, small
// solvers, polylines and polygons (double and integer points), circles and shape
// detection, fits, smoothing, eigen-solvers, transformation matrices and numeric
// helpers.
#pragma once

#include "geometry/circle.h"
#include "geometry/circle_fit.h"
#include "geometry/linalg.h"
#include "geometry/line.h"
#include "geometry/matrix.h"
#include "geometry/normal_field.h"
#include "geometry/numeric.h"
#include "geometry/pca.h"
#include "geometry/plane_fit.h"
#include "geometry/point_array.h"
#include "geometry/point_int.h"
#include "geometry/polygon.h"
#include "geometry/polygon_expand.h"
#include "geometry/polygon_overlap.h"
#include "geometry/polyline.h"
#include "geometry/polyline_cross.h"
#include "geometry/polyline_edit.h"
#include "geometry/polyline_int.h"
#include "geometry/quad_fit.h"
#include "geometry/solver.h"
#include "geometry/vector.h"
