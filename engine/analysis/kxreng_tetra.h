// Tetrahedral meshes over the points of block 0 of the loaded project: tetra file
// creation and the check passes. Paths are 8-bit (ANSI) text. Arrays handed out
// belong to the caller, who releases each with kxrFreeTetraArray.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/point_types.h"

// Completes a raw tetra file (points and corner indices) into a full one at outPath
// with face neighbours and corner valences. 1 when the file was written; 0 when the
// raw file cannot be read or is malformed, no project is loaded, block 0 cannot be
// read, or the output cannot be written.
KXR_EXTERN_C KXR_API int kxrCreateTetraFileFromRaw(const char* rawPath, const char* outPath);
// Writes a full tetra file from tetraCount tetrahedra given as corner points
// (corners of tetrahedron t at 4t .. 4t + 3, one value per corner). Corners on the
// same grid position of block 0 become one point, at that position, with the value
// of its first corner. 1 when the file was written, 0 otherwise.
KXR_EXTERN_C KXR_API int kxrConvertTetra(const char* outPath, const Point3Dd* cornerPoints,
                                         const uint32_t* cornerValues, int tetraCount);

// The check passes read a full tetra file whose points are the points of block 0 in
// the block's order. Both return 1 after the passes, 0 (outputs untouched) when the
// file cannot be read or is malformed, or block 0 cannot be read.
//
// Keeps the tetrahedra whose corner valences sum to at most 255. The vectors and the
// second array are always empty (0 and null).
KXR_EXTERN_C KXR_API int kxrCheckTetra(int* vectorCount, Point3Dd** vectors, int* pointCount, int* secondCount,
                                       int* keptCount, Point3Dd** points, int** secondArray, int** keptCorners,
                                       uint32_t** pointValues, const char* path);
// Lets every point vote on the tetrahedra around it and keeps those without out
// votes that border a tetrahedron with out votes or the outside: the layer along
// the surface of the cloud. One colour word (0xRRGGBB) per kept tetrahedron.
KXR_EXTERN_C KXR_API int kxrCheckTetra2(int* pointCount, int* keptCount, Point3Dd** points, int** keptCorners,
                                        uint32_t** pointValues, uint32_t** colours, const char* path);

// Releases an array that a tetra export handed out (null is harmless).
KXR_EXTERN_C KXR_API void kxrFreeTetraArray(void* array);
