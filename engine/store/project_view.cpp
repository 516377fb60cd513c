#include "engine/store/project_view.h"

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

ViewProjectFacts loadedTreeFacts() {
    ViewProjectFacts facts;
    EngineGlobals& e = engine();
    const OctGrid* tree = e.workerCount > 0 ? e.mailboxes[0].tree : nullptr;
    if (!tree) return facts;
    facts.treeLoaded = true;
    facts.treeSummary = tree->summary;
    if (const PointChannel* shown = tree->channels[0]) facts.channel = int32_t(shown->id);
    return facts;
}

void setProjectMatrixAndPld(ProjectionImageData& view) {
    applyProjectSpacing(view);
    setMatrixAndPld(view, loadedTreeFacts());
}

}  // namespace kxr

void kxrSetMatrixAndPLD(ProjectionImageData* view) {
    if (view != nullptr) kxr::setProjectMatrixAndPld(*view);
}
