// What the engine frame needs of the dialog framework until the engine's build of
// it is linked in: its start-up and the destruction of every engine dialog.
#pragma once

namespace kxr {

// Starts the engine's dialog framework with the engine library's module handle.
int dlgInit(void* module);
// Destroys every dialog of the framework's table, the last first.
void dlgDestroyAll();

}  // namespace kxr
