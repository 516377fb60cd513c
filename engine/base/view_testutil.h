// View set-ups shared by the tests that render through the interface.
#pragma once

#include "engine/base/view_record.h"

namespace kxr::testutil {

// A rotation that looks straight down: x right, y up on the screen.
inline void lookFromAbove(ProjectionImageData& view) {
    view.rotation[0][0] = 1;
    view.rotation[0][2] = 0;
    view.rotation[1][0] = 0;
    view.rotation[1][1] = 1;
    view.rotation[2][1] = 0;
    view.rotation[2][2] = 1;
}

}  // namespace kxr::testutil
