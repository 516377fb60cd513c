/*
 * Runs a plain function as a dialog action, handing it over in gCallback because the lambda
 * captures nothing.
 */
#include "plugin/tavrik/tv_dialogs_testutil.h"

#include "common/dialogs/dialogs.h"

namespace brsca::tv::test {

namespace {
void (*gCallback)() = nullptr;
}  // namespace

void runAsDialogCallback(void (*callback)()) {
    gCallback = callback;
    DlgRunAction(nullptr, nullptr, [](DialogRec*) -> int64_t {
        if (gCallback) gCallback();
        return 0;
    });
    gCallback = nullptr;
}

}  // namespace brsca::tv::test
