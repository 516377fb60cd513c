// Plane estimates of an octree block's point lists, and the symmetric 3 x 3 eigen
// solver (cyclic threshold Jacobi, double precision) they and the surface fits use.
//
// OctGrid::fitListNormal (declared with the block, defined in list_plane_fit.cpp)
// fits list a: its handle from the list record goes into listHandles[a]; the
// normal of the least-spread direction of the list's points (or, for inner lists
// of 10001 points or more, of the centres of their leaf cells when there are more
// than 19) is stored there with z >= 0 as 16-bit words (component x 32768), with
// the flat flag when the flatness sqrt(lmin / (l0 + l1 + l2)) is not at least 1/15,
// and the fit marker 255. An empty list gets the normal (0, 0, 1) alone.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/store/oct_grid.h"
#include "engine/base/point_types.h"

namespace kxr {

// Eigenvalues (the final diagonal, unsorted) and eigenvectors (the columns of
// vectors) of the symmetric matrix a, which is overwritten. vectors starts as the
// identity.
void jacobiEigen3d(double eigenvalues[3], double vectors[3][3], double a[3][3]);

// The same for the matrix [[xx, xy, xz], [xy, yy, yz], [xz, yz, zz]] of the sums
// {xx, xy, xz, yy, yz, zz}, the eigenvalues sorted ascending with their columns
// (strict compare-and-swap of (0,1), (1,2), (0,1), (1,2)). Returns the position the
// smallest eigenvalue had before sorting.
int jacobiEigen3dSorted(double eigenvalues[3], double vectors[3][3], const double sums[6]);

// Appends the centre and edge length (metres, the block's x scale) of every leaf
// cell under cell; returns how many were appended.
uint32_t collectLeafCentres(std::vector<Point3Di>& centres, std::vector<double>& sizes, const OctGrid& block,
                            const GridC32Handle& cell);

}  // namespace kxr
