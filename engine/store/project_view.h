// What a view takes from the loaded project: its point spacing, and the summary and
// channel of the project tree the workers draw. The view maths
// (engine/base/view_matrices.h) know no project; code that computes a view for the
// loaded project goes through setProjectMatrixAndPld.
#pragma once

#include <string>

#include "engine/base/view_matrices.h"
#include "engine/base/view_record.h"

namespace kxr {

// The loaded project's spacing value; false without a loaded project. Any thread
// may ask: it is the spacing worker 0 published with its tree (loadedTreeDensity),
// never read through the project record, which a conversion replaces and frees.
bool projectSpacing(float* spacing);
// The spacing derived channels are made with: the project record's, which is the
// loaded project's or, while a conversion makes its derived channels, the estimate
// it made for them; 0 without a project.
float generationSpacing();
// Sets the view's projectSpacing to the loaded project's spacing, when a project
// is loaded; else leaves it as it is.
void applyProjectSpacing(ProjectionImageData& view);
// The summary and attached channel of the tree worker 0 holds for drawing; not
// loaded when it holds none. Any thread may ask: the facts are a copy that worker 0
// publishes whenever it takes a tree or installs the tree's shown channel
// (publishLoadedTreeFacts), never read through the tree, whose channel a Set Channel
// replaces on worker 0 while a host computes its views.
ViewProjectFacts loadedTreeFacts();
// What the channel queries of the exports (kxrGetProjectColours,
// kxrGetAvailableChannels, kxrGetChannelFromChannelMask) answer from, published with
// the facts: the path of worker 0's tree and whether its points have colours (its
// store's colour statistics, else the node values of its shown channel by
// ColourBytesSeen without black: 1 or 0), -1 while that channel is not RGB.
struct LoadedTreeChannels {
    bool treeLoaded = false;
    std::wstring treePath;
    int colours = -1;
};
LoadedTreeChannels loadedTreeChannels();
// What kxrGetVolume and kxrGetPointDensityStatistics answer from, published with the
// facts: the spacing and density estimates of worker 0's tree, made from its level
// statistics before the tree reached the workers, and its grid unit.
struct LoadedTreeDensity {
    bool treeLoaded = false;
    float pointSpacing = 0.0f;
    double pointDensity = 0.0;
    double gridUnit = 0.0;
};
LoadedTreeDensity loadedTreeDensity();
// Publishes the facts of worker 0's tree (null: none); worker 0 calls it, or a
// thread that holds the workers, so the tree's channel stays while it is read.
void publishLoadedTreeFacts(const class OctGrid* tree);
// kxrSetMatrixAndPLD: the project's spacing, then setMatrixAndPld with the loaded
// tree's facts.
void setProjectMatrixAndPld(ProjectionImageData& view);

}  // namespace kxr
