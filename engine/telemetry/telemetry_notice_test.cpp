// The telemetry notice: the version table in the registry stand-in, the force
// flag, and the notice's buttons (More, the disclaimer address, Ok).
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "engine/base/engine_dialogs.h"
#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/telemetry/telemetry_notice.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/test_support.h"
#include "platform/win32/win32_sim.h"

namespace {

using namespace plat::reg;

// Reads at most 255 characters and the terminator; a longer text would come back cut and match no
// full caption.
std::wstring windowText(HWND w) {
    wchar_t text[256] = {};
    GetWindowTextW(w, text, 256);
    return text;
}

// The titles must be equal as a whole, because the notice's title is also the beginning of the
// details window's title. Slots whose window is already gone are passed over, so a closed dialog
// is not found.
DialogRec* openDialog(const std::wstring& title) {
    for (int i = 0; i < DlgTableCount(); ++i) {
        DialogRec* d = DlgTableSlot(i);
        if (d && d->window && IsWindow(d->window) && windowText(d->window) == title) return d;
    }
    return nullptr;
}

// A null dialog gives a null button, so callers can pass the result of openDialog on unchecked.
HWND button(DialogRec* d, const std::wstring& caption) {
    for (int i = 0; d && i < d->itemCount; ++i) {
        DlgItem* item = DlgItemAt(d, i);
        if (item && item->control && windowText(item->control) == caption) return item->control;
    }
    return nullptr;
}

class TelemetryNotice : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own registry folder within its temporary folder, so no version stored
        // by one test reaches another.
        setFolder(dir.path() + "/registry");
        kxr::engine().applicationName = L"Brisca";
        kxr::engine().hostDialogParent = nullptr;
        ASSERT_EQ(kxr::dlgInit(GetModuleHandleW(nullptr)), 1);
    }
    void TearDown() override {
        plat::win32::clearIdleActions();
        plat::shell::setHandler(nullptr);
        kxr::dlgDestroyAll();
        setFolder("");
    }
    // Stores a version (a negative number leaves that value out).
    void store(int major, int minor) {
        Key key = nullptr;
        ASSERT_EQ(createKey(Root::CurrentUser, L"SOFTWARE\\Quorvane\\Brisca", &key), kSuccess);
        if (major >= 0) setDword(key, L"AppVerMajor", uint32_t(major));
        if (minor >= 0) setDword(key, L"AppVerMinor", uint32_t(minor));
        closeKey(key);
    }
    // Gives 0.0 when the key cannot be opened; a missing value reads as 0 as well.
    std::pair<uint32_t, uint32_t> stored() {
        Key key = nullptr;
        uint32_t major = 0, minor = 0;
        if (openKey(Root::CurrentUser, L"SOFTWARE\\Quorvane\\Brisca", &key) == kSuccess) {
            queryDword(key, L"AppVerMajor", &major);
            queryDword(key, L"AppVerMinor", &minor);
            closeKey(key);
        }
        return {major, minor};
    }
    // Runs the export; true when the notice was shown (and closed with Ok).
    bool windowShown(bool force) {
        bool shown = false;
        // Queued before the export is called, because a modal notice holds that call until it is
        // closed; the action runs meanwhile and clicks Ok. It refers to the local variable shown,
        // so it must not outlive this method.
        plat::win32::queueIdleAction([&] {
            DialogRec* notice = openDialog(L"Quorvane Telemetry");
            shown = notice != nullptr;
            if (notice) plat::win32::clickCentre(button(notice, L"Ok"));
        });
        kxrTelemetryWindow(force);
        plat::win32::clearIdleActions();  // left over when nothing was shown
        return shown;
    }
    plat::test::TempDir dir;
};

