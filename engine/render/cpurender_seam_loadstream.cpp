#include "engine/render/cpurender_seam_loadstream.h"

namespace kxr {

// The CPU renderer builds its per-block record itself; nothing to prepare here yet.
void attachCpuBlockRecord(OctGrid&) {}

}  // namespace kxr
