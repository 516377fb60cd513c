/*
 * Fills in and shows the feature messages through the dialog library and finds the window that
 * should own their boxes, asking at each call because the feature window may have opened or closed
 * since.
 */
#include "engine/features/feature_messages.h"

#include <cwchar>

#include "common/dialogs/dialogs.h"
#include "engine/base/engine_state.h"
#include "engine/features/fea_file.h"
#include "engine/features/feature_window.h"

namespace kxr {

void formatMessage(wchar_t* out, const wchar_t* text, const wchar_t* argument) {
    // A null argument counts as empty text, so nothing stands in place of "%s".
    DlgSubstitute(out, kFeaMessageChars, text, argument ? argument : L"");
}

void showFeatureMessage(void* owner, const wchar_t* text, const wchar_t* argument) {
    DlgMessage(static_cast<HWND>(owner), text, argument);
}

void* featureMessageOwner() {
    if (DialogRec* window = featureWindowDialog()) return window->window;
    return engine().hostDialogParent;
}

}  // namespace kxr
