#include "engine/store/project_view.h"

#include <mutex>

#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/view_matrices.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"

namespace kxr {

bool projectSpacing(float* spacing) {
    const ProjectRecord* project = engine().project;
    if (!project || !engine().projectLoaded.load()) return false;
    *spacing = project->pointSpacing;
    return true;
}

float generationSpacing() {
    const ProjectRecord* project = engine().project;
    return project ? project->pointSpacing : 0.0f;
}

void applyProjectSpacing(ProjectionImageData& view) {
    float spacing = 0.0f;
    if (engine().projectLoaded && projectSpacing(&spacing)) view.projectSpacing = spacing;
}

namespace {

std::mutex& treeFactsMutex() {
    static std::mutex m;
    return m;
}
ViewProjectFacts& publishedTreeFacts() {
    static ViewProjectFacts facts;
    return facts;
}

}  // namespace

ViewProjectFacts loadedTreeFacts() {
    std::lock_guard<std::mutex> lock(treeFactsMutex());
    return publishedTreeFacts();
}

void publishLoadedTreeFacts(const OctGrid* tree) {
    ViewProjectFacts facts;
    if (tree) {
        facts.treeLoaded = true;
        facts.treeSummary = tree->summary;
        if (const PointChannel* shown = tree->channels[0]) facts.channel = int32_t(shown->id);
    }
    std::lock_guard<std::mutex> lock(treeFactsMutex());
    publishedTreeFacts() = facts;
}

void setProjectMatrixAndPld(ProjectionImageData& view) {
    applyProjectSpacing(view);
    setMatrixAndPld(view, loadedTreeFacts());
}

}  // namespace kxr

void kxrSetMatrixAndPLD(ProjectionImageData* view) {
    if (view != nullptr) kxr::setProjectMatrixAndPld(*view);
}
