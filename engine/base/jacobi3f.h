// The single-precision Jacobi eigen-solver of a symmetric 3 x 3 matrix, written once
// for the host and the analysis kernels.
#pragma once

#include <math.h>

#include "engine/base/kernel_defs.h"

namespace kxr {

// A is row-major and overwritten; its final diagonal are the eigenvalues, the
// columns of V (row-major, starting as the identity) the eigenvectors. Cyclic
// threshold sweeps over the pairs (0,1), (0,2), (1,2) down to the tolerance
// norm x 2^-23.
KXR_HOST_DEVICE inline void jacobiEigen3f(float eigenvalues[3], float V[9], float A[9]) {
    for (int i = 0; i < 9; ++i) V[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    const float norm = sqrtf(2 * (A[1] * A[1] + A[2] * A[2] + A[5] * A[5]));
    const float tolerance = norm * 1.1920929e-7f;
    float threshold = norm;
    float largest = norm + 1;
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    while (threshold > tolerance) {
        threshold *= 0.1f;
        if (largest < threshold) continue;
        for (int k = 0; k < 3; ++k) {
            const int p = pairs[k][0], q = pairs[k][1], r = 3 - p - q;
            const float apq = A[3 * p + q];
            if (!(fabsf(apq) >= threshold)) continue;
            const float theta = (A[4 * p] - A[4 * q]) * 0.5f / apq;
            // For a tiny a_pq theta squared would overflow: there tau is 1 / (2 theta)
            // to within rounding (0 for an infinite theta).
            const float tau = fabsf(theta) > 1.0e10f ? 0.5f / theta
                                                     : (theta >= 0 ? 1.0f : -1.0f) * sqrtf(theta * theta + 1) - theta;
            const float sin2 = tau * tau / (tau * tau + 1);
            const float cos2 = 1 - sin2;
            const float s = tau < 0 ? -sqrtf(sin2) : sqrtf(sin2);
            const float c = sqrtf(cos2);
            const float app = A[4 * p], aqq = A[4 * q];
            A[4 * p] = app * cos2 + aqq * sin2 + 2 * s * c * apq;
            A[4 * q] = app * sin2 + aqq * cos2 - 2 * s * c * apq;
            A[3 * p + q] = A[3 * q + p] = 0;
            const float arp = A[3 * r + p], arq = A[3 * r + q];
            A[3 * r + p] = A[3 * p + r] = c * arp + s * arq;
            A[3 * r + q] = A[3 * q + r] = -s * arp + c * arq;
            for (int row = 0; row < 3; ++row) {
                const float vp = V[3 * row + p], vq = V[3 * row + q];
                V[3 * row + p] = c * vp + s * vq;
                V[3 * row + q] = -s * vp + c * vq;
            }
        }
        largest = fmaxf(fabsf(A[1]), fmaxf(fabsf(A[2]), fabsf(A[5])));
    }
    for (int i = 0; i < 3; ++i) eigenvalues[i] = A[4 * i];
}

// Eigenvalues ascending by compare-and-swap of (0,1), (1,2), (0,1), (1,2), strict,
// with the eigenvector columns of V moving along.
KXR_HOST_DEVICE inline void sortEigen3f(float eigenvalues[3], float V[9]) {
    const int steps[4][2] = {{0, 1}, {1, 2}, {0, 1}, {1, 2}};
    for (int k = 0; k < 4; ++k) {
        const int a = steps[k][0], b = steps[k][1];
        if (!(eigenvalues[a] > eigenvalues[b])) continue;
        const float t = eigenvalues[a];
        eigenvalues[a] = eigenvalues[b];
        eigenvalues[b] = t;
        for (int row = 0; row < 3; ++row) {
            const float v = V[3 * row + a];
            V[3 * row + a] = V[3 * row + b];
            V[3 * row + b] = v;
        }
    }
}

}  // namespace kxr
