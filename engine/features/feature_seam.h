// What the engine frame needs of the feature codes until that subsystem arrives.
#pragma once

namespace kxr {

// Feature-code start-up: finds the feature list to open under "FeatureListFile"
// in the user settings. Result ignored by the caller.
int initFeatureList();

}  // namespace kxr
