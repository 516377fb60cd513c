#include "engine/core/dialog_seam.h"

namespace kxr {

// No dialog can be opened in this build, so there is nothing to start or destroy.
int dlgInit(void*) { return 1; }
void dlgDestroyAll() {}

}  // namespace kxr
