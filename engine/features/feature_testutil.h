// Helpers of the feature-code tests: records and files to start from, the
// engine's dialog framework for the tests that show windows, and a user who
// answers message boxes. Header-only: they reach engine internals.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "common/dialogs/dialogs.h"
#include "common/dialogs/dlg_testutil.h"
#include "engine/base/engine_dialogs.h"
#include "engine/base/engine_state.h"
#include "engine/features/feature_list.h"
#include "platform/heap.h"
#include "platform/win32/win32_sim.h"

namespace kxr::test {

// The list as a fresh engine has it: no arrays at all. Tests that look at how
// the arrays are made start here, whatever ran before them in the process.
inline void freeFeatureList() {
    FeatureList& list = featureList();
    plat::heapFree(list.features);
    plat::heapFree(list.rules);
    list = FeatureList{};
}

inline FeaRak feature(int id, const wchar_t* code, const wchar_t* description = L"") {
    FeaRak f = blankFeature();
    f.id = id;
    copyText(f.surveyCode, 16, code);
    copyText(f.masterCode, 16, code);
    copyText(f.description, 32, description);
    return f;
}

inline DrwRak rule(int featureId, int type, int level = 1) {
    DrwRak r;
    std::memset(&r, 0, sizeof r);
    r.featureId = featureId;
    r.elementType = type;
    r.level = level;
    ruleDefaults(r);
    return r;
}

// A colour table whose entry n is grey n, with pure red at 200 and green at 201.
inline void setTestColourTable() {
    uint32_t* t = engine().symbologyColors;
    for (uint32_t n = 0; n < 256; ++n) t[n] = (n << 16) | (n << 8) | n;
    t[200] = 0xFF0000;
    t[201] = 0x00FF00;
}

// The engine's build of the dialog framework, closed again at the end.
struct EngineDialogs {
    EngineDialogs() { dlgInit(GetModuleHandleW(nullptr)); }
    ~EngineDialogs() {
        dlgDestroyAll();
        DlgAutoRunReset();
        plat::win32::clearIdleActions();
    }
};

// A button of a dialog by its caption, or null.
inline DlgItem* buttonOf(DialogRec* dialog, const wchar_t* caption) {
    for (int i = 0; dialog && i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        wchar_t text[60] = {};
        if (item->itemType == DlgItemButton) GetWindowTextW(item->control, text, 60);
        if (std::wcscmp(text, caption) == 0) return item;
    }
    return nullptr;
}

// The user answers the next modal box with the button of that caption; the
// box's text lands in `seen` when given.
inline void answerWith(const wchar_t* caption, std::wstring* seen = nullptr) {
    plat::win32::queueIdleAction([caption, seen] {
        if (seen) *seen = kxr::test::topModalText();
        DlgItem* button = buttonOf(DlgFromWindow(DlgTopModal()), caption);
        ASSERT_NE(button, nullptr) << "no button of that caption";
        plat::win32::clickCentre(button->control);
    });
}

}  // namespace kxr::test
