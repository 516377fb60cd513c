/*
 * Scripts the next file picker's answer, a path or a cancel, and reads the last shown title, by
 * forwarding to the Win32 layer's common dialog records.
 */
#include "plugin/file_choosers_testutil.h"

#include "platform/win32/win32_dialogs.h"

namespace brsca::test {

void scriptFileChoice(const std::wstring& path) {
    if (path.empty())
        plat::win32::scriptFileCancel();
    else
        plat::win32::scriptFileChoice({path});
}

void clearFileChoices() { plat::win32::clearCommonDialogAnswers(); }

std::wstring lastChooserTitle() {
    const auto& shown = plat::win32::shownCommonDialogs();
    return shown.empty() ? std::wstring() : shown.back().title;
}

}  // namespace brsca::test
