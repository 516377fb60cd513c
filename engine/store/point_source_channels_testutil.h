// The point sources' channels that the reader tests and the fuzz harnesses walk.
// Header-only, as the other helpers the API test program need not link.
#pragma once

#include <cstdint>

#include "engine/store/point_channel.h"

namespace kxr::testutil {

// The coordinates (0) and every channel a point source can supply.
inline constexpr uint32_t kSourceChannels[] = {0,
                                               kChannelRgb,
                                               kChannelIntensity,
                                               kChannelClassification,
                                               kChannelLineNumber,
                                               kChannelTimestamp,
                                               kChannelNormalVector,
                                               kChannelGroups,
                                               kChannelImageNumber,
                                               kChannelGaussianSplat,
                                               kChannelGaussianSplatCompressed,
                                               kChannelGaussianSplatHq};

}  // namespace kxr::testutil
