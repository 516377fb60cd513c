// The drawing-rule dialog "Select custom style": one page per element type.
#pragma once

#include "common/dialogs/dialogs.h"
#include "engine/features/feature_dialogs.h"
#include "engine/features/kxreng_features.h"

namespace kxr {

// Edits a rule modally over the owner window: 1 after OK (the rule then holds
// the edits), 0 otherwise (the rule is untouched).
int editDrawingRule(DrwRak& rule, void* owner);

// The open dialog's colour control of an element type's page (tests).
ColourPicker* ruleDialogPicker(int elementType);

}  // namespace kxr
