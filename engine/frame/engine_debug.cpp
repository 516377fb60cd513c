// The debug exports: the log level, and the visibility pattern for in-memory
// projects.
#include "engine/frame/engine_debug.h"

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_core.h"
#include "engine/frame/view_request.h"

namespace kxr {

int debugPatternBit(uint32_t byteIndex, int bit) {
    if (!engine().debugPattern) return 0;
    if (bit == 0) return byteIndex % 10 == 0 ? 1 : 0;
    return (byteIndex & 1) ? 0 : 1;
}

}  // namespace kxr

void kxrInitDebug(int level) {
    // The host owns the console; the engine's log already goes to standard
    // output, so there are no streams to re-attach here.
    kxr::setLogLevel(level);
    if (level != 0) kxr::logPrintf("kxrInitDebug %d\n", level);
}

void kxrSetDebug(bool) {}

void kxrDebug(void*) {
    if (!kxr::setVisibilityByFunc(&kxr::debugPatternBit))
        kxr::logPrintf("kxrDebug: no in-memory project, no visibility mask applied\n");
    kxr::engine().debugPattern = !kxr::engine().debugPattern;
}
