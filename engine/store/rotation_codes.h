// The encodings of orientations and scale terms that the host and the analysis
// kernels both write, written once: half floats, the rotation code of a rotation
// matrix and the quaternion of one (row-major matrices acting on row vectors).
// encodings.h wraps them for the host.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "engine/base/jacobi3f.h"
#include "engine/base/kernel_defs.h"

namespace kxr {

// IEEE binary16 from single precision, rounding to nearest even; finite values too
// large saturate to 65504; infinities and NaNs keep their kind and sign.
KXR_HOST_DEVICE inline uint16_t halfOf(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    const uint16_t sign = static_cast<uint16_t>(bits >> 16 & 0x8000u);
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u)  // NaN: keep it quiet and keep the top payload bits
        return static_cast<uint16_t>(sign | 0x7E00u | (magnitude >> 13 & 0x3FFu));
    if (magnitude == 0x7F800000u) return sign | 0x7C00u;
    if (magnitude >= 0x477FF000u) return sign | 0x7BFFu;  // would round to infinity: saturate
    if (magnitude >= 0x38800000u) {                         // normal half
        // Re-bias the exponent (127 -> 15), then round the 13 dropped bits to nearest
        // even; a carry out of the mantissa correctly bumps the exponent.
        const uint32_t rebased = magnitude - 0x38000000u;
        const uint32_t rounded = rebased + 0xFFFu + (rebased >> 13 & 1u);
        return static_cast<uint16_t>(sign | rounded >> 13);
    }
    // Subnormal half (or zero): units of 2^-24, scaled exactly and rounded to nearest
    // even; 1024 units is the smallest normal, whose bits are the same number.
    float absolute;
    memcpy(&absolute, &magnitude, sizeof absolute);
    const float units = nearbyintf(absolute * 16777216.0f);
    return static_cast<uint16_t>(sign | static_cast<uint16_t>(units));
}

// Truncated toward zero and kept within the signed byte; no number gives 0.
KXR_HOST_DEVICE inline int8_t truncatedByte(double v) {
    if (isnan(v)) return 0;
    const double t = trunc(v);
    return static_cast<int8_t>(t < -128.0 ? -128.0 : (t > 127.0 ? 127.0 : t));
}

// Eigenvalues ascending and rows[k] = eigenvector k of a matrix (its transpose is
// decomposed, which for a symmetric one is itself).
KXR_HOST_DEVICE inline void decomposeRows(float eigenvalues[3], float rows[9], const float matrix[9]) {
    float copy[9], v[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) copy[3 * i + j] = matrix[3 * j + i];
    jacobiEigen3f(eigenvalues, v, copy);
    sortEigen3f(eigenvalues, v);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rows[3 * i + j] = v[3 * j + i];
}

// The rotation code (axis azimuth, axis elevation, angle) of a rotation matrix.
KXR_HOST_DEVICE inline void rotationCodeOf(int8_t out[3], const float m[9]) {
    float axis[3] = {m[5] - m[7], m[6] - m[2], m[1] - m[3]};
    float length = sqrtf(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (length < 0.1f) {
        // Angle near 0 or pi: the axis is the eigenvector of the largest eigenvalue.
        float eigenvalues[3], rows[9];
        decomposeRows(eigenvalues, rows, m);
        for (int k = 0; k < 3; ++k) axis[k] = rows[6 + k];
        length = sqrtf(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    }
    const float x = axis[0] / length, y = axis[1] / length, z = axis[2] / length;
    const float cosT = (m[0] + m[4] + m[8] - 1) * 0.5f;
    // sin T = -trace(K x M) / 2, K = [[0, z, -y], [-z, 0, x], [y, -x, 0]].
    const float k[9] = {0, z, -y, -z, 0, x, y, -x, 0};
    float trace = 0;
    for (int i = 0; i < 3; ++i) trace += k[3 * i] * m[i] + k[3 * i + 1] * m[3 + i] + k[3 * i + 2] * m[6 + i];
    const float sinT = -trace / 2;
    const float zc = z < -1 ? -1.0f : (z > 1 ? 1.0f : z);
    out[0] = truncatedByte(atan2f(x, y) * 40.425354f);
    out[1] = truncatedByte(asinf(zc) * 80.85071f);
    out[2] = truncatedByte(atan2f(sinT, cosT) * 40.425354f);
}

// The quaternion (w, x, y, z) of a rotation matrix, not normalised again.
KXR_HOST_DEVICE inline void quaternionOf(float q[4], const float m[9]) {
    const float trace = m[0] + m[4] + m[8];
    if (trace > 0) {
        const float root = sqrtf(trace + 1);
        const float h = 0.5f / root;
        q[0] = root / 2, q[1] = (m[5] - m[7]) * h, q[2] = (m[6] - m[2]) * h, q[3] = (m[1] - m[3]) * h;
        return;
    }
    int i = m[4] > m[0] ? 1 : 0;
    if (m[8] > m[4 * i]) i = 2;
    const int j = (i + 1) % 3, k = (j + 1) % 3;
    const float r = sqrtf(m[4 * i] - m[4 * j] - m[4 * k] + 1);
    const float h = 0.5f / r;
    float v[3];
    v[i] = r / 2;
    v[j] = (m[3 * i + j] + m[3 * j + i]) * h;
    v[k] = (m[3 * i + k] + m[3 * k + i]) * h;
    q[0] = (m[3 * j + k] - m[3 * k + j]) * h, q[1] = v[0], q[2] = v[1], q[3] = v[2];
}

// A quaternion component as a signed byte: trunc(q x 127) clamped to -128..127.
KXR_HOST_DEVICE inline int8_t quaternionByteOf(float q) {
    const float v = truncf(q * 127.0f);
    if (!(v >= -128.0f)) return -128;
    return static_cast<int8_t>(v > 127.0f ? 127.0f : v);
}

}  // namespace kxr
