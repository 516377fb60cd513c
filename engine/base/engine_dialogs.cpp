/*
 * Starts the shared dialog framework with the application name and parent window held in the
 * engine state, and closes its dialogs.
 */
#include "engine/base/engine_dialogs.h"

#include "common/dialogs/dialogs.h"
#include "engine/base/engine_state.h"

namespace kxr {

int dlgInit(void* module) {
    const EngineGlobals& e = engine();
    return DlgInitEngine(static_cast<HINSTANCE>(module), e.applicationName.c_str(),
                         static_cast<HWND>(e.hostDialogParent));
}

void dlgDestroyAll() { DlgCloseAll(); }

}  // namespace kxr
