/*
 * Converts orientations, sizes and half floats between their working form and the few bytes that
 * channels store. Several functions are thin wrappers that give shared array-based routines the
 * types used here. The rest builds on axisRotationRows, which serves both the float rotation codes
 * and the double, degree-based frames; encodeFrameDegrees combines the latter into three bytes.
 * Angles are truncated when coded, so a decoded angle can fall short of the original by up to one
 * unit.
 */
#include "engine/store/encodings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/base/jacobi3f.h"
#include "engine/store/rotation_codes.h"

namespace kxr {

// ---- half precision ------------------------------------------------------------

uint16_t halfFromFloat(float value) { return halfOf(value); }

float floatFromHalf(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = half >> 10 & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        // Infinity and NaN: the exponent becomes all ones and the mantissa bits are kept, so a NaN
        // stays a NaN.
        bits = sign | 0x7F800000u | mantissa << 13;
    } else if (exponent != 0) {
        // 112 is the difference of the exponent biases, 127 - 15, and 13 that of the mantissa
        // widths, 23 - 10. For 0x3C00 the exponent 15 becomes 127, which is 1.0.
        bits = sign | (exponent + 112) << 23 | mantissa << 13;
    } else {
        // Zero and subnormals have no implicit leading one, so the value is the mantissa times
        // 2^-24. Negating the float keeps the sign of a negative zero.
        const float magnitude = static_cast<float>(mantissa) * (1.0f / 16777216.0f);
        return sign != 0 ? -magnitude : magnitude;
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// ---- rotations -----------------------------------------------------------------

namespace {

constexpr float kAzimuthUnit = 0.02473695f;    // pi / 127
constexpr float kElevationUnit = 0.012368475f;  // pi / 254
constexpr float kPerAzimuthUnit = 40.425354f;   // 127 / pi
constexpr float kPerElevationUnit = 80.85071f;  // 254 / pi

const Matrix3f kIdentity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};

// Rows of the rotation by angle (c = cos, s = sin) about the unit axis (x, y, z).
template <typename T>
void axisRotationRows(T r[9], T x, T y, T z, T c, T s) {
    // The axis must have unit length, or the rows are no rotation. A quarter turn about +Z (c = 0,
    // s = 1) gives row 0 = (0, 1, 0): +X goes to +Y.
    const T w = 1 - c;
    r[0] = x * x * w + c;
    r[1] = x * y * w + z * s;
    r[2] = x * z * w - y * s;
    r[3] = x * y * w - z * s;
    r[4] = y * y * w + c;
    r[5] = y * z * w + x * s;
    r[6] = x * z * w + y * s;
    r[7] = y * z * w - x * s;
    r[8] = z * z * w + c;
}

int8_t truncToByte(double v) { return truncatedByte(v); }

// acos and asin of a cosine or sine that rounding may have carried just past +-1.
template <typename T>
T clampedAcos(T v) {
    return std::acos(std::clamp(v, T(-1), T(1)));
}
template <typename T>
T clampedAsin(T v) {
    return std::asin(std::clamp(v, T(-1), T(1)));
}

}  // namespace

void quaternionToMatrix(Matrix3f& out, float w, float x, float y, float z) {
    // The quaternion must not be zero, since its length is divided by here. Any other length is
    // fine.
    const float n = 1.0f / std::sqrt(w * w + x * x + y * y + z * z);
    w *= n;
    x *= n;
    y *= n;
    z *= n;
    float* m = out.m;
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y + w * z);
    m[2] = 2 * (x * z - w * y);
    m[3] = 2 * (x * y - w * z);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z + w * x);
    m[6] = 2 * (x * z + w * y);
    m[7] = 2 * (y * z - w * x);
    m[8] = 1 - 2 * (x * x + y * y);
}

void matrixToQuaternion(Quaternion& out, const Matrix3f& matrix) {
    float q[4];
    quaternionOf(q, matrix.m);
    out = {q[0], q[1], q[2], q[3]};
}

int8_t quaternionByte(float q) { return quaternionByteOf(q); }

