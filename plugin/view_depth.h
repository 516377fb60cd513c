// The depth range of a view narrowed by the engine's depth estimate, shared by
// both host builds.
#pragma once

#include "engine/base/view_record.h"

namespace brsca {

// Asks the engine for the record's depth estimate (the record's clip distances
// are set to nearDepth and farDepth first) and narrows the range to it. The
// engine answers 1 to 1000 when it sampled nothing: the range then stays, since
// narrowed by that a view deeper than 1000 units would lose every point; so it
// does when the estimate leaves no range.
void narrowByDepthEstimate(ProjectionImageData& record, float& nearDepth, float& farDepth);

}  // namespace brsca
