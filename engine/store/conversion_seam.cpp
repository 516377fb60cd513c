#include "engine/store/conversion_seam.h"

#include "engine/store/project_load.h"
#include "platform/log.h"

namespace kxr {

void loadProjectBlocks() {
    if (!loadProject()) plat::logPrintf("Project blocks could not be loaded\n");
}

}  // namespace kxr