void rotationFromNormalAngles(Matrix3f& out, const RotationCode& code) {
    // Elevation 127 is pi/2, so this code means the +Z axis with no turn, and the constant is
    // returned without trigonometry.
    if (code.azimuth == 0 && code.elevation == 127 && code.angle == 0) {
        out = kIdentity;
        return;
    }
    const float a = code.azimuth * kAzimuthUnit;
    const float e = code.elevation * kElevationUnit;
    const float t = code.angle * kAzimuthUnit;
    axisRotationRows(out.m, std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e), std::cos(t),
                     std::sin(t));
}

void multiplyMatrix3(Matrix3f& p, const Matrix3f& a, const Matrix3f& b) {
    // Built in a local so that p may be the same matrix as a or b.
    Matrix3f result;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            result.m[3 * i + j] = b.m[3 * i] * a.m[j] + b.m[3 * i + 1] * a.m[3 + j] + b.m[3 * i + 2] * a.m[6 + j];
    p = result;
}

// Takes a rotation matrix, despite the name; a covariance has to go through decomposeCovariance
// first.
void encodeGaussianFromCovariance(RotationCode& out, const Matrix3f& rotation) {
    int8_t code[3];
    rotationCodeOf(code, rotation.m);
    out = {code[0], code[1], code[2]};
}

void jacobiEigen3(float eigenvalues[3], Matrix3f& v, Matrix3f& a) { jacobiEigen3f(eigenvalues, v.m, a.m); }

void decomposeCovariance(float eigenvalues[3], Matrix3f& rows, const Matrix3f& covariance) {
    decomposeRows(eigenvalues, rows.m, covariance.m);
}

// ---- surface normals and surfel sizes ------------------------------------------

void normalFromAngleBytes(float out[3], int8_t azimuth, int8_t elevation) {
    const float phi = azimuth * kAzimuthUnit;
    const float theta = elevation * kElevationUnit;
    out[0] = std::cos(theta) * std::sin(phi);
    out[1] = std::cos(theta) * std::cos(phi);
    out[2] = std::sin(theta);
}

void angleBytesFromNormal(int8_t& azimuth, int8_t& elevation, const float normal[3]) {
    // Truncation moves towards zero: the normal (1, 0, 0) is 63.5 azimuth units, is stored as 63
    // and decodes to about 89.3 degrees.
    azimuth = truncToByte(std::atan2(normal[0], normal[1]) * kPerAzimuthUnit);
    elevation = truncToByte(clampedAsin(normal[2]) * kPerElevationUnit);
}

float decodePointSpacing(unsigned density, float scale) {
    // Zero needs its own case because the formula would turn negative there. It gives twice the
    // spacing of density 1, which is 63.496 x scale.
    if (density == 0) return 126.99209f * scale;
    return 31.748022f / (static_cast<float>(density) - 0.5f) * scale;
}

namespace {

// Lower and upper bounds of size byte k, in units of the point spacing.
constexpr float kSizeLow[3] = {0.01f, 0.2f, 0.8f};
constexpr float kSizeHigh[3] = {5.0f, 7.5f, 11.25f};

}  // namespace

float decodeSurfelSize(uint8_t byte, int k, float s0) {
    // The byte interpolates between the logarithms of the bounds (0.003921569 is 1/255), so equal
    // steps are equal ratios. The spacing s0 must be positive. For k = 0 and s0 = 1, byte 0 is
    // 0.01 and byte 255 is 5.
    const float low = std::log(kSizeLow[k] * s0), high = std::log(kSizeHigh[k] * s0);
    return std::exp(low + (high - low) * byte * 0.003921569f);
}

uint8_t encodeSurfelSize(float size, int k, float s0) {
    const float low = std::log(kSizeLow[k] * s0), high = std::log(kSizeHigh[k] * s0);
    // For k = 0 and s0 = 1, size 1 gives 255 x 4.605 / 6.215 = 188.96, stored as 188. Results
    // start at 1, so a coded size never looks like the zero bytes of an empty surfel.
    const float code = std::trunc(255 * (std::min(std::log(size), high) - low) / (high - low));
    if (!(code >= 1)) return 1;  // zero, below the range, or no number
    return code > 255 ? 255 : static_cast<uint8_t>(code);
}

