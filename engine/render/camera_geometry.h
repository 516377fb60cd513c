// Photo camera geometry: the attitude rotations, the mounts and the 144-byte
// camera record the device reads for every photo of the image list.
//
// Angles are degrees. Matrices are 3 x 3 doubles stored column after column
// (element (row r, column c) at m[c * 3 + r]).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxr {

// pi / 180 as a single-precision value, widened.
inline constexpr double kDegreesToRadians = 0.017453293005625408;

struct Mat3 {
    double m[9];
    double at(int row, int column) const { return m[column * 3 + row]; }
    static Mat3 identity() { return {{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }
};

Mat3 operator*(const Mat3& a, const Mat3& b);

// The attitude rotation of (heading, roll, pitch) for one of the orders 0-5
// (Rz Ry Rx, Rz Rx Ry, Ry Rx Rz, Rx Ry Rz, Ry Rz Rx, Rx Rz Ry); any other order
// gives the identity.
Mat3 cameraRotation(double heading, double roll, double pitch, int order);

// The quarter turn about x that a SIDE mount adds, with its stored values.
Mat3 sideMatrix();

// One photo's camera as the device receives it (little-endian, 144 bytes). Slot 0
// of the device array is an empty camera (principal z 1); photo i sits in slot i + 1.
struct ImageCamera {
    double position[3];
    float principalX;  // pixels
    float principalY;  // pixels
    float principalZ;  // focal distance in pixels, signed by the mount
    uint32_t zero36;
    float matrix[9];  // columns (SIDE: rows) of the camera matrix
    int32_t width;
    int32_t height;
    float fieldX;  // (width / 2) / principal z
    float fieldY;  // (height / 2) / principal z
    float halfWidth;
    float halfHeight;
    float lensA3;
    float lensA5;
    float lensR0;  // R0 (zero-radius model) or A7 (function model)
    float lensP1;
    float lensP2;
    float time;
    uint32_t zero124;
    uint64_t pixels;  // device address of the photo's pixels, 0 while not on the device
    int16_t camera;
    int16_t panoramic;
    uint32_t zero140;
};
static_assert(sizeof(ImageCamera) == 144);
static_assert(offsetof(ImageCamera, principalX) == 24);
static_assert(offsetof(ImageCamera, zero36) == 36);
static_assert(offsetof(ImageCamera, matrix) == 40);
static_assert(offsetof(ImageCamera, width) == 76);
static_assert(offsetof(ImageCamera, fieldX) == 84);
static_assert(offsetof(ImageCamera, halfWidth) == 92);
static_assert(offsetof(ImageCamera, lensA3) == 100);
static_assert(offsetof(ImageCamera, lensP2) == 116);
static_assert(offsetof(ImageCamera, time) == 120);
static_assert(offsetof(ImageCamera, pixels) == 128);
static_assert(offsetof(ImageCamera, camera) == 136);
static_assert(offsetof(ImageCamera, panoramic) == 138);

// The empty camera of slot 0.
ImageCamera emptyImageCamera();

}  // namespace kxr
