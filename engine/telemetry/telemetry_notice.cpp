/*
 * Decides whether the telemetry notice is due for the current user and builds its two modal
 * windows. The check compares the version stored in the registry with the one compiled in here and
 * records the latter when the stored one is older or absent. The notice leads on to the details
 * window and to the disclaimer page through button callbacks, which return 0 so that it stays
 * open. Showing without force runs the check again, so the version must have been recorded before
 * that call.
 */
#include "engine/telemetry/telemetry_notice.h"

#include "common/dialogs/dialogs.h"
#include "engine/base/engine_state.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"

namespace kxr {

// A reserved name (it never resolves): the real page is set when the service is.
const wchar_t kDisclaimerAddress[] = L"https://telemetry.quorvane.example/disclaimer";

namespace {

constexpr uint32_t kNoticeMajor = 25;
constexpr uint32_t kNoticeMinor = 7;

int64_t openDisclaimer(DialogRec*) {
    plat::shell::execute(L"open", kDisclaimerAddress);  // a failed open is ignored
    return 0;                                           // the notice stays open
}

// The notice's window becomes the parent of the details; the notice is still in its own modal run
// while they are open.
int64_t runDetails(DialogRec* notice) {
    showTelemetryDetails(notice ? notice->window : nullptr);
    return 0;
}

void addText(DialogRec* dialog, double x, double y, double width, const wchar_t* text, uint32_t flags = 0) {
    DlgAddText(dialog, x, y, width, text, flags, 1, 10);
}

// Records this version; false when nothing could be recorded.
bool recordVersion(plat::reg::Key key) {
    // The minor number is written only after the major one succeeded, so false can also mean that
    // the major alone was stored.
    return plat::reg::setDword(key, L"AppVerMajor", kNoticeMajor) == plat::reg::kSuccess &&
           plat::reg::setDword(key, L"AppVerMinor", kNoticeMinor) == plat::reg::kSuccess;
}

}  // namespace

std::wstring telemetryNoticeKeyPath() { return L"SOFTWARE\\Quorvane\\" + engine().applicationName; }

bool telemetryNoticeCheck() {
    using namespace plat::reg;
    Key key = nullptr;
    // A missing key means that this user has no record yet: the key is created with the current
    // version, and the answer is false whether or not that worked.
    if (openKey(Root::CurrentUser, telemetryNoticeKeyPath(), &key) != kSuccess) {
        if (createKey(Root::CurrentUser, telemetryNoticeKeyPath(), &key) == kSuccess) {
            recordVersion(key);
            closeKey(key);
        }
        return false;
    }
    uint32_t major = 0, minor = 0;  // a missing value reads as 0
    queryDword(key, L"AppVerMajor", &major);
    queryDword(key, L"AppVerMinor", &minor);
    // The minor counts only when the majors are equal: 25.6 and 24.9 are older than 25.7 and make
    // the notice due, while 26.0 counts as shown and is not overwritten.
    const bool shown = major > kNoticeMajor || (major == kNoticeMajor && minor >= kNoticeMinor);
    if (!shown) recordVersion(key);
    closeKey(key);
    return shown;
}

void showTelemetryDetails(void* parentWindow) {
    DialogRec* d = DlgCreate(L"Quorvane Telemetry Details", 70, 15, DlgKindModal, 0, static_cast<HWND>(parentWindow));
    if (!d) return;
    addText(d, 4, 0.2, 0, L"Detailed Information", 4);
    addText(d, 4, 2, 0, L"Quorvane telemetry submits the following data:");
    addText(d, 4, 3, 0, L"\t- Version of the application");
    addText(d, 4, 4, 0, L"\t- Version of the CAD platform");
    addText(d, 4, 6, 0, L"\t- A session ID for the current use session");
    addText(d, 4, 7, 0, L"\t- Local start and end times for the session");
    addText(d, 4, 9, 0, L"Additionally, the telemetry back end logs the following data:");
    addText(d, 4, 10, 0, L"\t- The server time when the last activity log for a session was received");
    addText(d, 4, 11, 0, L"\t- The IP address from which these logs are received");
    DlgAddButton(d, 30, 13, 10, 0, DlgResultOk, L"OK", nullptr, 0);
    DlgRunModal(d);
}

void showTelemetryNotice(bool force) {
    // With force the check is skipped altogether, so this call then records nothing.
    if (!force && !telemetryNoticeCheck()) return;  // the version could not be recorded
    DialogRec* d =
        DlgCreate(L"Quorvane Telemetry", 65, 11, DlgKindModal, 0, static_cast<HWND>(engine().hostDialogParent));
    if (!d) return;
    addText(d, 4, 0.2, 0, L"Telemetry General Information Notice", 4);
    addText(d, 4, 2, 0, L"Basic diagnostic are submitted during application use.");
    addText(d, 4, 4, 27, L"The data is handled as defined in ");
    DlgAddButton(d, 32, 4, 30, 0, openDisclaimer, kDisclaimerAddress, nullptr, 0);
    addText(d, 4, 6, 0, L"Its primary use is to compile statistics on application and platform usage.");
    DlgAddButton(d, 12, 9, 15, 0, DlgResultOk, L"Ok", nullptr, 0);
    DlgAddButton(d, 40, 9, 15, 0, runDetails, L"More", nullptr, 0);
    DlgRunModal(d);
}

}  // namespace kxr
