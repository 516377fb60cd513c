// The engine-wide state that channels, groups and class masks read and write, and
// the few engine-core services they call (CPU mode, render thread count, the loaded
// project's com tree, the render workers).
//
// A stand-in until the engine core's global state takes these over: each item here
// maps one to one onto a field or helper of the engine core, so replacing this file
// means pointing these functions at it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/store/channel_histogram.h"
#include "engine/store/class_mask.h"
#include "engine/store/point_channel.h"

namespace kxr {

struct ChannelEngineState {
    ClassificationMask256 channelClassMask;       // classes loaded for the current channel
    ClassificationMask256 pointVisibleClassMask;  // classes whose points are visible
    ClassificationMask256 pointSnapClassMask;     // classes whose points can be snapped
    uint32_t nextGroupId = 0x30000000;            // highest high-range group id seen
    uint32_t groupErrorCount = 0;                 // group-state look-ups in neither range
    ClassColorTables classColors;
    double projectTimeRange[2] = {};              // the loaded project's time origin and end
    bool cpuMode = true;                          // no usable GPU: the CPU renders
    unsigned renderThreadCount = 0;               // 0: not started (callers use the processors)
};

ChannelEngineState& channelEngineState();

// The loaded project's com tree: the path of its ".oct" file, its display channel
// (slot 0) and what the histogram builders read of it. Empty while no project is
// loaded.
struct ComTreeView {
    std::wstring treePath;
    PointChannel* displayChannel = nullptr;
    std::shared_ptr<const HistogramTreeSource> treeSource;
    bool projectLoaded = false;
    bool blockStreamerExists = false;
};
ComTreeView comTreeView();
void setComTreeView(const ComTreeView& view);  // for the project loader (and tests)

// Posts command 37 (channel reflect) to every render worker and waits until all are
// idle, under the API lock and the block streamer's mutex. Returns false when there
// are no workers to post to.
bool postChannelReflect();

}  // namespace kxr
