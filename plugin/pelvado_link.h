// The Pelvado library as the plug-in uses it: its functions, found in the host
// process (never loaded by the plug-in), the visibility function, the per-view
// display mode and the class colours.
#pragma once

#include "platform/pelvado/pelvado.h"

namespace brsca {

struct PelvadoFunctions {
    FnPelvaGetPntFn getPnt = nullptr;
    FnPelvaGetClsFn getCls = nullptr;
    FnPelvaGetIntFn getInt = nullptr;
    FnPelvaGetClrFn getClr = nullptr;
    FnPelvaGetCoordSetupFn getCoordSetup = nullptr;
    FnPelvaGetTableFn getTable = nullptr;
    FnPelvaGetDisplayModeFn getDisplayMode = nullptr;
    FnPelvaClassTableFn classTable = nullptr;
    FnPelvaPointVisibleFn pointVisible = nullptr;
};

// Each function that the host process holds; the others null.
PelvadoFunctions findPelvado();
// Hands the visibility function to the engine when it and a table exist.
void sendVisibilityFunction();
// Polls a view's display mode: false when the record's version is not the known
// one (the view is then neither rendered nor drawn). A changed record replaces the
// view's copy and re-sends the visibility function; the other views' changed
// records (of the known version) are taken in the same send. True without the
// functions.
bool pollDisplayMode(int viewIndex);
// Forgets the display modes seen: a project just opened has no visibility yet, so
// the next poll of each view sends the visibility function again.
void forgetDisplayModes();
// Hands the class colours and the class-to-entry table to the engine.
void sendClassColours();

}  // namespace brsca
