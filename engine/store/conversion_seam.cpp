/*
 * Passes on whether the project load succeeded and logs a message when it did not.
 */
#include "engine/store/conversion_seam.h"

#include "engine/render/project_load.h"
#include "platform/log.h"

namespace kxr {

bool loadProjectBlocks() {
    if (loadProject()) return true;
    plat::logPrintf("Project blocks could not be loaded\n");
    return false;
}

}  // namespace kxr