TEST_F(TelemetryNotice, ShownOncePerNewVersion) {
    EXPECT_EQ(kxr::telemetryNoticeKeyPath(), L"SOFTWARE\\Quorvane\\Brisca");
    // No key: created with 25.7 and shown once.
    EXPECT_TRUE(windowShown(false));
    EXPECT_EQ(stored(), std::make_pair(25u, 7u));
    EXPECT_FALSE(windowShown(false));

    const struct {
        int major, minor;
        bool shown;
        uint32_t afterMajor, afterMinor;
    } cases[] = {
        {25, 6, true, 25, 7},   {24, 9, true, 25, 7},   {25, -1, true, 25, 7},  // a missing minor reads as 0
        {25, 7, false, 25, 7},  {26, 0, false, 26, 0},  // a newer version is left alone
    };
    for (const auto& c : cases) {
        // Without the deletion the row that leaves out the minor would still find the one of the
        // row before, 7, and the notice would not be due.
        deleteKey(Root::CurrentUser, L"SOFTWARE\\Quorvane\\Brisca");
        store(c.major, c.minor);
        EXPECT_EQ(windowShown(false), c.shown) << c.major << "." << c.minor;
        EXPECT_EQ(stored(), std::make_pair(c.afterMajor, c.afterMinor)) << c.major << "." << c.minor;
    }
}

TEST_F(TelemetryNotice, ForceAlwaysShowsAndRecordsAnOlderVersion) {
    store(24, 3);
    EXPECT_TRUE(windowShown(true));
    // showTelemetryNotice records nothing when forced, so the new version must have been stored by
    // the export itself.
    EXPECT_EQ(stored(), std::make_pair(25u, 7u));
    EXPECT_TRUE(windowShown(true));
}

TEST_F(TelemetryNotice, WithoutARegistryNothingIsRecordedAndOnlyForceShows) {
    // The registry folder is a file: no key can be opened or created.
    plat::test::writeBytes(dir.path() + "/blocked", "x");
    setFolder(dir.path() + "/blocked");
    EXPECT_FALSE(kxr::telemetryNoticeCheck());
    // The notice is due but cannot be marked as shown. Without force it therefore stays away, or
    // it would come back at every start.
    EXPECT_FALSE(windowShown(false));
    EXPECT_TRUE(windowShown(true));
}

TEST_F(TelemetryNotice, MoreOpensTheDetailsAndTheAddressGoesToTheShell) {
    std::vector<std::wstring> opened;
    plat::shell::setHandler([&](const std::wstring& verb, const std::wstring& target) {
        opened.push_back(verb + L" " + target);
        return true;
    });
    std::vector<std::wstring> seen;
    using plat::win32::queueIdleAction;
    // The actions are queued in the order a user would click. The address comes first: its
    // callback leaves the notice open, so the next action still finds it.
    queueIdleAction([&] { plat::win32::clickCentre(button(openDialog(L"Quorvane Telemetry"), kxr::kDisclaimerAddress)); });
    queueIdleAction([&] { plat::win32::clickCentre(button(openDialog(L"Quorvane Telemetry"), L"More")); });
    // Runs while the details window is open, with the click on More not yet returned, so both
    // windows must exist at this point.
    queueIdleAction([&] {
        DialogRec* details = openDialog(L"Quorvane Telemetry Details");
        DialogRec* notice = openDialog(L"Quorvane Telemetry");
        if (details && notice) {
            seen.push_back(L"details over notice");
            EXPECT_EQ(GetParent(details->window), notice->window);
        }
        plat::win32::clickCentre(button(details, L"OK"));
    });
    // Closing the details must lead back to the notice, which only its own Ok ends.
    queueIdleAction([&] {
        if (openDialog(L"Quorvane Telemetry") && !openDialog(L"Quorvane Telemetry Details"))
            seen.push_back(L"back at the notice");
        plat::win32::clickCentre(button(openDialog(L"Quorvane Telemetry"), L"Ok"));
    });
    // Returns once the last action has clicked Ok; the checks below then see the finished
    // sequence.
    kxr::showTelemetryNotice(true);
    // An action still waiting would mean that the notice closed before the whole sequence was
    // played.
    EXPECT_EQ(plat::win32::pendingIdleActions(), 0u);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::wstring(L"open ") + kxr::kDisclaimerAddress);
    // Comparing the whole list checks the order of the two states as well as their presence.
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"details over notice", L"back at the notice"}));
    EXPECT_EQ(openDialog(L"Quorvane Telemetry"), nullptr);
}

}  // namespace
