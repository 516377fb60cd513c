#include "engine/store/project_view.h"

#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/view_matrices.h"
#include "engine/store/project_file.h"

namespace kxr {

bool projectSpacing(float* spacing) {
    const ProjectRecord* project = engine().project;
    if (!project || !engine().projectLoaded.load()) return false;
    *spacing = project->pointSpacing;
    return true;
}

void applyProjectSpacing(ProjectionImageData& view) {
    float spacing = 0.0f;
    if (engine().projectLoaded && projectSpacing(&spacing)) view.projectSpacing = spacing;
}

}  // namespace kxr

void kxrSetMatrixAndPLD(ProjectionImageData* view) {
    if (view == nullptr) return;
    kxr::applyProjectSpacing(*view);
    kxr::setMatrixAndPld(*view);
}
