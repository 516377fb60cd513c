// The "Define features" window: the editor of the engine's feature list. At
// most one exists; it is modeless and runs on the host's user-interface thread.
#pragma once

#include "common/dialogs/dialogs.h"
#include "engine/features/kxreng_features.h"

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
// The feature and rule lists of the window (tests look at their rows).
RowBoxRec* featureWindowFeatureRows();
RowBoxRec* featureWindowRuleRows();
// The first index and count of the selected feature's rules in the rule array.
void featureWindowRuleRun(int* first, int* count);
// The rule that the rule commands Add and Edit hand to the rule dialog.
DrwRak& workingRule();

}  // namespace kxr
