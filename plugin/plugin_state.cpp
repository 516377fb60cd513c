/*
 * Holds the process's one PluginState, built at the first call of state(), and makes the two class
 * masks.
 */
#include "plugin/plugin_state.h"

namespace brsca {

PluginState& state() {
    static PluginState s;
    return s;
}

kxr::ClassificationMask256 allClassesMask() {
    kxr::ClassificationMask256 mask;
    mask.count = 1;
    for (uint32_t& w : mask.bits) w = 0xFFFFFFFFu;
    return mask;
}

kxr::ClassificationMask256 zeroMask() { return kxr::ClassificationMask256{}; }

}  // namespace brsca
