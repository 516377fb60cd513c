#include "engine/store/splat_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/store/encodings.h"
#include "engine/store/rotation_codes.h"
#include "engine/store/oct_grid.h"
#include "engine/store/project_file.h"

namespace kxr {

namespace {

// The eigenvalue codes of bytes 3-5: code = trunc((ln(sqrt(lambda) + e) + c) x f).
struct ExtentCode {
    double e, c, f;
};
constexpr ExtentCode kExtentCodes[3] = {{5.0000003e-6, 12.206073, 41.032352},
                                        {0.000100000005, 9.2103405, 70.35762},
                                        {0.00040000002, 7.824046, 96.46259}};

// The extent (sqrt lambda) at the middle of a code's interval.
double decodedExtent(uint8_t code, const ExtentCode& k) {
    const double a = (double(code) + 0.5) / k.f - k.c;
    return std::max(std::exp(a) - k.e, k.e);
}

}  // namespace

uint32_t drawnValueWidth(uint32_t id) {
    return id == kChannelGaussianSplatHq ? uint32_t(kDrawnSplatBytes) : channelWidth(id);
}

void drawnSplatRecord(const uint8_t* stored, uint8_t out[16]) {
    // Row k of the decoded frame is the axis of eigenvalue k: the frame acting on
    // row vectors, whose quaternion is the rotation taking axis k to coordinate k's
    // place in the draw's covariance R S^2 R^T.
    Matrix3f axes;
    rotationFromNormalAngles(axes, RotationCode{int8_t(stored[0]), int8_t(stored[1]), int8_t(stored[2])});
    float q[4];
    quaternionOf(q, axes.m);
    const float norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int k = 0; k < 4; ++k) out[k] = uint8_t(quaternionByteOf(norm > 0.0f ? q[k] / norm : (k == 0 ? 1.0f : 0.0f)));
    for (int k = 0; k < 3; ++k) {
        // The store keeps a quarter of each extent.
        const float logScale = float(std::log(4.0 * decodedExtent(stored[3 + k], kExtentCodes[k])));
        const uint16_t half = halfOf(logScale);
        std::memcpy(out + 4 + 2 * k, &half, 2);
    }
    out[10] = stored[6];
    out[11] = stored[7], out[12] = stored[8], out[13] = stored[9];
    out[14] = 0;
    out[15] = 255;
}

bool convertToDrawnSplats(PointChannel& channel) {
    if (channel.id != kChannelGaussianSplatHq || channel.width != channelWidth(kChannelGaussianSplatHq) ||
        !channel.values)
        return false;
    ByteArray drawn = zeroedBytes(channel.count * kDrawnSplatBytes);
    if (!drawn) return false;
    for (uint64_t i = 0; i < channel.count; ++i) drawnSplatRecord(channel.value(i), drawn.get() + i * kDrawnSplatBytes);
    channel.values = std::move(drawn);
    channel.width = kDrawnSplatBytes;
    return true;
}

bool applyProjectVisibility(OctGrid& block, const ProjectRecord& project) {
    PointChannel* values = block.channels[0];
    if (!values || values->id != kChannelGaussianSplatCompressed || values->width < kDrawnSplatBytes ||
        !project.visibilityFlags)
        return false;
    if (!block.pointOrder && !block.loadPointOrder()) return false;
    values->applyVisibilityMask(block.pointOrder, block.pointCount, project.visibilityFlags.get(),
                                project.visibilityCount);
    return true;
}

}  // namespace kxr
