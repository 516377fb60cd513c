/*
 * Keeps one bit per view, 0 to 7, in the shared plug-in state. Clearing the bit along with the
 * engine call means a closed view is reported once, until it is noted again.
 */
#include "plugin/closed_views.h"

#include "engine/frame/kxreng.h"
#include "plugin/host_adapter.h"
#include "plugin/plugin_state.h"

namespace brsca {

void noteSteeringView(int viewIndex) {
    if (viewIndex >= 0 && viewIndex <= 7) state().steeringViews |= uint8_t(1u << viewIndex);
}

void forgetClosedViews() {
    PluginState& s = state();
    for (int i = 0; i < 8; ++i) {
        if (!(s.steeringViews >> i & 1) || isViewOpen(i)) continue;
        s.steeringViews &= uint8_t(~(1u << i));
        kxrHostViewClosed(i);
    }
}

}  // namespace brsca
