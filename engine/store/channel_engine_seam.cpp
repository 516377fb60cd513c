/*
 * Gives the channel code its shared masks and snapshots of the engine record, left empty or zero
 * when no project is there.
 */
#include "engine/store/channel_engine_seam.h"

#include "engine/base/engine_state.h"
#include "engine/store/channel_octree.h"
#include "engine/store/oct_grid.h"
#include "engine/store/project_file.h"

namespace kxr {

ChannelEngineState& channelEngineState() {
    // Constructed on first call, thread-safely; later access to its fields takes no lock.
    static ChannelEngineState state;
    return state;
}

ComTreeView comTreeView() {
    EngineGlobals& e = engine();
    ComTreeView view;
    view.projectLoaded = e.projectLoaded.load();
    view.blockStreamerExists = e.blockStreamer != nullptr;
    // One atomic load, so all three fields describe the same tree; the view does not own
    // displayChannel.
    if (OctGrid* tree = e.projectTree.load()) {
        view.treePath = tree->path;
        view.displayChannel = tree->channels[0];
        view.treeSource = std::make_shared<const HistogramTreeSource>(histogramSourceOf(*tree));
    }
    return view;
}

void projectTimeRange(double range[2]) {
    const ProjectRecord* project = engine().project;
    range[0] = project != nullptr ? project->firstTime : 0.0;
    range[1] = project != nullptr ? project->lastTime : 0.0;
}

void lockStreamerMain(BlockStreamer*) {}
void unlockStreamerMain(BlockStreamer*) {}

}  // namespace kxr
