// The feature list's life outside the editor: the start-up list, the file
// commands Open, Save and Save As, the question about unsaved changes, the
// preferences that remember files and the sort order, and the feature order.
//
// kxrInit runs initFeatureList on every initialisation; a changed, unsaved list is
// never replaced without confirmSaveFeatureList, and Cancel keeps it.
#pragma once

#include "engine/features/kxreng_features.h"

namespace kxr {

// Called by kxrInit after the engine folder is set (every initialisation): 1
// when the start-up file was loaded, 0 when the default list was built (or a
// changed list was kept, or memory was short).
int initFeatureList();
// The path of the start-up list: the FeatureListFile preference (at most 120
// characters), else "wendra\wendra.fea" in the engine folder.
void startupFeatureListPath(wchar_t* out, int capacity);
// Loads a file into the list, then sorts it and makes it the current file.
int loadFeatureListFile(const wchar_t* path, bool showErrors, void* owner);
// The commands of the feature window's File menu.
// openFeatureListFile: 1 when a file was chosen; `loaded` says whether it loaded.
int openFeatureListFile(void* featureWindow, bool* loaded = nullptr);
int saveFeatureListCommand();
int saveFeatureListAs();
// 1 when the caller may replace the list, 0 when the user cancelled.
int confirmSaveFeatureList();

// 0 by code, 1 by description, 2 by survey surface: stored as FeaSortBy, then
// the features are sorted.
void setFeatureSortOrder(int order);
int featureOrder(const FeaRak& a, const FeaRak& b);
int compareFeatureCodes(const FeaRak& a, const FeaRak& b);
// Sorts the features by featureOrder and the rules by ruleOrder.
void sortFeatureList();
// Moves the feature at the index to its place in feature order; its new index.
int placeFeature(int index);

}  // namespace kxr
