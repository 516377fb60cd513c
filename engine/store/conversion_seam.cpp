#include "engine/store/conversion_seam.h"

#include "engine/core/workers.h"

namespace kxr {

void loadProjectBlocks() {
    postCommand(kCmdLoadProject);
    sWaitIdle(false);
}

}  // namespace kxr
