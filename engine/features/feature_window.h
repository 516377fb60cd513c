// The "Define features" window: the editor of the engine's feature list.
#pragma once

#include "common/dialogs/dialogs.h"

namespace kxr {

// Opens the window modeless over the engine's dialog parent; nothing when it is open.
void openFeatureWindow();
// The open window, or null.
DialogRec* featureWindowDialog();
// The current row of its feature list, -1 when the window or its list is absent.
int featureWindowSelectedRow();
// "Feature list" and the current file path as the window's title (when open).
void refreshFeatureWindowTitle();
// After the list was replaced: one row per feature, repainted.
void refreshFeatureWindowRows();

}  // namespace kxr
