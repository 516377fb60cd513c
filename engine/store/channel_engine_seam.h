// The engine-wide state of the channel code that the engine record does not hold
// (the three class masks and the group-state error counter), the loaded project's
// com tree as the channel code reads it from the engine record, and a stand-in for
// the block streamer's main mutex until the streamer arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/store/channel_histogram.h"
#include "engine/base/class_mask.h"
#include "engine/store/point_channel.h"

namespace kxr {

struct BlockStreamer;

struct ChannelEngineState {
    ClassificationMask256 channelClassMask;       // classes loaded for the current channel
    ClassificationMask256 pointVisibleClassMask;  // classes whose points are visible
    ClassificationMask256 pointSnapClassMask;     // classes whose points can be snapped
    uint32_t groupErrorCount = 0;                 // group-state look-ups in neither range
};

ChannelEngineState& channelEngineState();

// The loaded project's com tree (the engine's projectTree): the path of its ".oct"
// file, its display channel (slot 0) and what the histogram builders read of it.
// Empty while no project is loaded.
struct ComTreeView {
    std::wstring treePath;
    PointChannel* displayChannel = nullptr;
    std::shared_ptr<const HistogramTreeSource> treeSource;
    bool projectLoaded = false;
    bool blockStreamerExists = false;
};
ComTreeView comTreeView();

// The loaded project's time range (first and last time; zeros without a project).
void projectTimeRange(double range[2]);

// The block streamer's main mutex, taken without a time limit (no-ops until the
// streamer brings its mutex).
void lockStreamerMain(BlockStreamer* streamer);
void unlockStreamerMain(BlockStreamer* streamer);

}  // namespace kxr
