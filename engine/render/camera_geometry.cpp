/*
 * Makes one rotation per axis and multiplies the three in the chosen order; since the products act
 * on column vectors, the rightmost factor turns first.
 */
#include "engine/render/camera_geometry.h"

#include <cmath>

namespace kxr {

Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a.at(row, k) * b.at(k, c);
            r.m[c * 3 + row] = s;
        }
    return r;
}

namespace {

Mat3 rotZ(double degrees) {
    const double a = degrees * kDegreesToRadians, c = std::cos(a), s = std::sin(a);
    // Written column by column, so the sines look transposed: at 90 degrees column 0 is about (0,
    // 1, 0), which takes x to y.
    return {{c, s, 0, -s, c, 0, 0, 0, 1}};
}

Mat3 rotY(double degrees) {
    const double a = degrees * kDegreesToRadians, c = std::cos(a), s = std::sin(a);
    return {{c, 0, -s, 0, 1, 0, s, 0, c}};
}

Mat3 rotX(double degrees) {
    const double a = degrees * kDegreesToRadians, c = std::cos(a), s = std::sin(a);
    return {{1, 0, 0, 0, c, s, 0, -s, c}};
}

}  // namespace

Mat3 cameraRotation(double heading, double roll, double pitch, int order) {
    const Mat3 z = rotZ(heading), y = rotY(roll), x = rotX(pitch);
    switch (order) {
        case 0:
            return z * y * x;
        case 1:
            return z * x * y;
        case 2:
            return y * x * z;
        case 3:
            return x * y * z;
        case 4:
            return y * z * x;
        case 5:
            return x * z * y;
        default:
            return Mat3::identity();
    }
}

Mat3 sideMatrix() {
    // The cosine is -4.37e-8 instead of 0 because 90 times the single-precision kDegreesToRadians
    // lands 4.37e-8 past a right angle.
    return {{1, 0, 0, 0, -4.371139000186241e-8, 0.999999999999999, 0, -0.999999999999999, -4.371139000186241e-8}};
}

ImageCamera emptyImageCamera() {
    ImageCamera c{};
    // Nonzero, so a division by principal z stays defined.
    c.principalZ = 1.0f;
    return c;
}

}  // namespace kxr
