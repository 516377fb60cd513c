/*
 * Keeps one shared copy of the facts about the loaded tree and fills views from it.
 * publishLoadedTreeFacts builds a new copy from the tree and puts it in place under a mutex; the
 * loadedTree getters return parts of it by value under the same mutex. A view is given its spacing
 * first, then its matrices, computed with the published facts.
 */
#include "engine/store/project_view.h"

#include <mutex>
#include <utility>

#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/view_matrices.h"
#include "engine/store/channel_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"

namespace kxr {

// Needs both the project flag and a published tree; on false, *spacing is left untouched.
bool projectSpacing(float* spacing) {
    if (!engine().projectLoaded.load()) return false;
    const LoadedTreeDensity loaded = loadedTreeDensity();
    if (!loaded.treeLoaded) return false;
    *spacing = loaded.pointSpacing;
    return true;
}

// Reads the project record directly, with no lock or copy, so the record must stay alive during
// the call.
float generationSpacing() {
    const ProjectRecord* project = engine().project;
    return project ? project->pointSpacing : 0.0f;
}

void applyProjectSpacing(ProjectionImageData& view) {
    float spacing = 0.0f;
    if (engine().projectLoaded && projectSpacing(&spacing)) view.projectSpacing = spacing;
}

namespace {

// The three parts are replaced in one assignment, so a publication cannot leave the facts of one
// tree beside the density of another.
struct PublishedTree {
    ViewProjectFacts facts;
    LoadedTreeChannels channels;
    LoadedTreeDensity density;
};

std::mutex& treeFactsMutex() {
    static std::mutex m;
    return m;
}
// Returns a reference, so the caller must hold treeFactsMutex() for as long as it uses it.
PublishedTree& publishedTree() {
    static PublishedTree published;
    return published;
}

// Whether the points of the tree have colours while its shown channel is RGB: as the
// store's colour statistics say (judged on every point), else, for a store made
// before they were kept, from the node values of the overview.
int shownColours(const OctGrid& tree, const PointChannel* shown) {
    if (shown == nullptr || baseChannelOf(shown->id) != kChannelRgb || shown->width < 3) return -1;
    // Statistics that can be read settle the answer, even when they report no colour; the node
    // values are scanned only when the read fails.
    if (ColourBytesSeen seen; readColourStatistics(seen, colourStatisticsFileName(tree.path))) return seen.any() ? 1 : 0;
    // Node units without a value hold zeros, as black would: they are left out.
    return colourBytesSeen(shown->values.get(), shown->count, shown->width, true).any() ? 1 : 0;
}

}  // namespace

ViewProjectFacts loadedTreeFacts() {
    std::lock_guard<std::mutex> lock(treeFactsMutex());
    return publishedTree().facts;
}

LoadedTreeChannels loadedTreeChannels() {
    std::lock_guard<std::mutex> lock(treeFactsMutex());
    return publishedTree().channels;
}

LoadedTreeDensity loadedTreeDensity() {
    std::lock_guard<std::mutex> lock(treeFactsMutex());
    return publishedTree().density;
}

void publishLoadedTreeFacts(const OctGrid* tree) {
    // Filled before the lock is taken, because shownColours may read a file; getters then wait
    // only for the move. A null tree leaves the defaults, which replace whatever was published
    // before.
    PublishedTree published;
    if (tree) {
        published.facts.treeLoaded = true;
        published.facts.treeSummary = tree->summary;
        const PointChannel* shown = tree->channels[0];
        if (shown) published.facts.channel = int32_t(shown->id);
        published.channels.treeLoaded = true;
        published.channels.treePath = tree->path;
        published.channels.colours = shownColours(*tree, shown);
        published.density.treeLoaded = true;
        published.density.pointSpacing = tree->pointSpacing;
        published.density.pointDensity = tree->estimatePointDensity();
        published.density.gridUnit = tree->summary.scaleX;
    }
    std::lock_guard<std::mutex> lock(treeFactsMutex());
    publishedTree() = std::move(published);
}

void setProjectMatrixAndPld(ProjectionImageData& view) {
    applyProjectSpacing(view);
    setMatrixAndPld(view, loadedTreeFacts());
}

}  // namespace kxr

void kxrSetMatrixAndPLD(ProjectionImageData* view) {
    if (view != nullptr) kxr::setProjectMatrixAndPld(*view);
}
