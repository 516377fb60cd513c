// Packed orientation values of the surface (16), surfel (21) and Gaussian (25, 26)
// channels, and the small rotation toolkit that writes and reads them: quaternion and
// matrix conversions, the three-byte rotation code, a float Jacobi eigen-solver, the
// point spacing of a density byte, half precision, and the degree-based frame code
// of the CPU surfel generator.
//
// Matrices are row-major and act on row vectors (v x M): row r is the image of basis
// vector r, so m[3i + j] is the textbook column-vector matrix's R[j][i].
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxr {

struct Matrix3f {
    float m[9];
};

struct Quaternion {
    float w, x, y, z;
};

// Axis azimuth (from +Y towards +X, pi/127 units), axis elevation (pi/254 units) and
// angle about the axis (pi/127 units). (0, 127, 0) is the identity.
struct RotationCode {
    int8_t azimuth, elevation, angle;
};

// The CPU surfel generator's frame: normal azimuth / 2, tilt / 2 and roll / 4, in degrees.
struct FrameCode {
    int8_t azimuth, tilt, roll;
};

// Value of channel 16 "Surface". Four zero bytes: no data.
struct SurfaceValue {
    int8_t normalAzimuth;    // atan2(n.x, n.y) x 127/pi, truncated
    int8_t normalElevation;  // asin(n.z) x 254/pi, truncated
    uint8_t attribute0, attribute1;
};

// Value of channel 21 "Surfel". Size bytes 3..5 all zero: empty.
struct SurfelValue {
    RotationCode rotation;  // row 0 of the decoded matrix is the normal
    uint8_t size[3];        // log-scaled extents (encodeSurfelSize)
    int8_t normalAzimuth, normalElevation;
    uint8_t statistic;
    uint8_t shape0, shape1;
    uint8_t density;  // coded as channel 28 "Density"
};

// Value of channels 25 and 26.
struct GaussianValue {
    int8_t rotation[4];  // quaternion w, x, y, z: trunc(q x 127) clamped to -128..127
    uint16_t scale[3];   // half floats
    uint8_t opacity;
    uint8_t colour[3];
    uint8_t flag;
    uint8_t reserved;
};

static_assert(sizeof(RotationCode) == 3 && sizeof(FrameCode) == 3);
static_assert(sizeof(SurfaceValue) == 4);
static_assert(sizeof(SurfelValue) == 12);
static_assert(offsetof(SurfelValue, size) == 3 && offsetof(SurfelValue, normalAzimuth) == 6);
static_assert(offsetof(SurfelValue, statistic) == 8 && offsetof(SurfelValue, density) == 11);
static_assert(sizeof(GaussianValue) == 16);
static_assert(offsetof(GaussianValue, scale) == 4 && offsetof(GaussianValue, opacity) == 10);
static_assert(offsetof(GaussianValue, colour) == 11 && offsetof(GaussianValue, flag) == 14);

// ---- half precision ------------------------------------------------------------

// IEEE binary16 from single precision, rounding to nearest even; finite values too
// large for half saturate to the largest finite half (65504); infinities and NaNs
// keep their kind and sign.
uint16_t halfFromFloat(float value);
float floatFromHalf(uint16_t half);

// ---- rotations -----------------------------------------------------------------

// Rotation matrix of the normalised quaternion.
void quaternionToMatrix(Matrix3f& out, float w, float x, float y, float z);
// Quaternion (not normalised again) of a rotation matrix.
void matrixToQuaternion(Quaternion& out, const Matrix3f& m);
// Quaternion component as a signed byte: trunc(q x 127) clamped to -128..127.
int8_t quaternionByte(float q);

void rotationFromNormalAngles(Matrix3f& out, const RotationCode& code);
void encodeGaussianFromCovariance(RotationCode& out, const Matrix3f& rotation);

// P = B x A (row-major product, B on the left).
void multiplyMatrix3(Matrix3f& p, const Matrix3f& a, const Matrix3f& b);

// Eigen-decomposition of a symmetric matrix in single precision. The eigenvalues are
// a's final diagonal; the eigenvectors are the columns of v; a is overwritten.
void jacobiEigen3(float eigenvalues[3], Matrix3f& v, Matrix3f& a);
// Eigenvalues ascending; row k of rows is the eigenvector of eigenvalue k.
void decomposeCovariance(float eigenvalues[3], Matrix3f& rows, const Matrix3f& covariance);

// ---- surface normals and surfel sizes ------------------------------------------

// The normal (cos e sin a, cos e cos a, sin e) of azimuth byte a (pi/127 units) and
// elevation byte e (pi/254 units), and back (truncating).
void normalFromAngleBytes(float out[3], int8_t azimuth, int8_t elevation);
void angleBytesFromNormal(int8_t& azimuth, int8_t& elevation, const float normal[3]);

// Point spacing of a density byte d: 126.99209 x scale for d = 0, else
// 31.748022 / (d - 0.5) x scale.
float decodePointSpacing(unsigned density, float scale);
// Log-scaled surfel size of byte k (0..2, bytes 3..5 of the surfel) for the point
// spacing s0 (decodePointSpacing of the surfel's density byte).
float decodeSurfelSize(uint8_t byte, int k, float s0);
uint8_t encodeSurfelSize(float size, int k, float s0);

// ---- degree-based frames (doubles) ---------------------------------------------

// acos(a . b) in degrees, negated when (a x b) . n < 0; the vectors are not
// normalised, the dot product is clamped to [-1, 1] (rounding can carry the dot
// product of unit vectors just past 1).
double signedAngleDegrees(const double a[3], const double b[3], const double n[3]);
// out = v x (rotation by angle degrees about axis), a 4-vector.
void rotateAboutAxisDegrees(double out[4], const double v[4], double angleDegrees, const double axis[3]);
// out = R4 x m with R4 the rotation about axis padded by a unit row and column.
void axisRotationMatrix4(double out[4][4], const double m[4][4], double angleDegrees, const double axis[3]);
// Frame code of the frame (a0, a1, a2), a2 the normal. Cosines are clamped to
// [-1, 1]; an angle that is no number (from a frame holding one) codes as 0.
FrameCode encodeFrameDegrees(const double a0[3], const double a1[3], const double a2[3]);

}  // namespace kxr
