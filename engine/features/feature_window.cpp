#include "engine/features/feature_window.h"

namespace kxr {

void openFeatureWindow() {}
DialogRec* featureWindowDialog() { return nullptr; }
int featureWindowSelectedRow() { return -1; }
void refreshFeatureWindowTitle() {}
void refreshFeatureWindowRows() {}

}  // namespace kxr
