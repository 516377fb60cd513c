// The dialog framework for tests whose sources see the host's declarations (which
// clash with the window system's).
#pragma once

namespace brsca::tv::test {

// Runs the callback as a dialog runs a button's or menu entry's action: between
// the framework's two callback hooks.
void runAsDialogCallback(void (*callback)());

}  // namespace brsca::tv::test
