// The hooks and variables the application publishes for its resource file's
// dialogs: the main dialog's hook, the colour and level lists of combo boxes, and
// the colour picker's variables.
#pragma once

#include "platform/msstation/msstation.h"

namespace brsca::ms {

inline constexpr int kMainDialogId = 1050;
inline constexpr int kColourListHook = 90005;
inline constexpr int kColourIcon = 90006;
inline constexpr int kLevelListHook = 90007;

// Resolves the C types the resource file uses and publishes the hooks and the
// seven colour-picker variables ("RgbModel" ... "RgbVal", C type 3).
void publishHooksAndVariables(void* symbolSet);

int mainDialogHook(int message, int dialogId);
void colourListHook(MsDialogItemMessage* message);
void levelListHook(MsDialogItemMessage* message);

}  // namespace brsca::ms
