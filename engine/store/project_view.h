// What a view takes from the loaded project: its point spacing. The view maths
// (engine/base/view_matrices.h) know no project; code that computes a view for the
// loaded project applies the spacing first.
#pragma once

#include "engine/base/view_record.h"

namespace kxr {

// The loaded project's spacing value; false without a loaded project.
bool projectSpacing(float* spacing);
// Sets the view's projectSpacing to the loaded project's spacing, when a project
// is loaded; else leaves it as it is.
void applyProjectSpacing(ProjectionImageData& view);

}  // namespace kxr