// ---- degree-based frames -------------------------------------------------------

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;

void unitAxisRotationRows(double r[9], double angleDegrees, const double axis[3]) {
    const double angle = angleDegrees * kRadiansPerDegree;
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    axisRotationRows(r, axis[0] / n, axis[1] / n, axis[2] / n, std::cos(angle), std::sin(angle));
}

}  // namespace

double signedAngleDegrees(const double a[3], const double b[3], const double n[3]) {
    const double angle = clampedAcos(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) * kDegreesPerRadian;
    // The cross product gives the sense of the turn: from +X to +Y about +Z is +90, about -Z it is
    // -90. Parallel or opposite vectors have no cross product and keep the positive angle.
    const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2] < 0 ? -angle : angle;
}

void axisRotationMatrix4(double out[4][4], const double m[4][4], double angleDegrees, const double axis[3]) {
    double r[9];
    unitAxisRotationRows(r, angleDegrees, axis);
    // A separate result lets out and m be the same array. Row 3 is copied because the rotation
    // acts on the first three rows only.
    double result[4][4];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) result[i][j] = r[3 * i] * m[0][j] + r[3 * i + 1] * m[1][j] + r[3 * i + 2] * m[2][j];
    for (int j = 0; j < 4; ++j) result[3][j] = m[3][j];
    std::memcpy(out, result, sizeof result);
}

void rotateAboutAxisDegrees(double out[4], const double v[4], double angleDegrees, const double axis[3]) {
    static constexpr double kIdentity4[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    double rotation[4][4];
    axisRotationMatrix4(rotation, kIdentity4, angleDegrees, axis);
    double result[4];
    for (int j = 0; j < 4; ++j)
        result[j] = v[0] * rotation[0][j] + v[1] * rotation[1][j] + v[2] * rotation[2][j] + v[3] * rotation[3][j];
    std::memcpy(out, result, sizeof result);
}

FrameCode encodeFrameDegrees(const double a0[3], const double a1[3], const double a2[3]) {
    (void)a0;  // the frame is fixed by its normal and its second axis
    static constexpr double kUp[3] = {0, 0, 1};
    static constexpr double kEast[3] = {1, 0, 0};
    // The normal's angle from the vertical decides the roll's reference. Near the poles the up
    // vector is almost parallel to the normal and is a poor reference, so east is used there.
    const double polar = clampedAcos(a2[2]) * kDegreesPerRadian;
    double roll;
    if (polar >= 30 && polar <= 150) {
        roll = signedAngleDegrees(a1, kUp, a2);
    } else {  // near vertical, or no number
        roll = signedAngleDegrees(a1, kEast, a2);
        // Adding a half turn away from zero gives magnitudes of 180 to 360. After the division by
        // 4 these are 45 to 90, while rolls measured from up stay within 45, so both fit a signed
        // byte.
        roll += roll >= 0 ? 180 : -180;
    }
    roll *= 0.25;
    double azimuth = clampedAcos(a2[0]) * kDegreesPerRadian;
    if (a2[1] < 0) azimuth = -azimuth;
    static constexpr double kX4[4] = {1, 0, 0, 0};
    double h[4];
    // The heading is +X turned by the azimuth about up, and the tilt is then measured from it to
    // the normal about +X. For the normal (0, 0, 1) the azimuth is 90, the heading +Y and the tilt
    // 90, coded as 45 and 45.
    rotateAboutAxisDegrees(h, kX4, azimuth, kUp);
    const double length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    const double heading[3] = {h[0] / length, h[1] / length, h[2] / length};
    const double tilt = signedAngleDegrees(heading, a2, kEast);
    return {truncToByte(azimuth * 0.5), truncToByte(tilt * 0.5), truncToByte(roll)};
}

}  // namespace kxr
