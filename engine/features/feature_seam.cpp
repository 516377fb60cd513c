#include "engine/features/feature_seam.h"

#include "engine/core/engine_state.h"

namespace kxr {

int initFeatureList() {
    // The list itself is opened by the feature-code subsystem; until then only
    // the remembered path is looked up.
    wchar_t path[1025];
    return UpfTable::getString(path, engine().userSettings, L"FeatureListFile", 1024);
}

}  // namespace kxr
