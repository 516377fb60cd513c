// The defaults of a fresh view record.
#pragma once

#include "engine/base/view_record.h"

namespace kxr {

// Zeroes `view` and writes the defaults of a fresh view: 400 x 400 perspective
// mono, camera at (1e4, 1e4, 1e4), focal length 2, zoom 1, front clip 0.001 and
// no rear clip, render flags 17 (16 in CPU mode). kxrSetDefaultView does this
// under the API lock.
void setDefaultViewRecord(ProjectionImageData& view);

}  // namespace kxr
