// The engine library's build of the dialog framework, as the engine frame starts
// and ends it: the feature-code dialogs and the telemetry notice build on it.
#pragma once

namespace kxr {

// Starts the framework with the engine library's module handle: the engine's
// application name as the caption of message boxes, 10-point fonts, icon
// resource 101, list rows sized on the monitor of the host's dialog parent.
int dlgInit(void* module);
// Destroys every dialog of the framework's table, the last first, each after its
// close callback.
void dlgDestroyAll();

}  // namespace kxr
