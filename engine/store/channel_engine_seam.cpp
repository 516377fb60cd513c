#include "engine/store/channel_engine_seam.h"

#include <mutex>

namespace kxr {

namespace {

std::mutex& comTreeMutex() {
    static std::mutex mutex;
    return mutex;
}

ComTreeView& comTreeSlot() {
    static ComTreeView view;
    return view;
}

}  // namespace

ChannelEngineState& channelEngineState() {
    static ChannelEngineState state;
    return state;
}

ComTreeView comTreeView() {
    std::lock_guard<std::mutex> lock(comTreeMutex());
    return comTreeSlot();
}

void setComTreeView(const ComTreeView& view) {
    std::lock_guard<std::mutex> lock(comTreeMutex());
    comTreeSlot() = view;
}

bool postChannelReflect() { return false; }

}  // namespace kxr
